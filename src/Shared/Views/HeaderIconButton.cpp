/*
 * Three header helpers. HeaderFade moves a widget's opacity toward shown or hidden on its frame
 * clock and settles visibility when the fade ends. HeaderTooltip measures and paints a one-line
 * dark label from a layout built anew each time. HeaderIconButton draws a tinted square for its
 * visual style behind its symbol image and tracks hover and a click-set suppression of its
 * tooltip. It emits signalTooltipChanged so the host can place or remove the tooltip.
 */
#include "Shared/Views/HeaderIconButton.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <pangomm/layout.h>

#include "Platform/SymbolIcon.h"

// MARK: - HeaderFade

HeaderFade::~HeaderFade()
{
    // GTK may have destroyed the widget first (a window torn down at quit): its
    // tick callbacks went with it.
    if (tickId_ != 0 && widget_.gobj() != nullptr) {
        widget_.remove_tick_callback(tickId_);
    }
}

void HeaderFade::setShown(bool shown, std::chrono::milliseconds duration)
{
    // Nothing to do when the target is unchanged and either a fade toward it is running or the
    // visibility already matches it.
    if (shown == isShown_ && (tickId_ != 0 || widget_.get_visible() == shown)) {
        return;
    }
    isShown_ = shown;
    // A hidden widget counts as opacity 0, so showing it fades in from transparent and not from
    // the 1 that finish leaves on a hidden widget.
    const double current = widget_.get_visible() ? widget_.get_opacity() : 0.0;
    if (shown) {
        widget_.set_opacity(current);
        widget_.show();
    }
    // A fade running the other way is dropped, and the new fade starts from the opacity that fade
    // reached.
    if (tickId_ != 0) {
        widget_.remove_tick_callback(tickId_);
        tickId_ = 0;
    }
    if (!widget_.get_mapped() || duration.count() <= 0) {
        finish();
        return;
    }
    from_ = current;
    to_ = shown ? 1.0 : 0.0;
    duration_ = duration;
    // Zero marks the start as not yet known; the first tick takes its frame time.
    start_ = 0;
    tickId_ = widget_.add_tick_callback(sigc::mem_fun(*this, &HeaderFade::onTick));
}

bool HeaderFade::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock)
{
    const gint64 now = clock->get_frame_time();
    if (start_ == 0) {
        start_ = now;
    }
    // Ease out: with a 200 ms fade, a tick 100 ms in gives progress 0.5 and eased 1 - 0.25 = 0.75.
    const double progress = std::clamp(static_cast<double>(now - start_) / (duration_.count() * 1000.0), 0.0, 1.0);
    // Ease out.
    const double eased = 1 - (1 - progress) * (1 - progress);
    widget_.set_opacity(from_ + (to_ - from_) * eased);
    // A widget unmapped mid-fade ends at its end state at once.
    if (progress >= 1.0 || !widget_.get_mapped()) {
        tickId_ = 0;
        finish();
        return false;
    }
    return true;
}

void HeaderFade::finish()
{
    widget_.set_opacity(isShown_ ? 1.0 : 0.0);
    widget_.set_visible(isShown_);
    // Once the widget is hidden, its opacity goes back to 1, so it is opaque if shown by other
    // means. setShown reads a hidden widget as 0 anyway.
    if (!isShown_) {
        widget_.set_opacity(1.0);
    }
}

// MARK: - HeaderTooltip

HeaderTooltip::HeaderTooltip(std::string text) : text_(std::move(text))
{
    get_style_context()->add_class("header-tooltip");
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);
}

Glib::RefPtr<Pango::Layout> HeaderTooltip::makeLayout() const
{
    // create_pango_layout is not const. The layout is rebuilt for each measure and each draw, with
    // the context's font set to 14 px absolute and normal weight.
    auto layout = const_cast<HeaderTooltip*>(this)->create_pango_layout(text_);
    Pango::FontDescription font = layout->get_context()->get_font_description();
    font.set_absolute_size(14 * PANGO_SCALE);
    font.set_weight(Pango::WEIGHT_NORMAL);
    layout->set_font_description(font);
    return layout;
}

void HeaderTooltip::get_preferred_width_vfunc(int& minimum, int& natural) const
{
    int width = 0;
    int height = 0;
    makeLayout()->get_pixel_size(width, height);
    // Text width plus 8 px on each side: 60 px of text gives 76.
    minimum = natural = width + 2 * horizontalInset;
}

void HeaderTooltip::get_preferred_height_vfunc(int& minimum, int& natural) const
{
    minimum = natural = height;
}

bool HeaderTooltip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    Drawing::darkLabel(cr, get_allocated_width(), get_allocated_height(), makeLayout());
    return true;
}

// MARK: - HeaderIconButton

namespace {

int pixelSize(HeaderIconButton::VisualStyle style)
{
    switch (style) {
    case HeaderIconButton::VisualStyle::subtle: return 13;
    case HeaderIconButton::VisualStyle::prominentCircle: return 24;
    default: return 16;
    }
}

}  // namespace

HeaderIconButton::HeaderIconButton(std::string systemImage, std::string tooltip, TooltipAlignment alignment,
                                   VisualStyle style, std::function<void()> action)
    : systemImage_(std::move(systemImage)),
      tooltip_(std::move(tooltip)),
      tooltipAlignment_(alignment),
      visualStyle_(style),
      action_(std::move(action))
{
    get_style_context()->add_class("header-icon-button");
    // The event box's window lies above its child, so pointer events land on the button and not on
    // the symbol.
    set_above_child(true);
    const int side = squareSize(style);
    set_size_request(side, side);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    image_ = Platform::SymbolIcon::named(systemImage_, pixelSize(style));
    image_->set_halign(Gtk::ALIGN_CENTER);
    image_->set_valign(Gtk::ALIGN_CENTER);
    // Only the accent style, drawn on a solid accent square, forces the symbol white, through a
    // provider one step above application priority.
    if (style == VisualStyle::accent) {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data("image { color: white; }");
        image_->get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    add(*image_);
    image_->show();
    updateSymbolLook();
}

int HeaderIconButton::squareSize(VisualStyle style)
{
    return style == VisualStyle::subtle ? 26 : 28;
}

bool HeaderIconButton::wantsTooltip() const
{
    return isHovered_ && !isTooltipSuppressed_ && is_sensitive();
}

void HeaderIconButton::setHovered(bool hovered)
{
    if (!hovered) {
        cancelPress();
        // Only the pointer leaving ends a click's hold on the tooltip. A
        // button made insensitive by its own click (a capture under way)
        // is left by GTK on its own; after the capture the pointer may not
        // be where the X server last saw it (XWayland keeps the position
        // from before the desktop's dialog), and the tooltip would come
        // back where no pointer is.
        if (!isStateChangeCrossing()) {
            isTooltipSuppressed_ = false;
        }
    }
    isHovered_ = hovered;
    updateSymbolLook();
    queue_draw();
    signalTooltipChanged_.emit();
}

void HeaderIconButton::activate()
{
    if (!is_sensitive()) {
        return;
    }
    // The tooltip stays hidden until setHovered(false) clears this flag, except when the leave
    // comes from a state change.
    isTooltipSuppressed_ = true;
    signalTooltipChanged_.emit();
    if (action_) {
        action_();
    }
}

void HeaderIconButton::updateSymbolLook()
{
    if (visualStyle_ == VisualStyle::subtle) {
        // Only the subtle style dims its symbol, to 0.68, and to 0.72 while hovered; the other
        // styles leave the image's opacity alone.
        image_->set_opacity(isHovered_ ? 0.72 : 0.68);
    }
}

bool HeaderIconButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const Gdk::RGBA primary = Drawing::primaryColor(*this);
    const Gdk::RGBA accent = Drawing::accentColor(*this);
    // The half-pixel inset puts a 1 px stroke on the edge onto whole pixels; radius 6 on a 28 px
    // square.
    auto shape = [&] { Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, 6); };
    switch (visualStyle_) {
    case VisualStyle::standard:
    case VisualStyle::prominentCircle:
        if (isHovered_) {
            shape();
            Drawing::setSourceColor(cr, primary, 0.10);
            cr->fill();
        }
        break;
    case VisualStyle::subtle:
        if (isHovered_) {
            shape();
            Drawing::setSourceColor(cr, primary, 0.05);
            cr->fill();
        }
        break;
    case VisualStyle::accent:
        // The accent shadow, 2 px down, under the filled square.
        Drawing::roundedRectangle(cr, 0.5, 2.5, width - 1, height - 1, 6);
        Drawing::setSourceColor(cr, accent, isHovered_ ? 0.28 : 0.18);
        cr->fill();
        shape();
        Drawing::setSourceColor(cr, accent, isHovered_ ? 0.95 : 0.82);
        // fill_preserve keeps the path for the 26 % white outline stroked next.
        cr->fill_preserve();
        cr->set_source_rgba(1, 1, 1, 0.26);
        cr->set_line_width(1);
        cr->stroke();
        break;
    }
    // An insensitive button draws its child into a group painted at 40 %, over a background
    // already drawn at full strength.
    if (!is_sensitive()) {
        cr->push_group();
        Gtk::EventBox::on_draw(cr);
        cr->pop_group_to_source();
        cr->paint_with_alpha(0.4);
        return true;
    }
    return Gtk::EventBox::on_draw(cr);
}
