#pragma once

#include <functional>
#include <string>

#include "Features/ClipboardPanel/ClipboardHistoryListView.h"
#include "Features/ClipboardPanel/ClipboardPanelTabView.h"

// The pages and parts the clipboard panel's tab view and drop shelf are made
// of, each a managed widget the caller packs.
namespace ClipboardPanelPageFactory {

// What the panel's real lists work with.
struct Services {
    // The registered snippets and the drop shelf.
    ClipboardPanelStore& panelStore;
    // The history list's; its reset centre and clock are the whole panel's.
    ClipboardHistoryListEnvironment history;
    // The drop shelf's page.
    std::function<ClipboardPanelTabView::DropPage()> makeDropPage;
};

// The tab view over the services, with the registered snippets and the
// history as its first two pages and the drop shelf as its third.
ClipboardPanelTabView::Environment tabViewEnvironment(const Services& services);

// The registered snippets ("登録"); `onCopied` runs after a snippet was copied.
Gtk::Widget* makeRegisteredList(std::function<void()> onCopied, ClipboardPanelStore& store,
                                ClipboardPanelScrollResetCenter& scrollResetCenter);
// The clipboard history ("履歴"); `onCopied` runs after an item was copied.
Gtk::Widget* makeHistoryList(std::function<void()> onCopied, ClipboardHistoryListEnvironment environment);

}  // namespace ClipboardPanelPageFactory
