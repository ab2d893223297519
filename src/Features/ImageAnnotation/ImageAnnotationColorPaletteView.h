#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include <gtkmm/grid.h>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Support/EnumTable.h"
#include "Features/ImageAnnotation/ImageAnnotationColorDisc.h"

// The palette's colours, in the palette's order.
enum class ImageAnnotationPaletteColor { red, orange, yellow, green, cyan, blue, purple, pink, white, black };

namespace ImageAnnotationPaletteColors {

// One colour: its case, the case's name and its sRGB value as 0xRRGGBB.
struct Row {
    ImageAnnotationPaletteColor value;
    std::string_view raw;
    std::uint32_t rgb;
};

// Red is the editor's system red.
inline constexpr auto table = enumTable<Row>({
    {ImageAnnotationPaletteColor::red, "red", 0xFF3B30},
    {ImageAnnotationPaletteColor::orange, "orange", 0xFF8F1F},
    {ImageAnnotationPaletteColor::yellow, "yellow", 0xFFD01A},
    {ImageAnnotationPaletteColor::green, "green", 0x3AC45E},
    {ImageAnnotationPaletteColor::cyan, "cyan", 0x3CB8E8},
    {ImageAnnotationPaletteColor::blue, "blue", 0x1C7CF5},
    {ImageAnnotationPaletteColor::purple, "purple", 0xA855DC},
    {ImageAnnotationPaletteColor::pink, "pink", 0xF53A62},
    {ImageAnnotationPaletteColor::white, "white", 0xFFFFFF},
    {ImageAnnotationPaletteColor::black, "black", 0x000000},
});

inline constexpr auto allCases = table.allCases();

// The case's name ("red").
constexpr std::string_view rawValue(ImageAnnotationPaletteColor color)
{
    return table.rawValue(color);
}
// The sRGB colour, opaque; red is the editor's default stroke colour.
Platform::Color color(ImageAnnotationPaletteColor color);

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

    explicit ImageAnnotationColorPaletteView(std::function<void(const Platform::Color&)> onSelect);

    // The swatch of a palette colour.
    ImageAnnotationColorDisc& swatch(ImageAnnotationPaletteColor color);

private:
    std::function<void(const Platform::Color&)> onSelect_;
};
