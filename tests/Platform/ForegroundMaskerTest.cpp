/*
 * Checks the foreground masker on generated scenes. Each scene builder yields an image with known
 * numbered objects, and the mask must match the image's size and overlap the subjects by at least
 * a per-scene IoU. A uniform image must fail with noForeground. Two runs on the same image must
 * agree on coverage, and a stop requested beforehand must end the work with cancelled.
 */
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ForegroundScenes.h"
#include "Platform/ForegroundMasker.h"

namespace {

namespace Masker = Platform::ForegroundMasker;

// Above the analysis budget, so the small copy and the upsampling both run.
constexpr int sceneWidth = 1200;
constexpr int sceneHeight = 900;

// Pairs a label with a scene builder that takes width and height, and with the least IoU the mask
// must reach.
struct SceneCase {
    std::string name;
    std::function<ForegroundScene(int, int)> make;
    double least;  // IoU of all subjects together and of each on its own
};

TEST(ForegroundMaskerTest, EverySubjectOfAGeneratedSceneIsFound)
{
    const std::vector<SceneCase> cases = {
        {"two objects on a flat colour", ForegroundScenes::twoObjectsOnFlatColour, 0.9},
        {"a subject touching one edge over a gradient", ForegroundScenes::subjectTouchingEdgeOverGradient, 0.9},
        {"a screenshot with text and icons", ForegroundScenes::screenshotWithTextAndIcons, 0.9},
        {"a subject on a busy texture", ForegroundScenes::subjectOnTexture, 0.8},
    };
    for (const auto& scene : cases) {
        const ForegroundScene image = scene.make(sceneWidth, sceneHeight);
        const auto mask = Masker::mask(image.view(), {});
        ASSERT_TRUE(mask.has_value()) << scene.name;
        ASSERT_EQ(mask->width, sceneWidth);
        ASSERT_EQ(mask->height, sceneHeight);
        EXPECT_GE(ForegroundScenes::iou(*mask, image), scene.least) << scene.name;
        // Objects are numbered from 1 to objectCount; each is scored against the mask on its own,
        // so a missed small subject fails even when the total IoU passes.
        for (int object = 1; object <= image.objectCount; ++object) {
            EXPECT_GE(ForegroundScenes::iou(*mask, image, object), scene.least) << scene.name << ", object " << object;
        }
    }
}

TEST(ForegroundMaskerTest, AnImageWithoutADistinctSubjectHasNoForeground)
{
    EXPECT_EQ(Masker::mask(ForegroundScenes::uniform(sceneWidth, sceneHeight).view(), {}).error(),
              Masker::Failure::noForeground);
    // A 3 × 3 uniform image must end the same way, not with another failure.
    EXPECT_EQ(Masker::mask(ForegroundScenes::uniform(3, 3).view(), {}).error(), Masker::Failure::noForeground);
}

TEST(ForegroundMaskerTest, TheSameImageGivesTheSameMaskAndAStopEndsTheWork)
{
    const ForegroundScene image = ForegroundScenes::subjectOnTexture(640, 480);
    const auto first = Masker::mask(image.view(), {});
    const auto second = Masker::mask(image.view(), {});
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Only coverage is compared, so this shows that repeated runs agree on how much of the image
    // is foreground.
    EXPECT_EQ(first->coverage, second->coverage);

    std::stop_source stop;
    // The stop is requested before the call, so the token is already set when mask starts and the
    // result must be cancelled.
    stop.request_stop();
    EXPECT_EQ(Masker::mask(image.view(), stop.get_token()).error(), Masker::Failure::cancelled);
}

}  // namespace
