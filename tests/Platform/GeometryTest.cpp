/*
 * Checks Rect's edges, midpoints, standardized form, inset and union for rectangles given with
 * negative width or height. It also checks that contains holds only inside a rectangle of positive
 * size, with its far edges excluded.
 */
#include "Platform/Geometry.h"

#include <gtest/gtest.h>

namespace {

using Platform::Point;
using Platform::Rect;

// A rectangle drawn from its origin towards smaller coordinates (as a drag
// up and to the left gives it) has the same edges as its standard form.
TEST(GeometryTest, EdgesHoldWhateverTheSignOfTheSize)
{
    struct Case {
        Rect rect;
        Rect standard;
    };
    for (const Case& c : {
             // Each case is the same rectangle reached from a different corner: for {40, 60, -30,
             // -40}, x runs from 40 − 30 = 10 to 40 and y from 60 − 40 = 20 to 60.
             Case{{10, 20, 30, 40}, {10, 20, 30, 40}},
             Case{{40, 60, -30, -40}, {10, 20, 30, 40}},
             Case{{40, 20, -30, 40}, {10, 20, 30, 40}},
             Case{{10, 60, 30, -40}, {10, 20, 30, 40}},
         }) {
        SCOPED_TRACE(::testing::Message()
                     << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        EXPECT_EQ(c.rect.standardized(), c.standard);
        EXPECT_EQ(c.rect.minX(), 10);
        EXPECT_EQ(c.rect.maxX(), 40);
        EXPECT_EQ(c.rect.minY(), 20);
        EXPECT_EQ(c.rect.maxY(), 60);
        EXPECT_EQ(c.rect.midX(), 25);
        EXPECT_EQ(c.rect.midY(), 40);
        // Insetting the standard {10, 20, 30, 40} by 5 across gives x 15 and width 30 − 10 = 20;
        // the −5 inset down grows it to y 15 and height 40 + 10 = 50.
        EXPECT_EQ(c.rect.insetBy(5, -5), (Rect{15, 15, 20, 50})) << "inset from the standard form";
        EXPECT_EQ(c.rect.united({0, 0, 5, 5}), (Rect{0, 0, 40, 60}));
    }
}

TEST(GeometryTest, OnlyARectangleOfPositiveSizeContainsPointsAndItsFarEdgesAreOpen)
{
    const Rect rect{0, 0, 10, 10};
    EXPECT_TRUE(rect.contains(Point{0, 0}));
    // x = 10 lies on the far edge of the 0 to 10 span, so it is outside.
    EXPECT_FALSE(rect.contains(Point{10, 5}));
    EXPECT_FALSE(rect.contains(Point{5, 10}));
    // A negative width or height counts as empty even though its standard form has positive size,
    // as does a zero width.
    for (const Rect& empty : {Rect{10, 10, -10, -10}, Rect{10, 0, -10, 10}, Rect{0, 0, 0, 10}}) {
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_FALSE(empty.contains(Point{5, 5}));
    }
    EXPECT_EQ(rect.insetBy(2), (Rect{2, 2, 6, 6}));
}

}  // namespace
