#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "Features/ColorEyedropper/ColorEyedropperOverlayModel.h"

// The content of the picker's floating panel: a swatch of the colour under
// the pointer, its code, a hint that turns into a copied badge, and how to
// end the picker.
class ColorEyedropperOverlayView : public Gtk::Box {
public:
    // The code shrinks to this share of its size before it is cut.
    static constexpr double minimumCodeScale = 0.78;

    explicit ColorEyedropperOverlayView(ColorEyedropperOverlayModel& model);

    Gtk::Label& codeLabel() { return code_; }
    Gtk::Label& hintLabel() { return hint_; }
    // The code, the hint and the cancel hint, top to bottom.
    Gtk::Box& textsBox() { return texts_; }
    // The share of its full size the code is drawn at.
    double codeScale() const { return codeScale_; }

private:
    void refresh();
    void fitCode();
    bool drawSwatch(const Cairo::RefPtr<Cairo::Context>& cr);

    ColorEyedropperOverlayModel& model_;
    Gtk::DrawingArea swatch_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 3};
    Gtk::Label code_;
    Gtk::Label hint_;
    // The copied badge has been drawn since it last appeared.
    bool copiedBadgePresented_ = false;
    Gtk::Label cancel_;
    double codeScale_ = 1;
};
