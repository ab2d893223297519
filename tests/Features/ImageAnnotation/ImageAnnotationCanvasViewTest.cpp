// The annotation canvas widget in a test window on the shared display, driven
// through XTest as a user would: drawing and moving with the pointer, typing
// text in place (through GTK's own input method too), zooming with Ctrl +
// wheel, the keys, copy and paste between two canvases, the cursor, and the
// pixels the widget shows and exports.
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "ImageAnnotationCanvasTestSupport.h"
#include "Platform/ImageCodec.h"

namespace {

using namespace CanvasTest;
using namespace ImageAnnotationShapes;
using namespace std::chrono_literals;
using Point = ImageAnnotationPoint;
using Tool = ImageAnnotationTool;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Each test builds its own CanvasWindow, so canvases never carry over between tests. The one thing
// that does carry over is ImageAnnotationCanvasController::copiedAnnotation, which is static and
// shared by every canvas.
class ImageAnnotationCanvasViewTest : public CanvasFixture {};

TEST_F(ImageAnnotationCanvasViewTest, DrawsMovesAndShowsTheSelectionAndEveryGestureIsOneStep)
{
    CanvasWindow editor(100);
    auto& document = editor.document;
    // The document's display scale starts equal to the controller's fit scale. The screenOf
    // conversions below go through that scale.
    EXPECT_DOUBLE_EQ(document.displayScale(), editor.controller().fitImageScale());

    document.selectTool(Tool::outlineRectangle);
    // The drag runs from picture point (100, 80) to (220, 180), so the rectangle should start at x
    // ≈ 100 and be 220 − 100 = 120 wide. The tolerances absorb the lround in screen and the
    // half-pixel offset that screenOf adds.
    drag(editor.screenOf({100, 80}), editor.screenOf({220, 180}));
    ASSERT_EQ(document.annotations().size(), 1u);
    const auto rect = std::get<ImageAnnotationRect>(document.annotations()[0].geometry);
    EXPECT_NEAR(rect.x, 100, 1);
    EXPECT_NEAR(rect.width, 120, 1.5);

    // The stroke is red on the screen, and the selection shows its handles.
    auto shown = editor.shown();
    // A zero-size rect at (x, y + 40) maps to the view point on the left edge, 40 picture points
    // below the corner, away from the corner handles.
    const auto edge = editor.controller().transform().toView(ImageAnnotationRect{rect.x, rect.y + 40, 0, 0});
    // Sampling 1.2 view pixels to the right of the edge, at the floor of that x, lands inside the
    // drawn stroke.
    EXPECT_TRUE(isRed(pixelAt(shown, int(std::floor(edge.x + 1.2)), int(edge.y))));
    // This is the centre of the first square handle. The handle is painted over the stroke, so its
    // centre pixel must not read as red.
    const auto corner = editor.controller().selectionDecoration().squareHandles.at(0);
    const auto handle = pixelAt(shown, int(corner.midX()), int(corner.midY()));
    EXPECT_FALSE(isRed(handle)) << "the handle is filled above the stroke";
    // The capture is saved in googletest's temporary folder for a person to look at; no check
    // reads it.
    shown->save((std::filesystem::path(::testing::TempDir()) / "annotation-canvas.png").string(), "png");

    // With the rectangle tool still chosen, a drag on the selected rectangle moves it.
    drag(editor.screenOf({160, 130}), editor.screenOf({200, 150}));
    // The move changes the existing rectangle instead of drawing a second one.
    ASSERT_EQ(document.annotations().size(), 1u);
    // The drag went 40 picture points to the right, so x moves by 40.
    EXPECT_NEAR(std::get<ImageAnnotationRect>(document.annotations()[0].geometry).x, rect.x + 40, 1.5);
    // Two undo steps, one for drawing and one for moving, even though each drag sent eight motion
    // steps.
    EXPECT_EQ(document.undoStack().undoCount(), 2u);
    EXPECT_EQ(document.undoStack().undoActionName(), ImageAnnotationCanvasController::moveActionName);

    // A press in the grey margin deselects and goes back to the pointer tool.
    click(editor.screen({5, 5}));
    // A press outside the picture clears the selection and switches back to the select tool.
    EXPECT_EQ(document.selectedAnnotationID(), std::nullopt);
    EXPECT_EQ(document.selectedTool(), Tool::select);
}

// A move gesture is held open while undo, the delete keys and paste are tried; none of them may
// change the document until the release.
TEST_F(ImageAnnotationCanvasViewTest, WhileAMoveRunsUndoDeleteAndPasteChangeNothing)
{
    CanvasWindow editor(100);
    auto& document = editor.document;
    // The rectangle is added straight through the document as one undo step, with the style a
    // newly drawn filled rectangle would take.
    document.addAnnotation({"R", ImageAnnotationKind::filledRectangle, ImageAnnotationRect{50, 50, 80, 60},
                            document.styleForNewAnnotation(ImageAnnotationKind::filledRectangle)},
                           "注釈を追加");
    // Ctrl+C below only reaches the canvas once its window has the keyboard.
    editor.focus();
    withModifiers({XK_Control_L}, XK_c);
    // The copy took R, so the add left R selected; a copy with nothing selected only beeps (see
    // the last copy test).
    ASSERT_EQ(ImageAnnotationCanvasController::copiedAnnotation()->id, "R");

    // The press lands inside R at (90, 80); the two moves below keep the button down, so the move
    // is still running.
    moveTo(editor.screenOf({90, 80}));
    input.pressButton(1);
    spinMainLoopFor(50ms);
    moveTo(editor.screenOf({120, 100}));
    moveTo(editor.screenOf({150, 120}));
    ASSERT_TRUE(editor.controller().isGestureInProgress());
    // Undo is called on the controller directly, bypassing the keys.
    editor.controller().undo();
    type({XK_BackSpace, XK_Delete});
    withModifiers({XK_Control_L}, XK_v);
    // BackSpace, Delete and paste all ran during the gesture, yet R is still the only annotation.
    EXPECT_EQ(document.annotations().size(), 1u);
    input.releaseButton(1);
    spinMainLoopFor(80ms);

    ASSERT_EQ(document.annotations().size(), 1u);
    // The release ends the move at (150, 120), 60 points right of the press: 50 + 60 = 110.
    EXPECT_NEAR(std::get<ImageAnnotationRect>(document.annotations()[0].geometry).x, 110, 1.5);
    // Still two steps, the add and the move; nothing refused during the gesture left a step
    // behind.
    EXPECT_EQ(document.undoStack().undoCount(), 2u);
    editor.controller().undo();
    // One undo puts back the exact rectangle that was added.
    EXPECT_EQ(std::get<ImageAnnotationRect>(document.annotations()[0].geometry), (ImageAnnotationRect{50, 50, 80, 60}));
    // After the release the keys work again.
    type({XK_BackSpace});
    // R is still selected after the undo, so BackSpace now deletes it.
    EXPECT_TRUE(document.annotations().empty());
}

TEST_F(ImageAnnotationCanvasViewTest, TextIsTypedInPlaceEditedWithADoubleClickAndExportedInsideItsBox)
{
    CanvasWindow editor(100);
    auto& document = editor.document;
    // This starts an empty text at picture point (60, 100) with the keyboard in its editor.
    auto& textView = beginNewText(editor, {60, 100});
    ASSERT_TRUE(textView.get_mapped() && textView.has_focus());
    // The frame is in view points; an empty editor starts 24 wide, with its left edge at the
    // clicked x.
    const auto frame = *editor.controller().textEditorFrame();
    EXPECT_DOUBLE_EQ(frame.width, 24);
    EXPECT_NEAR(frame.x, editor.controller().transform().toView(Point{60, 0}).x, 1);

    // Two letters and two Returns leave three lines: "ab", an empty line, and an empty line.
    type({XK_a, XK_b, XK_Return, XK_Return});
    spinMainLoopFor(100ms);
    EXPECT_EQ(textView.get_buffer()->get_text(), "ab\n\n");
    // One line is Pango's line height for the new text's font size, rounded up.
    const double lineHeight = std::ceil(Platform::PangoTextMetrics::shared().lineHeight(
        document.styleForNewAnnotation(ImageAnnotationKind::text).fontSize));
    // The box in picture units is three lines plus 8 view points, which imageLength converts to
    // picture length.
    EXPECT_NEAR(editor.controller().textEditingImageRect()->height, 3 * lineHeight + editor.controller().imageLength(8),
                1e-6);
    // The text view's allocation follows the frame's height to within 2 pixels.
    EXPECT_NEAR(textView.get_allocated_height(), editor.controller().textEditorFrame()->height, 2);
    // "cd" goes on the third line. Two Ups reach the first line and End puts the caret after "ab",
    // so the next character lands there.
    type({XK_c, XK_d});
    type({XK_Up});
    type({XK_Up});
    type({XK_End});
    // A character through the input method, then the text ends on the click elsewhere.
    typeThroughInputMethod({XK_3, XK_0, XK_4, XK_2});
    // The click elsewhere commits the text as one annotation and, with the text tool still chosen,
    // opens a new editor at (300, 250).
    click(editor.screenOf({300, 250}));
    ASSERT_EQ(document.annotations().size(), 1u);
    const auto stored = std::get<Text>(document.annotations()[0].geometry);
    // The input-method character went after "ab" on the first line, where the caret was.
    EXPECT_EQ(stored.value, "abあ\n\ncd");
    EXPECT_EQ(document.undoStack().undoActionName(), ImageAnnotationCanvasController::addTextActionName);
    // The click with the text tool opened a new editor there; choosing a tool ends it, leaving nothing.
    EXPECT_TRUE(textView.get_mapped());
    // Choosing another tool ends the new, empty editor, and it adds nothing.
    document.selectTool(Tool::outlineRectangle);
    EXPECT_FALSE(textView.get_mapped());
    EXPECT_EQ(document.annotations().size(), 1u);

    // Every glyph of the export lies inside the box, on its first and last lines.
    const auto png = ImageAnnotationRenderer::pngData(document, Platform::PangoTextMetrics::shared());
    ASSERT_TRUE(png);
    const auto image = Platform::ImageCodec::decode(*png);
    ASSERT_TRUE(image);
    int redAbove = 0;
    int redBelow = 0;
    int redOutside = 0;
    // Red pixels are sorted into three bins: outside the stored box, in its first lineHeight rows,
    // or in its last lineHeight rows. Red in the middle rows is not counted.
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // The decoded image is 4 bytes per pixel, stored row by row.
            const auto* p = &image->rgba[(static_cast<std::size_t>(y) * image->width + x) * 4];
            if (!isRed({p[0], p[1], p[2]})) {
                continue;
            }
            const auto& r = stored.rect;
            if (x < r.x || x >= r.maxX() || y < r.y || y >= r.maxY()) {
                ++redOutside;
            } else if (y < r.y + lineHeight) {
                ++redAbove;
            } else if (y >= r.maxY() - lineHeight) {
                ++redBelow;
            }
        }
    }
    // No red pixel of the export falls outside the stored box.
    EXPECT_EQ(redOutside, 0);
    // More than 20 red pixels in the first and last line bands show that both "abあ" and "cd" were
    // drawn and not clipped.
    EXPECT_GT(redAbove, 20);
    EXPECT_GT(redBelow, 20);

    // A double click with the rectangle tool edits it; Escape keeps the old text.
    doubleClick(editor.screenOf({stored.rect.midX(), stored.rect.y + 4}));
    ASSERT_TRUE(spinMainLoopUntil([&] { return textView.get_mapped(); }, 5s));
    EXPECT_EQ(editor.controller().textEditingAnnotationID(), document.annotations()[0].id);
    type({XK_x});
    // The first Escape ends the input method's composition, the second the edit.
    withModifiers({XK_Control_L, XK_Shift_L}, XK_u);
    type({XK_3, XK_0});
    // This Escape only cancels the preedit, so the editor stays mapped.
    type({XK_Escape});
    EXPECT_TRUE(textView.get_mapped());
    type({XK_Escape});
    EXPECT_FALSE(textView.get_mapped());
    // The second Escape ended the edit, dropping the typed "x"; the stored text is unchanged.
    EXPECT_EQ(std::get<Text>(document.annotations()[0].geometry).value, "abあ\n\ncd");
    // The step count is taken here to show that the committed edit below adds exactly one step.
    const auto steps = document.undoStack().undoCount();
    spinMainLoopFor(1000ms);  // GTK counts a press within twice the double-click time as a third click

    // The same double click opens the text for editing again.
    doubleClick(editor.screenOf({stored.rect.midX(), stored.rect.y + 4}));
    ASSERT_TRUE(spinMainLoopUntil([&] { return textView.get_mapped(); }, 5s));
    type({XK_x});
    // The click outside the picture commits the edit.
    click(editor.screen({5, 5}));
    EXPECT_EQ(std::get<Text>(document.annotations()[0].geometry).value, "abあ\n\ncdx");
    // The edit adds exactly one undo step.
    EXPECT_EQ(document.undoStack().undoCount(), steps + 1);
    EXPECT_EQ(document.undoStack().undoActionName(), ImageAnnotationCanvasController::editTextActionName);
}

TEST_F(ImageAnnotationCanvasViewTest, AnotherWidgetTakingTheKeyboardCommitsTheTextAndKeepsTheKeyboard)
{
    CanvasWindow editor(100);
    auto& textView = beginNewText(editor, {120, 120});
    ASSERT_TRUE(textView.has_focus());
    // "q" is typed into the canvas's text editor.
    type({XK_q});
    // The press on the entry takes the keyboard away from the text view.
    click(editor.fieldCentre());
    ASSERT_TRUE(spinMainLoopUntil([&] { return editor.field.has_focus(); }, 5s));
    // Losing the keyboard ended the edit and committed "q" as an annotation.
    EXPECT_FALSE(textView.get_mapped());
    ASSERT_EQ(editor.document.annotations().size(), 1u);
    EXPECT_EQ(std::get<Text>(editor.document.annotations()[0].geometry).value, "q");
    type({XK_w});
    // The canvas did not pull the keyboard back, so "w" went into the entry.
    EXPECT_EQ(editor.field.get_text(), "w");
}

// The text of GTK's tooltip window while one is shown.
std::optional<std::string> shownTooltipText()
{
    // This searches every toplevel window for a visible one whose GObject type name is
    // GtkTooltipWindow.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (!window->get_visible() || G_OBJECT_TYPE_NAME(window->gobj()) != std::string("GtkTooltipWindow")) {
            continue;
        }
        // It walks that window depth first with a stack and returns the first visible label it
        // meets.
        std::vector<Gtk::Widget*> pending{window};
        while (!pending.empty()) {
            Gtk::Widget* widget = pending.back();
            pending.pop_back();
            if (auto* label = dynamic_cast<Gtk::Label*>(widget); label != nullptr && label->get_visible()) {
                return label->get_text();
            }
            if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
                for (Gtk::Widget* child : container->get_children()) {
                    pending.push_back(child);
                }
            }
        }
    }
    // Returns nothing when no tooltip window is visible or when it holds no visible label.
    return std::nullopt;
}

TEST_F(ImageAnnotationCanvasViewTest, ThePointerRestingOnTheCanvasShowsTheZoomKeys)
{
    CanvasWindow editor(100);
    // A second move 2 points along produces a motion event over the canvas while the pointer
    // rests, which GTK needs before it shows a tooltip.
    moveTo(editor.screenOf({150, 80}));
    moveTo(editor.screenOf({152, 80}));
    std::optional<std::string> text;
    ASSERT_TRUE(spinMainLoopUntil([&] { return (text = shownTooltipText()).has_value(); }, 5s))
        << "no tooltip over the canvas";
    // The tooltip must name all three zoom key combinations.
    for (const char* keys : {"Ctrl+ホイール", "Ctrl+0", "Ctrl+ダブルクリック"}) {
        EXPECT_NE(text->find(keys), std::string::npos) << keys << " missing from: " << *text;
    }

    // Once seen, it never covers the picture again: not after a stroke, nor
    // when the pointer comes back and rests.
    editor.document.selectTool(Tool::outlineRectangle);
    drag(editor.screenOf({100, 60}), editor.screenOf({180, 120}));
    // After a stroke, the tooltip must go away within 5 seconds.
    EXPECT_TRUE(spinMainLoopUntil([] { return !shownTooltipText(); }, 5s)) << "the tooltip stayed up";
    // The pointer rests both on the old spot and on a fresh one.
    for (const Point rest : {Point{150, 80}, Point{40, 40}}) {
        moveTo(editor.screenOf(rest));
        moveTo(editor.screenOf({rest.x + 2, rest.y}));
        // spinMainLoopUntil returns false when its 2 seconds run out, meaning no tooltip appeared.
        EXPECT_FALSE(spinMainLoopUntil([] { return shownTooltipText().has_value(); }, 2s))
            << "shown again at " << rest.x << ", " << rest.y;
    }
}

TEST_F(ImageAnnotationCanvasViewTest, CtrlWheelZoomsAroundThePointerCtrlZeroSmartZoomsAndTheCursorFollowsTheTool)
{
    CanvasWindow editor(100);
    auto& controller = editor.controller();
    editor.focus();
    const auto over = editor.screenOf({200, 100});
    moveTo(over);
    // Ctrl is held across two wheel-up notches (button 4) over picture point (200, 100).
    input.pressKey(XK_Control_L);
    input.click(4);
    input.click(4);
    input.releaseKey(XK_Control_L);
    spinMainLoopFor(100ms);
    // The expected 1.21 is 1.1 squared, for two notches.
    EXPECT_NEAR(controller.zoomScale(), 1.21, 1e-9);
    int originX = 0;
    int originY = 0;
    editor.canvas.drawingArea().get_window()->get_origin(originX, originY);
    // The pointer's screen point is turned back into a view point and then a picture point.
    // Zooming around the pointer keeps (200.5, 100.5), the centre screenOf aimed at, under the
    // pointer.
    const auto under = controller.imagePoint({double(over.first - originX), double(over.second - originY)});
    ASSERT_TRUE(under);
    EXPECT_NEAR(under->x, 200.5, 1);
    EXPECT_NEAR(under->y, 100.5, 1);

    // Zoomed, a plain notch pans 20 points.
    const auto pan = controller.panOffset();
    // A wheel-down notch without Ctrl scrolls instead of zooming, lowering the pan's y by 20.
    input.click(5);
    spinMainLoopFor(100ms);
    EXPECT_NEAR(controller.panOffset().y, pan.y - 20, 1e-9);

    withModifiers({XK_Control_L}, XK_0);
    // Ctrl+0 brings the zoom back to exactly 1 from 1.21.
    EXPECT_DOUBLE_EQ(controller.zoomScale(), 1);

    // The cursors are compared as GdkCursor pointers, so the check passes only if the display
    // hands back the very cursor object the canvas set.
    const auto cursorName = [&] { return gdk_window_get_cursor(editor.canvas.drawingArea().get_window()->gobj()); };
    const auto named = [&](const char* name) { return gdk_cursor_new_from_name(gdk_display_get_default(), name); };
    editor.document.selectTool(Tool::pen);
    // A small move after the tool change gives the canvas a motion event to update its cursor on.
    moveTo(editor.screenOf({50, 50}));
    moveTo(editor.screenOf({52, 50}));
    GdkCursor* crosshair = named("crosshair");
    EXPECT_EQ(cursorName(), crosshair);
    editor.document.selectTool(Tool::select);
    moveTo(editor.screenOf({54, 50}));
    GdkCursor* arrow = named("default");
    EXPECT_EQ(cursorName(), arrow);
    // These release the references that gdk_cursor_new_from_name took.
    g_object_unref(crosshair);
    g_object_unref(arrow);
}

TEST_F(ImageAnnotationCanvasViewTest, AnAnnotationCopiedInOneCanvasIsPastedAtThePointerInAnother)
{
    // The two canvases sit side by side on the shared display, at x 40 and x 640.
    CanvasWindow source(40, 560, 420);
    CanvasWindow target(640, 560, 420);
    auto& original = source.document;
    // A counter at (200, 150) with radius 20 and number 1 is added and left selected.
    original.addAnnotation({"C", ImageAnnotationKind::counter, Counter{{200, 150}, 20, 1},
                            original.styleForNewAnnotation(ImageAnnotationKind::counter)},
                           "番号を追加");
    source.focus();
    // Ctrl+Alt+C must not copy C. The check also allows an earlier test's copy to remain, since
    // the copy is static.
    withModifiers({XK_Control_L, XK_Alt_L}, XK_c);
    EXPECT_FALSE(ImageAnnotationCanvasController::copiedAnnotation() &&
                 ImageAnnotationCanvasController::copiedAnnotation()->id == "C");
    // Ctrl+Shift+C does copy.
    withModifiers({XK_Control_L, XK_Shift_L}, XK_c);
    ASSERT_TRUE(ImageAnnotationCanvasController::copiedAnnotation());
    EXPECT_EQ(ImageAnnotationCanvasController::copiedAnnotation()->id, "C");

    target.focus();
    const auto pointer = target.screenOf({100, 50});
    moveTo(pointer);
    // The paste goes to the target canvas, with the pointer over its picture point (100, 50).
    withModifiers({XK_Control_L}, XK_v);
    ASSERT_EQ(target.document.annotations().size(), 1u);
    const auto& pasted = target.document.annotations()[0];
    // The pasted annotation gets a new id rather than the copied one.
    EXPECT_NE(pasted.id, "C");
    const auto bounds = pasted.bounds();
    const auto& controller = target.controller();
    // The anchor is the pointer's view point, the screen point minus the canvas origin, clamped
    // into the picture.
    const auto anchor = controller.clampedImagePoint(
        {pointer.first - target.screen({0, 0}).first + 0.0, pointer.second - target.screen({0, 0}).second + 0.0});
    // The pasted bounds sit 12 view points, converted to picture length, right of and below the
    // anchor.
    EXPECT_NEAR(bounds.x, anchor.x + controller.imageLength(12), 1e-6);
    EXPECT_NEAR(bounds.y, anchor.y + controller.imageLength(12), 1e-6);
    EXPECT_EQ(std::get<Counter>(pasted.geometry).radius, 20);

    // Nothing selected: the copy beeps and the earlier copy stays.
    int beeps = 0;
    // The beep hook is swapped for a counter and restored before the checks, so the hook never
    // outlives the local count.
    auto& hook = ImageAnnotationCanvasView::beepHook();
    const auto previous = hook;
    hook = [&] { ++beeps; };
    // With nothing selected in the target, Ctrl+C has nothing to copy.
    target.document.selectAnnotation(std::nullopt);
    withModifiers({XK_Control_L}, XK_c);
    hook = previous;
    EXPECT_EQ(beeps, 1);
    // The failed copy left the earlier copy of C in place.
    EXPECT_EQ(ImageAnnotationCanvasController::copiedAnnotation()->id, "C");
}

// A picture with detail at every scale: gradients, a fine checker and
// stripes, so a part scaled or sampled differently shows.
ImageAnnotationImage detailedPicture(int width, int height)
{
    // One 32-bit pixel per point, stored row by row.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The checker adds 60 to red and green on alternate 3×3 cells.
            const std::uint32_t checker = ((x / 3 + y / 3) % 2) * 60;
            // Red rises to 190 across the width, plus the checker, masked to 8 bits. For example,
            // at x = 3, y = 0 and width 900, the checker is 60 and red = 0 + 60 = 60.
            const std::uint32_t red = (x * 190 / width + checker) & 0xFF;
            const std::uint32_t green = (y * 190 / height + checker) & 0xFF;
            // Blue is 200 or 0 along diagonal stripes that change every 7 steps of x + 2y.
            const std::uint32_t blue = ((x + 2 * y) / 7 % 2) * 200;
            // The pixel is packed as opaque ARGB with blue in the low byte.
            pixels[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | red << 16 | green << 8 | blue;
        }
    }
    return std::make_shared<const ImageAnnotationBitmap>(width, height, std::move(pixels));
}

// Fitted, and zoomed in with Ctrl + wheel to about one view point per
// picture pixel and scrolled.
class ImageAnnotationCanvasRepaintTest : public CanvasFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The pixels where what the canvas shows after its partial repaints
    // differs from what one repaint of the whole canvas shows.
    std::string staleAgainstFullRedraw(CanvasWindow& editor)
    {
        // What the widget shows after its own partial repaints is taken first.
        const auto shown = editor.shown();
        // The whole area is queued for drawing; shown() spins the loop before it grabs, so the
        // second capture is one full redraw.
        editor.canvas.drawingArea().queue_draw();
        const auto full = editor.shown();
        int differing = 0;
        std::string first;
        for (int y = 0; y < full->get_height(); ++y) {
            for (int x = 0; x < full->get_width(); ++x) {
                const auto a = pixelAt(shown, x, y);
                const auto b = pixelAt(full, x, y);
                // Only RGB is compared; both captures come from the same window.
                if (a.red == b.red && a.green == b.green && a.blue == b.blue) {
                    continue;
                }
                // Only the first differing pixel is described; the rest are counted.
                if (differing++ == 0) {
                    first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): shown " +
                            std::to_string(a.red) + "," + std::to_string(a.green) + "," + std::to_string(a.blue) +
                            ", full " + std::to_string(b.red) + "," + std::to_string(b.green) + "," +
                            std::to_string(b.blue);
                }
            }
        }
        if (differing > 0) {
            // The stale capture is kept in the temporary folder when anything differs.
            shown->save((std::filesystem::path(::testing::TempDir()) / "annotation-canvas-stale.png").string(), "png");
        }
        // The empty string means a match, so EXPECT_EQ against "" prints the count and the first
        // difference on failure.
        return differing == 0 ? std::string() : std::to_string(differing) + " stale pixels;" + first;
    }

    // Presses at `from`, goes out to `far` and back to `to` in steps, each
    // step dispatched; `whileHeld` runs before the release.
    void dragOutAndBack(CanvasWindow& editor, Point from, Point far, Point to, const std::function<void()>& whileHeld)
    {
        moveTo(editor.screenOf(from));
        input.pressButton(1);
        spinMainLoopFor(30ms);
        // Two legs, out to `far` and back to `to`, of 8 steps each. Every moveTo spins the loop,
        // so each motion is handled and painted before the next.
        for (const auto& [a, b] : {std::pair{from, far}, std::pair{far, to}}) {
            for (int step = 1; step <= 8; ++step) {
                const double t = step / 8.0;
                moveTo(editor.screenOf({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}));
            }
        }
        // whileHeld runs with the button still down, so it checks the canvas during the gesture.
        whileHeld();
        input.releaseButton(1);
        spinMainLoopFor(80ms);
    }
};

TEST_P(ImageAnnotationCanvasRepaintTest, AfterEveryGestureTheCanvasShowsWhatAFullRedrawShows)
{
    // A 900×640 picture in a 600×450 canvas, so the fitted scale is below 1.
    CanvasWindow editor(100, 600, 450, detailedPicture(900, 640));
    auto& document = editor.document;
    auto& controller = editor.controller();
    // Each annotation is added as one step in its kind's new style, and the add selects it.
    const auto add = [&](const char* id, ImageAnnotationKind kind, ImageAnnotationGeometry geometry) {
        document.addAnnotation({id, kind, std::move(geometry), document.styleForNewAnnotation(kind)}, "注釈を追加");
    };
    // The mosaic and highlight depend on the picture under them, so repainting their area at the
    // wrong scale shows as stale pixels.
    add("M", ImageAnnotationKind::mosaic, ImageAnnotationRect{300, 220, 200, 120});
    add("H", ImageAnnotationKind::highlight, ImageAnnotationRect{480, 300, 150, 120});
    add("C", ImageAnnotationKind::counter, Counter{{400, 400}, 25, 7});
    add("A", ImageAnnotationKind::arrow, Arrow{{280, 430}, {450, 420}, {600, 250}});
    // The selection is cleared so that no handles appear in the first comparison.
    document.selectAnnotation(std::nullopt);
    editor.focus();
    // In the ZoomedIn case, six Ctrl+wheel-up notches zoom around (450, 320), then two plain
    // wheel-down notches scroll.
    if (GetParam()) {
        moveTo(editor.screenOf({450, 320}));
        input.pressKey(XK_Control_L);
        for (int notch = 0; notch < 6; ++notch) {
            input.click(4);
        }
        input.releaseKey(XK_Control_L);
        input.click(5);
        input.click(5);
        spinMainLoopFor(150ms);
        // Six notches of 1.1 give about 1.77, bringing the image scale near 1 view point per
        // picture pixel.
        ASSERT_GT(controller.zoomScale(), 1.7);
        ASSERT_NE(controller.panOffset().y, 0);
        EXPECT_NEAR(controller.imageScale(), 1, 0.15);
    }
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "before any gesture";
    // The scaled-picture copy count is noted here to check at the end that strokes never trigger a
    // new scaled copy.
    const int copies = editor.canvas.scaledPicture().copiesMade();

    // The areas each frame of a stroke repaints.
    double smallestRepaint = 1e18;
    const double wholeCanvas =
        editor.canvas.drawingArea().get_allocated_width() * double(editor.canvas.drawingArea().get_allocated_height());
    // The handler is connected to run before the default handler (`false`), and it returns false
    // so the canvas still draws.
    auto recording = editor.canvas.drawingArea().signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>& cr) {
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            cr->get_clip_extents(x1, y1, x2, y2);
            smallestRepaint = std::min(smallestRepaint, (x2 - x1) * (y2 - y1));
            return false;
        },
        false);

    document.selectTool(Tool::pen);
    dragOutAndBack(editor, {260, 260}, {620, 300}, {300, 380},
                   [&] { EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "while a stroke is drawn"; });
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "after the stroke";
    // At least one frame of the stroke repainted under a quarter of the canvas instead of the
    // whole of it.
    EXPECT_LT(smallestRepaint, wholeCanvas / 4) << "a stroke repaints its own box";
    recording.disconnect();

    // A rectangle pulled out and back: nothing of its larger self stays.
    document.selectTool(Tool::outlineRectangle);
    dragOutAndBack(editor, {270, 230}, {640, 430}, {380, 330},
                   [&] { EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "while a rectangle is drawn"; });
    // Four added annotations, plus the pen stroke and the rectangle, make six.
    ASSERT_EQ(document.annotations().size(), 6u);
    ASSERT_TRUE(document.selectedAnnotationID());
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "the new rectangle and its handles";

    // Moved with its handles.
    dragOutAndBack(editor, {330, 280}, {420, 380}, {360, 300}, [] {});
    EXPECT_NEAR(std::get<ImageAnnotationRect>(document.annotations().back().geometry).x, 300, 2);
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "after a move";

    // A highlight drawn beside the other dims with it; a mosaic samples the picture.
    document.selectTool(Tool::highlight);
    dragOutAndBack(editor, {260, 240}, {420, 330}, {350, 300},
                   [&] { EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "while a highlight is drawn"; });
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "after a highlight";
    document.selectTool(Tool::mosaic);
    dragOutAndBack(editor, {520, 220}, {640, 330}, {600, 280},
                   [&] { EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "while a mosaic is drawn"; });
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "after a mosaic";
    // The highlight and the mosaic make eight.
    ASSERT_EQ(document.annotations().size(), 8u);

    // Deleted with the key, then brought back.
    editor.focus();
    // Delete removes the selected annotation, the mosaic just drawn.
    type({XK_Delete});
    ASSERT_EQ(document.annotations().size(), 7u);
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "after a delete";
    controller.undo();
    ASSERT_EQ(document.annotations().size(), 8u);
    EXPECT_EQ(staleAgainstFullRedraw(editor), "") << "after an undo";

    // No gesture, delete or undo made the canvas scale the picture again.
    EXPECT_EQ(editor.canvas.scaledPicture().copiesMade(), copies) << "drawing never scales the picture again";
}

// false runs the Fitted case and true the ZoomedIn case; the lambda names each instance.
INSTANTIATE_TEST_SUITE_P(Zoom, ImageAnnotationCanvasRepaintTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ZoomedIn" : "Fitted"; });

}  // namespace
