/*
 * Tests the annotation document against a fake background remover, so every removal answer is
 * under the test's control. A fixture builds a fresh 400 × 300 document; helpers add rectangles
 * and read counter values. The tests cover counter numbering, undo and redo of deletions and style
 * edits along with their action names, and draft sizing from the display scale. They also cover
 * value bounds, colour changes, refitting text after a font-size change, and the unsaved state
 * relative to the last save. The last group checks that a removal is one undo step, and that
 * answers for a replaced image or a destroyed document are dropped.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Platform/PangoTextMetrics.h"

namespace {

using namespace ImageAnnotationShapes;
using Document = ImageAnnotationDocument;

// Builds a bitmap in which every pixel holds the same value; the tests compare these by pointer
// and by pixel value.
ImageAnnotationImage solid(int width, int height, std::uint32_t pixel = 0xFF808080u)
{
    return std::make_shared<const ImageAnnotationBitmap>(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel));
}

// Stands in for the background-removal service: keeps each request until the
// test answers it.
struct FakeRemover {
    struct Request {
        ImageAnnotationImage image;
        ImageAnnotationSize canvasSize;
        sigc::slot<void(Document::BackgroundRemovalResult)> onDone;
    };
    std::vector<Request> requests;

    Document::BackgroundRemover function()
    {
        // Captures this, so the FakeRemover must outlive every document that uses it; in the
        // fixture it is declared before the document and is therefore destroyed after it.
        return [this](ImageAnnotationImage image, ImageAnnotationSize size, std::stop_token,
                      sigc::slot<void(Document::BackgroundRemovalResult)> onDone) {
            requests.push_back({std::move(image), size, std::move(onDone)});
        };
    }
};

class ImageAnnotationDocumentTest : public ::testing::Test {
protected:
    FakeRemover remover;
    ImageAnnotationImage image = solid(400, 300);
    // Members are initialised in declaration order, so remover and image already exist when
    // makeDocument runs here.
    std::unique_ptr<Document> document = makeDocument();

    std::unique_ptr<Document> makeDocument()
    {
        return std::make_unique<Document>("/shelf/photo.png", image, Platform::PangoTextMetrics::shared(),
                                          remover.function());
    }

    ImageAnnotation addRectangle(ImageAnnotationKind kind = ImageAnnotationKind::outlineRectangle)
    {
        // Ids are "R" followed by the current annotation count, giving R0, R1, R2 and so on; they
        // stay distinct as long as nothing is removed between calls.
        ImageAnnotation rectangle{"R" + std::to_string(document->annotations().size()), kind,
                                  ImageAnnotationRect{10, 10, 50, 40}, document->styleForNewAnnotation(kind)};
        // The tests that follow rely on the added annotation being selected afterwards, so later
        // style edits apply to it.
        document->addAnnotation(rectangle, "注釈を追加");
        return rectangle;
    }

    std::vector<std::int64_t> counterValues() const
    {
        std::vector<std::int64_t> values;
        for (const auto& a : document->annotations()) {
            // std::get throws bad_variant_access if any annotation is not a Counter, so this
            // helper is only used on documents that hold counters alone.
            values.push_back(std::get<Counter>(a.geometry).value);
        }
        return values;
    }
};

TEST_F(ImageAnnotationDocumentTest, ANewDocumentStartsCleanAtThePixelSizeOfItsImage)
{
    EXPECT_EQ(document->canvasSize(), (ImageAnnotationSize{400, 300}));
    EXPECT_EQ(document->selectedTool(), ImageAnnotationTool::select);
    EXPECT_EQ(document->draftStyle(), ImageAnnotationStyle::defaultStyle());
    EXPECT_EQ(document->draftStyle().strokeColor, (Platform::Color{1.0, 59.0 / 255.0, 48.0 / 255.0, 1.0}));
    EXPECT_EQ(document->draftCounterRadius(), 20);
    EXPECT_EQ(document->nextCounterValue(), 1);
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_FALSE(document->undoStack().canUndo());

    Document empty("/shelf/empty.png", solid(0, 0), Platform::PangoTextMetrics::shared(), remover.function());
    // An image with no pixels still gives a 1 × 1 canvas, never a zero size.
    EXPECT_EQ(empty.canvasSize(), (ImageAnnotationSize{1, 1}));
}

TEST_F(ImageAnnotationDocumentTest, CountersAreNumberedOnAndNeverRenumbered)
{
    for (double x : {10, 60, 110}) {
        document->addCounterAnnotation({x, 20}, 20);
    }
    EXPECT_EQ(counterValues(), (std::vector<std::int64_t>{1, 2, 3}));
    document->triggerUndo();
    // After the third counter is undone, the next value is 3 again. The expectations here and
    // below fit one more than the highest value present: {1, 2} gives 3 and {1, 3} gives 4.
    EXPECT_EQ(document->nextCounterValue(), 3);
    document->triggerRedo();

    document->selectAnnotation(document->annotations()[1].id);
    document->deleteSelectedAnnotation();
    // Deleting the middle counter leaves a gap; the others keep their numbers.
    EXPECT_EQ(counterValues(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(document->nextCounterValue(), 4);
    document->addCounterAnnotation({160, 20}, 20);
    EXPECT_EQ(counterValues(), (std::vector<std::int64_t>{1, 3, 4}));
}

TEST_F(ImageAnnotationDocumentTest, UndoOfADeletionRestoresPlaceAndSelection)
{
    addRectangle();
    const auto middle = addRectangle();
    addRectangle();
    document->selectAnnotation(middle.id);
    document->deleteSelectedAnnotation();
    ASSERT_EQ(document->annotations().size(), 2u);
    EXPECT_EQ(document->selectedAnnotationID(), std::nullopt);

    document->triggerUndo();
    ASSERT_EQ(document->annotations().size(), 3u);
    // Undo puts the annotation back at its old index, 1, not at the end, and selects it again.
    EXPECT_EQ(document->annotations()[1], middle);
    EXPECT_EQ(document->selectedAnnotationID(), middle.id);

    document->triggerRedo();
    EXPECT_EQ(document->annotations().size(), 2u);
    EXPECT_EQ(document->selectedAnnotation(), std::nullopt);
}

TEST_F(ImageAnnotationDocumentTest, EveryStepCarriesItsActionNameForUndoAndRedo)
{
    // Each case runs on a fresh document holding one selected rectangle, so the edit is applied to
    // an annotation and the step below it is always the add.
    const std::vector<std::pair<std::string, std::function<void(Document&)>>> cases = {
        {"番号を追加",
         [](Document& d) {
             d.addCounterAnnotation({5, 5}, 20);
         }},
        {"注釈を削除", [](Document& d) { d.deleteSelectedAnnotation(); }},
        {"色を変更",
         [](Document& d) {
             d.updateActiveColor({0, 0, 1, 1});
         }},
        {"線の太さを変更", [](Document& d) { d.updateLineWidthDisplayValue(9); }},
        {"塗りの薄さを変更", [](Document& d) { d.updateFillOpacity(0.5); }},
        {"文字サイズを変更", [](Document& d) { d.updateFontSizeDisplayValue(40); }},
        {"スタイルを変更",
         [](Document& d) { d.updateActiveStyle("スタイルを変更", [](auto& s) { s.mosaicScale = 30; }); }},
        {"注釈を移動",
         [](Document& d) {
             // Direct updates skip the undo stack; commitDirectChange records one step from the
             // snapshot taken before the move.
             const auto before = d.snapshot();
             d.updateAnnotationDirectly(d.selectedAnnotation()->movingBy(3, 4));
             d.commitDirectChange(before, "注釈を移動");
         }},
    };
    for (const auto& [name, edit] : cases) {
        document = makeDocument();
        addRectangle();
        edit(*document);
        EXPECT_EQ(document->undoStack().undoActionName(), name);
        document->triggerUndo();
        EXPECT_EQ(document->undoStack().redoActionName(), name);
        EXPECT_EQ(document->undoStack().undoActionName(), "注釈を追加");
    }
    document = makeDocument();
    addRectangle();
    // With the selection cleared, the new counter becomes the selection, so the radius change is
    // recorded against it as an undoable step.
    document->selectAnnotation(std::nullopt);
    document->addCounterAnnotation({50, 50}, 20);
    document->updateCounterRadius(30);
    EXPECT_EQ(document->undoStack().undoActionName(), "番号サイズを変更");
}

TEST_F(ImageAnnotationDocumentTest, DisplayScaleSizesTheDraftOnlyUntilTheFirstChange)
{
    document->updateDisplayScale(0.5);
    // At display scale 0.5 the draft is sized in image pixels: a line width of 4 becomes 8, and a
    // counter radius of 20 becomes 40. The displayed line width stays 8 × 0.5 = 4.
    EXPECT_EQ(document->draftStyle().lineWidth, 8);
    EXPECT_EQ(document->draftStyle().fontSize, 48);
    EXPECT_EQ(document->draftCounterRadius(), 40);
    EXPECT_EQ(document->activeLineWidthDisplayValue(), 4);

    addRectangle();
    document->selectAnnotation(std::nullopt);
    document->updateDisplayScale(2);
    EXPECT_EQ(document->displayScale(), 2);
    // Once the draft has been sized by the first scale, a later scale change leaves it alone.
    EXPECT_EQ(document->draftStyle().lineWidth, 8);
    EXPECT_EQ(document->draftCounterRadius(), 40);

    document->updateDisplayScale(0);
    // A scale of zero is raised to 0.001, so later divisions by the scale stay finite.
    EXPECT_EQ(document->displayScale(), 0.001);
}

TEST_F(ImageAnnotationDocumentTest, StyleValuesAreConvertedAndBounded)
{
    struct Case {
        const char* what;
        double displayScale;
        std::function<void(Document&)> edit;
        std::function<double(const Document&)> read;
        double expected;
    };
    // The expectations show the bounds and conversions: fill opacity is clamped to 0.05…1 and the
    // counter radius is capped at 80. A display line width of 6 at scale 3 becomes 6 / 3 = 2. With
    // a line width of 4, a new brush gets 12 and a new pen keeps 4.
    const std::vector<Case> cases = {
        {"opacity 0", 1, [](Document& d) { d.updateFillOpacity(0); },
         [](const Document& d) { return d.activeStyle().fillOpacity; }, 0.05},
        {"opacity 2", 1, [](Document& d) { d.updateFillOpacity(2); },
         [](const Document& d) { return d.activeStyle().fillOpacity; }, 1},
        {"counter radius 5 at scale 2", 2, [](Document& d) { d.updateCounterRadius(5); },
         [](const Document& d) { return d.draftCounterRadius(); }, 5},
        {"counter radius 100", 1, [](Document& d) { d.updateCounterRadius(100); },
         [](const Document& d) { return d.draftCounterRadius(); }, 80},
        {"line width 6 at scale 3", 3, [](Document& d) { d.updateLineWidthDisplayValue(6); },
         [](const Document& d) { return d.activeStyle().lineWidth; }, 2},
        {"new brush at scale 1", 1, [](Document&) {},
         [](const Document& d) { return d.styleForNewAnnotation(ImageAnnotationKind::brush).lineWidth; }, 12},
        {"new pen at scale 1", 1, [](Document&) {},
         [](const Document& d) { return d.styleForNewAnnotation(ImageAnnotationKind::pen).lineWidth; }, 4},
    };
    for (const auto& c : cases) {
        document = makeDocument();
        document->updateDisplayScale(c.displayScale);
        // Sets the display value to 4 × scale so that each case starts from a line width of 4 in
        // image units before its own edit.
        document->updateLineWidthDisplayValue(4 * c.displayScale);
        c.edit(*document);
        EXPECT_DOUBLE_EQ(c.read(*document), c.expected) << c.what;
        // Without a selection the draft changes: nothing to undo or save.
        EXPECT_FALSE(document->undoStack().canUndo()) << c.what;
        EXPECT_FALSE(document->hasUnsavedChanges()) << c.what;
    }
}

TEST_F(ImageAnnotationDocumentTest, ColourChangesRecordOnlyRealChanges)
{
    const auto filled = addRectangle(ImageAnnotationKind::filledRectangle);
    const Platform::Color blue{0, 0, 1, 1};
    document->updateActiveColor(blue);
    EXPECT_EQ(document->selectedAnnotation()->style.fillColor, blue);
    document->updateActiveColor(blue);
    // The second recolour to the same blue records nothing, so the stack holds only the add and
    // one recolour.
    EXPECT_EQ(document->undoStack().undoCount(), 2u);  // added, recoloured once

    const auto outline = addRectangle(ImageAnnotationKind::outlineRectangle);
    // On an outline rectangle the active colour goes to the stroke and the fill is left as it was;
    // on a filled rectangle above it went to the fill.
    document->updateActiveColor(blue);
    EXPECT_EQ(document->selectedAnnotation()->style.strokeColor, blue);
    EXPECT_EQ(document->selectedAnnotation()->style.fillColor, outline.style.fillColor);
}

TEST_F(ImageAnnotationDocumentTest, AFontSizeChangeRefitsTheTextAroundItsLeftEdgeAndMiddle)
{
    const auto& metrics = Platform::PangoTextMetrics::shared();
    struct Case {
        const char* what;
        ImageAnnotationRect box;
        std::string value;
        int lines;
    };
    const std::vector<Case> cases = {
        {"one line", {20, 100, 30, 20}, "注釈テキスト", 1},
        {"two lines", {20, 100, 30, 20}, "一行目\n二", 2},
        {"an empty text is one line high", {20, 100, 30, 20}, "", 1},
        {"a trailing line break adds a line", {20, 100, 30, 20}, "末尾\n", 2},
    };
    for (const auto& c : cases) {
        document = makeDocument();
        document->addAnnotation({"T", ImageAnnotationKind::text, Text{c.box, c.value}, document->draftStyle()},
                                "テキストを追加");
        document->updateFontSizeDisplayValue(40);
        const auto text = std::get<Text>(document->selectedAnnotation()->geometry);
        EXPECT_EQ(document->selectedAnnotation()->style.fontSize, 40) << c.what;
        EXPECT_EQ(text.rect.x, 20) << c.what;
        // The box keeps its left edge and its vertical middle, so it grows equally upward and
        // downward.
        EXPECT_DOUBLE_EQ(text.rect.midY(), c.box.midY()) << c.what;
        // The expected height is 4 plus one rounded-up line height per line. An empty text still
        // counts one line, and a trailing line break adds one.
        EXPECT_EQ(text.rect.height, 4 + c.lines * std::ceil(metrics.lineHeight(40))) << c.what;
        EXPECT_EQ(text.value, c.value);
    }

    // Near the far corner the box is pulled back onto the canvas.
    document = makeDocument();
    document->addAnnotation(
        {"T", ImageAnnotationKind::text, Text{{390, 295, 10, 5}, "右下の注釈"}, document->draftStyle()},
        "テキストを追加");
    document->updateFontSizeDisplayValue(60);
    const auto rect = std::get<Text>(document->selectedAnnotation()->geometry).rect;
    // The grown box would run past the 400 × 300 canvas, so it is moved back until its right and
    // bottom edges lie on the canvas edges.
    EXPECT_DOUBLE_EQ(rect.maxX(), 400);
    EXPECT_DOUBLE_EQ(rect.maxY(), 300);
    // The width is the rounded-up width of the text at size 60 plus 6.
    EXPECT_DOUBLE_EQ(rect.width, 6 + std::ceil(metrics.lineWidth("右下の注釈", 60)));
}

TEST_F(ImageAnnotationDocumentTest, UnsavedMeansAwayFromThePositionOfTheLastSave)
{
    addRectangle();
    EXPECT_TRUE(document->hasUnsavedChanges());
    document->triggerUndo();
    EXPECT_FALSE(document->hasUnsavedChanges());
    document->triggerRedo();  // the edit is on the image again
    EXPECT_TRUE(document->hasUnsavedChanges());

    // Saving clears both the undo and the redo history, so the saved state becomes the new
    // starting point.
    document->markSaved();
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_FALSE(document->undoStack().canUndo());
    EXPECT_FALSE(document->undoStack().canRedo());

    addRectangle();
    // Undoing an edit made after the save returns to the saved position, so the document is clean
    // again with the one saved rectangle.
    document->triggerUndo();
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_EQ(document->annotations().size(), 1u);
}

TEST_F(ImageAnnotationDocumentTest, DeletingAStaleSelectionOnlyClearsIt)
{
    addRectangle();
    document->markSaved();
    document->selectAnnotation("no-such-annotation");
    // The id matches no annotation, so deleting only clears the selection: no step is recorded and
    // the saved state is not disturbed.
    document->deleteSelectedAnnotation();
    EXPECT_EQ(document->selectedAnnotationID(), std::nullopt);
    EXPECT_EQ(document->annotations().size(), 1u);
    EXPECT_FALSE(document->undoStack().canUndo());
    EXPECT_FALSE(document->hasUnsavedChanges());
}

TEST_F(ImageAnnotationDocumentTest, ToolChoiceClearsTheSelectionExceptForSelect)
{
    int commits = 0;
    // The document calls this hook before each tool choice, so that an open text edit is finished
    // first.
    document->commitActiveTextEditing = [&] { ++commits; };
    const auto rectangle = addRectangle();
    document->selectTool(ImageAnnotationTool::select);
    EXPECT_EQ(document->selectedAnnotationID(), rectangle.id);
    document->selectTool(ImageAnnotationTool::pen);
    EXPECT_EQ(document->selectedAnnotationID(), std::nullopt);
    EXPECT_EQ(commits, 2);  // an open text edit is finished before each choice
    EXPECT_EQ(document->undoStack().undoCount(), 1u);
}

TEST_F(ImageAnnotationDocumentTest, BackgroundRemovalIsOneUndoStep)
{
    addRectangle();
    document->removeBackground();
    // A second request while one is pending is ignored, so only one request reaches the remover.
    document->removeBackground();  // still running: nothing more
    ASSERT_EQ(remover.requests.size(), 1u);
    EXPECT_TRUE(document->isRemovingBackground());
    EXPECT_EQ(remover.requests[0].image, image);
    EXPECT_EQ(remover.requests[0].canvasSize, (ImageAnnotationSize{400, 300}));

    const auto cutOut = solid(400, 300, 0);
    // Answers with a transparent cut-out of the same size; the document applies it as its base
    // image and passes it to the mosaic cache.
    remover.requests[0].onDone(cutOut);
    EXPECT_FALSE(document->isRemovingBackground());
    EXPECT_EQ(document->baseImage(), cutOut);
    EXPECT_EQ(document->mosaicCache().baseImage(), cutOut);
    EXPECT_EQ(document->undoStack().undoActionName(), "背景を透過");

    document->triggerUndo();
    EXPECT_EQ(document->baseImage(), image);
    EXPECT_EQ(document->mosaicCache().baseImage(), image);
    EXPECT_EQ(document->annotations().size(), 1u);

    document->removeBackground();
    // A failure answer carries a message string. It sets the error message, leaves the base image
    // alone and adds no step, so the count stays at the one add.
    remover.requests[1].onDone(std::unexpected(std::string("前景を検出できませんでした。")));
    EXPECT_EQ(document->errorMessage(), "前景を検出できませんでした。");
    EXPECT_FALSE(document->isRemovingBackground());
    EXPECT_EQ(document->baseImage(), image);
    EXPECT_EQ(document->undoStack().undoCount(), 1u);
}

TEST_F(ImageAnnotationDocumentTest, ARemovalResultForAReplacedImageIsDropped)
{
    document->removeBackground();
    const auto first = solid(400, 300, 0x11111111u);
    // The first answer is applied, so the base image becomes `first`.
    remover.requests[0].onDone(first);
    document->removeBackground();  // on `first`
    document->triggerUndo();       // back to the original before it answers
    // This answer was for `first`, which is no longer the base image after the undo, so it is
    // discarded without changing the image or the history.
    remover.requests[1].onDone(solid(400, 300, 0));
    EXPECT_EQ(document->baseImage(), image);
    EXPECT_FALSE(document->isRemovingBackground());
    EXPECT_FALSE(document->undoStack().canUndo());
    document->triggerRedo();
    // Dropping the stale answer left the redo step intact.
    EXPECT_EQ(document->baseImage(), first);

    // A removal started after an undo answers for the image it started on.
    document->triggerUndo();
    document->removeBackground();
    const auto second = solid(400, 300, 0x22222222u);
    // This request started on the original image after the undo, and the original is still the
    // base, so its answer is applied.
    remover.requests[2].onDone(second);
    EXPECT_EQ(document->baseImage(), second);
    document->triggerUndo();
    EXPECT_EQ(document->baseImage(), image);
}

TEST_F(ImageAnnotationDocumentTest, AnAnswerAfterTheDocumentIsGoneAppliesNothing)
{
    document->removeBackground();
    // A copy of the slot handed to the remover; once the document is destroyed, the copy is
    // expected to be empty.
    auto onDone = remover.requests[0].onDone;
    document.reset();
    EXPECT_TRUE(onDone.empty());
    // Calling the empty slot must neither apply anything nor touch the freed document.
    onDone(solid(1, 1));
}

}  // namespace
