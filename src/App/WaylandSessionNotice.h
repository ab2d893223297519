#pragma once

#include <memory>
#include <string>

#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include "Platform/Preferences.h"

class WindowDockController;

// Once, at the first launch in a Wayland session: what works there and what
// cannot. Not modal; closing it is all it asks.
class WaylandSessionNotice {
public:
    static constexpr const char* title = "Waylandセッションで起動しました";
    // What works there and what cannot. Clipboard history records only
    // once its switch is on; screenshots and the colour picker depend on
    // what the desktop's portal can do, which only a use finds out.
    static std::string message(bool clipboardHistoryOn);

    // Shows the notice over `parent` when the session is Wayland and it has
    // not been shown before; Settings::waylandSessionNoticeShown then says it
    // was. Taking the
    // focus, and clicks in it, do not make the docked window slide away.
    void showIfNeeded(Gtk::Window& parent, Platform::Preferences& preferences, WindowDockController& dock);

    Gtk::MessageDialog* dialog() { return dialog_.get(); }

private:
    std::unique_ptr<Gtk::MessageDialog> dialog_;
};
