#pragma once

#include <functional>

#include <gtkmm/eventbox.h>

#include "Core/Annotation/ImageAnnotation.h"

// A round colour button of the editor: a disc filled with its colour and
// outlined with the text colour (line width 1), centred in a square frame,
// pressed only within the disc.
class ImageAnnotationColorDisc : public Gtk::EventBox {
public:
    ImageAnnotationColorDisc(int frameSize, double diameter, double outlineAlpha, Platform::Color color,
                             std::function<void()> action);

    const Platform::Color& color() const { return color_; }
    void setColor(const Platform::Color& color);
    double diameter() const { return diameter_; }
    // Whether a point of the widget lies on the disc.
    bool discContains(double x, double y) const;
    // A press on the disc, as the pointer gives it.
    void press();

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

    double diameter_;
    double outlineAlpha_;
    Platform::Color color_;
    std::function<void()> action_;
    bool isPressed_ = false;
};
