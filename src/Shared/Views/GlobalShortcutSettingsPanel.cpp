#include "Shared/Views/GlobalShortcutSettingsPanel.h"

#include "Platform/DisplaySession.h"
#include "Shared/Views/InputMonitoringPermissionBanner.h"

namespace {

void setStatusStyle(Gtk::Label& label, const char* styleClass)
{
    auto style = label.get_style_context();
    for (const char* name : {"status-enabled", "status-denied", "secondary"}) {
        style->remove_class(name);
    }
    style->add_class(styleClass);
}

}  // namespace

GlobalShortcutSettingsPanel::GlobalShortcutSettingsPanel(Configuration configuration,
                                                         Platform::Preferences& preferences,
                                                         GlobalKeyboardPermissionService& permission,
                                                         Platform::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      configuration_(std::move(configuration)),
      preferences_(preferences),
      permission_(permission),
      header_(configuration_.title, configuration_.description, 12),
      toggle_(configuration_.shortcutTitle, configuration_.stored.get(preferences_), clock),
      waylandNote_("session-note", configuration_.waylandNote)
{
    get_style_context()->add_class("settings-card");
    get_style_context()->add_class("global-shortcut-settings-panel");
    set_size_request(configuration_.width, -1);

    bannerSlot_.set_no_show_all(true);
    pack_start(bannerSlot_, Gtk::PACK_SHRINK);

    // The title and the description 12 px apart, as the card's rows are;
    // the feature's state at the end of the title's line.
    status_.get_style_context()->add_class("status-label");
    header_.setAccessory(status_);
    pack_start(header_, Gtk::PACK_SHRINK);
    pack_start(toggle_, Gtk::PACK_SHRINK);
    waylandNote_.set_no_show_all(true);
    pack_start(waylandNote_, Gtk::PACK_SHRINK);

    toggle_.signalUserToggled().connect(sigc::mem_fun(*this, &GlobalShortcutSettingsPanel::handleUserToggle));
    preferenceConnection_ = configuration_.stored.onChange(
        preferences_, sigc::mem_fun(*this, &GlobalShortcutSettingsPanel::handleStoredChange));

    show_all();
    refresh();
}

GlobalShortcutSettingsPanel::~GlobalShortcutSettingsPanel()
{
    preferenceConnection_.disconnect();
}

void GlobalShortcutSettingsPanel::on_map()
{
    Gtk::Box::on_map();
    refresh();
}

void GlobalShortcutSettingsPanel::handleUserToggle(bool isEnabled)
{
    // Only the user's changes arrive here: whatever take-back was under way,
    // this change is acted on.
    isReverting_ = false;
    // The switch is bound to the stored key: every change is written first.
    configuration_.stored.set(isEnabled, preferences_);

    if (isEnabled) {
        if (configuration_.enable && configuration_.enable()) {
            permissionMessage_.reset();
            if (configuration_.onEnabled) {
                configuration_.onEnabled();
            }
        } else {
            // Slide back. That change only writes the key again: it is not
            // the user's, so it neither stops the feature nor clears the
            // message.
            isReverting_ = true;
            toggle_.setOn(false, takeBackSlide);
            configuration_.stored.set(false, preferences_);
            permissionMessage_ = configuration_.refusedMessage;
        }
    } else {
        if (configuration_.disable) {
            configuration_.disable();
        }
        permissionMessage_.reset();
    }
    refresh();
    signalEnabledChanged_.emit(toggle_.isOn());
}

void GlobalShortcutSettingsPanel::handleStoredChange(bool stored)
{
    if (stored == toggle_.isOn()) {
        return;
    }
    toggle_.setOn(stored, takeBackSlide);
    refresh();
    signalEnabledChanged_.emit(stored);
}

void GlobalShortcutSettingsPanel::setRunningCheck(std::function<bool()> isRunning)
{
    isRunning_ = std::move(isRunning);
    refresh();
}

void GlobalShortcutSettingsPanel::refresh()
{
    const bool isEnabled = toggle_.isOn();
    const auto access = permission_.inputMonitoringStatus();
    // The stored key alone is no proof: the feature shows as on only while
    // listening is available and what it needs is running.
    showsRunning_ = isEnabled && access == GlobalKeyboardPermissionStatus::granted && (!isRunning_ || isRunning_());

    if (showsRunning_) {
        status_.set_text(enabledStatusLabel);
        setStatusStyle(status_, "status-enabled");
    } else if (access == GlobalKeyboardPermissionStatus::denied) {
        status_.set_text(deniedStatusLabel);
        setStatusStyle(status_, "status-denied");
    } else if (access == GlobalKeyboardPermissionStatus::unknown) {
        status_.set_text(unknownStatusLabel);
        setStatusStyle(status_, "secondary");
    } else {
        status_.set_text(disabledStatusLabel);
        setStatusStyle(status_, "secondary");
    }

    // Under Wayland the global keys reach only X11 windows: the card says so
    // whatever the listening state.
    const std::string note =
        configuration_.currentWaylandNote ? configuration_.currentWaylandNote() : configuration_.waylandNote;
    if (waylandNote_.get_text() != note) {
        waylandNote_.set_text(note);
    }
    waylandNote_.set_visible(!note.empty() && Platform::DisplaySession::isWayland());

    // The banner only while listening is refused, whatever message is held.
    if (access == GlobalKeyboardPermissionStatus::denied) {
        const std::string message = permissionMessage_.value_or(configuration_.fallbackPermissionMessage);
        if (!banner_ || bannerMessage_ != message) {
            if (banner_) {
                bannerSlot_.remove(*banner_);
            }
            banner_ = std::make_unique<InputMonitoringPermissionBanner>(message, permission_);
            bannerMessage_ = message;
            bannerSlot_.pack_start(*banner_, Gtk::PACK_SHRINK);
        }
        bannerSlot_.show();
    } else {
        if (banner_) {
            bannerSlot_.remove(*banner_);
            banner_.reset();
            bannerMessage_.clear();
        }
        bannerSlot_.hide();
    }
}
