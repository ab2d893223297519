#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"

#include "Features/ClipboardPanel/ClipboardEmptyStateView.h"
#include "Features/ClipboardPanel/ClipboardHistoryListView.h"
#include "Features/ClipboardPanel/ClipboardRegisteredListView.h"

namespace ClipboardPanelPageFactory {

Gtk::Widget* makeRegisteredList(std::function<void()> onCopied)
{
    return Gtk::make_managed<ClipboardRegisteredListView>(std::move(onCopied));
}

Gtk::Widget* makeHistoryList(std::function<void()> onCopied)
{
    return Gtk::make_managed<ClipboardHistoryListView>(std::move(onCopied));
}

Gtk::Widget* makeEmptyState(const std::string& symbolName, const std::string& title, const std::string& message)
{
    return Gtk::make_managed<ClipboardEmptyStateView>(symbolName, title, message);
}

}  // namespace ClipboardPanelPageFactory
