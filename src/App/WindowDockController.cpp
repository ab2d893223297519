#include "App/WindowDockController.h"

#include <gtkmm/window.h>

#include "Platform/AppActivation.h"

WindowDockController& WindowDockController::shared()
{
    static WindowDockController controller;
    return controller;
}

void WindowDockController::configure(Gtk::Window& window)
{
    if (mainWindow_ == &window) {
        return;
    }
    if (mainWindow_ != nullptr) {
        mainWindow_->remove_destroy_notify_callback(this);
    }
    mainWindow_ = &window;
    // A destroyed window is forgotten, so a new window is never mistaken for it.
    window.add_destroy_notify_callback(this, [](void* controller) -> void* {
        static_cast<WindowDockController*>(controller)->mainWindow_ = nullptr;
        return nullptr;
    });
    // The window manager's close button never quits the application: the
    // window goes out of the way and the next launch brings it back.
    window.signal_delete_event().connect([this](GdkEventAny*) { return handleCloseRequest(); }, false);
    presentMainWindow();
}

bool WindowDockController::toggleMainWindowFromDockIcon()
{
    if (mainWindow_ == nullptr) {
        return true;
    }
    presentMainWindow();
    return false;
}

void WindowDockController::presentMainWindow()
{
    mainWindow_->show();
    Platform::AppActivation::presentWindow(*mainWindow_);
}

bool WindowDockController::handleCloseRequest()
{
    mainWindow_->hide();
    return true;
}
