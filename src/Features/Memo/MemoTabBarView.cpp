/*
 * Two classes work as a pair. Each dot draws itself from state it asks the bar for (hover,
 * diameter, colour, selection) and reports clicks, hovers and drag events back to the bar. The bar
 * owns one dot per fixed tab, keyed by tab id, keeps the box's child order equal to the store's
 * tab order and redraws the dots on the store's tab, selection and text-tab signals. Reordering
 * happens while the drag passes: when a drag begun on a dot enters another dot, the bar moves the
 * dragged tab to that place in the store. draggedTab_ is set at drag begin and cleared at drop or
 * drag end, so only a drag that started on a dot moves tabs.
 */
#include "Features/Memo/MemoTabBarView.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtk/gtk.h>
#include <gtkmm/selectiondata.h>

#include "Shared/Views/Drawing.h"

namespace {

// The hover tile is 22 x 24 with 5 px corners; the selection bar under the dot is 14 x 2.
constexpr double tileWidth = 22;
constexpr double tileHeight = 24;
constexpr double tileRadius = 5;
constexpr double barWidth = 14;
constexpr double barHeight = 2;

}  // namespace

// ---------------------------------------------------------------------------
// MemoTabDotView

MemoTabDotView::MemoTabDotView(MemoTabBarView& bar, MemoTab tab) : bar_(bar), tab_(tab)
{
    get_style_context()->add_class("memo-tab-dot");
    // No window of its own: the dot paints on its parent's background but still takes input over
    // its whole rectangle.
    set_visible_window(false);
    set_size_request(width, height);
    set_valign(Gtk::ALIGN_CENTER);
    // Events the dot's handlers need: presses and releases for clicks, crossings for hover.
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    // The tab id in decimal, as plain text; every dot takes plain-text drops.
    drag_source_set(std::vector<Gtk::TargetEntry>{}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    drag_source_add_text_targets();
    // No default destination behaviour: on_drag_motion and on_drag_drop answer the drag
    // themselves.
    drag_dest_set(std::vector<Gtk::TargetEntry>{}, Gtk::DestDefaults(0), Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    drag_dest_add_text_targets();
}

bool MemoTabDotView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double areaWidth = get_allocated_width();
    const double areaHeight = get_allocated_height();
    // The tile, the dot's box and the bar share one 22 x 24 stack, bottom
    // aligned, centred in the area.
    const double left = (areaWidth - tileWidth) / 2;
    // In the 22 x 28 area: left = (22 - 22) / 2 = 0, top = (28 - 24) / 2 = 2.
    const double top = (areaHeight - tileHeight) / 2;
    // The style's foreground colour for the current state; the tile, the dot and its pale form all
    // derive from it.
    const Gdk::RGBA primary = get_style_context()->get_color(get_state_flags());

    if (bar_.hoveredTab() == tab_) {
        // The hover tile is the foreground at 8 % alpha.
        cr->set_source_rgba(primary.get_red(), primary.get_green(), primary.get_blue(), 0.08);
        Drawing::roundedRectangle(cr, left, top, tileWidth, tileHeight, tileRadius);
        cr->fill();
    }

    const double diameter = bar_.dotSize(tab_);
    if (bar_.dotColor(tab_) == MemoTabBarView::DotColor::primary) {
        cr->set_source_rgba(primary.get_red(), primary.get_green(), primary.get_blue(), primary.get_alpha());
    } else {
        // The secondary colour is the primary one at half strength.
        cr->set_source_rgba(primary.get_red(), primary.get_green(), primary.get_blue(), 0.5 * 0.32);
    }
    cr->arc(left + tileWidth / 2, top + tileHeight / 2, diameter / 2, 0, 2 * M_PI);
    cr->fill();

    if (bar_.store().selectedTab() == tab_) {
        // The fallback applies when the theme defines no selected background colour.
        const Gdk::RGBA accent = Drawing::themeColor(*this, "theme_selected_bg_color", Gdk::RGBA("#3584e4"));
        cr->set_source_rgba(accent.get_red(), accent.get_green(), accent.get_blue(), accent.get_alpha());
        // With left 0 and top 2 the bar spans x 4 to 18 at y 24, with 1 px corner radius.
        Drawing::roundedRectangle(cr, left + (tileWidth - barWidth) / 2, top + tileHeight - barHeight, barWidth,
                                  barHeight, barHeight / 2);
        cr->fill();
    }
    return false;
}

bool MemoTabDotView::on_button_press_event(GdkEventButton* event)
{
    // The press is not claimed, so other handlers of the event still run.
    click_.press(*event);
    return false;
}

bool MemoTabDotView::on_button_release_event(GdkEventButton* event)
{
    // The release of the dot's own press is the dot's, not the bar's.
    const bool endsPress = event->button == GDK_BUTTON_PRIMARY && click_.isPressed();
    if (click_.release(*event, *this)) {
        bar_.select(tab_);
    }
    return endsPress;
}

bool MemoTabDotView::on_enter_notify_event(GdkEventCrossing*)
{
    bar_.setHovered(tab_, true);
    return false;
}

bool MemoTabDotView::on_leave_notify_event(GdkEventCrossing* event)
{
    // A leave into a window inside the dot is not a leave.
    if (PrimaryClick::crossesEdge(*event)) {
        bar_.setHovered(tab_, false);
    }
    return false;
}

void MemoTabDotView::on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context)
{
    // A drag ends the click, so the release after it does not select the tab.
    click_.cancel();
    // The dragged dot itself is the drag's image.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    {
        auto cr = Cairo::Context::create(surface);
        on_draw(cr);
    }
    // The negative half-size offset puts the drag's hotspot at the dot's centre, (11, 14).
    cairo_surface_set_device_offset(surface->cobj(), -width / 2.0, -height / 2.0);
    gtk_drag_set_icon_surface(context->gobj(), surface->cobj());
    bar_.beginDrag(tab_);
}

void MemoTabDotView::on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint)
{
    // For example, tab id 3 is sent as "3".
    data.set_text(std::to_string(tab_.id));
}

void MemoTabDotView::on_drag_end(const Glib::RefPtr<Gdk::DragContext>&)
{
    bar_.endDrag(tab_);
}

bool MemoTabDotView::on_drag_motion(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time)
{
    // A drag offering no text target is refused, and the bar is not told.
    if (drag_dest_find_target(context).empty()) {
        return false;
    }
    // The bar hears of the entry once per pass; on_drag_leave and on_drag_drop reset the flag.
    if (!std::exchange(dropEntered_, true)) {
        bar_.dropEntered(tab_);
    }
    // Always a copy: the dots never take the dragged text, and a move would
    // tell another application's drag source to delete it.
    context->drag_status(Gdk::ACTION_COPY, time);
    return true;
}

void MemoTabDotView::on_drag_leave(const Glib::RefPtr<Gdk::DragContext>&, guint)
{
    dropEntered_ = false;
}

bool MemoTabDotView::on_drag_drop(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time)
{
    dropEntered_ = false;
    bar_.performDrop();
    // Accepted; the order has changed already while the drag passed by.
    context->drag_finish(true, false, time);
    return true;
}

// ---------------------------------------------------------------------------
// MemoTabBarView

MemoTabBarView::MemoTabBarView(MemoStore& store) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing), store_(store)
{
    get_style_context()->add_class("memo-tab-bar");
    set_size_request(-1, height);
    set_valign(Gtk::ALIGN_CENTER);
    for (const MemoTab& tab : MemoTab::fixedTabs()) {
        auto dot = std::make_unique<MemoTabDotView>(*this, tab);
        pack_start(*dot, Gtk::PACK_SHRINK);
        dot->show();
        dots_.emplace(tab.id, std::move(dot));
    }
    refreshOrder();
    store_.signalTabsChanged().connect(sigc::mem_fun(*this, &MemoTabBarView::refreshOrder));
    store_.signalSelectedTabChanged().connect(sigc::mem_fun(*this, &MemoTabBarView::refreshDots));
    store_.signalTextTabIDsChanged().connect(sigc::mem_fun(*this, &MemoTabBarView::refreshDots));
}

std::vector<MemoTabDotView*> MemoTabBarView::dots()
{
    std::vector<MemoTabDotView*> ordered;
    for (Gtk::Widget* child : get_children()) {
        if (auto* dot = dynamic_cast<MemoTabDotView*>(child)) {
            ordered.push_back(dot);
        }
    }
    return ordered;
}

double MemoTabBarView::dotSize(MemoTab tab) const
{
    // The selected size wins over hover: a hovered selected dot stays at 9.
    if (store_.selectedTab() == tab) {
        return 9;
    }
    return hoveredTab_ == tab ? 8 : 7;
}

MemoTabBarView::DotColor MemoTabBarView::dotColor(MemoTab tab) const
{
    return store_.textTabIDs().contains(tab.id) ? DotColor::primary : DotColor::paleSecondary;
}

void MemoTabBarView::select(MemoTab tab)
{
    store_.selectTab(tab);
}

void MemoTabBarView::setHovered(MemoTab tab, bool hovered)
{
    if (hovered) {
        hoveredTab_ = tab;
    } else if (hoveredTab_ == tab) {
        hoveredTab_.reset();
    } else {
        return;
    }
    refreshDots();
}

void MemoTabBarView::beginDrag(MemoTab tab)
{
    draggedTab_ = tab;
}

// However the drag ended (a drop anywhere, a cancel, Escape), it is over: a
// later plain-text drag from another application must not move this tab.
void MemoTabBarView::endDrag(MemoTab tab)
{
    if (draggedTab_ == tab) {
        draggedTab_.reset();
    }
}

void MemoTabBarView::dropEntered(MemoTab target)
{
    // Drags not begun on a dot, such as text from another application, and entries into the
    // dragged dot's own place are ignored.
    if (!draggedTab_ || *draggedTab_ == target) {
        return;
    }
    std::vector<MemoTab> tabs = store_.tabs();
    const auto from = std::find(tabs.begin(), tabs.end(), *draggedTab_);
    const auto to = std::find(tabs.begin(), tabs.end(), target);
    if (from == tabs.end() || to == tabs.end()) {
        return;
    }
    const auto fromIndex = from - tabs.begin();
    const auto toIndex = to - tabs.begin();
    const MemoTab moved = *from;
    // Erase, then insert at the target's old index. With order 0 to 7, dragging 1 onto 4 gives
    // [0,2,3,4,1,5,6,7]; dragging 5 onto 2 gives [0,1,5,2,3,4,6,7].
    tabs.erase(tabs.begin() + fromIndex);
    tabs.insert(tabs.begin() + toIndex, moved);
    // The dots move only through refreshOrder on the store's tabs-changed signal.
    store_.updateTabOrder(tabs);
}

void MemoTabBarView::performDrop()
{
    // endDrag clears the same state too; both keep later drags from moving a tab.
    draggedTab_.reset();
}

void MemoTabBarView::refreshOrder()
{
    // Only tabs that have a dot take a position, so ids without one leave no gap.
    int position = 0;
    for (const MemoTab& tab : store_.tabs()) {
        if (const auto found = dots_.find(tab.id); found != dots_.end()) {
            reorder_child(*found->second, position++);
        }
    }
    refreshDots();
}

void MemoTabBarView::refreshDots()
{
    for (auto& [id, dot] : dots_) {
        // Every dot redraws, since selection and hover changes affect two dots at once.
        dot->queue_draw();
    }
}
