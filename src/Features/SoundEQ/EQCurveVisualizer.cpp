/*
 * Draws the equaliser's response behind the band sliders. curvePoints samples
 * ParametricEqualizer::responseDB between the first and last band centres. It maps each x to a
 * fractional band index and that index to a frequency on a log scale, then places the response on
 * the sliders' shared gain scale. on_draw builds columns, the 0 dB line, a gradient fill and the
 * curve from those points. setGains and setEnabled only store and redraw.
 */
#include "Features/SoundEQ/EQCurveVisualizer.h"

#include <cairomm/pattern.h>

#include <algorithm>
#include <cmath>

#include "Core/SoundEQ/ParametricEqualizer.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "Features/SoundEQ/EQBandGeometry.h"
#include "Shared/Views/Drawing.h"

namespace {

constexpr double green[3] = {0.20, 0.78, 0.35};

// A polyline through the curve's points after the current point.
void addCurve(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<EQCurveVisualizer::Point>& points)
{
    for (const auto& point : points) {
        cr->line_to(point.x, point.y);
    }
}

// The frequency under a fractional band index: each band's own at a whole
// index, between two on a log scale.
double frequencyAt(double index)
{
    const auto& frequencies = SoundEQPresets::bandFrequencies;
    // lower is the index's whole part, clamped to 0..size-2, so at least two band frequencies are
    // needed. For index 1.5 the result is frequencies[1] * (frequencies[2] / frequencies[1])^0.5,
    // the geometric mean of the two.
    const auto lower = std::min(static_cast<size_t>(std::max(index, 0.0)), frequencies.size() - 2);
    return frequencies[lower] *
           std::pow(frequencies[lower + 1] / frequencies[lower], index - static_cast<double>(lower));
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
    // The rate only moves the response near the top band; the usual one.
    constexpr double sampleRate = 48000;
    std::vector<Point> points;
    // With no gains there are no points, and on_draw stops after the columns and line.
    if (gains.empty()) {
        return points;
    }
    const double first = EQBandGeometry::xPosition(0);
    // With 10 gains the last centre is 15 + 38 * 9 = 357, inside the 372-point width.
    const double last = EQBandGeometry::xPosition(gains.size() - 1);
    const double spacing = EQBandGeometry::sliderWidth + EQBandGeometry::sliderSpacing;
    // x is clamped to last, so the final sample lands exactly on the last band centre and the loop
    // ends there.
    for (double x = first;; x = std::min(x + step, last)) {
        // Dividing by the 38-point column pitch gives the fractional band index: x = first + 19
        // gives 0.5.
        const double response = ParametricEqualizer::responseDB(gains, frequencyAt((x - first) / spacing), sampleRate);
        // A response outside the schema's gain range is drawn at the nearer end of the track.
        points.push_back({x, EQBandGeometry::yPosition(response, height)});
        if (x >= last) {
            break;
        }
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
    // A column goes at the x of each point curvePoints returned.
    for (const auto& point : points) {
        cr->rectangle(point.x - 0.5, 0, 1, h);
    }
    // The line sits midway down the track, a 1-point band centred there: with h = 118 it is
    // centred at 6.5 + 52.5 = 59.
    cr->rectangle(0, EQBandGeometry::trackTop + 0.5 * std::max(h - 13, 1.0) - 0.5, w, 1);
    // A single fill paints all the queued rectangles at once.
    cr->fill();
    if (points.empty()) {
        return true;
    }

    // The area under the curve, fading out downwards.
    cr->move_to(points.front().x, h);
    addCurve(cr, points);
    cr->line_to(points.back().x, h);
    cr->close_path();
    // The gradient spans the full height, from its strongest alpha at the top to 0 at the bottom.
    auto gradient = Cairo::LinearGradient::create(0, 0, 0, h);
    gradient->add_color_stop_rgba(0, green[0], green[1], green[2], isEnabled_ ? 0.44 : 0.16);
    gradient->add_color_stop_rgba(0.5, green[0], green[1], green[2], isEnabled_ ? 0.20 : 0.08);
    gradient->add_color_stop_rgba(1, green[0], green[1], green[2], 0);
    cr->set_source(gradient);
    cr->fill();

    // The curve.
    cr->move_to(points.front().x, points.front().y);
    addCurve(cr, points);
    cr->set_source_rgba(green[0], green[1], green[2], isEnabled_ ? 0.72 : 0.26);
    cr->set_line_width(3);
    cr->set_line_cap(Cairo::LINE_CAP_BUTT);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->stroke();
    return true;
}
