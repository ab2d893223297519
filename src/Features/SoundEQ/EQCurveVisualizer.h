#pragma once

#include <vector>

#include <gtkmm/drawingarea.h>

// The response curve behind the equaliser's band sliders: a faint column per
// band, the 0 dB line, and a smoothed green curve through the gains with its
// area filled below it. Each point lies on its band slider's centre.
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

    // One point per gain for an area `height` points tall.
    static std::vector<Point> curvePoints(const std::vector<double>& gains, double height);

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

    std::vector<double> gains_;
    bool isEnabled_ = true;
};
