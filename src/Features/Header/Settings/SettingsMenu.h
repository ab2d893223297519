#pragma once

#include <array>
#include <chrono>
#include <functional>

#include <gtkmm/box.h>

#include "Features/Header/HeaderPopoverState.h"
#include "Features/Header/Settings/AppSettingsMenuRow.h"

// A menu of the settings stack: four rows one under the other, each opening
// its card beside the menu. The menu acts on the header's own popover state
// and tells the header after every change, with the duration of the
// change's transition. A menu that is fading out after it was closed still
// takes the pointer: it opens nothing then.
class SettingsMenu : public Gtk::Box {
public:
    using StateChanged = std::function<void(std::chrono::milliseconds transition)>;

    static constexpr int width = 154;
    static constexpr std::chrono::milliseconds rowActionTransition{160};

    const std::array<AppSettingsMenuRow*, 4>& rows() const { return rows_; }

protected:
    struct Row {
        const char* title;
        bool showsDisclosureIndicator;
        // What choosing the row does to the state.
        void (HeaderPopoverState::*show)();
    };

    // `menu` is the popover this menu is shown as.
    SettingsMenu(HeaderPopoverState& state, StateChanged onChange, HeaderPopoverState::Popover menu,
                 const std::array<Row, 4>& table);

private:
    void choose(void (HeaderPopoverState::*show)());

    HeaderPopoverState& state_;
    StateChanged onChange_;
    HeaderPopoverState::Popover menu_;
    std::array<AppSettingsMenuRow*, 4> rows_{};
};
