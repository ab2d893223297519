#pragma once

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "Core/Memo/MemoStore.h"
#include "Features/Memo/MemoBlockNoteEditorView.h"
#include "Features/Memo/MemoSwipeMonitoringView.h"
#include "Features/Memo/MemoTabBarView.h"
#include "Platform/Clock.h"
#include "Platform/WebContext.h"

// The memo pad: a header with the tab bar and a hint over the block editor,
// covering the whole content of the docked window. It is made once with the
// window's content and stays; whoever hosts it shows and hides it and tells
// it with setPresented(). Horizontal swipes over it page between tabs while
// it is presented; leaving the screen writes the memo file.
class MemoOverlayView : public Gtk::EventBox {
public:
    static constexpr int headerHeight = 44;
    static constexpr const char* hintText = "右クリックで即時メモを閉じます";

    struct Options {
        MemoBlockNoteEditorView::Options editor;
        Platform::Clock* clock = nullptr;  // the system clock when none
    };

    MemoOverlayView(MemoStore& store, Platform::WebContext& context, Options options);
    ~MemoOverlayView() override;

    bool isPresented() const { return isPresented_; }
    void setPresented(bool presented);

    // The swipe handler: moves the selection one tab along the row; false
    // while hidden or at either end.
    bool switchTab(MemoSwipeDirection direction);

    // At quit, before the window's content goes: the page's latest text of
    // the selected tab is read back (waiting at most a second) and the memo
    // file written.
    void prepareForTermination();

    MemoStore& store() { return store_; }
    MemoTabBarView& tabBar() { return tabBar_; }
    MemoBlockNoteEditorView& editor() { return *editor_; }
    MemoSwipeMonitoringView& swipeMonitor() { return *swipeMonitor_; }
    Gtk::Label& hint() { return hint_; }

protected:
    void on_unmap() override;

private:
    void updateEditor();

    MemoStore& store_;
    bool isPresented_ = false;
    Gtk::Box layout_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
    MemoTabBarView tabBar_;
    Gtk::Box spacer_;
    Gtk::Label hint_;
    std::unique_ptr<MemoBlockNoteEditorView> editor_;
    std::unique_ptr<MemoSwipeMonitoringView> swipeMonitor_;
};
