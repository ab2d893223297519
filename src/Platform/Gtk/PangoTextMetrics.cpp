/*
 * Measures and draws bold text in one fixed font family with Pango, so measured sizes match what
 * is drawn. shared() returns a function-local instance that owns one font map and context. Each
 * measurement or draw builds a fresh layout from that context, uses it and releases it. Sizes go
 * in and come out in user units, converted to and from Pango's fixed-point units.
 */
#include "Platform/PangoTextMetrics.h"

#include <cairo.h>
#include <pango/pangocairo.h>

namespace Platform {

namespace {

PangoFontDescription* boldFace(double fontSize)
{
    PangoFontDescription* face = pango_font_description_new();
    pango_font_description_set_family(face, PangoTextMetrics::fontFamily);
    pango_font_description_set_weight(face, PANGO_WEIGHT_BOLD);
    // An absolute size is in device units, not points, scaled into Pango units: 12.0 becomes 12 *
    // PANGO_SCALE (12288).
    pango_font_description_set_absolute_size(face, fontSize * PANGO_SCALE);
    return face;
}

double inUnits(int pangoUnits)
{
    // The inverse of that scaling: 12288 Pango units gives 12.0.
    return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

}  // namespace

// One Pango context with fixed font options and an identity matrix: a layout
// made from it has the same metrics whatever the target's scale.
struct PangoTextMetrics::Layouts {
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fontMap);

    Layouts()
    {
        cairo_font_options_t* options = cairo_font_options_create();
        // Without metric hinting or glyph-position rounding, advances stay fractional, so widths
        // grow in proportion to the font size instead of snapping to whole pixels.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    ~Layouts()
    {
        g_object_unref(context);
        g_object_unref(fontMap);
    }

    PangoLayout* make(std::string_view text, double fontSize, double wrapWidth) const
    {
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* face = boldFace(fontSize);
        pango_layout_set_font_description(layout, face);
        pango_font_description_free(face);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        // Zero or a negative width leaves the layout unwrapped, breaking only at newlines. A
        // positive width wraps at word boundaries and splits a word by characters when the word
        // alone is too wide.
        if (wrapWidth > 0) {
            pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        return layout;
    }
};

PangoTextMetrics::PangoTextMetrics() : layouts_(std::make_unique<Layouts>()) {}

PangoTextMetrics::~PangoTextMetrics() = default;

PangoTextMetrics& PangoTextMetrics::shared()
{
    static PangoTextMetrics instance;
    return instance;
}

double PangoTextMetrics::lineWidth(std::string_view line, double fontSize) const
{
    PangoLayout* layout = layouts_->make(line, fontSize, 0);
    PangoRectangle logical;
    // The logical rectangle, not the ink one, gives the advance width, which includes trailing
    // spaces.
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return inUnits(logical.width);
}

double PangoTextMetrics::lineHeight(double fontSize) const
{
    // A single space is measured, so the height is the font's line height whatever text is later
    // drawn.
    PangoLayout* layout = layouts_->make(" ", fontSize, 0);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return inUnits(logical.height);
}

void PangoTextMetrics::draw(cairo_t* cr, std::string_view text, double fontSize, double wrapWidth) const
{
    PangoLayout* layout = layouts_->make(text, fontSize, wrapWidth);
    // Draws at cr's current point under cr's transformation.
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

}  // namespace Platform
