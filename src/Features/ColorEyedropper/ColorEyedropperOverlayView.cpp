#include "Features/ColorEyedropper/ColorEyedropperOverlayView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <pangomm/attrlist.h>

#include "Shared/Views/Drawing.h"

namespace {

// The overlay's words; "⌘C" reads "Ctrl+C" on this desktop.
struct OverlayTexts {
    const char* placeholderCode;
    const char* copyHint;
    const char* copiedBadge;
    const char* cancelHint;
};
constexpr OverlayTexts texts{"取得中", "Ctrl+Cでコピー", "コピー済み", "クリックでキャンセル"};
constexpr int swatchSize = 26;
constexpr double codeFontSize = 13;
// The room beside the swatch: the panel less its padding, the swatch and the gap.
constexpr int codeRoom = 176 - 2 * 10 - swatchSize - 9;

// Sizes are GTK's logical pixels, as the design's points are: a Pango size
// in points would come out a third larger at 96 dpi and cut the texts.
void setFont(Gtk::Label& label, double size, Pango::Weight weight, bool monospace)
{
    Pango::AttrList attributes;
    auto sizeAttribute = Pango::Attribute::create_attr_size_absolute(static_cast<int>(size * PANGO_SCALE));
    attributes.insert(sizeAttribute);
    auto weightAttribute = Pango::Attribute::create_attr_weight(weight);
    attributes.insert(weightAttribute);
    if (monospace) {
        auto family = Pango::Attribute::create_attr_family("Monospace");
        attributes.insert(family);
    }
    label.set_attributes(attributes);
}

}  // namespace

ColorEyedropperOverlayView::ColorEyedropperOverlayView(ColorEyedropperOverlayModel& model)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 9), model_(model)
{
    get_style_context()->add_class("color-eyedropper-overlay");
    set_margin_start(10);
    set_margin_end(10);
    swatch_.set_size_request(swatchSize, swatchSize);
    swatch_.set_valign(Gtk::ALIGN_CENTER);
    swatch_.signal_draw().connect(sigc::mem_fun(*this, &ColorEyedropperOverlayView::drawSwatch));
    pack_start(swatch_, Gtk::PACK_SHRINK);

    cancel_.set_text(texts.cancelHint);
    for (auto* label : {&code_, &hint_, &cancel_}) {
        label->set_xalign(0);
        label->set_single_line_mode(true);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        texts_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    setFont(hint_, 12, Pango::WEIGHT_SEMIBOLD, false);
    setFont(cancel_, 11, Pango::WEIGHT_SEMIBOLD, false);
    cancel_.get_style_context()->add_class("overlay-cancel-hint");
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.set_size_request(codeRoom, -1);
    pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

    model_.signalChanged().connect(sigc::mem_fun(*this, &ColorEyedropperOverlayView::refresh));
    hint_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            if (model_.showsCopiedFeedback() && !copiedBadgePresented_) {
                copiedBadgePresented_ = true;
                model_.copiedFeedbackPresented();
            }
            return false;
        },
        true);
    refresh();
    show_all();
}

void ColorEyedropperOverlayView::refresh()
{
    code_.set_text(model_.code().empty() ? texts.placeholderCode : model_.code());
    fitCode();
    hint_.set_text(model_.showsCopiedFeedback() ? texts.copiedBadge : texts.copyHint);
    copiedBadgePresented_ = copiedBadgePresented_ && model_.showsCopiedFeedback();
    auto hintStyle = hint_.get_style_context();
    if (model_.showsCopiedFeedback()) {
        hintStyle->remove_class("dim-label");
        hintStyle->add_class("overlay-copied-badge");
    } else {
        hintStyle->remove_class("overlay-copied-badge");
        hintStyle->add_class("dim-label");
    }
    swatch_.queue_draw();
}

// Down to minimumCodeScale of the full size before the label cuts the code.
// A font's width is not quite proportional to its size (hinting rounds each
// glyph), so a smaller size is measured again until the code fits.
void ColorEyedropperOverlayView::fitCode()
{
    const auto codeWidth = [this](double scale) {
        setFont(code_, codeFontSize * scale, Pango::WEIGHT_SEMIBOLD, true);
        auto layout = code_.create_pango_layout(code_.get_text());
        auto attributes = code_.get_attributes();
        layout->set_attributes(attributes);
        int width = 0;
        int height = 0;
        layout->get_pixel_size(width, height);
        return width;
    };
    codeScale_ = 1.0;
    for (int width = codeWidth(codeScale_); width > codeRoom && codeScale_ > minimumCodeScale;
         width = codeWidth(codeScale_)) {
        codeScale_ = std::max(minimumCodeScale, std::min(codeScale_ - 0.01, codeScale_ * codeRoom / width));
    }
}

bool ColorEyedropperOverlayView::drawSwatch(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double centre = swatchSize / 2.0;
    cr->arc(centre, centre, centre - 1, 0, 2 * std::numbers::pi);
    if (const auto& color = model_.sampledColor()) {
        cr->set_source_rgb(color->red, color->green, color->blue);
    } else {
        // Neutral until there is a colour.
        Drawing::setSourceColor(cr, Drawing::primaryColor(*this), 0.16);
    }
    cr->fill_preserve();
    cr->set_source_rgba(1, 1, 1, 0.82);
    cr->set_line_width(2);
    cr->stroke_preserve();
    cr->set_source_rgba(0, 0, 0, 0.2);
    cr->set_line_width(1);
    cr->stroke();
    return true;
}
