/*
 * Unpacks the palette table's colours into colour values and fills a grid with one disc per
 * palette colour, row by row, each disc reporting its own colour through onSelect_.
 */
#include "Features/ImageAnnotation/ImageAnnotationColorPaletteView.h"

#include <algorithm>

namespace ImageAnnotationPaletteColors {

Platform::Color color(ImageAnnotationPaletteColor color)
{
    // The packed value holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Each byte
    // is divided by 255, and alpha is always 1.
    const std::uint32_t rgb = table.row(color).rgb;
    return {(rgb >> 16) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

}  // namespace ImageAnnotationPaletteColors

ImageAnnotationColorPaletteView::ImageAnnotationColorPaletteView(std::function<void(const Platform::Color&)> onSelect)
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
    // Cells fill left to right and wrap every columns entries: index 7 goes to column 2 of row 1.
    int index = 0;
    for (ImageAnnotationPaletteColor each : ImageAnnotationPaletteColors::allCases) {
        const Platform::Color value = ImageAnnotationPaletteColors::color(each);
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
    // The index comes from allCases, the same order the constructor used, so it maps back to the
    // same cell.
    const auto index =
        std::find(ImageAnnotationPaletteColors::allCases.begin(), ImageAnnotationPaletteColors::allCases.end(), color) -
        ImageAnnotationPaletteColors::allCases.begin();
    return *dynamic_cast<ImageAnnotationColorDisc*>(get_child_at(int(index % columns), int(index / columns)));
}
