#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "Shared/Views/SettingsCardText.h"

class GlobalKeyboardPermissionService;

// The small red notice shown inside settings while global key listening is
// not available: a full-width button to the explanation of how to get it
// (opened through `permission`), and the host's message below it, wrapping
// onto as many lines as it needs.
class InputMonitoringPermissionBanner : public Gtk::Box {
public:
    InputMonitoringPermissionBanner(const std::string& message, GlobalKeyboardPermissionService& permission);

    static constexpr const char* openSettingsTitle = "設定を開く";

    // For tests.
    Gtk::Button& openSettingsButton() { return button_; }
    Gtk::Label& messageLabel() { return message_; }

private:
    Gtk::Button button_;
    SettingsCardText message_;
};
