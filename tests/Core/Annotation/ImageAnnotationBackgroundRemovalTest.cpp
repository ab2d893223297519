/*
 * Tests the background-removal service directly and through the annotation document, on generated
 * foreground scenes. The direct tests call removeBackgroundNow, which answers with either a new
 * bitmap or an error value. Size, subject colours, cleared background and kept transparency are
 * checked, and so are the errors for empty input, a featureless image and a stop already
 * requested. The document tests pass in the service's documentRemover and spin the GLib main loop
 * until the document reports the run has ended. They check that the main loop stays free during
 * the run, that the result is one undoable step, and that closing the document stops the worker.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <glib.h>
#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotationBackgroundRemovalService.h"
#include "Core/Annotation/ImageAnnotationDocument.h"
#include "ForegroundScenes.h"
#include "MainLoopSpin.h"
#include "Platform/PangoTextMetrics.h"

namespace {

namespace Service = ImageAnnotationBackgroundRemovalService;
using Error = ImageAnnotationBackgroundRemovalError;

// Wraps a generated scene's size and pixels in a shared immutable bitmap, the image type that both
// the service and the document take.
ImageAnnotationImage bitmapOf(const ForegroundScene& scene)
{
    return std::make_shared<const ImageAnnotationBitmap>(scene.width, scene.height, scene.pixels);
}

// Builds a document on a fixed path with the shared Pango text metrics and the given remover. The
// remover decides where and how removals run.
std::unique_ptr<ImageAnnotationDocument> documentOf(ImageAnnotationImage image,
                                                    ImageAnnotationDocument::BackgroundRemover remover)
{
    return std::make_unique<ImageAnnotationDocument>("/shelf/photo.png", std::move(image),
                                                     Platform::PangoTextMetrics::shared(), std::move(remover));
}

// Counts the turns of the main loop in which it was free for other work.
class IdleCounter {
public:
    // Registers an idle source with this object as its data, so the object must not move while the
    // source is installed; the destructor removes the source before the object goes away.
    IdleCounter() : source_(g_idle_add(&IdleCounter::tick, this)) {}
    ~IdleCounter() { g_source_remove(source_); }
    int count() const { return count_; }

private:
    static gboolean tick(gpointer self)
    {
        ++static_cast<IdleCounter*>(self)->count_;
        // Keeping the source means it fires again on every later idle turn, so count_ keeps
        // growing for as long as the loop is idle.
        return G_SOURCE_CONTINUE;
    }
    guint source_;
    int count_ = 0;
};

TEST(ImageAnnotationBackgroundRemovalTest, A12MegapixelPhotoKeepsItsSizeItsSubjectsColoursAndItsTransparency)
{
    // 4000 × 3000 is the 12-megapixel case that the test name refers to; the scene also returns a
    // per-pixel objects mask, which is used below to tell subject from background.
    ForegroundScene scene = ForegroundScenes::twoObjectsOnFlatColour(4000, 3000);
    // A transparent hole in the middle of the box.
    for (int y = 1400; y < 1600; ++y) {
        for (int x = 2800; x < 3000; ++x) {
            // Row-major index: pixel (x, y) sits at y × 4000 + x. The hole is 200 × 200, or 40,000
            // pixels, all set to zero so that their alpha byte is zero.
            scene.pixels[static_cast<std::size_t>(y) * 4000 + x] = 0;
        }
    }
    const auto input = bitmapOf(scene);

    // An empty stop token cannot be stopped, so this run always goes to completion or to a real
    // failure.
    const auto result = Service::removeBackgroundNow(input, {});
    ASSERT_TRUE(result.has_value());
    const auto& output = **result;
    ASSERT_EQ(output.width(), 4000);
    ASSERT_EQ(output.height(), 3000);
    std::int64_t subject = 0;
    std::int64_t keptAsIs = 0;
    std::int64_t background = 0;
    std::int64_t cleared = 0;
    for (std::size_t i = 0; i < output.pixels().size(); ++i) {
        const std::uint32_t before = input->pixels()[i];
        const std::uint32_t after = output.pixels()[i];
        // Alpha is the top byte of each 32-bit pixel. Any pixel that was transparent before,
        // including the hole, must still be transparent afterwards.
        if (before >> 24 == 0) {
            ASSERT_EQ(after >> 24, 0u) << "pixel " << i;
        }
        if (scene.objects[i] != 0) {
            ++subject;
            // Subject pixels count as kept only if all 32 bits are unchanged, so any change to
            // their colour or alpha makes them miss.
            keptAsIs += after == before ? 1 : 0;
        } else {
            ++background;
            cleared += after >> 24 == 0 ? 1 : 0;
        }
    }
    // Both ratios allow a 1% margin, so a few edge pixels may be judged differently from the mask
    // without failing the test.
    EXPECT_GE(static_cast<double>(keptAsIs) / static_cast<double>(subject), 0.99);
    EXPECT_GE(static_cast<double>(cleared) / static_cast<double>(background), 0.99);
}

TEST(ImageAnnotationBackgroundRemovalTest, FailuresAndAStopAnswerWithTheirErrors)
{
    // A uniform image gives the service nothing to separate, so it answers foregroundUnavailable
    // rather than returning an empty cut-out.
    EXPECT_EQ(Service::removeBackgroundNow(bitmapOf(ForegroundScenes::uniform(800, 600)), {}).error(),
              Error::foregroundUnavailable);
    EXPECT_EQ(Service::removeBackgroundNow(nullptr, {}).error(), Error::bitmapUnavailable);
    // A 0 × 0 bitmap is treated the same way as a null image.
    EXPECT_EQ(Service::removeBackgroundNow(bitmapOf(ForegroundScenes::uniform(0, 0)), {}).error(),
              Error::bitmapUnavailable);

    std::stop_source stop;
    // The stop is requested before the call, so the expected error is cancelled even though this
    // textured scene would otherwise give a result.
    stop.request_stop();
    EXPECT_EQ(
        Service::removeBackgroundNow(bitmapOf(ForegroundScenes::subjectOnTexture(800, 600)), stop.get_token()).error(),
        Error::cancelled);
}

TEST(ImageAnnotationBackgroundRemovalTest, TheDocumentAppliesARemovalAsOneUndoStepWhileTheMainLoopRuns)
{
    const auto original = bitmapOf(ForegroundScenes::subjectTouchingEdgeOverGradient(4000, 3000));
    auto document = documentOf(original, Service::documentRemover());
    IdleCounter idle;
    int idleTurnsWhileRemoving = 0;
    // removeBackground returns at once with the run still pending; the result comes back later
    // through the main loop.
    document->removeBackground();
    ASSERT_TRUE(document->isRemovingBackground());
    const int idleAtStart = idle.count();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] {
        if (document->isRemovingBackground()) {
            // The count is updated only while the run is still in progress, so the final value is
            // the number of idle turns that came before the result was applied.
            idleTurnsWhileRemoving = idle.count() - idleAtStart;
        }
        return !document->isRemovingBackground();
    }));
    // Ten or more idle turns during a 12-megapixel run show that the main loop kept turning, so
    // the work did not block it.
    EXPECT_GE(idleTurnsWhileRemoving, 10);

    EXPECT_EQ(document->errorMessage(), std::nullopt);
    const auto removed = document->baseImage();
    // This compares pointers: the result must be a new bitmap object, not the original changed in
    // place.
    ASSERT_NE(removed, original);
    EXPECT_EQ(removed->width(), 4000);
    EXPECT_EQ(document->undoStack().undoCount(), 1u);
    EXPECT_EQ(document->undoStack().undoActionName(), "背景を透過");
    EXPECT_TRUE(document->hasUnsavedChanges());

    document->triggerUndo();
    EXPECT_EQ(document->baseImage(), original);
    // Undo must also put the original back into the mosaic cache, so that mosaics are drawn from
    // the restored pixels.
    EXPECT_EQ(document->mosaicCache().baseImage(), original);
    document->triggerRedo();
    EXPECT_EQ(document->baseImage(), removed);

    auto plain = documentOf(bitmapOf(ForegroundScenes::uniform(800, 600)), Service::documentRemover());
    plain->removeBackground();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return !plain->isRemovingBackground(); }));
    // A failed run shows its message on the document and adds no undo step.
    EXPECT_EQ(plain->errorMessage(), "前景を検出できませんでした。");
    EXPECT_FALSE(plain->undoStack().canUndo());
}

TEST(ImageAnnotationBackgroundRemovalTest, ClosingTheDocumentMidRunStopsTheWorkerAndAppliesNothing)
{
    std::stop_token given;
    std::optional<ImageAnnotationDocument::BackgroundRemovalResult> answer;
    // Wraps the real remover so the test can capture the stop token and see what the worker
    // answers, while still passing that answer on to the document's slot.
    auto remover = [&, real = Service::documentRemover()](
                       ImageAnnotationImage image, ImageAnnotationSize size, std::stop_token stopToken,
                       sigc::slot<void(ImageAnnotationDocument::BackgroundRemovalResult)> onDone) {
        given = stopToken;
        // What the worker answers is recorded here; the document's own slot
        // is bound to it and must be dropped with it.
        real(std::move(image), size, std::move(stopToken),
             [&answer, onDone](ImageAnnotationDocument::BackgroundRemovalResult result) mutable {
                 answer = result;
                 // By the time the worker answers, the document is gone, so the slot bound to it
                 // is expected to be empty; calling an empty sigc slot does nothing.
                 EXPECT_TRUE(onDone.empty());
                 onDone(std::move(result));
             });
    };
    auto document = documentOf(bitmapOf(ForegroundScenes::subjectOnTexture(4000, 3000)), remover);
    document->removeBackground();
    // Destroying the document while the run is pending must request a stop on the token it gave
    // the remover.
    document.reset();
    EXPECT_TRUE(given.stop_requested());

    // The loop waits both for the answer and for the service to report no running removals, so the
    // worker has fully finished before the test ends.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return answer.has_value() && Service::runningRemovals() == 0; }));
    // The worker saw the stop and ended without a result.
    ASSERT_FALSE(answer->has_value());
    // A stopped worker answers with an empty error string, which is different from the
    // foreground-not-found message.
    EXPECT_EQ(answer->error(), "");
}

}  // namespace
