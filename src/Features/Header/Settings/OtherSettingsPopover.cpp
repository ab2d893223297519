#include "Features/Header/Settings/OtherSettingsPopover.h"

OtherSettingsPopover::OtherSettingsPopover(HeaderPopoverState& state, StateChanged onChange)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), state_(state), onChange_(std::move(onChange))
{
    get_style_context()->add_class("app-settings-popover");
    set_size_request(width, -1);

    struct Row {
        const char* title;
        void (OtherSettingsPopover::*operation)();
    };
    const std::array<Row, 4> table = {{
        {"カラーピッカー", &OtherSettingsPopover::showColorEyedropperSettings},
        {"Mac覚醒", &OtherSettingsPopover::showMacAwakeSettings},
        {"デスクトップ非表示", &OtherSettingsPopover::showDesktopIconVisibilitySettings},
        {"サウンドEQ", &OtherSettingsPopover::showSoundEQSettings},
    }};
    for (std::size_t index = 0; index < table.size(); ++index) {
        const auto operation = table[index].operation;
        rows_[index] = Gtk::make_managed<AppSettingsMenuRow>(table[index].title, false, [this, operation] {
            // Fading out after it was closed, the menu opens nothing.
            if (!state_.isVisible(HeaderPopoverState::Popover::otherSettings)) {
                return;
            }
            (this->*operation)();
            if (onChange_) {
                onChange_(AppSettingsPopover::rowActionTransition);
            }
        });
        pack_start(*rows_[index], Gtk::PACK_SHRINK);
    }
    show_all();
}

void OtherSettingsPopover::showColorEyedropperSettings() { state_.showColorEyedropperSettings(); }
void OtherSettingsPopover::showMacAwakeSettings() { state_.showMacAwakeSettings(); }
void OtherSettingsPopover::showDesktopIconVisibilitySettings() { state_.showDesktopIconVisibilitySettings(); }
void OtherSettingsPopover::showSoundEQSettings() { state_.showSoundEQSettings(); }
