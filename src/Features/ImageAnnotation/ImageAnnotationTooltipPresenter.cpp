/*
 * Runs one shared tooltip: a popup GTK window holding a drawing area sized to its text, laid out
 * in 11-point semibold. show records the text, builds the window on first use, sizes the label,
 * places it with tooltipOrigin inside the work area from workArea, and brings it to the front.
 * hide acts only for the text now shown, so a late hide from the button just left can't remove the
 * next button's label.
 */
#include "Features/ImageAnnotation/ImageAnnotationTooltipPresenter.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/drawingarea.h>
#include <pangomm/layout.h>

#include "Shared/Views/Drawing.h"

// The label itself: white semibold 11-point text on black at 82 % with
// corners of radius 5, sized to its text and the paddings.
class ImageAnnotationTooltipContentView : public Gtk::DrawingArea {
public:
    explicit ImageAnnotationTooltipContentView(std::string text) : text_(std::move(text)) {}

    void setText(const std::string& text)
    {
        // The same text skips both the resize and the redraw.
        if (text == text_) {
            return;
        }
        text_ = text;
        queue_resize();
        queue_draw();
    }

    // The text's size, each side rounded up, plus the paddings.
    Platform::Size contentSize()
    {
        int width = 0;
        int height = 0;
        // Example: text measuring 40 × 14 pixels gives 56 × 24, with paddings 8 and 5 counted on
        // both sides.
        makeLayout()->get_pixel_size(width, height);
        return {width + 2 * ImageAnnotationTooltipPresenter::horizontalPadding,
                height + 2 * ImageAnnotationTooltipPresenter::verticalPadding};
    }

private:
    Glib::RefPtr<Pango::Layout> makeLayout()
    {
        // A new layout on each call, built from the widget's Pango context and its font.
        auto layout = create_pango_layout(text_);
        Pango::FontDescription font = layout->get_context()->get_font_description();
        // Absolute size, in device units rather than points scaled by the screen's resolution.
        font.set_absolute_size(11 * PANGO_SCALE);
        font.set_weight(Pango::WEIGHT_SEMIBOLD);
        layout->set_font_description(font);
        return layout;
    }

    void get_preferred_width_vfunc(int& minimum, int& natural) const override
    {
        // contentSize isn't const, since it builds a layout. Minimum and natural are equal, so the
        // label is always exactly its content size.
        minimum = natural = static_cast<int>(const_cast<ImageAnnotationTooltipContentView*>(this)->contentSize().width);
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override
    {
        minimum = natural =
            static_cast<int>(const_cast<ImageAnnotationTooltipContentView*>(this)->contentSize().height);
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        const double width = get_allocated_width();
        const double height = get_allocated_height();
        cr->save();
        // SOURCE with full transparency clears the window, so the area outside the rounded label
        // stays see-through.
        cr->set_operator(Cairo::OPERATOR_SOURCE);
        cr->set_source_rgba(0, 0, 0, 0);
        cr->paint();
        cr->restore();
        // The label is exactly the text plus the paddings: centred is 8 points in.
        Drawing::darkLabel(cr, width, height, makeLayout());
        // True stops any further draw handlers.
        return true;
    }

    std::string text_;
};

ImageAnnotationTooltipPresenter::ImageAnnotationTooltipPresenter(const Platform::Screens& screens) : screens_(screens)
{
}

ImageAnnotationTooltipPresenter::~ImageAnnotationTooltipPresenter()
{
    // Runs before the members are destroyed, so the wrapper goes before panel_.
    platformPanel_.reset();
}

void ImageAnnotationTooltipPresenter::makePanel()
{
    // Made on the first show only and kept after that; hide just orders it out.
    panel_ = std::make_unique<Gtk::Window>(Gtk::WINDOW_POPUP);
    panel_->get_style_context()->add_class("image-annotation-tooltip");
    panel_->set_type_hint(Gdk::WINDOW_TYPE_HINT_TOOLTIP);
    panel_->set_app_paintable(true);
    panel_->set_accept_focus(false);
    panel_->set_focus_on_map(false);
    Drawing::useTranslucentVisualWhereComposited(*panel_);
    // show sets currentText_ before calling makePanel, so the view starts with that text.
    contentView_ = Gtk::make_managed<ImageAnnotationTooltipContentView>(currentText_.value_or(""));
    panel_->add(*contentView_);
    contentView_->show();
    platformPanel_ = Platform::PlatformWindow::wrap(*panel_);
    platformPanel_->applyPanelStyle(Platform::WindowLevel::floating);
    // The pointer's events pass through the label to what lies beneath it.
    platformPanel_->setIgnoresMouseEvents(true);
}

void ImageAnnotationTooltipPresenter::show(const std::string& text, Platform::Point point)
{
    currentText_ = text;
    if (!panel_) {
        makePanel();
    }
    contentView_->setText(text);
    // Measured after setText, so the placement uses the new text's size.
    const Platform::Size size = contentView_->contentSize();
    const Platform::Point origin = tooltipOrigin(point, size, workArea(screens_, point));
    platformPanel_->setFrame({origin.x, origin.y, size.width, size.height});
    platformPanel_->orderFrontRegardless();
    contentView_->queue_draw();
}

void ImageAnnotationTooltipPresenter::hide(const std::optional<std::string>& text)
{
    // Example: after button B showed its text, a hide from button A with A's text returns here and
    // B's label stays.
    if (!currentText_ || currentText_ != text) {
        return;
    }
    currentText_.reset();
    if (platformPanel_) {
        platformPanel_->orderOut();
    }
}

std::optional<Platform::Rect> ImageAnnotationTooltipPresenter::frame() const
{
    if (!platformPanel_) {
        return std::nullopt;
    }
    return platformPanel_->frame();
}

Platform::Point ImageAnnotationTooltipPresenter::tooltipOrigin(Platform::Point point, Platform::Size size,
                                                               const Platform::Rect& area)
{
    // First try: the label's bottom edge 14 points above the point. Example: point y 10 and height
    // 20 give -24, which is above the area's top + 4, so y becomes 28, below the point.
    double y = point.y - size.height - 14;
    if (y < area.minY() + 4) {
        y = point.y + 18;
    }
    double x = point.x + 12;
    // Raised first, then lowered: a tooltip larger than the area keeps to the upper limit.
    x = std::min(std::max(x, area.minX() + 4), area.maxX() - size.width - 4);
    y = std::min(std::max(y, area.minY() + 4), area.maxY() - size.height - 4);
    return {x, y};
}

Platform::Rect ImageAnnotationTooltipPresenter::workArea(const Platform::Screens& screens, Platform::Point point)
{
    // Falls back to the primary screen's visible frame, then to a fixed 1440 × 900 rectangle at
    // the origin.
    if (auto screen = screens.containing(point)) {
        return screen->visibleFrame;
    }
    if (auto screen = screens.main()) {
        return screen->visibleFrame;
    }
    return {0, 0, 1440, 900};
}
