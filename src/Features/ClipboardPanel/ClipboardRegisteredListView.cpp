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
    label_.set_width_chars(1);
    add(label_);
    set_size_request(-1, 48);
    show_all_children();
}

ClipboardRegisteredListView::ClipboardRegisteredListView(std::function<void()> onCopied)
    : ClipboardRegisteredListView(std::move(onCopied), ClipboardPanelStore::shared(),
                                  ClipboardPanelScrollResetCenter::shared())
{
}

ClipboardRegisteredListView::ClipboardRegisteredListView(std::function<void()> onCopied, ClipboardPanelStore& store,
                                                         ClipboardPanelScrollResetCenter& scrollResetCenter)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      onCopied_(std::move(onCopied)),
      store_(store),
      emptyState_(emptySymbol, emptyTitle, emptyMessage),
      rowsBox_(Gtk::ORIENTATION_VERTICAL, 6),
      anchor_(scroller_, scrollResetCenter)
{
    get_style_context()->add_class("clipboard-registered-list");
    rowsBox_.set_margin_top(2);
    rowsBox_.set_margin_bottom(2);
    rowsBox_.set_valign(Gtk::ALIGN_START);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_overlay_scrolling(false);
    scroller_.add(rowsBox_);
    scroller_.set_vexpand(true);

    stack_.set_hhomogeneous(false);
    stack_.set_vhomogeneous(false);
    stack_.add(emptyState_, "empty");
    stack_.add(scroller_, "list");
    stack_.set_vexpand(true);
    pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();

    itemsConnection_ = store_.signalRegisteredItemsChanged().connect(
        sigc::mem_fun(*this, &ClipboardRegisteredListView::reloadRows));
    reloadRows();
}

ClipboardRegisteredListView::~ClipboardRegisteredListView()
{
    itemsConnection_.disconnect();
}

bool ClipboardRegisteredListView::showsEmptyState() const
{
    return stack_.get_visible_child_name() == "empty";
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
    for (auto& row : rows_) {
        rowsBox_.remove(*row);
    }
    rows_.clear();
    for (const auto& item : store_.registeredItems()) {
        auto row = std::make_unique<Row>(item);
        row->signalActivated().connect([this, item] { copy(item); });
        rowsBox_.pack_start(*row, Gtk::PACK_SHRINK);
        row->show();
        rows_.push_back(std::move(row));
    }
    stack_.set_visible_child(rows_.empty() ? "empty" : "list");
}

void ClipboardRegisteredListView::copy(const ClipboardRegisteredItem& item)
{
    store_.copyRegisteredItemToPasteboard(item);
    if (onCopied_) {
        onCopied_();
    }
}
