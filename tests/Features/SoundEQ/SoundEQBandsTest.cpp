// The equaliser card's band sliders over their response curve: the scale they
// share, and a band dragged through XTest on the shared display.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtest/gtest.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardViewTestSupport.h"
#include "Core/SoundEQ/ParametricEqualizer.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Features/SoundEQ/EQBandGeometry.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"

namespace {

using namespace std::chrono_literals;
using ClipboardViewTest::Pointer;
using ClipboardViewTest::screenPoint;
using TestSupport::spinMainLoopUntil;

TEST(EQBandGeometryTest, GainsAndPositionsShareOneScale)
{
    struct Row {
        double gain;
        double height;
        double y;
    };
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> positions = {
        {12, 118, 6.5},           {0, 118, 59}, {-12, 118, 111.5}, {20, 118, 6.5}, {-30, 118, 111.5},
        {notANumber, 118, 111.5}, {0, 10, 7.0},  // a track shorter than its insets counts as one point tall
    };
    for (const auto& row : positions) {
        EXPECT_DOUBLE_EQ(EQBandGeometry::yPosition(row.gain, row.height), row.y) << row.gain << " in " << row.height;
    }
    const std::vector<std::pair<double, double>> gains = {{6.5, 12}, {111.5, -12}, {59, 0}, {0, 12}, {200, -12}};
    for (const auto& [y, gain] : gains) {
        EXPECT_DOUBLE_EQ(EQBandGeometry::gainFromLocation(y, 118), gain) << y;
    }
}

// The curve is the bands' real response: a lone boost reaches its slider at
// its own column, and its neighbours' columns rise with it (the filters
// overlap), where a curve through the slider centres would stay at 0 dB.
TEST(EQCurveVisualizerTest, TheCurveIsTheBandsRealResponse)
{
    std::vector<double> gains(10, 0.0);
    gains[5] = 12;  // 1 kHz
    const auto points = EQCurveVisualizer::curvePoints(gains, 118);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().x, EQBandGeometry::xPosition(0));
    EXPECT_EQ(points.back().x, EQBandGeometry::xPosition(9));
    const auto at = [&](double x) {
        return std::ranges::min_element(points, {}, [&](const auto& p) { return std::abs(p.x - x); })->y;
    };
    EXPECT_NEAR(at(EQBandGeometry::xPosition(5)), EQBandGeometry::yPosition(12, 118), 0.05);
    for (size_t neighbour : {4u, 6u}) {
        const double response =
            ParametricEqualizer::responseDB(gains, SoundEQPresets::bandFrequencies[neighbour], 48000);
        EXPECT_GT(response, 2);
        EXPECT_NEAR(at(EQBandGeometry::xPosition(neighbour)), EQBandGeometry::yPosition(response, 118), 0.05);
    }
    EXPECT_NEAR(at(EQBandGeometry::xPosition(0)), EQBandGeometry::yPosition(0, 118), 0.1) << "far bands stay flat";
    for (size_t i = 1; i < points.size(); ++i) {
        EXPECT_LE(points[i].x - points[i - 1].x, EQCurveVisualizer::step);
    }
}

class SoundEQBandsTest : public TestSupport::GlobalShortcutFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestSupport::loadApplicationStyleSheet());
        Settings::registerDefaults(preferences);
    }
    ~SoundEQBandsTest() override { pointer.park(); }

    Pointer pointer;
};

struct Pixel {
    int r, g, b;
};

// What the widget draws at (x, y), over white.
Pixel pixelAt(Gtk::Widget& widget, int x, int y)
{
    auto surface =
        Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(), widget.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    gtk_widget_draw(widget.gobj(), cr->cobj());
    surface->flush();
    const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
    return {p[2], p[1], p[0]};
}

TEST_F(SoundEQBandsTest, ADraggedBandStoresEveryStepWithoutSnappingAndTheCurveFollows)
{
    Settings::soundEQEnabled.set(true, preferences);  // bands take changes while the equaliser is on
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}, {}, {}});
    SoundEQSettingsPopover card(service, preferences, clock);
    ClipboardViewTest::TestWindow window(card, 100, 100, SoundEQSettingsPopover::width, -1);
    auto& band = card.bandSlider(3);
    ASSERT_EQ(band.track().get_allocated_height(), 118);

    // Pressed at 0 dB and dragged a third of the way up: the gain of that very
    // point, not a rounded one.
    pointer.moveTo(screenPoint(band.track(), 0.5, 0.5));
    pointer.press();
    pointer.glideTo(screenPoint(band.track(), 0.5, 0.3));
    const double midway = EQBandGeometry::gainFromLocation(static_cast<int>(118 * 0.3), 118);
    ASSERT_TRUE(spinMainLoopUntil([&] { return band.gain() == midway; }, 5s)) << band.gain();
    EXPECT_NE(midway * 2, std::round(midway * 2)) << "the fixture must land between half decibels";
    EXPECT_EQ(SoundEQPreference::gains(preferences)[3], midway) << "stored while the drag goes on";
    EXPECT_EQ(service.currentGains()[3], midway);

    // Beyond the top of the track the band stays at +12 dB.
    const auto [x, top] = screenPoint(band.track(), 0.5, 0);
    pointer.glideTo({x, top - 40});
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return band.gain() == 12; }, 5s)) << band.gain();
    EXPECT_EQ(preferences.getString(Settings::soundEQPreset.key, ""), "custom");
    auto expected = std::vector<double>(10, 0.0);
    expected[3] = 12;
    EXPECT_EQ(card.curve().gains(), expected);

    // The curve is drawn where the bands' response puts it, halfway between
    // band 3 at +12 dB and band 4 at 0 dB; far above band 4 there is no curve.
    const auto points = EQCurveVisualizer::curvePoints(expected, 118);
    const auto halfway = std::ranges::find_if(points, [](const auto& p) { return p.x >= 148; });
    ASSERT_NE(halfway, points.end());
    const Pixel onCurve = pixelAt(card.curve(), 148, static_cast<int>(std::lround(halfway->y)));
    EXPECT_GT(onCurve.g - onCurve.r, 60) << onCurve.r << "," << onCurve.g << "," << onCurve.b;
    const Pixel aboveFlatBand = pixelAt(card.curve(), 167, 20);
    EXPECT_LT(aboveFlatBand.g - aboveFlatBand.r, 10) << aboveFlatBand.r << "," << aboveFlatBand.g;
}

}  // namespace
