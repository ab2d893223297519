/*
 * Drives the image annotation canvas controller against a real annotation document over a blank
 * image: fitting, zoom and pan, drawing with each tool, gestures on the selected annotation,
 * inline text editing, keyboard copy and paste, hit testing, cursors and selection decorations.
 * The Canvas helper plays the widget's side. It hooks the controller's redraw, beep, pointer and
 * text-editor callbacks to plain fields. It also turns image pixel positions into view points
 * through the controller's image rect and scale, so each test can speak in image coordinates.
 * FixedTextMetrics makes text sizes exact numbers. The copied annotation is reached through the
 * controller class rather than one instance, so it carries from one canvas to another.
 */
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasController.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

namespace {

using namespace ImageAnnotationShapes;
using Controller = ImageAnnotationCanvasController;
using Key = ImageAnnotationCanvasKey;
using Modifiers = ImageAnnotationCanvasModifiers;
using Cursor = ImageAnnotationCanvasCursor;
using Point = ImageAnnotationPoint;
using Tool = ImageAnnotationTool;

// Designated initializers set only the named flag; every other modifier stays false.
constexpr Modifiers none{};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers control{.control = true};

// Every character half the font size wide, lines 1.25 of it high: sizes the
// tests can work out by hand.
class FixedTextMetrics final : public Platform::TextMetrics {
public:
    // Counts characters as UTF-8 lead bytes and skips continuation bytes (10xxxxxx), so a
    // multibyte character counts once; "AB" at 12 gives 2 × 6 = 12.
    double lineWidth(std::string_view line, double fontSize) const override
    {
        double characters = 0;
        for (unsigned char byte : line) {
            characters += (byte & 0xC0) != 0x80;
        }
        return characters * fontSize / 2;
    }
    // At font size 12 a line is 15 high; at 24 it is 30.
    double lineHeight(double fontSize) const override { return fontSize * 1.25; }
};

const FixedTextMetrics metrics;

// Every pixel gets the same value. The count is widened to size_t before multiplying, so the
// product is not taken in int.
ImageAnnotationImage blank(int width, int height)
{
    return std::make_shared<const ImageAnnotationBitmap>(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu));
}

// A document of a blank image with a canvas over it, and the widget's side
// played by the test: an inline editor holding a string, a pointer location,
// a count of redraws and beeps.
struct Canvas {
    // Declared before the controller, so the document is constructed first and is ready when the
    // controller is built on it.
    ImageAnnotationDocument document;
    Controller controller{document};
    std::string editorText;
    bool editorOpen = false;
    int redraws = 0;
    int beeps = 0;
    // Left empty, the controller gets no pointer location; a paste then lands off the canvas
    // centre instead of off the pointer.
    std::optional<Point> pointer;

    // The view is sized so the image shows at `scale` view points per pixel.
    Canvas(int width, int height, double scale = 1)
        : document("/shelf/picture.png", blank(width, height), metrics, nullptr)
    {
        controller.redraw = [this] { ++redraws; };
        controller.beep = [this] { ++beeps; };
        controller.pointerLocation = [this] { return pointer; };
        // The inline editor is simulated by editorText: open copies the text in, close only flags
        // the editor shut, and text hands back whatever the test typed.
        controller.textEditor.open = [this](const std::string& text) {
            editorText = text;
            editorOpen = true;
        };
        controller.textEditor.close = [this] { editorOpen = false; };
        controller.textEditor.text = [this] { return editorText; };
        // The 48 covers the 24-point margin on each side, so the fit comes out at exactly scale.
        // For example, 200 × 100 at scale 2 gives a 448 × 248 view whose inner 400 × 200 fits the
        // image at 2.
        controller.setViewSize(width * scale + 48, height * scale + 48);
    }

    // Uses the current image rect and scale, so the mapping follows zoom and pan.
    Point view(Point image) const
    {
        const auto rect = controller.imageRect();
        return {rect.x + image.x * controller.imageScale(), rect.y + image.y * controller.imageScale()};
    }
    void press(Point image, int clickCount = 1, Modifiers modifiers = none)
    {
        controller.pointerPressed(view(image), clickCount, modifiers);
    }
    void drag(Point from, Point to, Modifiers modifiers = none)
    {
        // The press carries no modifiers. The drag then goes in four equal steps, for example
        // (10,10) to (14,14) through (11,11), (12,12), (13,13) and (14,14), and releases at the
        // end point.
        press(from);
        for (int step = 1; step <= 4; ++step) {
            controller.pointerDragged(view({from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4}),
                                      modifiers);
        }
        controller.pointerReleased(view(to), modifiers);
    }
    void click(Point image, int clickCount = 1)
    {
        press(image, clickCount);
        controller.pointerReleased(view(image), none);
    }
    void type(const std::string& text)
    {
        // Appends to the editor's text and tells the controller, as a widget's change signal
        // would.
        editorText += text;
        controller.textChanged();
    }
    const ImageAnnotation& add(ImageAnnotationKind kind, ImageAnnotationGeometry geometry)
    {
        // Each id is "A" plus the count before adding, so ids differ while nothing is removed. The
        // new annotation takes the document's style for its kind.
        document.addAnnotation({"A" + std::to_string(document.annotations().size()), kind, std::move(geometry),
                                document.styleForNewAnnotation(kind)},
                               "注釈を追加");
        return document.annotations().back();
    }
    // at() throws on an empty document instead of reading past it.
    const ImageAnnotation& only() const { return document.annotations().at(0); }
};

// Compares the four fields within a tolerance, 1e-9 by default, because the sizes come from
// floating-point arithmetic.
void expectRect(const ImageAnnotationRect& actual, const ImageAnnotationRect& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

// Layout, zoom and pan.

TEST(ImageAnnotationCanvasLayoutTest, FitsTheImageIntoTheViewWithAMarginAndTellsTheDocumentItsScale)
{
    // The inner area is 1000 − 48 by 600 − 48, or 952 × 552. The scale is min(952 / 100, 552 / 50)
    // = 9.52, so the image is 952 × 476, placed at the 24 margin on x and centred on y at (600 −
    // 476) / 2 = 62.
    ImageAnnotationDocument document("/p.png", blank(100, 50), metrics, nullptr);
    Controller controller(document);
    controller.setViewSize(1000, 600);
    expectRect(controller.fitImageRect(), {24, 62, 952, 476});
    expectRect(controller.imageRect(), {24, 62, 952, 476});
    EXPECT_DOUBLE_EQ(controller.imageScale(), 9.52);
    EXPECT_DOUBLE_EQ(document.displayScale(), 9.52);
    // The right and bottom edges are outside the image.
    EXPECT_EQ(controller.imagePoint({24 + 952, 100}), std::nullopt);
    ASSERT_TRUE(controller.imagePoint({24, 62}));
    EXPECT_EQ(*controller.imagePoint({24, 62}), (Point{0, 0}));
    // Clamping keeps a far point on the image, its far edge included: x −500 becomes 0 and y 9000
    // becomes 50.
    EXPECT_EQ(controller.clampedImagePoint({-500, 9000}), (Point{0, 50}));
}

TEST(ImageAnnotationCanvasLayoutTest, ZoomStaysWithinItsBoundsAndKeepsThePointUnderThePointer)
{
    // At scale 2 the view is 448 × 248, so the fit scale is 2 and the zoom starts at 1.
    Canvas canvas(200, 100, 2);
    const Point pointer = canvas.view({50, 30});
    ASSERT_TRUE(canvas.controller.scroll(pointer, 0, -1, control));  // one notch up: 1.1
    EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), 1.1);
    const auto under = canvas.controller.imagePoint(pointer);
    ASSERT_TRUE(under);
    EXPECT_NEAR(under->x, 50, 1e-9);
    EXPECT_NEAR(under->y, 30, 1e-9);

    // Sixty more notches would pass 8 by far; the zoom stops at 8.
    for (int notch = 0; notch < 60; ++notch) {
        canvas.controller.scroll(pointer, 0, -1, control);
    }
    EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), 8);
    const int redraws = canvas.redraws;
    canvas.controller.magnify(0.5, pointer);
    EXPECT_EQ(canvas.redraws, redraws) << "a zoom that changes nothing draws nothing";
    // A pinch of −0.99 would take 8 to 0.08; the zoom stops at its floor of 0.5.
    canvas.controller.magnify(-0.99, pointer);
    EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), 0.5);
    // Smooth deltas count as parts of a notch.
    canvas.controller.scroll(pointer, 0, -2.5, control);
    // A delta of 2.5 notches gives a factor of 1 + 0.1 × 2.5 = 1.25, so 0.5 becomes 0.625.
    EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), 0.625);
}

TEST(ImageAnnotationCanvasLayoutTest, SmartZoomGoesToOneAboveOneAndToTwoOtherwise)
{
    struct Case {
        double magnification;
        double expected;
    };
    // Each case first pinches from 1 to 1 + magnification. 1.5 is above 1 and goes back to 1,
    // while 1 and 0.7 go to 2. Smart zoom also clears the pan.
    for (const auto& [magnification, expected] : std::vector<Case>{{0.5, 1}, {0, 2}, {-0.3, 2}}) {
        Canvas canvas(200, 100);
        canvas.controller.magnify(magnification, {100, 50});
        canvas.controller.smartMagnify();
        EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), expected) << "from " << 1 + magnification;
        EXPECT_EQ(canvas.controller.panOffset(), (Point{0, 0}));
    }
    Canvas canvas(200, 100);
    // Ctrl+0 is smart zoom and takes 1 to 2; without Ctrl the key is not taken.
    EXPECT_TRUE(canvas.controller.keyPressed(Key::zero, control));
    EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), 2);
    EXPECT_FALSE(canvas.controller.keyPressed(Key::zero, none));
    // A Ctrl double click is smart zoom too, so from 2 it goes back to 1.
    canvas.controller.pointerPressed(canvas.view({10, 10}), 2, control);
    EXPECT_DOUBLE_EQ(canvas.controller.zoomScale(), 1) << "Ctrl + double click";
}

TEST(ImageAnnotationCanvasLayoutTest, ScrollPansOnlyWhileZoomedAndWithinTheInsetArea)
{
    ImageAnnotationDocument document("/p.png", blank(100, 50), metrics, nullptr);
    Controller controller(document);
    controller.setViewSize(1000, 600);
    // At zoom 1 the image fits, so the scroll returns false and is left to whatever encloses the
    // canvas.
    EXPECT_FALSE(controller.scroll({500, 300}, 0, 3, none)) << "passed on at zoom 1";
    EXPECT_EQ(controller.panOffset(), (Point{0, 0}));

    controller.smartMagnify();  // 1904 × 952 in 952 × 552
    // A vertical delta of 2 pans by −40, that is, 20 view points per unit.
    EXPECT_TRUE(controller.scroll({500, 300}, 0, 2, none));
    EXPECT_EQ(controller.panOffset(), (Point{0, -40}));
    // Shift turns the vertical delta into a horizontal pan: 3 units give −60 on x.
    controller.scroll({500, 300}, 0, 3, shift);
    EXPECT_EQ(controller.panOffset(), (Point{-60, -40}));
    // The pan is clamped to half the overflow on each axis: (1904 − 952) / 2 = 476 and (952 − 552)
    // / 2 = 200.
    controller.scroll({500, 300}, 100, 100, none);
    EXPECT_EQ(controller.panOffset(), (Point{-476, -200})) << "edges meet the inset area";
    // The zoomed image is centred and then shifted by the pan. That gives x = 24 − 476 − 476 = 24
    // − 952 and y = 300 − 476 − 200 = −376, so its bottom edge lands at 576, the inner area's
    // bottom.
    expectRect(controller.imageRect(), {24 - 952, 576 - 952, 1904, 952});

    // A taller view: the zoomed height fits, so that axis does not move; the
    // width's limit is re-applied and the display scale follows the new fit.
    controller.setViewSize(1000, 2000);
    EXPECT_EQ(controller.panOffset(), (Point{-476, 0}));
    EXPECT_DOUBLE_EQ(document.displayScale(), 9.52);
    // A 548-wide view leaves 500 points inside. The fit scale becomes min(500 / 100, 552 / 50) =
    // 5, the zoomed width 1000, and the x pan limit (1000 − 500) / 2 = 250.
    controller.setViewSize(548, 600);
    EXPECT_DOUBLE_EQ(document.displayScale(), 5);
    EXPECT_EQ(controller.panOffset(), (Point{-250, 0}));
}

// Drawing.

TEST(ImageAnnotationCanvasDrawingTest, ShapesUnderTheThresholdsAddNothingAndReturnToSelect)
{
    struct Case {
        Tool tool;
        Point from, to;
        std::size_t added;
    };
    // An outline rectangle 3 wide is dropped, while a 4 × 4 filled rectangle or mosaic is kept. A
    // line or arrow needs a length of 3, so 2.9 is dropped. A pen stroke that never moves adds
    // nothing.
    const std::vector<Case> cases = {
        {Tool::outlineRectangle, {10, 10}, {10, 10}, 0},
        {Tool::outlineRectangle, {10, 10}, {13, 60}, 0},
        {Tool::filledRectangle, {10, 10}, {14, 14}, 1},
        {Tool::mosaic, {10, 10}, {14, 14}, 1},
        {Tool::line, {10, 10}, {12.9, 10}, 0},
        {Tool::line, {10, 10}, {13, 10}, 1},
        {Tool::arrow, {10, 10}, {10, 12.9}, 0},
        {Tool::arrow, {10, 10}, {10, 13}, 1},
        {Tool::pen, {10, 10}, {10, 10}, 0},
        {Tool::brush, {10, 10}, {40, 30}, 1},
    };
    for (const auto& [tool, from, to, added] : cases) {
        Canvas canvas(200, 100);
        canvas.document.selectTool(tool);
        canvas.drag(from, to);
        ASSERT_EQ(canvas.document.annotations().size(), added) << ImageAnnotationTools::title(tool);
        // Each kept shape is one undo step; a dropped one is none.
        EXPECT_EQ(canvas.document.undoStack().undoCount(), added);
        // A kept shape leaves its tool chosen and becomes the selection; a dropped one falls back
        // to the select tool.
        if (added) {
            EXPECT_EQ(canvas.document.selectedTool(), tool);
            EXPECT_EQ(canvas.document.selectedAnnotationID(), canvas.only().id);
        } else {
            EXPECT_EQ(canvas.document.selectedTool(), Tool::select);
        }
    }
}

TEST(ImageAnnotationCanvasDrawingTest, ShiftMakesSquaresWithinTheCanvasAndStraightLines)
{
    Canvas canvas(200, 100);
    canvas.document.selectTool(Tool::outlineRectangle);
    // The drag is 70 wide and 10 high from x 190, with only 10 points of canvas to the right, and
    // the square comes out 10 × 10.
    canvas.drag({190, 20}, {260, 30}, shift);
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{190, 20, 10, 10}));

    canvas.document.selectTool(Tool::line);
    // A 20 × 20 drag is a tie, and the line snaps to horizontal: the end keeps x 70 and takes the
    // start's y.
    canvas.drag({50, 50}, {70, 70}, shift);
    const auto& line = std::get<Line>(canvas.document.annotations().back().geometry);
    EXPECT_EQ(line, (Line{{50, 50}, {70, 50}})) << "a tie goes horizontal";

    // Shift in the middle of a stroke turns it into a straight line from its first point.
    canvas.document.selectTool(Tool::pen);
    canvas.press({10, 10});
    canvas.controller.pointerDragged(canvas.view({20, 14}), none);
    canvas.controller.pointerDragged(canvas.view({30, 30}), none);
    // At the Shift drag the stroke is replaced. From (10,10) to (40,35) the horizontal run of 30
    // beats the vertical 25, so the end snaps to (40,10) and the points in between are dropped.
    canvas.controller.pointerDragged(canvas.view({40, 35}), shift);
    canvas.controller.pointerReleased(canvas.view({40, 35}), shift);
    EXPECT_EQ(std::get<Pen>(canvas.document.annotations().back().geometry).points,
              (std::vector<Point>{{10, 10}, {40, 10}}));
    // Though straightened, the stroke is still recorded as a pen addition.
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::addPenActionName);
}

TEST(ImageAnnotationCanvasDrawingTest, APressInTheMarginDeselectsAndReturnsToSelect)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{10, 10, 20, 20});
    canvas.document.selectTool(Tool::arrow);
    canvas.document.selectAnnotation(canvas.only().id);
    // (5,5) in view points lies in the 24-point margin, outside the image.
    canvas.controller.pointerPressed({5, 5}, 1, none);
    EXPECT_EQ(canvas.document.selectedAnnotationID(), std::nullopt);
    EXPECT_EQ(canvas.document.selectedTool(), Tool::select);
}

TEST(ImageAnnotationCanvasDrawingTest, TheDraftIsTheShapeInProgressAndAHighlightDimsWithTheOthers)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::highlight, ImageAnnotationRect{0, 0, 20, 20});
    canvas.document.selectTool(Tool::highlight);
    canvas.press({50, 50});
    canvas.controller.pointerDragged(canvas.view({30, 60}), none);
    // While dragging, the draft holds the shape so far. It is normalised, so a drag from (50,50)
    // to (30,60) still gives a positive 20 × 10 rect at (30,50).
    const auto draft = canvas.controller.draftAnnotation();
    ASSERT_TRUE(draft);
    EXPECT_EQ(std::get<ImageAnnotationRect>(draft->geometry), (ImageAnnotationRect{30, 50, 20, 10}));
    // The existing highlight and the draft are both among the annotations to draw.
    EXPECT_EQ(canvas.controller.annotationsToDraw().size(), 2u);

    canvas.controller.pointerReleased(canvas.view({30, 60}), none);
    canvas.document.selectTool(Tool::arrow);
    canvas.press({50, 50});
    canvas.controller.pointerDragged(canvas.view({90, 70}), none);
    // An arrow draft puts its control point midway between start and end, here (70,60), so the
    // curve starts out straight.
    EXPECT_EQ(std::get<Arrow>(canvas.controller.draftAnnotation()->geometry), (Arrow{{50, 50}, {70, 60}, {90, 70}}));
    EXPECT_EQ(canvas.controller.annotationsToDraw().size(), 2u);
}

// Gestures on the selected annotation.

TEST(ImageAnnotationCanvasGestureTest, AMoveIsOneNamedStepAClickNoneAndTheCanvasEdgeStopsIt)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{10, 10, 20, 20});
    // Undo steps are counted after the add, so later checks measure only what the gestures
    // register.
    const auto steps = canvas.document.undoStack().undoCount();
    // After the click the rectangle under it is the selection.
    canvas.click({20, 20});
    EXPECT_EQ(canvas.document.selectedAnnotationID(), canvas.only().id);
    EXPECT_EQ(canvas.document.undoStack().undoCount(), steps) << "a click registers nothing";

    // Dragging the body by (10,5) moves the rect from (10,10) to (20,15) as one move step.
    canvas.drag({20, 20}, {30, 25});
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{20, 15, 20, 20}));
    EXPECT_EQ(canvas.document.undoStack().undoCount(), steps + 1);
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::moveActionName);

    // A move of 470 would leave the canvas; the rect stops with its right edge on the canvas edge,
    // at x = 200 − 20 = 180.
    canvas.drag({30, 25}, {500, 25});
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{180, 15, 20, 20}));
    // Two undos take back the clamped move and the first move, restoring the original rect.
    canvas.controller.undo();
    canvas.controller.undo();
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{10, 10, 20, 20}));
}

TEST(ImageAnnotationCanvasGestureTest, ResizeHandlesFlipTheBoxAndStopAtTheMinimum)
{
    Canvas canvas(200, 100);
    // The rect spans x 50…90 and y 20…50; (50,35) is its left-middle handle.
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{50, 20, 40, 30});
    // The left handle dragged past the right edge.
    canvas.drag({50, 35}, {110, 35});
    // The left edge crossing the right one at 90 swaps them: x 90, width 110 − 90 = 20.
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{90, 20, 20, 30}));
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::resizeActionName);
    // The bottom right corner onto the top left one.
    canvas.drag({110, 50}, {90, 20});
    // The corner at (110,50) dragged to (90,20) would give a 0 × 0 box; it stops at the minimum of
    // 4 × 4.
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{90, 20, 4, 4}));
}

TEST(ImageAnnotationCanvasGestureTest, ATextWidthHandleStopsAtTenDisplayPointsAndTheFontFollows)
{
    Canvas canvas(400, 200, 2);
    // "AB" at 12: 12 wide, 15 high, in a box of 20 × 20 centred at y = 60.
    auto& text = canvas.add(ImageAnnotationKind::text, Text{{100, 50, 20, 20}, "AB"});
    auto style = text.style;
    ASSERT_DOUBLE_EQ(style.fontSize, 12);
    // The right handle at (120,60) dragged far to the left stops at a width of 5 image units.
    canvas.drag({120, 60}, {10, 60});
    const auto& resized = canvas.only();
    const auto& rect = std::get<Text>(resized.geometry).rect;
    EXPECT_DOUBLE_EQ(rect.x, 100);
    EXPECT_DOUBLE_EQ(rect.width, 5) << "10 view points at scale 2";
    // max(1, 5 - 3) / 12 of 12, and one line of it plus 2 of padding.
    EXPECT_DOUBLE_EQ(resized.style.fontSize, 2);
    // The line height at font 2 is 2.5, rounded up to 3, plus 2 of padding gives 5; the box stays
    // centred on y 60.
    EXPECT_DOUBLE_EQ(rect.height, std::ceil(2.5) + 2);
    EXPECT_DOUBLE_EQ(rect.y + rect.height / 2, 60);

    // The left handle at x 100 dragged to 60 widens the box to 105 − 60 = 45. The font follows the
    // same rule: 2 × max(1, 45 − 3) / 2, where the last 2 is the line width of "AB" at font 2.
    canvas.drag({100, 60}, {60, 60});
    EXPECT_DOUBLE_EQ(std::get<Text>(canvas.only().geometry).rect.x, 60);
    EXPECT_DOUBLE_EQ(canvas.only().style.fontSize, 2 * (45 - 3) / 2.0);
}

TEST(ImageAnnotationCanvasGestureTest, AnArrowsMiddleHandleBendsTheCurveThroughThePointerWithAnyTool)
{
    // Both the select tool and a drawing tool grab the middle handle instead of starting a new
    // arrow.
    for (Tool tool : {Tool::select, Tool::arrow}) {
        Canvas canvas(200, 100);
        canvas.add(ImageAnnotationKind::arrow, Arrow{{20, 50}, {60, 50}, {100, 50}});
        canvas.document.selectTool(tool);
        canvas.document.selectAnnotation(canvas.only().id);
        // On this straight arrow the middle handle sits at (60,50). Over it the cursor is the
        // arrow, even with the arrow tool.
        EXPECT_EQ(canvas.controller.cursorAt(canvas.view({60, 50})), Cursor::arrow);
        canvas.drag({60, 50}, {60, 20});
        const auto& arrow = std::get<Arrow>(canvas.only().geometry);
        // The control is placed so that the curve at t = 0.5 passes the pointer: 0.25 × 50 + 0.5 ×
        // c + 0.25 × 50 = 20 gives c = −10.
        EXPECT_EQ(arrow, (Arrow{{20, 50}, {60, -10}, {100, 50}}));
        EXPECT_EQ(ImageAnnotationRenderer::quadraticPoint(arrow.start, arrow.control, arrow.end, 0.5), (Point{60, 20}));
        EXPECT_EQ(canvas.document.annotations().size(), 1u) << ImageAnnotationTools::title(tool);
        EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::adjustArrowActionName);

        // The end keeps the bend.
        canvas.drag({100, 50}, {140, 50});
        // Moving the end by 40 moves the control by half of that, from 60 to 80.
        EXPECT_EQ(std::get<Arrow>(canvas.only().geometry), (Arrow{{20, 50}, {80, -10}, {140, 50}}));
    }
    // A line has no middle handle; dragging its end handle at (100,50) moves only that end.
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::line, Line{{20, 50}, {100, 50}});
    canvas.drag({100, 50}, {100, 90});
    EXPECT_EQ(std::get<Line>(canvas.only().geometry), (Line{{20, 50}, {100, 90}}));
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::adjustLineActionName);
}

TEST(ImageAnnotationCanvasGestureTest, AGestureWhoseReleaseNeverComesKeepsItsLiveEditAsOneNamedStep)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{50, 20, 40, 30});
    // (90,50) is the bottom-right corner of the rect spanning 50…90 by 20…50.
    canvas.press({90, 50});
    canvas.controller.pointerDragged(canvas.view({120, 70}), none);
    // A cancel keeps what the drag had done, the corner at (120,70) giving 70 × 50, and records it
    // as a resize.
    canvas.controller.pointerCancelled();
    EXPECT_FALSE(canvas.controller.isGestureInProgress());
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{50, 20, 70, 50}));
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::resizeActionName);

    // A cancelled drawing, by contrast, adds nothing and clears the draft.
    canvas.document.selectTool(Tool::filledRectangle);
    canvas.press({10, 10});
    canvas.controller.pointerDragged(canvas.view({40, 40}), none);
    canvas.controller.pointerCancelled();
    EXPECT_EQ(canvas.document.annotations().size(), 1u);
    EXPECT_EQ(canvas.controller.draftAnnotation(), std::nullopt);
}

// Text editing.

TEST(ImageAnnotationCanvasTextTest, ANewEditorStartsAtTheClickAndGrowsWithTheLines)
{
    Canvas canvas(400, 200);
    canvas.document.selectTool(Tool::text);
    canvas.click({100, 80});
    ASSERT_TRUE(canvas.editorOpen);
    ASSERT_TRUE(canvas.document.isTextEditingActive());
    // 24 view points wide, one line of 30 and 8 of padding, centred on the click.
    expectRect(*canvas.controller.textEditorFrame(), {124, 24 + 61, 24, 38});
    EXPECT_DOUBLE_EQ(canvas.controller.textEditorFontSize(), 24);

    // Three lines, the two blank ones included, make the box 3 × 30 + 8 = 98 high, still centred
    // at 80 − 49.
    canvas.type("A\n\n");
    expectRect(*canvas.controller.textEditingImageRect(), {100, 80 - 49, 24, 98});
    canvas.controller.commitTextEditing();
    EXPECT_FALSE(canvas.editorOpen);
    EXPECT_FALSE(canvas.document.isTextEditingActive());
    ASSERT_EQ(canvas.document.annotations().size(), 1u);
    // Committing drops the trailing newlines, and the box shrinks to one line: 30 plus 4 is 34,
    // centred at 80 − 17.
    const auto& text = std::get<Text>(canvas.only().geometry);
    EXPECT_EQ(text.value, "A");
    expectRect(text.rect, {100, 80 - 17, 18, 34});
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::addTextActionName);

    // Copying while a text is typed copies it as committed.
    canvas.document.selectTool(Tool::text);
    canvas.click({200, 150});
    canvas.type("Hi\n");
    // The copy commits the open editor first, so the copy holds "Hi" and the document gains a
    // second annotation; the undo then takes that text away.
    canvas.controller.copySelectedAnnotation();
    ASSERT_TRUE(Controller::copiedAnnotation());
    EXPECT_EQ(std::get<Text>(Controller::copiedAnnotation()->geometry).value, "Hi");
    EXPECT_EQ(canvas.document.annotations().size(), 2u);
    canvas.document.undoStack().undo();

    // Near the corner the editor stays on the canvas.
    canvas.document.selectTool(Tool::text);
    // A click at (399,199) would put the 24 × 38 editor past the far edges, so it is pushed in to
    // 400 − 24 = 376 and 200 − 38 = 162.
    canvas.click({399, 199});
    expectRect(*canvas.controller.textEditingImageRect(), {376, 162, 24, 38});
    canvas.controller.cancelTextEditing();
    EXPECT_EQ(canvas.document.annotations().size(), 1u) << "Escape leaves nothing";
}

TEST(ImageAnnotationCanvasTextTest, EditingAnExistingTextIsOneStepAndEscapeOrEmptyKeepsTheOldText)
{
    Canvas canvas(400, 200);
    canvas.add(ImageAnnotationKind::text, Text{{100, 50, 40, 34}, "AB"});
    const auto steps = canvas.document.undoStack().undoCount();
    // With the counter tool, a click over the text adds a counter; that step is undone so only the
    // text remains.
    canvas.document.selectTool(Tool::counter);
    canvas.click({110, 60});
    canvas.document.undoStack().undo();  // the counter the first click added
    canvas.press({110, 60}, 2);
    ASSERT_TRUE(canvas.editorOpen) << "a double click edits with any tool";
    EXPECT_EQ(canvas.editorText, "AB");
    EXPECT_EQ(canvas.controller.textEditingAnnotationID(), canvas.only().id);
    // While the text is edited it is neither among the annotations to draw nor outlined, which
    // leaves the inline editor to show it.
    EXPECT_TRUE(canvas.controller.annotationsToDraw().empty());
    EXPECT_FALSE(canvas.controller.selectionDecoration().dashedOutline);
    canvas.controller.cancelTextEditing();
    EXPECT_EQ(std::get<Text>(canvas.only().geometry).value, "AB");

    canvas.press({110, 60}, 2);
    // Emptying the text and pressing in the margin ends the edit, which keeps "AB" and adds no
    // undo step.
    canvas.editorText.clear();
    canvas.controller.textChanged();
    canvas.controller.pointerPressed({5, 5}, 1, none);
    EXPECT_EQ(std::get<Text>(canvas.only().geometry).value, "AB");
    EXPECT_EQ(canvas.document.undoStack().undoCount(), steps);

    canvas.press({110, 60}, 2);
    canvas.type("C");
    canvas.document.selectTool(Tool::select);  // commits through the document
    EXPECT_EQ(std::get<Text>(canvas.only().geometry).value, "ABC");
    // The edit is one step, named as a text edit; undoing it restores "AB" and keeps the text
    // selected.
    EXPECT_EQ(canvas.document.undoStack().undoCount(), steps + 1);
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::editTextActionName);
    canvas.controller.undo();
    EXPECT_EQ(std::get<Text>(canvas.only().geometry).value, "AB");
    EXPECT_EQ(canvas.document.selectedAnnotationID(), canvas.only().id);
}

// Keyboard, copy and paste.

TEST(ImageAnnotationCanvasKeyboardTest, APasteLandsTwelveDisplayPointsOffThePointerInsideTheCanvas)
{
    struct Case {
        double scale;
        Point pointerImage;
        Point corner;
    };
    const std::vector<Case> cases = {
        {1, {100, 50}, {112, 62}}, {2, {100, 50}, {106, 56}}, {1, {5000, -300}, {380, 12}}};
    for (const auto& [scale, pointerImage, corner] : cases) {
        Canvas canvas(400, 300, scale);
        canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{10, 10, 20, 30});
        canvas.controller.keyPressed(Key::c, control);
        canvas.pointer = canvas.view(pointerImage);
        canvas.controller.keyPressed(Key::v, control);
        // Two pastes at the same pointer land on the same spot, each with a new id, and the last
        // one is selected.
        canvas.controller.keyPressed(Key::v, control);
        ASSERT_EQ(canvas.document.annotations().size(), 3u);
        const auto& first = canvas.document.annotations()[1];
        const auto& second = canvas.document.annotations()[2];
        EXPECT_EQ(std::get<ImageAnnotationRect>(second.geometry), (ImageAnnotationRect{corner.x, corner.y, 20, 30}))
            << "scale " << scale;
        EXPECT_EQ(first.geometry, second.geometry);
        EXPECT_EQ(std::set<std::string>({canvas.only().id, first.id, second.id}).size(), 3u);
        EXPECT_EQ(canvas.document.selectedAnnotationID(), second.id);
        EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::pasteActionName);
    }
}

TEST(ImageAnnotationCanvasKeyboardTest, TheCopyIsSharedByCanvasesAndOnlyCtrlWithoutAltCopies)
{
    Canvas source(400, 300);
    Canvas target(200, 100, 3);
    source.add(ImageAnnotationKind::counter, Counter{{50, 50}, 10, 1});
    // Ctrl+Shift+C copies too; Shift does not stop the copy, while Alt does, as checked below.
    source.controller.keyPressed(Key::c, {.shift = true, .control = true});
    ASSERT_EQ(Controller::copiedAnnotation()->id, source.only().id);

    // Nothing selected: a beep, and the earlier copy stays.
    source.document.selectAnnotation(std::nullopt);
    source.controller.keyPressed(Key::c, control);
    EXPECT_EQ(source.beeps, 1);
    EXPECT_EQ(Controller::copiedAnnotation()->id, source.only().id);

    source.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{10, 10, 20, 30});
    // Ctrl+Alt+C and a bare C are not taken, so the counter stays the copy.
    EXPECT_FALSE(source.controller.keyPressed(Key::c, {.control = true, .alt = true}));
    EXPECT_FALSE(source.controller.keyPressed(Key::c, none));
    EXPECT_EQ(Controller::copiedAnnotation()->kind, ImageAnnotationKind::counter);

    // The target has no pointer location, so the paste goes off the canvas centre. (100,50) plus
    // 12 / 3 = 4 puts the counter's bounding corner at (104,54) and its centre, at radius 10, at
    // (114,64).
    target.controller.keyPressed(Key::v, control);
    ASSERT_EQ(target.document.annotations().size(), 1u);
    EXPECT_EQ(std::get<Counter>(target.only().geometry), (Counter{{114, 64}, 10, 1})) << "off the centre";
    EXPECT_EQ(target.only().style, source.document.annotations()[0].style);
}

TEST(ImageAnnotationCanvasKeyboardTest, DeleteRemovesAndEscapeDeselectsKeepingTheTool)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{10, 10, 20, 30});
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{50, 10, 20, 30});
    // Backspace deletes the selection, which is the rectangle just added; both keys report that
    // they were taken.
    EXPECT_TRUE(canvas.controller.keyPressed(Key::backspace, none));
    EXPECT_TRUE(canvas.controller.keyPressed(Key::escape, none));
    EXPECT_EQ(canvas.document.annotations().size(), 1u);
    canvas.document.selectTool(Tool::pen);
    canvas.document.selectAnnotation(canvas.only().id);
    // Escape clears the selection but leaves the pen tool chosen.
    canvas.controller.keyPressed(Key::escape, none);
    EXPECT_EQ(canvas.document.selectedAnnotationID(), std::nullopt);
    EXPECT_EQ(canvas.document.selectedTool(), Tool::pen);
    canvas.document.selectAnnotation(canvas.only().id);
    // Forward delete removes the selection just as Backspace does.
    canvas.controller.keyPressed(Key::deleteForward, none);
    EXPECT_TRUE(canvas.document.annotations().empty());
}

TEST(ImageAnnotationCanvasKeyboardTest, DuringAMoveUndoDeleteCopyAndPasteChangeNothing)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{10, 10, 20, 20});
    canvas.add(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{100, 10, 20, 20});
    canvas.controller.keyPressed(Key::c, control);
    const auto copied = Controller::copiedAnnotation();
    canvas.press({20, 20});
    canvas.controller.pointerDragged(canvas.view({40, 40}), none);
    EXPECT_TRUE(canvas.controller.isGestureInProgress());
    // While the move is in progress the controller refuses history commands, so the undo, delete,
    // paste, copy and redo below leave the document and the copy as they were.
    EXPECT_FALSE(canvas.controller.acceptsHistoryCommands());
    canvas.controller.undo();
    canvas.controller.keyPressed(Key::backspace, none);
    canvas.controller.keyPressed(Key::v, control);
    canvas.controller.keyPressed(Key::c, control);
    canvas.controller.redo();
    EXPECT_EQ(canvas.document.annotations().size(), 2u);
    EXPECT_EQ(Controller::copiedAnnotation(), copied);
    canvas.controller.pointerReleased(canvas.view({40, 40}), none);
    // Three steps: the two additions and the move that the release records.
    EXPECT_EQ(canvas.document.undoStack().undoCount(), 3u);
    EXPECT_EQ(canvas.document.undoStack().undoActionName(), Controller::moveActionName);
    canvas.controller.undo();
    EXPECT_EQ(std::get<ImageAnnotationRect>(canvas.only().geometry), (ImageAnnotationRect{10, 10, 20, 20}));
    EXPECT_EQ(canvas.document.annotations().size(), 2u);
}

// Hit testing and cursors.

TEST(ImageAnnotationCanvasHitTest, BodiesAreHitWithinEightDisplayPointsButNeverLessThanFourCanvasUnits)
{
    namespace Hit = ImageAnnotationHitTesting;
    const ImageAnnotationStyle style;
    const ImageAnnotation counter{"c", ImageAnnotationKind::counter, Counter{{100, 100}, 10, 1}, style};
    struct Case {
        double scale;
        double distance;
        bool hit;
    };
    // The counter's radius of 10 is widened by 8 / scale, but never by less than 4: 18 at scale 1,
    // 10 + max(2, 4) = 14 at scale 4, and 14 at scale 2.
    for (const auto& [scale, distance, hit] :
         std::vector<Case>{{1, 18, true}, {1, 18.5, false}, {4, 14, true}, {4, 14.5, false}, {2, 14, true}}) {
        EXPECT_EQ(Hit::hit(counter, {100 + distance, 100}, scale), hit) << scale << " " << distance;
    }

    ImageAnnotationStyle thin;
    thin.lineWidth = 2;
    const ImageAnnotation line{"l", ImageAnnotationKind::line, Line{{0, 0}, {100, 0}}, thin};
    // A line of width 2 is hit 10 units to its side but not at 10.5, and 8 units past its end.
    EXPECT_TRUE(Hit::hit(line, {50, 10}, 1));
    EXPECT_FALSE(Hit::hit(line, {50, 10.5}, 1));
    EXPECT_TRUE(Hit::hit(line, {108, 0}, 1));
    const ImageAnnotation dot{"p", ImageAnnotationKind::pen, Pen{{{5, 5}}}, style};
    // A pen stroke of a single point is never hit, even right on it.
    EXPECT_FALSE(Hit::hit(dot, {5, 5}, 1));

    const ImageAnnotation below{"below", ImageAnnotationKind::filledRectangle, ImageAnnotationRect{0, 0, 50, 50},
                                style};
    const ImageAnnotation above{"above", ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{20, 20, 50, 50},
                                style};
    // Where both overlap, the later one in the list wins; away from both, nothing is hit.
    EXPECT_EQ(Hit::hitAnnotation({below, above}, {30, 30}, 1)->id, "above");
    EXPECT_EQ(Hit::hitAnnotation({below, above}, {5, 5}, 1)->id, "below");
    EXPECT_EQ(Hit::hitAnnotation({below, above}, {90, 90}, 1), nullptr);
}

TEST(ImageAnnotationCanvasHitTest, HandlesOfferedAndTheirHitAreas)
{
    namespace Hit = ImageAnnotationHitTesting;
    // The 200 × 100 image shows at scale 2 in a view rect starting at (10,10), so view = 10 + 2 ×
    // image.
    const ImageAnnotationCanvasTransform frame{{10, 10, 400, 200}, 2, {200, 100}};
    const ImageAnnotationStyle style;
    const ImageAnnotation counter{"c", ImageAnnotationKind::counter, Counter{{50, 50}, 10, 1}, style};
    // Bounds 40...60 → view 90...130.
    EXPECT_EQ(Hit::hitResizeHandle(frame, {96, 96}, counter), ImageAnnotationResizeHandle::topLeft);
    EXPECT_EQ(Hit::hitResizeHandle(frame, {110, 90}, counter), std::nullopt) << "no top handle";
    // Corner handles reach 6 view points from the corner on each axis: 136 is hit, 137 is not.
    EXPECT_EQ(Hit::hitResizeHandle(frame, {136, 136}, counter), ImageAnnotationResizeHandle::bottomRight);
    EXPECT_EQ(Hit::hitResizeHandle(frame, {137, 136}, counter), std::nullopt);

    const ImageAnnotation text{"t", ImageAnnotationKind::text, Text{{50, 50, 40, 20}, "A"}, style};
    // View 110...190 × 110...150, the handles at y = 130, hit 14 × 24.
    EXPECT_EQ(Hit::hitResizeHandle(frame, {103, 118}, text), ImageAnnotationResizeHandle::left);
    EXPECT_EQ(Hit::hitResizeHandle(frame, {197, 142}, text), ImageAnnotationResizeHandle::right);
    EXPECT_EQ(Hit::hitResizeHandle(frame, {102, 130}, text), std::nullopt);
    EXPECT_EQ(Hit::hitResizeHandle(frame, {110, 117}, text), std::nullopt);
    EXPECT_EQ(Hit::hitResizeHandle(frame, {110, 110}, text), std::nullopt) << "no corner handles";

    const ImageAnnotation line{"l", ImageAnnotationKind::line, Line{{50, 50}, {90, 70}}, style};
    // A line offers no resize handles, only end handles. Its end (90,70) is view (190,150), and
    // (182,142) is 8 off on each axis.
    EXPECT_EQ(Hit::hitResizeHandle(frame, {110, 110}, line), std::nullopt);
    EXPECT_EQ(Hit::hitLineHandle(frame, {182, 142}, line), ImageAnnotationLineHandle::end);
    // A counter has no line handles.
    EXPECT_EQ(Hit::hitLineHandle(frame, {182, 142}, counter), std::nullopt);
}

TEST(ImageAnnotationCanvasHitTest, TheCursorIsTheArrowOutsideTheImageWithSelectAndOverTheSelectedAnnotation)
{
    Canvas canvas(200, 100);
    canvas.add(ImageAnnotationKind::arrow, Arrow{{20, 50}, {60, 10}, {100, 50}});
    struct Case {
        Tool tool;
        bool selected;
        Point view;
        Cursor cursor;
    };
    // The arrow's middle handle sits where the curve passes at t = 0.5: 0.25 × 20 + 0.5 × 60 +
    // 0.25 × 100 = 60 and 0.25 × 50 + 0.5 × 10 + 0.25 × 50 = 30.
    const Point middle = canvas.view({60, 30});
    // With select the cursor is always the arrow. A drawing tool shows the crosshair over the
    // image and the arrow in the margin. Only the selected annotation's handle or body, such as
    // (40,35) on the curve at t = 0.25, brings the arrow back; the control point (60,10) lies off
    // the curve and counts as neither.
    const std::vector<Case> cases = {
        {Tool::select, false, canvas.view({150, 80}), Cursor::arrow},
        {Tool::select, false, {5, 5}, Cursor::arrow},
        {Tool::arrow, false, canvas.view({150, 80}), Cursor::crosshair},
        {Tool::arrow, false, {5, 5}, Cursor::arrow},
        {Tool::arrow, false, middle, Cursor::crosshair},
        {Tool::arrow, true, middle, Cursor::arrow},
        {Tool::arrow, true, canvas.view({40, 35}), Cursor::arrow},
        {Tool::arrow, true, canvas.view({60, 10}), Cursor::crosshair},
        {Tool::arrow, true, canvas.view({150, 80}), Cursor::crosshair},
    };
    for (const auto& [tool, selected, view, cursor] : cases) {
        canvas.document.selectTool(tool);
        canvas.document.selectAnnotation(selected ? std::optional(canvas.only().id) : std::nullopt);
        EXPECT_EQ(canvas.controller.cursorAt(view), cursor) << view.x << ", " << view.y;
    }
}

TEST(ImageAnnotationCanvasHitTest, TheDecorationOfEachKind)
{
    // Each check reads the decoration of the annotation added last.
    Canvas canvas(200, 100, 2);
    canvas.add(ImageAnnotationKind::counter, Counter{{50, 50}, 10, 1});
    auto decoration = canvas.controller.selectionDecoration();
    EXPECT_EQ(decoration.squareHandles.size(), 4u);
    // The counter's bounds 40…60 at scale 2 become a 40-wide outline at 24 + 80, and each square
    // handle is 8 × 8, centred on a corner.
    expectRect(*decoration.dashedOutline, {24 + 80, 24 + 80, 40, 40});
    expectRect(decoration.squareHandles[0], {24 + 76, 24 + 76, 8, 8});

    canvas.add(ImageAnnotationKind::text, Text{{10, 10, 30, 20}, "A"});
    decoration = canvas.controller.selectionDecoration();
    EXPECT_TRUE(decoration.squareHandles.empty());
    ASSERT_EQ(decoration.textWidthHandles.size(), 2u);
    // The text box spans 10…40 by 10…30, which puts its right edge at view 24 + 80 and its middle
    // at 24 + 40; the width handle is 8 × 18, centred there.
    expectRect(decoration.textWidthHandles[1], {24 + 80 - 4, 24 + 40 - 9, 8, 18});

    canvas.add(ImageAnnotationKind::arrow, Arrow{{20, 50}, {60, 10}, {100, 50}});
    decoration = canvas.controller.selectionDecoration();
    // An arrow has no dashed outline but three 10 × 10 circle handles. The middle one is centred
    // on the curve's midpoint (60,30), which is view (24 + 120, 24 + 60).
    EXPECT_FALSE(decoration.dashedOutline);
    ASSERT_EQ(decoration.circleHandles.size(), 3u);
    expectRect(decoration.circleHandles[1], {24 + 120 - 5, 24 + 60 - 5, 10, 10});
}

}  // namespace
