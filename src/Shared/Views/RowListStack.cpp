#include "Shared/Views/RowListStack.h"

namespace {

constexpr const char* emptyPageName = "empty";
constexpr const char* listPageName = "list";

}  // namespace

// Fills the stack with the given empty page and a list page, and switches between them by name.
// Without a footer the scroller itself is the list page, and listPage_ is never added.
RowListStack::RowListStack(Gtk::Widget& emptyPage, Gtk::Widget* footer)
    : listPage_(Gtk::ORIENTATION_VERTICAL, 8), rowsBox_(Gtk::ORIENTATION_VERTICAL, 6)
{
    rowsBox_.set_valign(Gtk::ALIGN_START);
    // The rows never scroll sideways. Classic scrollbars take space of their own instead of lying
    // over the rows.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_overlay_scrolling(false);
    scroller_.add(rowsBox_);

    set_hhomogeneous(false);
    set_vhomogeneous(false);
    add(emptyPage, emptyPageName);
    if (footer != nullptr) {
        listPage_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
        listPage_.pack_start(*footer, Gtk::PACK_SHRINK);
        add(listPage_, listPageName);
    } else {
        add(scroller_, listPageName);
    }
}

void RowListStack::showEmpty(bool empty)
{
    set_visible_child(empty ? emptyPageName : listPageName);
}

bool RowListStack::showsEmpty() const
{
    return get_visible_child_name() == emptyPageName;
}
