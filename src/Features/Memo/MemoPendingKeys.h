#pragma once

#include <deque>

#include <gdk/gdk.h>
#include <gtkmm/widget.h>

// The keys that reach the editor's view before its page can take them: while
// the page is still loading, and from the pad's opening until the page holds
// the caret (until then the view's input method does not know an editable
// has the focus and lets letters through as they were typed). They are held
// in order, releases and input-method keys alike, and handed to the view
// again once the page can take them, through the view's own input method.
class MemoPendingKeys {
public:
    explicit MemoPendingKeys(Gtk::Widget& view);
    ~MemoPendingKeys();
    MemoPendingKeys(const MemoPendingKeys&) = delete;
    MemoPendingKeys& operator=(const MemoPendingKeys&) = delete;

    // From now on the view's keys are held.
    void hold();
    // The held keys go to the view in the order they came; later keys pass.
    void release();
    // The held keys are dropped (the pad closed before its page could take
    // them); keys are still held until release().
    void discard();

    bool isHolding() const { return holding_; }
    std::size_t heldCount() const { return held_.size(); }

private:
    static gboolean onKey(GtkWidget* widget, GdkEvent* event, gpointer data);

    Gtk::Widget& view_;
    bool holding_ = false;
    std::deque<GdkEvent*> held_;
    gulong pressHandler_ = 0;
    gulong releaseHandler_ = 0;
};
