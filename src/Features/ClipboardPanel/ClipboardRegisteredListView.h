#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Clipboard/ClipboardRegisteredItem.h"
#include "Features/ClipboardPanel/ClipboardPanelRowButton.h"
#include "Features/ClipboardPanel/ClipboardPanelScrollAnchor.h"
#include "Shared/Views/ClipboardEmptyStateView.h"
#include "Shared/Views/RowListStack.h"

// The clipboard panel's first page ("登録"): the registered snippets, one
// row each in the store's order. A click copies the snippet's whole text to
// the clipboard and calls `onCopied`. Follows the store live; goes back to
// the top each time the panel is shown.
class ClipboardRegisteredListView : public Gtk::Box {
public:
    static constexpr const char* emptySymbol = "doc.on.clipboard";
    static constexpr const char* emptyTitle = "登録クリップはありません";
    static constexpr const char* emptyMessage = "設定のクリップボードから登録できます。";

    // One snippet: its first line in bold, cut off with an ellipsis.
    class Row : public ClipboardPanelRowButton {
    public:
        explicit Row(ClipboardRegisteredItem item);
        const ClipboardRegisteredItem& item() const { return item_; }
        Gtk::Label& textLabel() { return label_; }

    private:
        ClipboardRegisteredItem item_;
        Gtk::Label label_;
    };

    ClipboardRegisteredListView(std::function<void()> onCopied, ClipboardPanelStore& store,
                                ClipboardPanelScrollResetCenter& scrollResetCenter);
    ~ClipboardRegisteredListView() override;

    bool showsEmptyState() const;
    ClipboardEmptyStateView& emptyStateView() { return emptyState_; }
    Gtk::ScrolledWindow& scroller() { return list_.scroller(); }
    std::vector<Row*> rows() const;

private:
    void reloadRows();
    void copy(const ClipboardRegisteredItem& item);

    std::function<void()> onCopied_;
    ClipboardPanelStore& store_;
    ClipboardEmptyStateView emptyState_;
    RowListStack list_;
    ClipboardPanelScrollAnchor anchor_;
    std::vector<std::unique_ptr<Row>> rows_;
    sigc::connection itemsConnection_;
};
