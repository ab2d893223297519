/*
 * Attaches an instant tooltip to a widget by tracking pointer crossings on it and on any children
 * with their own input windows. One shared hover state is captured by every crossing and unmap
 * handler; the returned refresh callback holds it only weakly. Entry shows the current text at the
 * pointer; leaving hides the text that was shown. Crossings onto children, or ones that still land
 * inside the widget's allocation, do not count as leaving.
 */
#include "Features/ImageAnnotation/ImageAnnotationInstantHelp.h"

#include <memory>
#include <optional>

#include <gdkmm/window.h>

#include "Features/ImageAnnotation/ImageAnnotationTooltipPresenter.h"
#include "Platform/Screens.h"

namespace {

// The hover state of one widget's area.
struct InstantHelpArea {
    ImageAnnotationTooltipPresenter& tooltips;
    Gtk::Widget* widget = nullptr;
    std::function<std::string()> text{};
    // The text shown on entry, hidden on leaving even when the widget's text
    // has changed in between.
    std::optional<std::string> shown{};

    // False when another widget's tooltip has replaced ours in the presenter, even though `shown`
    // is still set.
    bool isShowing() const { return shown && tooltips.currentText() == shown; }

    void enter()
    {
        // Re-entering from a windowed child while our tooltip shows keeps it instead of showing it
        // again.
        if (isShowing()) {
            return;
        }
        shown = text();
        tooltips.show(*shown, Platform::Pointer::system().location());
    }

    void leave()
    {
        if (shown) {
            tooltips.hide(*shown);
            shown.reset();
        }
    }

    // Whether a root-window point lies on the widget's allocation.
    bool contains(double rootX, double rootY) const
    {
        auto* toplevel = widget->get_toplevel();
        auto window = toplevel ? toplevel->get_window() : Glib::RefPtr<Gdk::Window>();
        int x = 0;
        int y = 0;
        // Widget origin in toplevel coordinates, plus the toplevel window's origin on the root
        // window, gives its root position; e.g. origin (100, 50), widget at (10, 20), width 30
        // covers 110 ≤ x < 140.
        if (!window || !widget->translate_coordinates(*toplevel, 0, 0, x, y)) {
            return false;
        }
        int originX = 0;
        int originY = 0;
        window->get_origin(originX, originY);
        const double left = originX + x;
        const double top = originY + y;
        return rootX >= left && rootY >= top && rootX < left + widget->get_allocated_width() &&
               rootY < top + widget->get_allocated_height();
    }
};

void watch(Gtk::Widget& target, const std::shared_ptr<InstantHelpArea>& area)
{
    target.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    // Connected before the default handler and returning false, so the event still propagates to
    // the widget's own handlers.
    target.signal_enter_notify_event().connect(
        [area](GdkEventCrossing*) {
            area->enter();
            return false;
        },
        false);
    target.signal_leave_notify_event().connect(
        [area](GdkEventCrossing* event) {
            // Onto a child, or from a child back onto the area: still inside.
            // A grab (a modal alert, a popover) ends the hover wherever the pointer is.
            const bool stillInside =
                event->mode == GDK_CROSSING_NORMAL &&
                (event->detail == GDK_NOTIFY_INFERIOR || area->contains(event->x_root, event->y_root));
            if (!stillInside) {
                area->leave();
            }
            return false;
        },
        false);
}

}  // namespace

std::function<void()> imageAnnotationInstantHelp(ImageAnnotationTooltipPresenter& tooltips, Gtk::Widget& widget,
                                                 std::function<std::string()> text,
                                                 const std::vector<Gtk::Widget*>& windowedChildren)
{
    // Designated initialiser, since the reference member has no default and must be bound at
    // construction.
    auto area = std::make_shared<InstantHelpArea>(InstantHelpArea{.tooltips = tooltips});
    area->widget = &widget;
    area->text = std::move(text);
    watch(widget, area);
    for (Gtk::Widget* child : windowedChildren) {
        watch(*child, area);
    }
    // Unmapping sends no leave event, so the tooltip is hidden here explicitly.
    widget.signal_unmap().connect([area] { area->leave(); });
    std::weak_ptr<InstantHelpArea> weakArea = area;
    // The weak reference keeps the callback from extending the area's life; once the widget's
    // handlers are gone it does nothing.
    return [weakArea] {
        if (auto area = weakArea.lock(); area && area->isShowing() && area->text() != *area->shown) {
            // Clearing `shown` defeats enter's isShowing guard so the new text is shown in place
            // of the old.
            area->shown.reset();
            area->enter();
        }
    };
}

void imageAnnotationInstantHelp(ImageAnnotationTooltipPresenter& tooltips, Gtk::Widget& widget, const std::string& text,
                                const std::vector<Gtk::Widget*>& windowedChildren)
{
    // A fixed text never changes, so the refresh callback is discarded.
    imageAnnotationInstantHelp(
        tooltips, widget, [text] { return text; }, windowedChildren);
}
