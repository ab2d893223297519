#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

// A list's two faces: its rows, 6 px apart and top-aligned in a scroller
// that scrolls vertically only (with classic scrollbars), or, while there
// are none, what stands in for them. The pages are named "empty" and "list"
// and each keeps its own size. A footer, when given, sits 8 px under the
// scroller on the list's page.
class RowListStack : public Gtk::Stack {
public:
    explicit RowListStack(Gtk::Widget& emptyPage, Gtk::Widget* footer = nullptr);

    // The box the rows go into.
    Gtk::Box& rowsBox() { return rowsBox_; }
    Gtk::ScrolledWindow& scroller() { return scroller_; }

    void showEmpty(bool empty);
    bool showsEmpty() const;

private:
    Gtk::Box listPage_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box rowsBox_;
};
