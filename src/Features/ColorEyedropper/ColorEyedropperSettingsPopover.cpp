/*
 * Builds the picker's settings card: a two-segment format choice kept in preferences, a start
 * button, and an error area with a settings button. A toggle stores the chosen format and clears
 * any shown error. Start reads the stored format, calls the wired start action, and either shows
 * the returned error or runs onStarted. The settings button opens the help page that matches the
 * last error shown.
 */
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"

#include "Core/Settings/SettingsSchema.h"
#include "Platform/DisplaySession.h"
#include "Platform/SymbolIcon.h"

namespace {

// The key hint names Ctrl, the key that stands for Command on this desktop.
// In a Wayland session the desktop's own picker takes the pointer: its click
// picks, and the picked colour is copied.
std::string cardDescription()
{
    return Platform::DisplaySession::isWayland()
               ? "クリックした場所の色を読み取り、コピーします。"
               : "カーソル下の色を読み取り、Ctrl+Cでコピーします。クリックで終了します。";
}

}  // namespace

ColorEyedropperSettingsPopover::ColorEyedropperSettingsPopover(std::function<void()> onStarted,
                                                               Platform::Preferences& preferences, Actions actions)
    : SettingsCard("color-eyedropper-settings-popover", width, "カラーピッカー", cardDescription(), 6),
      onStarted_(std::move(onStarted)),
      preferences_(preferences),
      actions_(std::move(actions))
{
    // A segmented choice: two linked toggle buttons of one group.
    formatLabel_.get_style_context()->add_class("switch-title");
    formatRow_.pack_start(formatLabel_, Gtk::PACK_SHRINK);
    segments_.get_style_context()->add_class("linked");
    segments_.get_style_context()->add_class("format-segments");
    // Every later button joins the first button's group, so activating one segment turns the
    // others off.
    auto group = formatButtons_[0].get_group();
    const std::string selected = selectedFormat();
    for (std::size_t index = 0; index < formats.size(); ++index) {
        auto& button = formatButtons_[index];
        if (index > 0) {
            button.set_group(group);
        }
        button.set_label(formats[index].title);
        // With set_mode(false) the radio buttons draw as toggle buttons, which gives the segmented
        // look.
        button.set_mode(false);
        button.set_hexpand(true);
        // selectedFormat falls back to hex for a stored value it does not know, so one segment
        // starts active; for example, a stored "cmyk" activates HEX.
        button.set_active(selected == formats[index].rawValue);
        segments_.pack_start(button, Gtk::PACK_EXPAND_WIDGET);
    }
    // The handlers are connected only after the initial set_active calls, so building the card
    // does not write the setting back.
    for (std::size_t index = 0; index < formats.size(); ++index) {
        formatButtons_[index].signal_toggled().connect([this, index] {
            // A switch fires toggled both on the button going off and on the one going on; only
            // the one going on stores its format.
            if (formatButtons_[index].get_active()) {
                selectFormat(index);
            }
        });
    }
    formatRow_.pack_start(segments_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(formatRow_, Gtk::PACK_SHRINK);

    startButton_.set_label(startTitle);
    startButton_.set_image(*Platform::SymbolIcon::named("eyedropper", 14));
    startButton_.set_always_show_image(true);
    startButton_.set_hexpand(true);
    startButton_.get_style_context()->add_class("suggested-action");
    startButton_.signal_clicked().connect(sigc::mem_fun(*this, &ColorEyedropperSettingsPopover::startEyedropper));
    pack_start(startButton_, Gtk::PACK_SHRINK);
    errorBox_.pack_start(errorLabel_, Gtk::PACK_SHRINK);
    permissionButton_.get_style_context()->add_class("card-small-button");
    permissionButton_.set_halign(Gtk::ALIGN_START);
    permissionButton_.signal_clicked().connect(
        sigc::mem_fun(*this, &ColorEyedropperSettingsPopover::openPermissionSettings));
    errorBox_.pack_start(permissionButton_, Gtk::PACK_SHRINK);
    pack_start(errorBox_, Gtk::PACK_SHRINK);
    show_all();
    // This is called after show_all so that the empty error box starts hidden.
    showStartError(std::nullopt);
}

// The first segment's raw value must equal the setting's default, because that segment is the
// fallback in selectedFormat.
static_assert(std::string_view(ColorEyedropperSettingsPopover::formats[0].rawValue) ==
              Settings::colorEyedropperFormat.defaultValue);

std::string ColorEyedropperSettingsPopover::selectedFormat() const
{
    const std::string stored = Settings::colorEyedropperFormat.get(preferences_);
    for (const auto& format : formats) {
        if (stored == format.rawValue) {
            return stored;
        }
    }
    // A stored value that names no format reads as the first format.
    return formats[0].rawValue;
}

void ColorEyedropperSettingsPopover::selectFormat(std::size_t index)
{
    Settings::colorEyedropperFormat.set(formats[index].rawValue, preferences_);
    // Choosing a new format clears the error left by a failed start.
    showStartError(std::nullopt);
}

void ColorEyedropperSettingsPopover::startEyedropper()
{
    const auto format = ColorEyedropperFormats::fromRawValue(selectedFormat()).value_or(ColorEyedropperFormat::hex);
    // With no start action wired, the start fails as eventTapUnavailable, which shows its message
    // without a settings button.
    const auto started =
        actions_.start ? actions_.start(format) : std::unexpected(ColorEyedropperStartError::eventTapUnavailable);
    if (!started) {
        showStartError(started.error());
        return;
    }
    showStartError(std::nullopt);
    // onStarted runs only after a successful start, so a failed start leaves the card open with
    // its error.
    if (onStarted_) {
        onStarted_();
    }
}

void ColorEyedropperSettingsPopover::showStartError(std::optional<ColorEyedropperStartError> error)
{
    error_ = error;
    errorLabel_.setMessage(error ? std::optional<std::string>(description(*error)) : std::nullopt);
    // Under Wayland the screen stays closed whatever is set: no settings to offer for it.
    const bool offersSettings = error && *error != ColorEyedropperStartError::eventTapUnavailable &&
                                !(*error == ColorEyedropperStartError::screenRecordingPermissionDenied &&
                                  Platform::DisplaySession::isWayland());
    // Input monitoring errors get the input monitoring title; every other error that reaches this
    // branch gets the screen recording title.
    if (offersSettings) {
        permissionButton_.set_label(*error == ColorEyedropperStartError::inputMonitoringPermissionDenied
                                        ? inputMonitoringSettingsTitle
                                        : screenRecordingSettingsTitle);
    }
    permissionButton_.set_visible(offersSettings);
    // The whole box hides when there is no error, so the card keeps no empty space for it.
    errorBox_.set_visible(error.has_value());
}

void ColorEyedropperSettingsPopover::openPermissionSettings()
{
    // error_ holds the last error shown until a format change or a successful start clears it.
    if (!error_) {
        return;
    }
    // The page is chosen by the same rule as the button's label, so it matches the title the user
    // clicked.
    const auto& open = *error_ == ColorEyedropperStartError::inputMonitoringPermissionDenied
                           ? actions_.openInputMonitoringSettings
                           : actions_.openScreenRecordingSettings;
    if (open) {
        open();
    }
}
