#include "Features/Header/Settings/AppSettingsPopover.h"

AppSettingsPopover::AppSettingsPopover(HeaderPopoverState& state, StateChanged onChange)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), state_(state), onChange_(std::move(onChange))
{
    get_style_context()->add_class("app-settings-popover");
    set_size_request(width, -1);

    struct Row {
        const char* title;
        bool showsDisclosureIndicator;
        void (AppSettingsPopover::*operation)();
    };
    const std::array<Row, 4> table = {{
        {"クリップボード", false, &AppSettingsPopover::showClipboardSettings},
        {"AI即時検索", false, &AppSettingsPopover::showInstantSearchSettings},
        {"タイピング音", false, &AppSettingsPopover::showTypingSoundSettings},
        {"その他", true, &AppSettingsPopover::showOtherSettings},
    }};
    for (std::size_t index = 0; index < table.size(); ++index) {
        const auto operation = table[index].operation;
        rows_[index] = Gtk::make_managed<AppSettingsMenuRow>(table[index].title, table[index].showsDisclosureIndicator,
                                                             [this, operation] {
                                                                 // A menu that is fading out after it was
                                                                 // closed still takes the pointer: it opens
                                                                 // nothing then.
                                                                 if (!state_.isVisible(
                                                                         HeaderPopoverState::Popover::settings)) {
                                                                     return;
                                                                 }
                                                                 (this->*operation)();
                                                                 if (onChange_) {
                                                                     onChange_(rowActionTransition);
                                                                 }
                                                             });
        pack_start(*rows_[index], Gtk::PACK_SHRINK);
    }
    show_all();
}

void AppSettingsPopover::showClipboardSettings() { state_.showClipboardSettings(); }
void AppSettingsPopover::showInstantSearchSettings() { state_.showInstantSearchSettings(); }
void AppSettingsPopover::showTypingSoundSettings() { state_.showTypingSoundSettings(); }
void AppSettingsPopover::showOtherSettings() { state_.showOtherSettings(); }
