// The fn-key panel's contents and where it goes, as plain arithmetic in the
// product's coordinates (origin at the bottom left, y upwards).
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Clipboard/FunctionKeyPanelContent.h"

namespace Platform {

// In Platform beside Rect, so lookup finds it and gtest prints a failing Rect as "(x, y, w x h)"
// rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& rect)
{
    return out << "(" << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height << ")";
}

}  // namespace Platform

namespace {

using Platform::Point;
using Platform::Rect;
using Platform::Screen;
namespace Geometry = FunctionKeyPanelGeometry;

// A 1440 x 900 screen with a 25-point bar along its top edge.
const Rect visibleFrame{0, 0, 1440, 875};

// The clipboard case carries no copied text, so copiedText() is null; the instant-search case
// keeps its text byte for byte, leading spaces and trailing newline included.
TEST(FunctionKeyPanelContentTest, CasesCarryTheirTitleSymbolAndSize)
{
    const auto clipboard = FunctionKeyPanelContent::clipboard();
    EXPECT_EQ(clipboard.title(), "クリップボード");
    EXPECT_EQ(clipboard.systemImage(), "doc.on.clipboard");
    EXPECT_EQ(clipboard.panelSize(), (Platform::Size{380, 420}));
    EXPECT_EQ(clipboard.copiedText(), nullptr);

    const auto search = FunctionKeyPanelContent::instantSearch("  spaced text\n");
    EXPECT_EQ(search.title(), "AI即時検索");
    EXPECT_EQ(search.systemImage(), "sparkle.magnifyingglass");
    EXPECT_EQ(search.panelSize(), (Platform::Size{700, 600}));
    ASSERT_NE(search.copiedText(), nullptr);
    EXPECT_EQ(*search.copiedText(), "  spaced text\n") << "kept as given";
}

TEST(FunctionKeyPanelContentTest, EqualOnlyForTheSameCaseAndText)
{
    using Content = FunctionKeyPanelContent;
    struct Row {
        Content a;
        Content b;
        bool equal;
    };
    // Equality needs the same case and exactly the same text: a capital or a trailing space makes
    // two searches differ, and an empty search still differs from the clipboard case.
    const std::vector<Row> rows = {
        {Content::clipboard(), Content::clipboard(), true},
        {Content::instantSearch("apple"), Content::instantSearch("apple"), true},
        {Content::instantSearch("apple"), Content::instantSearch("Apple"), false},
        {Content::instantSearch("apple"), Content::instantSearch("apple "), false},
        {Content::instantSearch(""), Content::clipboard(), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.a.title() << " / " << row.b.title();
        EXPECT_EQ(row.b == row.a, row.equal);
    }
}

TEST(FunctionKeyPanelGeometryTest, ClampingMovesIntoTheBoundsInItsFixedOrder)
{
    // The visible frame inset by 8 on every side: x is 0 + 8, the width 1440 − 16 and the height
    // 875 − 16.
    const Rect bounds{8, 8, 1424, 859};  // right 1432, top 867
    struct Row {
        const char* name;
        Rect rect;
        Rect expected;
    };
    // Edges are met, not crossed. At x 1200 the right edge 1200 + 380 = 1580 passes 1432, so x
    // becomes 1432 − 380 = 1052. At y 700 the top 700 + 420 passes 867, so y becomes 447. In the
    // oversized row x first goes to 1432 − 1600 = −168 and then up to 8, and y goes to 867 − 1000
    // = −133 and then up to 8.
    const std::vector<Row> rows = {
        {"inside stays", {100, 100, 380, 420}, {100, 100, 380, 420}},
        {"past the right edge", {1200, 100, 380, 420}, {1052, 100, 380, 420}},
        {"before the left edge", {-20, 100, 380, 420}, {8, 100, 380, 420}},
        {"above the top edge", {100, 700, 380, 420}, {100, 447, 380, 420}},
        {"below the bottom edge", {100, -50, 380, 420}, {100, 8, 380, 420}},
        {"past a corner", {1300, 800, 380, 420}, {1052, 447, 380, 420}},
        // Right first, then left: a rectangle wider and taller than the
        // bounds ends up on their left and bottom edges.
        {"larger than the bounds", {500, 500, 1600, 1000}, {8, 8, 1600, 1000}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Geometry::clamped(row.rect, bounds), row.expected) << row.name;
    }
}

TEST(FunctionKeyPanelGeometryTest, ClipboardPanelHoldsThePointer28In94DownUnlessTheScreenEdgeIsNear)
{
    const auto clipboard = FunctionKeyPanelContent::clipboard();
    struct Row {
        const char* name;
        Point pointer;
        Rect expected;
    };
    // The panel's left edge is 28 left of the pointer and its top edge 94 above it, so (700, 450)
    // gives (672, 450 + 94 − 420 = 124). The frame is then clamped into the visible frame inset by
    // 8: (1430, 450) gives x 1402, whose right edge 1782 passes 1432, so x moves to 1052.
    const std::vector<Row> rows = {
        {"middle", {700, 450}, {672, 124, 380, 420}},
        {"right edge: 8 inside it", {1430, 450}, {1052, 124, 380, 420}},
        {"left edge: 8 inside it", {5, 450}, {8, 124, 380, 420}},
        {"below the top bar: 8 under the visible top", {700, 870}, {672, 447, 380, 420}},
        {"bottom: 8 above it", {700, 100}, {672, 8, 380, 420}},
        {"bottom right corner", {1439, 0}, {1052, 8, 380, 420}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Geometry::panelFrame(row.pointer, visibleFrame, clipboard), row.expected) << row.name;
    }
}

TEST(FunctionKeyPanelGeometryTest, InstantSearchOpensBelowRightOfThePointerOrAboveItNearTheBottom)
{
    const auto search = FunctionKeyPanelContent::instantSearch("apple");
    struct Row {
        const char* name;
        Point pointer;
        Rect expected;
    };
    // x is pointer.x + 12. The top goes 12 under the pointer if the bottom then stays at or above
    // 8; otherwise the bottom goes 12 above the pointer. At 620 the bottom is 620 − 12 − 600 = 8,
    // which is allowed. At 619 it would be 7, so the bottom goes to 631 and the top, 1231, is
    // clamped to 867 − 600 = 267.
    const std::vector<Row> rows = {
        {"room below: top edge 12 under the pointer", {300, 800}, {312, 188, 700, 600}},
        {"exactly room below", {300, 620}, {312, 8, 700, 600}},
        {"no room below: bottom edge 12 above the pointer", {300, 200}, {312, 212, 700, 600}},
        {"near the bottom", {300, 100}, {312, 112, 700, 600}},
        {"near the bottom right", {1400, 50}, {732, 62, 700, 600}},
        // Above, then clamped under the visible top.
        {"one short of room below", {300, 619}, {312, 267, 700, 600}},
        {"above would pass the top: pushed down", {300, 500}, {312, 267, 700, 600}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Geometry::panelFrame(row.pointer, visibleFrame, search), row.expected) << row.name;
    }
}

// The old top edge (y + height) is kept and the new height hangs from it: 188 + 600 = 788 gives y
// = 788 − 700 = 88. From y 40 the same sum gives −60, which is clamped to 8.
TEST(FunctionKeyPanelGeometryTest, ResizingKeepsTheTopLeftCornerAsFarAsTheScreenAllows)
{
    // 100 taller: the top edge stays, the panel grows downwards.
    EXPECT_EQ(Geometry::resizedPanelFrame({312, 188, 700, 600}, {700, 700}, visibleFrame), (Rect{312, 88, 700, 700}));
    // No room below: pushed up to 8 above the bottom.
    EXPECT_EQ(Geometry::resizedPanelFrame({312, 40, 700, 600}, {700, 700}, visibleFrame), (Rect{312, 8, 700, 700}));
    // Smaller: same corner.
    EXPECT_EQ(Geometry::resizedPanelFrame({312, 88, 700, 700}, {700, 600}, visibleFrame), (Rect{312, 188, 700, 600}));
}

TEST(FunctionKeyPanelGeometryTest, PicksTheScreenUnderThePointerElseThePrimary)
{
    const Screen primary{"primary", {0, 0, 1440, 900}, {0, 0, 1440, 875}};
    // Spans x 1440 to 2720 and y −124 to 900; its visible frame is its whole frame.
    const Screen right{"right", {1440, -124, 1280, 1024}, {1440, -124, 1280, 1024}};
    const std::vector<Screen> screens{primary, right};

    EXPECT_EQ(Geometry::screenContaining({2000, 500}, screens), right);
    EXPECT_EQ(Geometry::screenContaining({100, 100}, screens), primary);
    EXPECT_EQ(Geometry::screenContaining({-300, 2000}, screens), primary) << "off every screen";
    EXPECT_EQ(Geometry::screenContaining({100, 100}, {}), std::nullopt) << "no screen at all";

    // On the secondary screen the panel stays inside that screen's frame.
    const auto frame = Geometry::panelFrame({2710, -120}, right.visibleFrame, FunctionKeyPanelContent::clipboard());
    // Clamped into the right screen's visible frame inset by 8. x is 2710 − 28 = 2682, which would
    // end at 3062, past 2712, so x becomes 2332. y is −120 + 94 − 420 = −446, which is raised to
    // −124 + 8 = −116.
    EXPECT_EQ(frame, (Rect{2332, -116, 380, 420}));
}

}  // namespace
