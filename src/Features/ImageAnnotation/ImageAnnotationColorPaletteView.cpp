#include "Features/ImageAnnotation/ImageAnnotationColorPaletteView.h"

#include <algorithm>

namespace ImageAnnotationPaletteColors {

std::string_view rawValue(ImageAnnotationPaletteColor color)
{
    switch (color) {
    case ImageAnnotationPaletteColor::red: return "red";
    case ImageAnnotationPaletteColor::orange: return "orange";
    case ImageAnnotationPaletteColor::yellow: return "yellow";
    case ImageAnnotationPaletteColor::green: return "green";
    case ImageAnnotationPaletteColor::cyan: return "cyan";
    case ImageAnnotationPaletteColor::blue: return "blue";
    case ImageAnnotationPaletteColor::purple: return "purple";
    case ImageAnnotationPaletteColor::pink: return "pink";
    case ImageAnnotationPaletteColor::white: return "white";
    case ImageAnnotationPaletteColor::black: return "black";
    }
    return {};
}

namespace {

ImageAnnotationColor rgb(int red, int green, int blue)
{
    return {red / 255.0, green / 255.0, blue / 255.0, 1.0};
}

}  // namespace

ImageAnnotationColor color(ImageAnnotationPaletteColor color)
{
    switch (color) {
    case ImageAnnotationPaletteColor::red: return ImageAnnotationColor::systemRed();
    case ImageAnnotationPaletteColor::orange: return rgb(0xFF, 0x8F, 0x1F);
    case ImageAnnotationPaletteColor::yellow: return rgb(0xFF, 0xD0, 0x1A);
    case ImageAnnotationPaletteColor::green: return rgb(0x3A, 0xC4, 0x5E);
    case ImageAnnotationPaletteColor::cyan: return rgb(0x3C, 0xB8, 0xE8);
    case ImageAnnotationPaletteColor::blue: return rgb(0x1C, 0x7C, 0xF5);
    case ImageAnnotationPaletteColor::purple: return rgb(0xA8, 0x55, 0xDC);
    case ImageAnnotationPaletteColor::pink: return rgb(0xF5, 0x3A, 0x62);
    case ImageAnnotationPaletteColor::white: return rgb(0xFF, 0xFF, 0xFF);
    case ImageAnnotationPaletteColor::black: return rgb(0x00, 0x00, 0x00);
    }
    return ImageAnnotationColor::systemRed();
}

}  // namespace ImageAnnotationPaletteColors

ImageAnnotationColorPaletteView::ImageAnnotationColorPaletteView(
    std::function<void(const ImageAnnotationColor&)> onSelect)
    : onSelect_(std::move(onSelect))
{
    get_style_context()->add_class("image-annotation-color-palette");
    set_column_spacing(spacing);
    set_row_spacing(spacing);
    set_halign(Gtk::ALIGN_CENTER);
    set_margin_start(padding);
    set_margin_end(padding);
    set_margin_top(padding);
    set_margin_bottom(padding);
    int index = 0;
    for (ImageAnnotationPaletteColor each : ImageAnnotationPaletteColors::allCases) {
        const ImageAnnotationColor value = ImageAnnotationPaletteColors::color(each);
        auto* swatch = Gtk::make_managed<ImageAnnotationColorDisc>(columnWidth, swatchDiameter, 0.22, value,
                                                                   [this, value] { onSelect_(value); });
        swatch->set_name(std::string(ImageAnnotationPaletteColors::rawValue(each)));
        attach(*swatch, index % columns, index / columns);
        ++index;
    }
    show_all_children();
}

ImageAnnotationColorDisc& ImageAnnotationColorPaletteView::swatch(ImageAnnotationPaletteColor color)
{
    const auto index = std::find(ImageAnnotationPaletteColors::allCases.begin(),
                                 ImageAnnotationPaletteColors::allCases.end(), color) -
                       ImageAnnotationPaletteColors::allCases.begin();
    return *dynamic_cast<ImageAnnotationColorDisc*>(get_child_at(int(index % columns), int(index / columns)));
}
