#include "Platform/PlatformWindow.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

// gtkmm before any X11 header: Xlib's macros break glibmm.
#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "Platform/AppActivation.h"
#include "Platform/ScreenCoordinates.h"

namespace Platform {

namespace {

double easeOut(double t)
{
    const double remaining = 1.0 - std::clamp(t, 0.0, 1.0);
    return 1.0 - remaining * remaining * remaining;
}

Rect interpolated(const Rect& from, const Rect& to, double f)
{
    auto mix = [f](double a, double b) { return a + (b - a) * f; };
    return Rect{mix(from.x, to.x), mix(from.y, to.y), mix(from.width, to.width), mix(from.height, to.height)};
}

double overlapArea(const Rect& a, const Rect& b)
{
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return (width > 0 && height > 0) ? width * height : 0.0;
}

class GtkPlatformWindow final : public PlatformWindow, public sigc::trackable {
public:
    explicit GtkPlatformWindow(Gtk::Window& window) : window_(&window)
    {
        window.add_destroy_notify_callback(this, &GtkPlatformWindow::windowDestroyed);
        window.property_is_active().signal_changed().connect(sigc::mem_fun(*this, &GtkPlatformWindow::activeChanged));
        window.signal_delete_event().connect(sigc::mem_fun(*this, &GtkPlatformWindow::deleteRequested), false);
        // Tracked, as below. GDK reports a window the window manager unmapped
        // (a transient taken down with a click elsewhere) as iconified.
        window.signal_hide().connect(sigc::track_obj([this] { signalDidHide_.emit(); }, *this));
        window.signal_window_state_event().connect(
            sigc::track_obj(
                [this](GdkEventWindowState* event) {
                    constexpr auto gone = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
                    if ((event->changed_mask & gone) != 0 && (event->new_window_state & gone) != 0) {
                        signalDidHide_.emit();
                    }
                    return false;
                },
                *this),
            false);
        // Tracked: the GTK window may outlive this wrapper.
        window.signal_configure_event().connect(sigc::track_obj(
                                                    [this](GdkEventConfigure*) {
                                                        applyBorderShape();
                                                        return false;
                                                    },
                                                    *this),
                                                false);
    }

    ~GtkPlatformWindow() override
    {
        stopAnimation();
        if (window_ != nullptr) {
            window_->remove_destroy_notify_callback(this);
        }
    }

    const void* identity() const override { return identityOfWindow_; }
    bool exists() const override { return window_ != nullptr; }

    Rect frame() const override
    {
        if (window_ == nullptr) {
            return Rect{};
        }
        auto gdkWindow = window_->get_window();
        if (!gdkWindow || !window_->get_mapped()) {
            return lastFrame_;
        }
        int x = 0;
        int y = 0;
        gdkWindow->get_origin(x, y);
        return ScreenCoordinates::fromX11({x, y, gdkWindow->get_width(), gdkWindow->get_height()});
    }

    std::optional<Screen> screen() const override
    {
        const Rect current = frame();
        std::optional<Screen> best;
        double bestArea = 0;
        for (const auto& candidate : Screens::system().all()) {
            const double area = overlapArea(current, candidate.frame);
            if (area > bestArea) {
                bestArea = area;
                best = candidate;
            }
        }
        return best;
    }

    // Shown and not minimised: X11 reports a window unmapped by someone else
    // (a window manager, a tool) as iconified while GTK still calls it visible.
    bool isVisible() const override
    {
        if (window_ == nullptr || !window_->get_visible()) {
            return false;
        }
        auto gdkWindow = window_->get_window();
        return !gdkWindow || (gdkWindow->get_state() & (Gdk::WINDOW_STATE_ICONIFIED | Gdk::WINDOW_STATE_WITHDRAWN)) ==
                                 Gdk::WindowState(0);
    }
    bool isKey() const override { return window_ != nullptr && window_->is_active(); }

    bool isMain() const override
    {
        const auto own = xWindow();
        if (!own) {
            return false;
        }
        Display* display = gdk_x11_display_get_xdisplay(window_->get_display()->gobj());
        const Atom activeWindow =
            gdk_x11_get_xatom_by_name_for_display(window_->get_display()->gobj(), "_NET_ACTIVE_WINDOW");
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(display, DefaultRootWindow(display), activeWindow, 0, 1, False, XA_WINDOW,
                                             &type, &format, &count, &remaining, &data) == Success;
        const bool active =
            read && type == XA_WINDOW && format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == *own;
        if (data != nullptr) {
            XFree(data);
        }
        return active;
    }

    bool isApplicationKeyWindow() const override
    {
        const auto own = xWindow();
        if (!own) {
            return false;
        }
        Display* display = gdk_x11_display_get_xdisplay(window_->get_display()->gobj());
        ::Window focus = None;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        // The focus may rest on a child of the top-level window.
        while (focus != None && focus != PointerRoot) {
            if (focus == *own) {
                return true;
            }
            ::Window root = None;
            ::Window parent = None;
            ::Window* children = nullptr;
            unsigned int childCount = 0;
            if (XQueryTree(display, focus, &root, &parent, &children, &childCount) == 0) {
                return false;
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root) {
                return false;
            }
            focus = parent;
        }
        return false;
    }

    void setFrame(const Rect& frame) override
    {
        stopAnimation();
        place(frame);
    }

    void animateFrame(const Rect& target, std::chrono::milliseconds duration, std::function<void()> completion) override
    {
        stopAnimation();
        if (window_ == nullptr) {
            return;
        }
        if (!window_->get_mapped() || duration.count() <= 0) {
            // Nothing on screen to animate: arrive at once, finish on the
            // next turn like an animation would.
            place(target);
            finishLater(std::move(completion));
            return;
        }
        animation_ = Animation{frame(), target, duration, -1, std::move(completion)};
        tickId_ = window_->add_tick_callback(sigc::mem_fun(*this, &GtkPlatformWindow::tick));
        // The frame clock stops while the window is unmapped; the animation
        // still ends on time.
        safetyTimeout_ = Glib::signal_timeout().connect(
            [this] {
                safetyTimeout_.disconnect();
                finishAnimation();
                return false;
            },
            static_cast<unsigned>(duration.count()) + 250);
    }

    void orderOut() override
    {
        if (window_ != nullptr) {
            window_->hide();
        }
    }

    void makeKeyAndOrderFront() override
    {
        if (window_ == nullptr) {
            return;
        }
        window_->show();
        AppActivation::presentWindow(*window_);
    }

    void orderFrontRegardless() override
    {
        if (window_ == nullptr) {
            return;
        }
        window_->show();
        window_->deiconify();
        if (auto gdkWindow = window_->get_window()) {
            gdkWindow->raise();
        }
    }

    void setIgnoresMouseEvents(bool ignores) override
    {
        ignoresMouseEvents_ = ignores;
        applyInputShape();
    }

    void setShapeToBorder(int width) override
    {
        borderShapeWidth_ = std::max(1, width);
        applyBorderShape();
    }

    void setOwner(const PlatformWindow* owner) override
    {
        if (window_ == nullptr) {
            return;
        }
        const auto* other = dynamic_cast<const GtkPlatformWindow*>(owner);
        if (other != nullptr && other->window_ != nullptr && other->window_ != window_ &&
            other->window_->get_visible()) {
            // WM_TRANSIENT_FOR: the stacking every window manager keeps,
            // where a keep-above level of the same rank and the focus order
            // leave the order to the manager (mutter under Wayland keeps a
            // new window below the one that had the focus).
            window_->set_transient_for(*other->window_);
        } else {
            window_->unset_transient_for();
        }
    }

    void applyPanelStyle(WindowLevel level) override
    {
        if (window_ == nullptr) {
            return;
        }
        // Fixed by the size hints place() sets, not by GTK's non-resizable
        // mode: that one sizes the window to its content's natural size (a
        // web page's full width and height) and ignores resize().
        window_->set_resizable(true);
        pinSize();
        window_->set_skip_taskbar_hint(true);
        window_->set_skip_pager_hint(true);
        window_->set_keep_above(level != WindowLevel::normal);
        window_->stick();
        if (!window_->get_realized()) {
            // Utility windows stay out of window cycling; the type must be
            // set before the window is mapped.
            window_->set_type_hint(level == WindowLevel::aboveFloating ? Gdk::WINDOW_TYPE_HINT_DOCK
                                                                       : Gdk::WINDOW_TYPE_HINT_UTILITY);
        }
    }

    sigc::signal<void()>& signalDidResignKey() override { return signalDidResignKey_; }
    sigc::signal<void()>& signalCloseRequested() override { return signalCloseRequested_; }
    sigc::signal<void()>& signalDidHide() override { return signalDidHide_; }

private:
    struct Animation {
        Rect from;
        Rect to;
        std::chrono::milliseconds duration;
        gint64 startTime;  // frame-clock time of the first tick, microseconds
        std::function<void()> completion;
    };

    static void* windowDestroyed(void* data)
    {
        auto* self = static_cast<GtkPlatformWindow*>(data);
        self->stopAnimation();
        self->window_ = nullptr;
        return nullptr;
    }

    // The X window of a realized window on an X display.
    std::optional<::Window> xWindow() const
    {
        if (window_ == nullptr) {
            return std::nullopt;
        }
        auto gdkWindow = window_->get_window();
        if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow->gobj())) {
            return std::nullopt;
        }
        return gdk_x11_window_get_xid(gdkWindow->gobj());
    }

    void place(const Rect& frame)
    {
        lastFrame_ = roundedToPixels(frame);
        if (window_ == nullptr) {
            return;
        }
        const auto x11 = ScreenCoordinates::toX11(frame);
        window_->move(x11.x, x11.y);
        pinnedSize_ = {std::max(1, x11.width), std::max(1, x11.height)};
        pinSize();
        window_->resize(pinnedSize_->first, pinnedSize_->second);
        applyBorderShape();
    }

    // The placed size is the window's smallest and largest size: the window
    // manager offers no resizing, and no size request of the content can
    // grow or shrink the window.
    void pinSize()
    {
        if (window_ == nullptr || !pinnedSize_) {
            return;
        }
        const auto [width, height] = *pinnedSize_;
        if (pinnedHints_ == pinnedSize_) {
            return;
        }
        pinnedHints_ = pinnedSize_;
        GdkGeometry geometry{};
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        window_->set_geometry_hints(*window_, geometry, Gdk::HINT_MIN_SIZE | Gdk::HINT_MAX_SIZE);
    }

    bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock)
    {
        if (!animation_) {
            return false;
        }
        const gint64 now = clock->get_frame_time();
        if (animation_->startTime < 0) {
            animation_->startTime = now;
        }
        const double elapsed = static_cast<double>(now - animation_->startTime) / 1000.0;
        const double t = elapsed / static_cast<double>(animation_->duration.count());
        if (t >= 1.0) {
            finishAnimation();
            return false;
        }
        place(interpolated(animation_->from, animation_->to, easeOut(t)));
        return true;
    }

    void finishAnimation()
    {
        if (!animation_) {
            return;
        }
        Animation finished = std::move(*animation_);
        stopAnimation();
        place(finished.to);
        if (finished.completion) {
            finished.completion();
        }
    }

    void stopAnimation()
    {
        animation_.reset();
        safetyTimeout_.disconnect();
        pendingCompletion_.disconnect();
        if (tickId_ != 0 && window_ != nullptr) {
            window_->remove_tick_callback(tickId_);
        }
        tickId_ = 0;
    }

    void finishLater(std::function<void()> completion)
    {
        if (!completion) {
            return;
        }
        pendingCompletion_ = Glib::signal_idle().connect([this, completion = std::move(completion)] {
            completion();
            return false;
        });
    }

    void activeChanged()
    {
        if (window_ != nullptr && !window_->is_active()) {
            signalDidResignKey_.emit();
        }
    }

    bool deleteRequested(GdkEventAny*)
    {
        if (signalCloseRequested_.empty()) {
            return false;
        }
        signalCloseRequested_.emit();
        return true;
    }

    // The window's bounding shape: the frame between its edges and a
    // rectangle `borderShapeWidth_` inside them, at the window's current
    // size (set again whenever it changes). Given to GTK, which applies it
    // again whenever it realizes the window.
    void applyBorderShape()
    {
        if (window_ == nullptr || !borderShapeWidth_) {
            return;
        }
        int width = 0;
        int height = 0;
        if (auto gdkWindow = window_->get_window()) {
            width = gdkWindow->get_width();
            height = gdkWindow->get_height();
        } else if (pinnedSize_) {
            std::tie(width, height) = *pinnedSize_;
        }
        const int border = *borderShapeWidth_;
        const cairo_rectangle_int_t outer{0, 0, width, height};
        cairo_region_t* frame = cairo_region_create_rectangle(&outer);
        if (width > 2 * border && height > 2 * border) {
            const cairo_rectangle_int_t inner{border, border, width - 2 * border, height - 2 * border};
            cairo_region_subtract_rectangle(frame, &inner);
        }
        gtk_widget_shape_combine_region(GTK_WIDGET(window_->gobj()), frame);
        cairo_region_destroy(frame);
    }

    // Through GTK, not GDK: GTK sets the GDK window's input shape again
    // after every realize, from what it was given.
    void applyInputShape()
    {
        if (window_ == nullptr) {
            return;
        }
        if (ignoresMouseEvents_) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(GTK_WIDGET(window_->gobj()), empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(GTK_WIDGET(window_->gobj()), nullptr);
        }
    }

    Gtk::Window* window_;
    const void* identityOfWindow_ = window_;
    Rect lastFrame_;
    std::optional<std::pair<int, int>> pinnedSize_;
    std::optional<std::pair<int, int>> pinnedHints_;
    bool ignoresMouseEvents_ = false;
    std::optional<int> borderShapeWidth_;
    std::optional<Animation> animation_;
    guint tickId_ = 0;
    sigc::connection safetyTimeout_;
    sigc::connection pendingCompletion_;
    sigc::signal<void()> signalDidResignKey_;
    sigc::signal<void()> signalCloseRequested_;
    sigc::signal<void()> signalDidHide_;
};

}  // namespace

std::unique_ptr<PlatformWindow> PlatformWindow::wrap(Gtk::Window& window)
{
    return std::make_unique<GtkPlatformWindow>(window);
}

}  // namespace Platform
