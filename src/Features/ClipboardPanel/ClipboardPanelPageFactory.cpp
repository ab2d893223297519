/*
 * Wires the clipboard panel's tab view to its stores. The environment carries pointers to the
 * shared panel store, reset centre and clock, together with functions that build each list page as
 * a managed widget when the tab view asks for it.
 */
#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"

#include "Features/ClipboardPanel/ClipboardRegisteredListView.h"

namespace ClipboardPanelPageFactory {

ClipboardPanelTabView::Environment tabViewEnvironment(const Services& services)
{
    ClipboardPanelStore& panelStore = services.panelStore;
    ClipboardPanelScrollResetCenter& scrollResetCenter = services.history.scrollResetCenter;
    return ClipboardPanelTabView::Environment{
        .store = &panelStore,
        .scrollResetCenter = &scrollResetCenter,
        .clock = &services.history.clock,
        .makeRegisteredPage =
            [&panelStore, &scrollResetCenter](std::function<void()> onCopied) {
                return makeRegisteredList(std::move(onCopied), panelStore, scrollResetCenter);
            },
        .makeHistoryPage =
            [history = services.history](std::function<void()> onCopied) {
                return makeHistoryList(std::move(onCopied), history);
            },
        .makeDropPage = services.makeDropPage,
    };
}

Gtk::Widget* makeRegisteredList(std::function<void()> onCopied, ClipboardPanelStore& store,
                                ClipboardPanelScrollResetCenter& scrollResetCenter)
{
    // The managed widget belongs to whichever container the caller packs it into.
    return Gtk::make_managed<ClipboardRegisteredListView>(std::move(onCopied), store, scrollResetCenter);
}

Gtk::Widget* makeHistoryList(std::function<void()> onCopied, ClipboardHistoryListEnvironment environment)
{
    return Gtk::make_managed<ClipboardHistoryListView>(std::move(onCopied), std::move(environment));
}

}  // namespace ClipboardPanelPageFactory
