/*
 * Builds the two EdgePanel kinds behind GtkEdgePanelFactory. IndicatorPanel owns a popup
 * Gtk::Window, its HotZoneView and a PlatformWindow wrapper over that window. GTK button and
 * crossing events go to the view, geometry and ordering go to the wrapper, and drawing fills a
 * rounded rectangle with the view's colour. Its pulse is a frame-clock tick callback that advances
 * pulseProgress_ and redraws until progress reaches 1. HotZonePanel only forwards an
 * InputOnlyZone's enter, leave and press callbacks to its view, and draws nothing.
 */
#include "Features/Dock/EdgePanels.h"

#include <cmath>
#include <numbers>

#include <gdkmm/frameclock.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "Platform/InputOnlyZone.h"
#include "Platform/PlatformWindow.h"
#include "Shared/Views/Drawing.h"

namespace {

// The product's corner flags as Cairo's corners: y grows downwards there, so
// the min-Y corners are at the bottom.
Drawing::CornerRadii cornerRadii(double radius, unsigned corners)
{
    // A corner gets the radius only if its flag is set. For example, minXMinYCorner |
    // minXMaxYCorner gives the two left Cairo corners the radius and the two right ones zero.
    auto cornerRadius = [&](unsigned corner) { return (corners & corner) ? radius : 0.0; };
    return {.topLeft = cornerRadius(HotZoneView::minXMaxYCorner),
            .topRight = cornerRadius(HotZoneView::maxXMaxYCorner),
            .bottomRight = cornerRadius(HotZoneView::maxXMinYCorner),
            .bottomLeft = cornerRadius(HotZoneView::minXMinYCorner)};
}

class IndicatorPanel final : public EdgePanel {
public:
    IndicatorPanel(const Platform::Rect& frame, HotZoneView::Style style)
        : window_(Gtk::WINDOW_POPUP), view_(style), platformWindow_(Platform::PlatformWindow::wrap(window_))
    {
        window_.get_style_context()->add_class("dock-indicator");
        window_.set_app_paintable(true);
        window_.set_accept_focus(false);
        window_.set_focus_on_map(false);
        // Translucent where a compositor can blend it; opaque otherwise.
        auto screen = window_.get_screen();
        // The RGBA visual is used only when the screen is composited and offers one; otherwise the
        // window keeps its default visual.
        if (screen->is_composited()) {
            if (auto visual = screen->get_rgba_visual()) {
                gtk_widget_set_visual(GTK_WIDGET(window_.gobj()), visual->gobj());
            }
        }
        window_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
        window_.signal_draw().connect(sigc::mem_fun(*this, &IndicatorPanel::draw));
        window_.signal_button_press_event().connect([this](GdkEventButton* event) {
            // Only buttons 1 to 3 count as a mouse-down, but every press is consumed by returning
            // true.
            if (event->button <= 3) {
                view_.mouseDown();
            }
            return true;
        });
        window_.signal_enter_notify_event().connect([this](GdkEventCrossing* event) {
            // If any of buttons 1 to 3 is held as the pointer enters, the view can refuse the
            // enter.
            view_.mouseEntered((event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0);
            return true;
        });
        window_.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
            view_.mouseExited();
            return true;
        });
        platformWindow_->applyPanelStyle(Platform::WindowLevel::aboveFloating);
        platformWindow_->setFrame(frame);
    }

    ~IndicatorPanel() override
    {
        // The tick callback is removed while window_ still exists.
        stopPulse();
        platformWindow_.reset();
    }

    Platform::Rect frame() const override { return platformWindow_->frame(); }
    void setFrame(const Platform::Rect& frame) override { platformWindow_->setFrame(frame); }
    bool isVisible() const override { return platformWindow_->isVisible(); }
    void orderFrontRegardless() override { platformWindow_->orderFrontRegardless(); }
    void orderOut() override { platformWindow_->orderOut(); }
    HotZoneView& view() override { return view_; }

    void startBackgroundColorAnimation() override
    {
        // With no colour, or a duration of zero or less, there is nothing to pulse.
        if (!view_.style().backgroundColor || view_.style().backgroundAnimationDuration <= 0) {
            return;
        }
        // Restarting cancels a running pulse, so it plays from its start.
        stopPulse();
        // -1 tells the first tick to take its own frame time as the start, so time counts from the
        // first frame drawn.
        pulseStart_ = -1;
        pulseProgress_ = 0;
        pulseTick_ = window_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
            const gint64 now = clock->get_frame_time();
            if (pulseStart_ < 0) {
                pulseStart_ = now;
            }
            // Frame times are in microseconds. With a 0.8 s duration, a frame 400000 µs after the
            // start gives elapsed 0.4 and progress 0.5.
            const double elapsed = static_cast<double>(now - pulseStart_) / 1e6;
            pulseProgress_ = std::min(1.0, elapsed / view_.style().backgroundAnimationDuration);
            window_.queue_draw();
            // At the end the optional is cleared so draw uses the resting colour, and returning
            // false removes the callback. Zeroing pulseTick_ keeps stopPulse from removing it a
            // second time.
            if (pulseProgress_ >= 1.0) {
                pulseProgress_.reset();
                pulseTick_ = 0;
                return false;
            }
            return true;
        });
        // Draws the clear start frame at once instead of waiting for the first tick.
        window_.queue_draw();
    }

private:
    void stopPulse()
    {
        if (pulseTick_ != 0) {
            window_.remove_tick_callback(pulseTick_);
            pulseTick_ = 0;
        }
        pulseProgress_.reset();
    }

    bool draw(const Cairo::RefPtr<Cairo::Context>& cr)
    {
        const auto& style = view_.style();
        // SOURCE replaces instead of blending, so painting transparent clears old content. The
        // operator stays SOURCE for the fill below, which therefore sets the colour exactly.
        cr->set_operator(Cairo::OPERATOR_SOURCE);
        cr->set_source_rgba(0, 0, 0, 0);
        cr->paint();
        if (!style.backgroundColor) {
            return true;
        }
        const Platform::Color color =
            pulseProgress_ ? HotZoneView::pulseColor(HotZoneView::easeInOut(*pulseProgress_), *style.backgroundColor)
                           : *style.backgroundColor;
        Drawing::roundedRectangle(cr, 0, 0, window_.get_allocated_width(), window_.get_allocated_height(),
                                  cornerRadii(style.cornerRadius, style.roundedCorners));
        cr->set_source_rgba(color.red, color.green, color.blue, color.alpha);
        cr->fill();
        return true;
    }

    Gtk::Window window_;
    HotZoneView view_;
    std::unique_ptr<Platform::PlatformWindow> platformWindow_;
    guint pulseTick_ = 0;
    gint64 pulseStart_ = -1;
    std::optional<double> pulseProgress_;
};

class HotZonePanel final : public EdgePanel {
public:
    HotZonePanel(const Platform::Rect& frame, HotZoneView::Style style) : zone_(frame), view_(style)
    {
        zone_.onEnter = [this](bool anyButtonPressed) { view_.mouseEntered(anyButtonPressed); };
        zone_.onLeave = [this] { view_.mouseExited(); };
        zone_.onButtonPress = [this] { view_.mouseDown(); };
    }

    Platform::Rect frame() const override { return zone_.frame(); }
    void setFrame(const Platform::Rect& frame) override { zone_.setFrame(frame); }
    bool isVisible() const override { return zone_.isVisible(); }
    void orderFrontRegardless() override { zone_.show(); }
    void orderOut() override { zone_.hide(); }
    HotZoneView& view() override { return view_; }
    // The panel draws nothing, so there is no pulse to play.
    void startBackgroundColorAnimation() override {}

private:
    Platform::InputOnlyZone zone_;
    HotZoneView view_;
};

}  // namespace

std::unique_ptr<EdgePanel> GtkEdgePanelFactory::makeIndicatorPanel(const Platform::Rect& frame,
                                                                   HotZoneView::Style style)
{
    return std::make_unique<IndicatorPanel>(frame, style);
}

std::unique_ptr<EdgePanel> GtkEdgePanelFactory::makeHotZonePanel(const Platform::Rect& frame, HotZoneView::Style style)
{
    return std::make_unique<HotZonePanel>(frame, style);
}
