#pragma once

#include <sigc++/sigc++.h>

namespace Gtk {
class Window;
}

// Owns the docked main window: it takes the window from the configurator once,
// shows it, and answers the reopen (a second launch of the application).
class WindowDockController : public sigc::trackable {
public:
    static WindowDockController& shared();

    // Takes the window the first time it is seen; later calls with the same
    // window change nothing.
    void configure(Gtk::Window& window);

    // The reopen: answers true only while there is no main window (the caller
    // then opens one); otherwise brings the window back and answers false.
    bool toggleMainWindowFromDockIcon();

    Gtk::Window* mainWindow() const { return mainWindow_; }

private:
    void presentMainWindow();
    bool handleCloseRequest();

    Gtk::Window* mainWindow_ = nullptr;
};
