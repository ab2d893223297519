#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>

#include "Features/Header/Settings/SettingsCard.h"
#include "Platform/Preferences.h"

// The colour picker's card: the code format the picker copies (stored under
// "ColorEyedropperFormat.selected", "hex" when missing or unknown) and the
// button that starts the picker. `onStarted` runs only after a successful
// start; a failed start keeps the card open and says why inside it.
//
// The picker itself is not part of this build, so a start always fails here,
// visibly, and never calls `onStarted`.
class ColorEyedropperSettingsPopover : public SettingsCard {
public:
    static constexpr int width = 300;
    static constexpr const char* selectedFormatKey = "ColorEyedropperFormat.selected";
    static constexpr const char* startTitle = "カラーピッカー開始";
    static constexpr const char* pickerUnavailableMessage = "カラーピッカーはこの環境ではまだ使えません。";

    // The formats in the order of the segments: raw value and segment title.
    struct Format {
        const char* rawValue;
        const char* title;
    };
    static constexpr std::array<Format, 2> formats = {{{"hex", "HEX"}, {"rgb", "RGB"}}};

    ColorEyedropperSettingsPopover(std::function<void()> onStarted, Platform::Preferences& preferences);

    // The raw value of the chosen format ("hex" for a stored value that names
    // no format).
    std::string selectedFormat() const;
    const std::optional<std::string>& startError() const { return errorLabel_.message(); }

    Gtk::RadioButton& formatButton(std::size_t index) { return formatButtons_[index]; }
    Gtk::Button& startButton() { return startButton_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

private:
    void selectFormat(std::size_t index);
    void startEyedropper();
    void showStartError(std::optional<std::string> error);

    std::function<void()> onStarted_;
    Platform::Preferences& preferences_;

    Gtk::Box formatRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label formatLabel_{"形式"};
    Gtk::Box segments_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::array<Gtk::RadioButton, 2> formatButtons_;
    Gtk::Button startButton_;
    SettingsCardStatusLine errorLabel_{"card-error"};
};
