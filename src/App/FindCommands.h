#pragma once

#include <giomm/simpleaction.h>
#include <gtkmm/application.h>

class RemoteConfigService;
class WebViewController;

// The two application commands of the find bar: "Find in Page" (Ctrl+F) and
// "Close Find" (Escape). Escape acts only while the find bar is visible;
// otherwise it reaches the focused page or field untouched, because a
// window-wide Escape would take the key away from every page and editor.
class FindCommands : public sigc::trackable {
public:
    static constexpr const char* findInPageAction = "find-in-page";
    static constexpr const char* closeFindAction = "close-find";

    // While `remoteConfig` asks for a required update neither command acts.
    FindCommands(Gtk::Application& application, WebViewController& controller, RemoteConfigService& remoteConfig);

private:
    void updateCloseFindEnabled();

    WebViewController& controller_;
    RemoteConfigService& remoteConfig_;
    Glib::RefPtr<Gio::SimpleAction> findInPage_;
    Glib::RefPtr<Gio::SimpleAction> closeFind_;
};
