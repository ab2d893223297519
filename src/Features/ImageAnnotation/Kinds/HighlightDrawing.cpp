#include <cairo.h>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace {

using namespace ImageAnnotationPainting;

// A spotlight: all highlights together, above everything else, dim the whole
// canvas at 0.34 black except inside them. The holes are cut even-odd, so the
// overlap of two highlights (inside three times) is dimmed like the outside.
class HighlightDrawing final : public ImageAnnotationKindDrawing {
public:
    using ImageAnnotationKindDrawing::ImageAnnotationKindDrawing;

    bool isDrawnTogether() const override { return true; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        drawTogether(target, {&annotation});
    }
    // Changing one hole changes the dimming only inside it, before and after.
    std::optional<ImageAnnotationRect> paintedBounds(const ImageAnnotationDrawTarget& target,
                                                     const ImageAnnotation& annotation) const override
    {
        if (const auto* rect = std::get_if<ImageAnnotationRect>(&annotation.geometry)) {
            return toTarget(target, *rect);
        }
        return ImageAnnotationRect{};
    }
    void drawTogether(const ImageAnnotationDrawTarget& target,
                      const std::vector<const ImageAnnotation*>& highlights) const override
    {
        std::vector<ImageAnnotationRect> holes;
        for (const auto* highlight : highlights) {
            if (const auto* rect = std::get_if<ImageAnnotationRect>(&highlight->geometry)) {
                holes.push_back(toTarget(target, *rect));
            }
        }
        if (holes.empty()) {
            return;
        }
        cairo_t* cr = target.cr;
        SavedState saved(cr);
        cairo_new_path(cr);
        addRect(cr, target.imageRect);
        for (const auto& hole : holes) {
            addRect(cr, hole);
        }
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.34);
        cairo_fill(cr);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& highlightDrawing()
{
    static const HighlightDrawing drawing(ImageAnnotationKind::highlight, ImageAnnotationToolGroup::masks);
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
