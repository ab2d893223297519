/*
 * Builds the title bar's option row from the controls the active kind lists and keeps it in step
 * with the document through six document signals, each of which calls refresh. The row is torn
 * down and rebuilt only when the control list differs from the one shown; otherwise only the
 * values are pushed into the existing sliders and labels. Slider moves write back through the
 * document, except while showValues is pushing values in. Every value slider comes from one static
 * table of ranges, icons, label widths and help texts.
 */
#include "Features/ImageAnnotation/ImageAnnotationOptionsBar.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>

#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"
#include "Features/ImageAnnotation/ImageAnnotationColorButton.h"
#include "Features/ImageAnnotation/ImageAnnotationInstantHelp.h"
#include "Platform/SymbolIcon.h"

namespace {

using Control = ImageAnnotationOptionsBar::Control;

constexpr int sliderWidth = 74;
constexpr int symbolSize = 11;

// Per control: symbol, slider minimum and maximum, width of the number label, and tooltip text.
// The colour control has no entry here.
const std::array<ImageAnnotationOptionsBar::ValueControl, 5> valueControls = {{
    {Control::lineWidth, "lineweight", 1, 24, 20, "線の太さ"},
    {Control::fillOpacity, "circle.lefthalf.filled", 0.05, 1, 28, "薄さ"},
    {Control::fontSize, "textformat.size", 10, 96, 24, "サイズ"},
    {Control::counterRadius, "circle", 10, 80, 24, "半径"},
    {Control::mosaicScale, "checkerboard.rectangle", 6, 64, 24, "モザイクの粗さ"},
}};

Glib::RefPtr<Gtk::CssProvider> numberStyle()
{
    // Created once on first use and shared by every number label in every bar.
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data("label { color: alpha(@theme_fg_color, 0.55); font-size: 11px; font-weight: 600; }");
        return css;
    }();
    return provider;
}

}  // namespace

ImageAnnotationOptionsBar::ImageAnnotationOptionsBar(ImageAnnotationDocument& document,
                                                     ImageAnnotationTooltipPresenter& tooltips)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), document_(document), tooltips_(tooltips)
{
    get_style_context()->add_class("image-annotation-options-bar");
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_CENTER);
    pack_start(row_, Gtk::PACK_SHRINK);
    row_.show();
    for (auto* signal : {&document_.signalSelectedToolChanged(), &document_.signalSelectedAnnotationIDChanged(),
                         &document_.signalAnnotationsChanged(), &document_.signalDraftStyleChanged(),
                         &document_.signalDraftCounterRadiusChanged(), &document_.signalDisplayScaleChanged()}) {
        signal->connect(sigc::mem_fun(*this, &ImageAnnotationOptionsBar::refresh));
    }
    refresh();
}

ImageAnnotationOptionsBar::~ImageAnnotationOptionsBar() = default;

std::optional<ImageAnnotationKind> ImageAnnotationOptionsBar::activeKind() const
{
    // A selected annotation wins over the tool, so selecting a shape under another tool shows the
    // shape's own options.
    if (const auto selected = document_.selectedAnnotation()) {
        return selected->kind;
    }
    return ImageAnnotationTools::annotationKind(document_.selectedTool());
}

std::vector<Control> ImageAnnotationOptionsBar::controls(std::optional<ImageAnnotationKind> kind)
{
    if (!kind) {
        return {};
    }
    return ImageAnnotationKinds::behavior(*kind).options();
}

const ImageAnnotationOptionsBar::ValueControl& ImageAnnotationOptionsBar::valueControl(Control control)
{
    // Precondition: `control` must be one of the five table entries; the colour control is not in
    // the table.
    return *std::find_if(valueControls.begin(), valueControls.end(),
                         [control](const ValueControl& each) { return each.control == control; });
}

std::string ImageAnnotationOptionsBar::displayedNumber(double value)
{
    char text[32];
    // The cast truncates toward zero: 12.9 prints "12", and an opacity of 0.456, shown as 45.6,
    // prints "45".
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

double ImageAnnotationOptionsBar::value(Control control) const
{
    switch (control) {
    case Control::lineWidth: return document_.activeLineWidthDisplayValue();
    case Control::fillOpacity: return document_.activeStyle().fillOpacity;
    case Control::fontSize: return document_.activeFontSizeDisplayValue();
    case Control::counterRadius: return document_.activeCounterRadiusDisplayValue();
    case Control::mosaicScale: return document_.activeStyle().mosaicScale;
    // The colour has no numeric value; it is shown by the colour button instead.
    case Control::color: break;
    }
    return 0;
}

void ImageAnnotationOptionsBar::setValue(Control control, double value)
{
    switch (control) {
    case Control::lineWidth: document_.updateLineWidthDisplayValue(value); break;
    case Control::fillOpacity: document_.updateFillOpacity(value); break;
    case Control::fontSize: document_.updateFontSizeDisplayValue(value); break;
    case Control::counterRadius: document_.updateCounterRadius(value); break;
    case Control::mosaicScale:
        // Mosaic scale alone goes through writeStyleField, clamped to the table's 6...64, so a
        // value of 80 is stored as 64.
        writeStyleField(&ImageAnnotationStyle::mosaicScale, value, valueControl(control).minimum,
                        valueControl(control).maximum);
        break;
    case Control::color: break;
    }
}

void ImageAnnotationOptionsBar::writeStyleField(double ImageAnnotationStyle::*field, double value, double minimum,
                                                double maximum)
{
    const double clamped = std::min(std::max(value, minimum), maximum);
    // The whole change is one document update named styleActionName.
    document_.updateActiveStyle(styleActionName, [&](ImageAnnotationStyle& style) { style.*field = clamped; });
}

Gtk::Scale* ImageAnnotationOptionsBar::slider(Control control)
{
    const auto found = valueRows_.find(control);
    return found == valueRows_.end() ? nullptr : found->second.slider;
}

Gtk::Label* ImageAnnotationOptionsBar::number(Control control)
{
    const auto found = valueRows_.find(control);
    return found == valueRows_.end() ? nullptr : found->second.number;
}

void ImageAnnotationOptionsBar::refresh()
{
    const auto wanted = controls(activeKind());
    // The same controls stay in place, so a slider being dragged keeps its gesture.
    if (wanted != shown_) {
        rebuild(wanted);
    }
    showValues();
}

void ImageAnnotationOptionsBar::rebuild(const std::vector<Control>& wanted)
{
    // The row's children are popped and deleted here; colorButton_ and valueRows_ point into them,
    // so both are reset next.
    for (Gtk::Widget* child : row_.get_children()) {
        row_.remove(*child);
        delete child;
    }
    colorButton_ = nullptr;
    valueRows_.clear();
    shown_ = wanted;
    for (Control control : wanted) {
        if (control == Control::color) {
            addColorButton();
        } else {
            addValueRow(valueControl(control));
        }
    }
    row_.show_all_children();
}

void ImageAnnotationOptionsBar::addColorButton()
{
    colorButton_ = Gtk::make_managed<ImageAnnotationColorButton>(
        [this](const Platform::Color& color) { document_.updateActiveColor(color); });
    imageAnnotationInstantHelp(tooltips_, *colorButton_, "色");
    row_.pack_start(*colorButton_, Gtk::PACK_SHRINK);
}

void ImageAnnotationOptionsBar::addValueRow(const ValueControl& control)
{
    // An event box without a visible window still gets an input window, so the row can receive
    // enter and leave events without painting a background.
    auto* area = Gtk::make_managed<Gtk::EventBox>();
    area->set_visible_window(false);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    area->add(*box);
    box->pack_start(*Platform::SymbolIcon::named(control.symbolName, symbolSize), Gtk::PACK_SHRINK);

    ValueRow row;
    row.slider = Gtk::make_managed<Gtk::Scale>(Gtk::ORIENTATION_HORIZONTAL);
    row.slider->set_range(control.minimum, control.maximum);
    // Continuous: no step and no rounding of what the pointer sets.
    row.slider->set_digits(-1);
    row.slider->set_draw_value(false);
    row.slider->set_size_request(sliderWidth, -1);
    row.slider->set_valign(Gtk::ALIGN_CENTER);
    // The keyboard stays with the canvas (delete, copy, paste, undo).
    row.slider->set_can_focus(false);
    const Control which = control.control;
    // Capturing the control, not the row, lets sliderMoved look the row up again after a rebuild.
    row.changed = row.slider->signal_value_changed().connect([this, which] { sliderMoved(which); });
    box->pack_start(*row.slider, Gtk::PACK_SHRINK);

    row.number = Gtk::make_managed<Gtk::Label>();
    row.number->set_size_request(control.numberWidth, -1);
    row.number->set_xalign(1.0);
    row.number->get_style_context()->add_provider(numberStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    box->pack_start(*row.number, Gtk::PACK_SHRINK);

    // The slider has its own input window, so it is passed as a windowed child and moving onto it
    // keeps the tooltip.
    imageAnnotationInstantHelp(tooltips_, *area, control.help, {row.slider});
    row_.pack_start(*area, Gtk::PACK_SHRINK);
    valueRows_[which] = row;
}

void ImageAnnotationOptionsBar::showValues()
{
    // set_value emits value_changed; this flag makes sliderMoved ignore those emissions so showing
    // a value never writes it back to the document.
    isShowingValues_ = true;
    if (colorButton_) {
        colorButton_->setColor(document_.activeStyle().strokeColor);
    }
    for (auto& [control, row] : valueRows_) {
        const double current = value(control);
        row.slider->set_value(current);
        // Opacity is stored as 0.05...1 but printed as a percentage, e.g. 0.3 prints "30".
        const double shownNumber = control == Control::fillOpacity ? current * 100 : current;
        row.number->set_text(displayedNumber(shownNumber));
    }
    isShowingValues_ = false;
}

void ImageAnnotationOptionsBar::sliderMoved(Control control)
{
    if (isShowingValues_) {
        return;
    }
    // at() because the connected control always has a row while its slider exists.
    setValue(control, valueRows_.at(control).slider->get_value());
}
