#pragma once

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include "App/WindowConfigurator.h"

class WebViewController;

// The docked window's root view: the chat area with its overlays, and behind
// them the configurator that hands the window to the dock controller.
class ContentView : public Gtk::Overlay {
public:
    explicit ContentView(WebViewController& webViewController);

    WebViewController& webViewController() { return webViewController_; }

    // The chat area never gets smaller than this.
    static constexpr int minimumChatWidth = 360;
    static constexpr int minimumChatHeight = 420;

private:
    // Each time the view is shown the global shortcuts the user turned on
    // are resumed (nothing happens when they already run).
    void on_map() override;

    WebViewController& webViewController_;
    Gtk::Box layout_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box chatArea_{Gtk::ORIENTATION_VERTICAL, 0};
    WindowConfigurator windowConfigurator_;
};
