#pragma once

#include <string_view>

namespace Platform {

// Measures text in the annotation editor's one face: bold, with CJK coverage,
// at an absolute size in canvas units. Sizes come from layouts made at canvas
// size with hint metrics off, so they agree with what PangoTextMetrics draws
// under any scale.
class TextMetrics {
public:
    virtual ~TextMetrics() = default;

    // The advance width of one line (no line breaks in it).
    virtual double lineWidth(std::string_view line, double fontSize) const = 0;
    // The height one line of the face takes in a layout (ascent, descent and
    // the face's own spacing).
    virtual double lineHeight(double fontSize) const = 0;
};

}  // namespace Platform
