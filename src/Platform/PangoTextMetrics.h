#pragma once

#include <memory>
#include <string_view>

#include "Platform/TextMetrics.h"

typedef struct _cairo cairo_t;

namespace Platform {

// TextMetrics on Pango, and the drawing that matches it: "Noto Sans CJK JP"
// bold (falling back through fontconfig), hinting and hint metrics off.
// Main thread only.
class PangoTextMetrics final : public TextMetrics {
public:
    static constexpr const char* fontFamily = "Noto Sans CJK JP";

    PangoTextMetrics();
    ~PangoTextMetrics() override;
    PangoTextMetrics(const PangoTextMetrics&) = delete;
    PangoTextMetrics& operator=(const PangoTextMetrics&) = delete;

    static PangoTextMetrics& shared();

    double lineWidth(std::string_view line, double fontSize) const override;
    double lineHeight(double fontSize) const override;

    // Draws `text` with its top left at the current origin of `cr`, in the
    // current source colour, laid out in canvas units: lines broken at line
    // feeds and wrapped at word boundaries within `wrapWidth` (none when it is
    // 0 or less). The caller sets the scale to the target with cairo_scale.
    void draw(cairo_t* cr, std::string_view text, double fontSize, double wrapWidth) const;

private:
    struct Layouts;
    std::unique_ptr<Layouts> layouts_;
};

}  // namespace Platform
