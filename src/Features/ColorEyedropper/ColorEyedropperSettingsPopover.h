#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>

#include "Core/ColorEyedropper/ColorEyedropperFormat.h"
#include "Core/ColorEyedropper/ColorEyedropperStartError.h"
#include "Platform/Preferences.h"
#include "Shared/Views/SettingsCard.h"

// What the colour picker's card acts on: the picker's start, which the
// application wires to the picker, and the help pages of the two permissions.
struct ColorEyedropperSettingsActions {
    std::function<std::expected<void, ColorEyedropperStartError>(ColorEyedropperFormat)> start = {};
    std::function<void()> openInputMonitoringSettings = {};
    std::function<void()> openScreenRecordingSettings = {};
};

// The colour picker's card: the code format the picker copies (stored under
// "ColorEyedropperFormat.selected", "hex" when missing or unknown) and the
// button that starts the picker. `onStarted` runs only after a successful
// start; a failed start keeps the card open and says why inside it, with a
// button to the help page of the missing permission.
class ColorEyedropperSettingsPopover : public SettingsCard {
public:
    static constexpr int width = 300;
    static constexpr const char* startTitle = "カラーピッカー開始";
    static constexpr const char* inputMonitoringSettingsTitle = "入力監視設定を開く";
    static constexpr const char* screenRecordingSettingsTitle = "画面収録設定を開く";

    using Actions = ColorEyedropperSettingsActions;

    // The formats in the order of the segments: raw value and segment title.
    struct Format {
        const char* rawValue;
        const char* title;
    };
    static constexpr std::array<Format, 2> formats = {{{"hex", "HEX"}, {"rgb", "RGB"}}};

    ColorEyedropperSettingsPopover(std::function<void()> onStarted, Platform::Preferences& preferences,
                                   Actions actions = {});

    // The raw value of the chosen format ("hex" for a stored value that names
    // no format).
    std::string selectedFormat() const;
    const std::optional<std::string>& startError() const { return errorLabel_.message(); }
    // The button to the help page of the missing permission, while one is missing.
    Gtk::Button& permissionButton() { return permissionButton_; }

    Gtk::RadioButton& formatButton(std::size_t index) { return formatButtons_[index]; }
    Gtk::Button& startButton() { return startButton_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

private:
    void selectFormat(std::size_t index);
    void startEyedropper();
    void showStartError(std::optional<ColorEyedropperStartError> error);
    void openPermissionSettings();

    std::function<void()> onStarted_;
    Platform::Preferences& preferences_;
    Actions actions_;
    std::optional<ColorEyedropperStartError> error_;

    Gtk::Box formatRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label formatLabel_{"形式"};
    Gtk::Box segments_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::array<Gtk::RadioButton, 2> formatButtons_;
    Gtk::Button startButton_;
    Gtk::Box errorBox_{Gtk::ORIENTATION_VERTICAL, 8};
    SettingsCardStatusLine errorLabel_{"card-error"};
    Gtk::Button permissionButton_;
};
