#pragma once

#include <functional>
#include <memory>

namespace Gtk {
class Widget;
}

// The window-size card, which the dock owns: the header has it made with the
// stored ratios and what to do with a chosen one, and tells it when the
// stored ratios change while it is open.
class HeaderWindowSizeCards {
public:
    using RatioHandler = std::function<void(double ratio)>;

    virtual ~HeaderWindowSizeCards() = default;

    virtual std::unique_ptr<Gtk::Widget> makeCard(double widthRatio, double heightRatio,
                                                  RatioHandler onSelectWidthRatio,
                                                  RatioHandler onSelectHeightRatio) = 0;
    // `card` is one this made.
    virtual void setSelectedRatios(Gtk::Widget& card, double widthRatio, double heightRatio) = 0;
};
