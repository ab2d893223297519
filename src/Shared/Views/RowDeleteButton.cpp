/*
 * Sets up a flat, vertically centred trash button `side` pixels square that takes no focus on
 * click. It calls onDelete when clicked and does nothing if that callback is empty.
 */
#include "Shared/Views/RowDeleteButton.h"

#include "Platform/SymbolIcon.h"

RowDeleteButton::RowDeleteButton(const std::string& tooltip, int symbolSize, int side, std::function<void()> onDelete)
    : onDelete_(std::move(onDelete))
{
    set_relief(Gtk::RELIEF_NONE);
    set_image(*Platform::SymbolIcon::named("trash", symbolSize));
    set_tooltip_text(tooltip);
    set_size_request(side, side);
    set_valign(Gtk::ALIGN_CENTER);
    set_focus_on_click(false);
    get_style_context()->add_class("clipboard-row-delete-button");
    signal_clicked().connect([this] {
        if (onDelete_) {
            onDelete_();
        }
    });
}
