/*
 * Builds the picker's popup window around the overlay view, places it at the given frame, and
 * keeps it from taking focus or clicks. It paints its own card background before the content. The
 * controller moves it through moveTo and takes it off the screen by destroying it.
 */
#include "Features/ColorEyedropper/ColorEyedropperOverlayPanel.h"

#include "Shared/Views/Drawing.h"

namespace {

constexpr double cornerRadius = 8;

}  // namespace

ColorEyedropperOverlayPanel::ColorEyedropperOverlayPanel(ColorEyedropperOverlayModel& model,
                                                         const Platform::Rect& frame)
    : view_(model), platformWindow_(Platform::PlatformWindow::wrap(window_))
{
    translucent_ = Drawing::useTranslucentVisualWhereComposited(window_);
    window_.get_style_context()->add_class("color-eyedropper-panel");
    window_.set_app_paintable(true);
    window_.set_accept_focus(false);
    window_.set_focus_on_map(false);
    // The false argument connects before the default handler, so the card is painted under the
    // view's children.
    window_.signal_draw().connect(sigc::mem_fun(*this, &ColorEyedropperOverlayPanel::drawBackground), false);
    window_.add(view_);
    platformWindow_->applyPanelStyle(Platform::WindowLevel::aboveFloating);
    platformWindow_->setFrame(frame);
    platformWindow_->setIgnoresMouseEvents(true);
    platformWindow_->orderFrontRegardless();
}

ColorEyedropperOverlayPanel::~ColorEyedropperOverlayPanel()
{
    // The window is ordered out before the platform window is released, so the panel leaves the
    // screen as it is destroyed.
    platformWindow_->orderOut();
    platformWindow_.reset();
}

void ColorEyedropperOverlayPanel::moveTo(const Platform::Rect& frame)
{
    platformWindow_->setFrame(frame);
}

// Drawn under the content: the themed background in a rounded card with a
// thin outline.
bool ColorEyedropperOverlayPanel::drawBackground(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double width = window_.get_allocated_width();
    const double height = window_.get_allocated_height();
    auto style = window_.get_style_context();
    cr->save();
    // With a compositor, the whole window is cleared to transparent and clipped to the rounded
    // card, so the corners outside it stay see-through.
    if (translucent_) {
        cr->set_operator(Cairo::OPERATOR_SOURCE);
        cr->set_source_rgba(0, 0, 0, 0);
        cr->paint();
        cr->set_operator(Cairo::OPERATOR_OVER);
        Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, cornerRadius);
        cr->clip();
    }
    style->render_background(cr, 0, 0, width, height);
    cr->restore();
    Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, cornerRadius);
    Drawing::setSourceColor(cr, Drawing::primaryColor(window_), 0.14);
    cr->set_line_width(1);
    cr->stroke();
    // Returning false lets GTK go on to draw the view on top of the background.
    return false;
}
