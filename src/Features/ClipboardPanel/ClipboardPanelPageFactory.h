#pragma once

#include <functional>
#include <string>

namespace Gtk {
class Widget;
}

// The pages and parts the clipboard panel's tab view and drop shelf are made
// of, each a managed widget the caller packs.
namespace ClipboardPanelPageFactory {

// The registered snippets ("登録"); `onCopied` runs after a snippet was copied.
Gtk::Widget* makeRegisteredList(std::function<void()> onCopied);
// The clipboard history ("履歴"); `onCopied` runs after an item was copied.
Gtk::Widget* makeHistoryList(std::function<void()> onCopied);
// A list's empty state: a symbol, a title and a message, centred.
Gtk::Widget* makeEmptyState(const std::string& symbolName, const std::string& title, const std::string& message);

}  // namespace ClipboardPanelPageFactory
