#pragma once

#include <gtkmm/drawingarea.h>

#include "Platform/Geometry.h"

// The keep-awake border's content: a frame `borderWidth` wide along the edges
// of a view of the panel's size, in the desktop's red, and nothing inside.
// Translucent (alpha 0.95) where a compositor blends it; opaque red where
// none runs, since a window there cannot be translucent.
class MacAwakeBorderView : public Gtk::DrawingArea {
public:
    static constexpr double borderAlpha = 0.95;

    MacAwakeBorderView(const Platform::Rect& frame, double borderWidth);

    double borderWidth() const { return borderWidth_; }
    // The alpha the frame is drawn with on the view's screen now.
    double drawnAlpha() const;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    double borderWidth_;
};
