#pragma once

#include <functional>

#include <gtkmm/popover.h>

#include "Core/Annotation/ImageAnnotation.h"
#include "Features/ImageAnnotation/ImageAnnotationColorDisc.h"
#include "Features/ImageAnnotation/ImageAnnotationColorPaletteView.h"

// The options bar's colour control: an 18-point disc of the current colour
// in a 24-point frame. Pressing it opens or closes the palette in a popover
// above it; choosing a colour there calls onSelect and closes the popover.
class ImageAnnotationColorButton : public ImageAnnotationColorDisc {
public:
    static constexpr int frameSize = 24;
    static constexpr double discDiameter = 18;

    explicit ImageAnnotationColorButton(std::function<void(const Platform::Color&)> onSelect);
    ~ImageAnnotationColorButton() override;

    bool isPresented() const { return popover_->get_visible(); }
    Gtk::Popover& popover() { return *popover_; }
    ImageAnnotationColorPaletteView& palette() { return *palette_; }

private:
    void toggle();
    void chosen(const Platform::Color& color);

    std::function<void(const Platform::Color&)> onSelect_;
    // Both belong to GTK (the window keeps its popovers); the button
    // destroys them when it goes.
    Gtk::Popover* popover_;
    ImageAnnotationColorPaletteView* palette_;
};
