#pragma once

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

// The canvas's base picture scaled to the view once for each picture, place
// and scale, then copied into every frame: a drag on a 4K photo costs what
// it costs on a small one. The copy holds the visible part only, in the
// target's own kind of surface (on X11 a pixmap of the server), and its
// pixels are those the renderer's drawBaseImage paints in the same place.
//
// Main thread only.
class ImageAnnotationScaledPicture {
public:
    ImageAnnotationScaledPicture() = default;
    ~ImageAnnotationScaledPicture();
    ImageAnnotationScaledPicture(const ImageAnnotationScaledPicture&) = delete;
    ImageAnnotationScaledPicture& operator=(const ImageAnnotationScaledPicture&) = delete;

    // Paints `image` stretched into `imageRect` (user units of `cr`) where
    // that meets `visible`. A `cr` whose matrix is more than a whole-unit
    // offset (as a widget's is) gets the picture scaled directly.
    void draw(cairo_t* cr, const ImageAnnotationImage& image, const ImageAnnotationRect& imageRect,
              const ImageAnnotationRect& visible);
    // Lets the copy go (the widget left its screen).
    void reset();
    // How many copies were made so far.
    int copiesMade() const { return copiesMade_; }

private:
    struct Key {
        ImageAnnotationImage image;
        ImageAnnotationRect imageRect;
        int x = 0, y = 0, width = 0, height = 0;
        double deviceScaleX = 0, deviceScaleY = 0;
        int surfaceType = -1;
        bool operator==(const Key&) const = default;
    };

    cairo_surface_t* surface_ = nullptr;
    Key key_;
    int copiesMade_ = 0;
};
