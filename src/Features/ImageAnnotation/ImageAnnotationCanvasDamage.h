#pragma once

#include <optional>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"

class ImageAnnotationCanvasController;

namespace Platform {
class PangoTextMetrics;
}

// What the canvas paints, as far as telling which of its pixels a change
// touches: where the picture lies, every annotation in drawing order with
// where it paints, and the selection's decoration. View points throughout.
struct ImageAnnotationCanvasScene {
    struct Item {
        ImageAnnotation annotation;
        // Where it paints; none when its kind cannot tell.
        std::optional<ImageAnnotationRect> paintedBounds;
        bool isDrawnTogether = false;
    };

    double viewWidth = 0;
    double viewHeight = 0;
    ImageAnnotationRect imageRect;
    double imageScale = 0;
    // Held, so that a new picture never passes for the old one.
    ImageAnnotationImage baseImage;
    std::vector<Item> items;
    // The areas the dashed outline and the handles paint.
    std::vector<ImageAnnotationRect> decoration;
};

// Which parts of the canvas a change repaints: a drag that draws or moves
// one mark repaints where the mark was and where it is, not the whole view.
// Main thread only.
namespace ImageAnnotationCanvasDamage {

// Pixels of antialiasing around what a shape paints.
inline constexpr double antialiasingMargin = 2;

// The canvas's scene as its controller draws it now (the draft included).
ImageAnnotationCanvasScene scene(ImageAnnotationCanvasController& controller, const Platform::PangoTextMetrics& text);

// Areas of the view outside which the two scenes paint the same pixels;
// none when that is the whole view (the picture, its place or its scale
// changed, the marks' order changed, a kind painted over the whole canvas
// came or went, or a changed mark cannot tell where it paints).
std::optional<std::vector<Platform::PixelRect>> changedAreas(const ImageAnnotationCanvasScene& before,
                                                             const ImageAnnotationCanvasScene& after);

}  // namespace ImageAnnotationCanvasDamage
