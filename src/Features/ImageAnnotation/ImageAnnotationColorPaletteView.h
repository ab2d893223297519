#pragma once

#include <array>
#include <functional>
#include <string_view>

#include <gtkmm/grid.h>

#include "Core/Annotation/ImageAnnotation.h"
#include "Features/ImageAnnotation/ImageAnnotationColorDisc.h"

// The palette's colours, in the palette's order.
enum class ImageAnnotationPaletteColor { red, orange, yellow, green, cyan, blue, purple, pink, white, black };

namespace ImageAnnotationPaletteColors {

inline constexpr std::array<ImageAnnotationPaletteColor, 10> allCases = {
    ImageAnnotationPaletteColor::red,    ImageAnnotationPaletteColor::orange, ImageAnnotationPaletteColor::yellow,
    ImageAnnotationPaletteColor::green,  ImageAnnotationPaletteColor::cyan,   ImageAnnotationPaletteColor::blue,
    ImageAnnotationPaletteColor::purple, ImageAnnotationPaletteColor::pink,   ImageAnnotationPaletteColor::white,
    ImageAnnotationPaletteColor::black,
};

// The case's name ("red").
std::string_view rawValue(ImageAnnotationPaletteColor color);
// The sRGB colour, opaque; red is the editor's default stroke colour.
ImageAnnotationColor color(ImageAnnotationPaletteColor color);

}  // namespace ImageAnnotationPaletteColors

// The colour palette in the colour button's popover: one round swatch per
// palette colour, five columns of 24 points, 8 points apart, 10 points of
// padding. Pressing a swatch calls onSelect with its colour.
class ImageAnnotationColorPaletteView : public Gtk::Grid {
public:
    static constexpr int columns = 5;
    static constexpr int columnWidth = 24;
    static constexpr int spacing = 8;
    static constexpr int padding = 10;
    static constexpr double swatchDiameter = 22;

    explicit ImageAnnotationColorPaletteView(std::function<void(const ImageAnnotationColor&)> onSelect);

    // The swatch of a palette colour.
    ImageAnnotationColorDisc& swatch(ImageAnnotationPaletteColor color);

private:
    std::function<void(const ImageAnnotationColor&)> onSelect_;
};
