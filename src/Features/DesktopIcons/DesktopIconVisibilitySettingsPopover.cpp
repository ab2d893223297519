/*
 * Shows a switch mirroring whether desktop icons are hidden. The state is read through the service
 * when the card is built, and applied through the service when the switch is toggled. A toggle
 * records the new value, disables the switch and starts the change. A failure reverts the switch
 * and shows an error; a success shows a message and reads the state back, and that answer
 * re-enables the switch. areDesktopIconsHidden_ lets the change handler tell user clicks apart
 * from the set_active calls setSwitch makes.
 */
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"

#include "Core/Settings/SettingsSchema.h"

namespace {

// Keeps a phrase on one line: word joiners (U+2060) between its characters.
std::string unbreakable(std::string_view phrase)
{
    // Iterating a Glib::ustring steps by Unicode character rather than by byte, so each joiner
    // lands between whole characters, never inside a UTF-8 sequence.
    const Glib::ustring text{std::string(phrase)};
    Glib::ustring joined;
    for (auto character = text.begin(); character != text.end(); ++character) {
        // No joiner goes before the first character: "す。" becomes す, U+2060, 。.
        if (character != text.begin()) {
            joined += gunichar(0x2060);
        }
        joined += *character;
    }
    return joined;
}

}  // namespace

std::string DesktopIconVisibilitySettingsPopover::description()
{
    // At the card's width the first sentence would wrap inside its verb and
    // leave "す。" alone on a line: the verb phrase moves down whole.
    return "デスクトップ上のフォルダやファイルアイコンを" + unbreakable("非表示にします。") +
           "\n画面共有時などに便利です。";
}

DesktopIconVisibilitySettingsPopover::DesktopIconVisibilitySettingsPopover(DesktopIconVisibilityService& service,
                                                                           Platform::Preferences& preferences)
    : SettingsCard("desktop-icon-visibility-settings-popover", width, "デスクトップ非表示", description()),
      service_(service),
      preferences_(preferences)
{
    pack_start(row_, Gtk::PACK_SHRINK);
    pack_start(status_, Gtk::PACK_SHRINK);

    // This fires for user clicks and also for the set_active in setSwitch. setSwitch stores the
    // value first, so its own echo equals areDesktopIconsHidden_ and is skipped.
    row_.toggle().property_active().signal_changed().connect([this] {
        if (row_.toggle().get_active() != areDesktopIconsHidden_) {
            setSwitch(row_.toggle().get_active());
            handleDesktopIconVisibilityToggleChange(areDesktopIconsHidden_);
        }
    });

    show_all();

    // The card is made each time it opens: that is when the state is read.
    refreshState();
}

void DesktopIconVisibilitySettingsPopover::refreshState()
{
    syncVisibilityStateFromSystem();
}

void DesktopIconVisibilitySettingsPopover::syncVisibilityStateFromSystem()
{
    // The answer may come after the card has closed: it is then dropped.
    service_.refreshStoredStateFromSystem(sigc::track_obj(
        [this](DesktopIconVisibilityService::StateResult state) {
            // On failure the switch falls back to the value stored in preferences, and the error
            // is shown.
            if (state) {
                setSwitch(*state);
            } else {
                setSwitch(Settings::desktopIconsHidden.get(preferences_));
                showStatus(state.error().description(), true);
            }
            // Reached on both branches, so this is what re-enables the switch after a change that
            // succeeded.
            setApplying(false);
        },
        *this));
}

void DesktopIconVisibilitySettingsPopover::handleDesktopIconVisibilityToggleChange(bool isHidden)
{
    setApplying(true);
    // Only the flag is cleared here; the label keeps its text and class until the next showStatus.
    isErrorStatusVisible_ = false;
    service_.setDesktopIconsHidden(isHidden, sigc::track_obj(
                                                 [this, isHidden](DesktopIconVisibilityService::ChangeResult changed) {
                                                     if (!changed) {
                                                         // Turns the switch back to its value before the
                                                         // click. setSwitch updates the field first, so the
                                                         // resulting signal starts no new change.
                                                         setSwitch(!isHidden);
                                                         showStatus(changed.error().description(), true);
                                                         setApplying(false);
                                                         return;
                                                     }
                                                     showStatus(isHidden ? "デスクトップアイコンを非表示にしました。"
                                                                         : "デスクトップアイコンを表示しました。",
                                                                false);
                                                     // The switch stays still until the state read back answers.
                                                     syncVisibilityStateFromSystem();
                                                 },
                                                 *this));
}

void DesktopIconVisibilitySettingsPopover::setSwitch(bool isHidden)
{
    areDesktopIconsHidden_ = isHidden;
    // The field must change before set_active, or the change signal would read this as a user
    // toggle.
    row_.toggle().set_active(isHidden);
}

void DesktopIconVisibilitySettingsPopover::setApplying(bool isApplying)
{
    isApplyingVisibility_ = isApplying;
    row_.toggle().set_sensitive(!isApplying);
}

void DesktopIconVisibilitySettingsPopover::showStatus(std::optional<std::string> message, bool isError)
{
    isErrorStatusVisible_ = isError;
    auto style = status_.get_style_context();
    // Swaps one class for the other: an error removes "card-status" and adds "card-error", and a
    // plain status does the reverse.
    style->remove_class(isError ? "card-status" : "card-error");
    style->add_class(isError ? "card-error" : "card-status");
    status_.setMessage(std::move(message));
}
