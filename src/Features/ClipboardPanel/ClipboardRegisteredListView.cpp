/*
 * Builds the registered-snippet page. `reloadRows` rebuilds one `Row` per store item, both at
 * construction and each time the store signals a change. Activating a row copies that row's own
 * item through the store and then calls `onCopied_`. The empty state shows exactly when the store
 * has no items.
 */
#include "Features/ClipboardPanel/ClipboardRegisteredListView.h"

#include "Shared/Views/ClipboardRowText.h"

ClipboardRegisteredListView::Row::Row(ClipboardRegisteredItem item) : item_(std::move(item))
{
    get_style_context()->add_class("clipboard-registered-row");
    ClipboardRowText::show(label_, item_.text, 1);
    label_.set_xalign(0);
    label_.set_hexpand(true);
    label_.set_margin_start(8);
    label_.set_margin_end(8);
    label_.set_margin_top(5);
    label_.set_margin_bottom(5);
    // A natural width of one character lets the row be laid out narrower than its text.
    label_.set_width_chars(1);
    add(label_);
    set_size_request(-1, 48);
    show_all_children();
}

ClipboardRegisteredListView::ClipboardRegisteredListView(std::function<void()> onCopied, ClipboardPanelStore& store,
                                                         ClipboardPanelScrollResetCenter& scrollResetCenter)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      onCopied_(std::move(onCopied)),
      store_(store),
      emptyState_(emptySymbol, emptyTitle, emptyMessage),
      list_(emptyState_),
      anchor_(list_.scroller(), scrollResetCenter)
{
    get_style_context()->add_class("clipboard-registered-list");
    list_.rowsBox().set_margin_top(2);
    list_.rowsBox().set_margin_bottom(2);
    list_.scroller().set_vexpand(true);
    // The panel's lists take GTK's thin overlay scrollbars, shown while scrolling.
    list_.scroller().set_overlay_scrolling(true);
    list_.set_vexpand(true);
    pack_start(list_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();

    // The connection is kept so the destructor can cut it; otherwise a store that outlives this
    // view would call `reloadRows` on a destroyed object.
    itemsConnection_ =
        store_.signalRegisteredItemsChanged().connect(sigc::mem_fun(*this, &ClipboardRegisteredListView::reloadRows));
    reloadRows();
}

ClipboardRegisteredListView::~ClipboardRegisteredListView()
{
    itemsConnection_.disconnect();
}

bool ClipboardRegisteredListView::showsEmptyState() const
{
    return list_.showsEmpty();
}

std::vector<ClipboardRegisteredListView::Row*> ClipboardRegisteredListView::rows() const
{
    std::vector<Row*> result;
    for (const auto& row : rows_) {
        result.push_back(row.get());
    }
    return result;
}

void ClipboardRegisteredListView::reloadRows()
{
    // Each row leaves the box before its `unique_ptr` is cleared, so the box never holds a
    // destroyed child.
    for (auto& row : rows_) {
        list_.rowsBox().remove(*row);
    }
    rows_.clear();
    for (const auto& item : store_.registeredItems()) {
        auto row = std::make_unique<Row>(item);
        // The item is captured by value, so a click copies the item as it was at this reload. Any
        // store change rebuilds every row anyway.
        row->signalActivated().connect([this, item] { copy(item); });
        list_.rowsBox().pack_start(*row, Gtk::PACK_SHRINK);
        row->show();
        rows_.push_back(std::move(row));
    }
    list_.showEmpty(rows_.empty());
}

void ClipboardRegisteredListView::copy(const ClipboardRegisteredItem& item)
{
    store_.copyRegisteredItemToPasteboard(item);
    // `onCopied_` may be empty; the copy still happens.
    if (onCopied_) {
        onCopied_();
    }
}
