#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <gtkmm/box.h>

#include "Features/Header/HeaderPopoverState.h"
#include "Features/Header/Settings/AppSettingsMenuRow.h"

// A menu of the settings stack: one row for each card the card table hangs
// from it, one under the other in the table's order, each opening its card
// beside the menu. The menu acts on the header's own popover state
// and tells the header after every change, with the duration of the
// change's transition. A menu that is fading out after it was closed still
// takes the pointer: it opens nothing then.
class SettingsMenu : public Gtk::Box {
public:
    using StateChanged = std::function<void(std::chrono::milliseconds transition)>;

    static constexpr int width = 154;
    // The stylesheet's padding around the rows, the room between two rows and
    // so the distance from one row's top to the next one's.
    static constexpr int padding = 10;
    static constexpr int rowSpacing = 6;
    static constexpr int rowPitch = AppSettingsMenuRow::height + rowSpacing;
    static constexpr std::chrono::milliseconds rowActionTransition{160};

    const std::vector<AppSettingsMenuRow*>& rows() const { return rows_; }

protected:
    // `menu` is the popover this menu is shown as.
    SettingsMenu(HeaderPopoverState& state, StateChanged onChange, HeaderPopoverState::Popover menu);

private:
    void choose(HeaderPopoverState::Popover card);

    HeaderPopoverState& state_;
    StateChanged onChange_;
    HeaderPopoverState::Popover menu_;
    std::vector<AppSettingsMenuRow*> rows_;
};
