/*
 * Gives the header its window-size cards from the dock's popover by overriding both
 * HeaderWindowSizeCards hooks: one makes the card, the other marks its selected ratios.
 */
#pragma once

#include "Features/Header/HeaderWindowSizeCards.h"

// The header's window-size card: the dock's window-size popover.
class DockWindowSizeCards final : public HeaderWindowSizeCards {
public:
    std::unique_ptr<Gtk::Widget> makeCard(double widthRatio, double heightRatio, RatioHandler onSelectWidthRatio,
                                          RatioHandler onSelectHeightRatio) override;
    void setSelectedRatios(Gtk::Widget& card, double widthRatio, double heightRatio) override;
};
