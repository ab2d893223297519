#include "Features/Header/Settings/MacAwakeSettingsPopover.h"

MacAwakeSettingsPopover::MacAwakeSettingsPopover(MacAwakePowerService& service, Platform::Preferences& preferences)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      service_(service),
      preferences_(preferences),
      header_("Mac覚醒", "MacBookを閉じてもスリープしなくなります。")
{
    get_style_context()->add_class("settings-card");
    get_style_context()->add_class("mac-awake-settings-popover");
    set_size_request(width, -1);
    pack_start(header_, Gtk::PACK_SHRINK);
    pack_start(row_, Gtk::PACK_SHRINK);

    status_.get_style_context()->add_class("card-status");
    status_.set_xalign(0);
    status_.set_line_wrap(true);
    status_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    status_.set_max_width_chars(1);
    status_.set_halign(Gtk::ALIGN_FILL);
    pack_start(status_, Gtk::PACK_SHRINK);

    row_.toggle().property_active().signal_changed().connect([this] {
        if (row_.toggle().get_active() != isKeepAwakeEnabled_) {
            handleKeepAwakeToggleChange(row_.toggle().get_active());
        }
    });

    show_all();
    status_.set_no_show_all(true);
    status_.hide();

    // The card is made each time it opens: that is when the state is read.
    refreshState();
}

void MacAwakeSettingsPopover::refreshState()
{
    syncKeepAwakeStateFromSystem();
}

void MacAwakeSettingsPopover::syncKeepAwakeStateFromSystem()
{
    // The answer may come after the card has closed: it is then dropped.
    service_.refreshStoredStateFromSystem(sigc::track_obj(
        [this](MacAwakePowerService::StateResult state) {
            if (state) {
                setSwitch(*state);
                return;
            }
            setSwitch(false);
            preferences_.setBool(MacAwakePowerService::keepAwakeEnabledKey, false);
            setStatusMessage(state.error().description());
        },
        *this));
}

void MacAwakeSettingsPopover::handleKeepAwakeToggleChange(bool isEnabled)
{
    // The service reads the system's setting but cannot change it yet: the
    // switch goes back to where it was and the status line says why.
    setSwitch(!isEnabled);
    setStatusMessage(std::string(switchingUnavailableMessage));
}

void MacAwakeSettingsPopover::setSwitch(bool isEnabled)
{
    isKeepAwakeEnabled_ = isEnabled;
    row_.toggle().set_active(isEnabled);
}

void MacAwakeSettingsPopover::setStatusMessage(std::optional<std::string> message)
{
    statusMessage_ = std::move(message);
    status_.set_text(statusMessage_.value_or(""));
    status_.set_visible(statusMessage_.has_value());
}
