#include "Features/SoundEQ/EQCurveVisualizer.h"

#include <cairomm/pattern.h>

#include "Features/SoundEQ/EQBandGeometry.h"
#include "Shared/Views/Drawing.h"

namespace {

constexpr double green[3] = {0.20, 0.78, 0.35};

// Quadratic pieces that end at each pair's midpoint with the first point of
// the pair as control, then a straight line to the last point: the curve
// passes every midpoint and bends towards each inner point.
void addSmoothedCurve(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<EQCurveVisualizer::Point>& points)
{
    if (points.size() < 2) {
        return;
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& control = points[i];
        const EQCurveVisualizer::Point end{(points[i].x + points[i + 1].x) / 2, (points[i].y + points[i + 1].y) / 2};
        // Cairo draws cubics: a quadratic's two cubic controls lie two thirds
        // of the way from each end towards its control point.
        double startX = 0;
        double startY = 0;
        cr->get_current_point(startX, startY);
        cr->curve_to(startX + 2.0 / 3 * (control.x - startX), startY + 2.0 / 3 * (control.y - startY),
                     end.x + 2.0 / 3 * (control.x - end.x), end.y + 2.0 / 3 * (control.y - end.y), end.x, end.y);
    }
    cr->line_to(points.back().x, points.back().y);
}

}  // namespace

EQCurveVisualizer::EQCurveVisualizer()
{
    set_size_request(width, static_cast<int>(EQBandGeometry::areaHeight));
}

void EQCurveVisualizer::setGains(const std::vector<double>& gains)
{
    gains_ = gains;
    queue_draw();
}

void EQCurveVisualizer::setEnabled(bool isEnabled)
{
    isEnabled_ = isEnabled;
    queue_draw();
}

std::vector<EQCurveVisualizer::Point> EQCurveVisualizer::curvePoints(const std::vector<double>& gains, double height)
{
    std::vector<Point> points;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        points.push_back({EQBandGeometry::xPosition(i), EQBandGeometry::yPosition(gains[i], height)});
    }
    return points;
}

bool EQCurveVisualizer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const auto points = curvePoints(gains_, h);
    const Gdk::RGBA primary = Drawing::primaryColor(*this);

    // A column per band and the 0 dB line.
    Drawing::setSourceColor(cr, primary, isEnabled_ ? 0.12 : 0.07);
    for (const auto& point : points) {
        cr->rectangle(point.x - 0.5, 0, 1, h);
    }
    cr->rectangle(0, EQBandGeometry::trackTop + 0.5 * std::max(h - 13, 1.0) - 0.5, w, 1);
    cr->fill();
    if (points.empty()) {
        return true;
    }

    // The area under the curve, fading out downwards.
    cr->move_to(points.front().x, h);
    cr->line_to(points.front().x, points.front().y);
    addSmoothedCurve(cr, points);
    cr->line_to(points.back().x, h);
    cr->close_path();
    auto gradient = Cairo::LinearGradient::create(0, 0, 0, h);
    gradient->add_color_stop_rgba(0, green[0], green[1], green[2], isEnabled_ ? 0.44 : 0.16);
    gradient->add_color_stop_rgba(0.5, green[0], green[1], green[2], isEnabled_ ? 0.20 : 0.08);
    gradient->add_color_stop_rgba(1, green[0], green[1], green[2], 0);
    cr->set_source(gradient);
    cr->fill();

    // The curve.
    cr->move_to(points.front().x, points.front().y);
    addSmoothedCurve(cr, points);
    cr->set_source_rgba(green[0], green[1], green[2], isEnabled_ ? 0.72 : 0.26);
    cr->set_line_width(3);
    cr->set_line_cap(Cairo::LINE_CAP_BUTT);
    cr->set_line_join(Cairo::LINE_JOIN_MITER);
    cr->stroke();
    return true;
}
