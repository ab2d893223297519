#include "App/SettingsCardFactory.h"

#include "Features/Header/HeaderCards.h"

SettingsCardFactory::SettingsCardFactory(Services services) : services_(services) {}

std::unique_ptr<Gtk::Widget> SettingsCardFactory::makeCard(HeaderPopoverState::Popover popover,
                                                           std::function<void()> closeAll) const
{
    const HeaderCard& card = headerCard(popover);
    return card.makeCard ? card.makeCard(services_, std::move(closeAll)) : nullptr;
}
