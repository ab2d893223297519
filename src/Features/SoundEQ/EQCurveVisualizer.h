#pragma once

#include <vector>

#include <gtkmm/drawingarea.h>

// The response curve behind the equaliser's band sliders: a faint column per
// band, the 0 dB line, and a green curve with its area filled below it. The
// curve is what the ten bands together do to the sound (their filters'
// response, neighbours included), from the first band's slider to the last.
class EQCurveVisualizer : public Gtk::DrawingArea {
public:
    static constexpr int width = 372;

    // A point in the area's own coordinates (y grows downwards).
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };

    EQCurveVisualizer();

    void setGains(const std::vector<double>& gains);
    void setEnabled(bool isEnabled);
    const std::vector<double>& gains() const { return gains_; }

    // The curve for an area `height` points tall: a point every `step`
    // points across, the frequency between two band columns on a log scale.
    static constexpr double step = 2;
    static std::vector<Point> curvePoints(const std::vector<double>& gains, double height);

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

    std::vector<double> gains_;
    bool isEnabled_ = true;
};
