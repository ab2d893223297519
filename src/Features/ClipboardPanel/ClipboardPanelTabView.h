#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Support/EnumTable.h"
#include "Core/Support/SwipeAccumulator.h"
#include "Platform/Clock.h"
#include "Platform/DropSnapshot.h"
#include "Platform/ScrollGesture.h"

// The clipboard panel's pages, in page, bar and swipe order.
enum class ClipboardPanelTab { registered, history, drop };

namespace ClipboardPanelTabs {

struct Row {
    ClipboardPanelTab value;
    const char* title;
};

inline constexpr auto table = enumTable<Row>({
    {ClipboardPanelTab::registered, "登録"},
    {ClipboardPanelTab::history, "履歴"},
    {ClipboardPanelTab::drop, "ドロップ"},
});

inline constexpr auto all = table.allCases();

constexpr const char* title(ClipboardPanelTab tab)
{
    return table.row(tab).title;
}
int pageIndex(ClipboardPanelTab tab);
// The neighbours; at either end the tab itself (no wrapping around).
ClipboardPanelTab next(ClipboardPanelTab tab);
ClipboardPanelTab previous(ClipboardPanelTab tab);

}  // namespace ClipboardPanelTabs

// The page drag's rules: where the pages follow a horizontal mouse drag and
// when its release changes the page.
namespace ClipboardPanelPageDrag {

// The drag is recognised once the pointer has moved this far.
inline constexpr double minimumDistance = 12;
// Past the first or the last page the pages move by this share of the drag.
inline constexpr double rubberBand = 0.18;
// The release changes the page only beyond this horizontal distance.
inline constexpr double releaseDistance = 20;

// Whether the pages follow the drag: |dx| > 1.2 |dy|.
bool followsDrag(double dx, double dy);
// The visible offset of the pages for a horizontal drag distance on `tab`.
double constrainedPageDragOffset(ClipboardPanelTab tab, double dx);
// The page change a release asks for: mostly horizontal (|dx| > 1.4 |dy|)
// and beyond 20 to the left (next) or to the right (previous).
std::optional<SwipeDirection> releaseDirection(double dx, double dy);

}  // namespace ClipboardPanelPageDrag

// The clipboard panel: a segmented bar ("登録", "履歴", "ドロップ") above three
// pages side by side of which one shows — the registered snippets, the
// clipboard history and the drop shelf. The page changes with the bar, a
// horizontal mouse drag on the pages, or a horizontal two-finger swipe. The
// whole view takes drops: a drag entering it brings the drop shelf, and what
// is dropped goes to the shelf. A toast at the bottom confirms copies and
// shows the shelf's errors, whole, on as many lines as they need.
class ClipboardPanelTabView : public Gtk::Overlay {
public:
    // Makes a page, given what it calls after it copied something.
    using PageFactory = std::function<Gtk::Widget*(std::function<void()> onCopied)>;
    // The drop shelf's page, a feature of its own that the application hands
    // in, and how the panel tells it that a drag is over the panel.
    struct DropPage {
        Gtk::Widget* widget = nullptr;
        std::function<void(bool targeted)> setDropTargeted;
    };

    // What the panel works with; ClipboardPanelPageFactory makes the one
    // with the real lists.
    struct Environment {
        ClipboardPanelStore* store = nullptr;
        ClipboardPanelScrollResetCenter* scrollResetCenter = nullptr;
        Platform::Clock* clock = nullptr;
        PageFactory makeRegisteredPage;
        PageFactory makeHistoryPage;
        std::function<DropPage()> makeDropPage;
    };

    static constexpr const char* copiedToastText = "コピーしました";
    // How long the toast stays at least; a longer text stays as long as it
    // takes to read.
    static constexpr std::chrono::milliseconds toastDuration{1400};

    explicit ClipboardPanelTabView(Environment environment);
    ~ClipboardPanelTabView() override;

    ClipboardPanelTab selectedTab() const { return selectedTab_; }
    // What a click on the bar's button for the tab does.
    void selectTab(ClipboardPanelTab tab);
    // Pages to the neighbour; answers whether the page changed.
    bool switchTab(SwipeDirection direction);
    void switchToDropTab();

    void showToast(const std::string& text);
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    // Where the toast's text was drawn last, against its card (x in the
    // toast's own coordinates), and whether any of it was cut off; nothing
    // before its first frame.
    struct DrawnToastText {
        double cardLeft = 0;
        double cardRight = 0;
        double textLeft = 0;
        double textRight = 0;
        bool isCut = false;
        int lineCount = 0;
        std::string text;
    };
    std::optional<DrawnToastText> drawnToastText() const;

    bool isDropTargeted() const { return isDropTargeted_; }
    // The pages' offset that follows the mouse drag, 0 at rest.
    double pageDragOffset() const { return pageDragOffset_; }
    // Where the first page's left edge is drawn now, relative to the page
    // area: at rest 0, minus one or minus two widths.
    double pagesOffset() const;
    // Whether the pages are still sliding to the selected one.
    bool isAnimatingPages() const;

    // One scroll input as GDK delivers it. The view's scroll events come here
    // on their way down to the pages, which still scroll with them.
    void handleScroll(const GdkEventScroll& event);

    Gtk::Widget& segmentedTabs();
    Gtk::Widget& pageArea();
    Gtk::Widget& page(ClipboardPanelTab tab);
    Gtk::Revealer& toastRevealer() { return toastRevealer_; }

private:
    class SegmentedTabs;
    class PageStrip;
    class Toast;

    void setSelectedTab(ClipboardPanelTab tab, double animationSeconds);
    void setDropTargeted(bool targeted);
    void didDrop(const Platform::DropSnapshot& snapshot);
    void hideToast();
    bool placeToast(Gtk::Widget* widget, Gdk::Rectangle& frame);
    void didChangeDropErrorMessage();
    void handleScrollGesture(const Platform::ScrollGestureEvent& event);

    void onPageDragBegin(double x, double y);
    void onPageDragUpdate(double dx, double dy);
    void onPageDragEnd(double dx, double dy);
    void onPageDragCancel(GdkEventSequence* sequence);
    void endPageDrag();

    static gboolean capturedEvent(GtkWidget* widget, GdkEvent* event);

    ClipboardPanelStore& store_;
    Platform::Clock& clock_;
    ClipboardPanelTab selectedTab_ = ClipboardPanelTab::registered;
    std::optional<std::string> toastMessage_;
    Platform::ClockTimer toastHideTimer_;
    bool isDropTargeted_ = false;
    double pageDragOffset_ = 0;

    Gtk::Box column_;
    SegmentedTabs* segmentedTabs_ = nullptr;
    PageStrip* pageStrip_ = nullptr;
    std::array<Gtk::Widget*, 3> pages_{};
    DropPage dropPage_;
    Gtk::Revealer toastRevealer_;
    Toast* toast_ = nullptr;

    Glib::RefPtr<Gtk::GestureDrag> pageDrag_;
    bool pageDragRecognised_ = false;
    bool pageDragClaimed_ = false;
    bool pageDragCancelled_ = false;
    // The press went to a widget with a drag of its own (a shelf entry).
    bool pageDragLeftToDragSurface_ = false;

    SwipeAccumulator swipe_;
    Platform::ScrollGestureSynthesizer scrollGestures_;
    std::unique_ptr<Platform::DropTarget> dropTarget_;
    sigc::connection dropErrorConnection_;
    sigc::connection dropNoticeConnection_;
};
