#pragma once

#include <gtkmm/window.h>

namespace Platform::AppActivation {

// The application's identity on the session bus. GApplication uses it to
// stay unique: a second launch hands its activation to the running instance
// and exits.
inline constexpr const char* applicationId = "com.norbleck.quorvelai";

// Brings a window of ours to the front and gives it the focus, with the X
// server's current time so the window manager does not treat it as stolen
// focus (a forwarded activation carries no user timestamp of its own).
void presentWindow(Gtk::Window& window);

}  // namespace Platform::AppActivation
