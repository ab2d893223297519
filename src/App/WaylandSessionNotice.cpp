#include "App/WaylandSessionNotice.h"

#include "Features/Dock/WindowDockController.h"
#include "Platform/DisplaySession.h"

void WaylandSessionNotice::showIfNeeded(Gtk::Window& parent, Platform::Preferences& preferences,
                                        WindowDockController& dock)
{
    if (dialog_ || !Platform::DisplaySession::isWayland() || preferences.getBool(shownKey)) {
        return;
    }
    preferences.setBool(shownKey, true);
    dialog_ = std::make_unique<Gtk::MessageDialog>(parent, title, false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, false);
    dialog_->set_secondary_text(message);
    dialog_->set_title(title);
    dialog_->signal_response().connect([this, &dock](int) {
        dock.unregisterCollapseExclusionWindow(static_cast<Gtk::Window*>(dialog_.get()));
        dialog_->hide();
    });
    dock.suppressCollapseForFunctionPanelPresentation();
    dock.registerCollapseExclusionWindow(*dialog_);
    dialog_->show();
}
