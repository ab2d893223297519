/*
 * Builds the header's window-size card as a WindowSizePopover and passes later ratio changes on to
 * it. Only cards this class made take the selection update.
 */
#include "App/DockWindowSizeCards.h"

#include "Features/Dock/WindowSizePopover.h"

std::unique_ptr<Gtk::Widget> DockWindowSizeCards::makeCard(double widthRatio, double heightRatio,
                                                           RatioHandler onSelectWidthRatio,
                                                           RatioHandler onSelectHeightRatio)
{
    return std::make_unique<WindowSizePopover>(widthRatio, heightRatio, std::move(onSelectWidthRatio),
                                               std::move(onSelectHeightRatio));
}

void DockWindowSizeCards::setSelectedRatios(Gtk::Widget& card, double widthRatio, double heightRatio)
{
    // A card of any other type is left as it is, with no error.
    if (auto* popover = dynamic_cast<WindowSizePopover*>(&card)) {
        popover->setSelectedRatios(widthRatio, heightRatio);
    }
}
