// Background removal's figures, in one run: for generated 2 MP and 12 MP
// scenes with painted truth, the time and IoU of our foreground masker (and
// of the whole removal, the blend included) beside two peers on the same
// images:
//  - GrabCut at full size, seeded with a rectangle inset by 5 % on each side;
//  - a flood fill from every border pixel (the colour within 20 of its
//    neighbour), everything it does not reach kept.
// Goal: at most 1 s for ours at 12 MP on 2 cores.
//
// `foreground_masker_bench [cores] [grabcut-iterations]`: the process keeps to
// the first `cores` processors it may use (2 by default); the peer's GrabCut
// runs `grabcut-iterations` rounds (1 by default: at 12 MP one round already
// takes far longer than ours). A whole run takes about a quarter of an hour,
// nearly all of it the peer's GrabCut at 12 MP (and some 2 GB while it runs).
#include <sched.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/Annotation/ImageAnnotationBackgroundRemovalService.h"
#include "ForegroundScenes.h"
#include "Platform/ForegroundMasker.h"

namespace {

using Mask = Platform::ForegroundMasker::Mask;

struct Scene {
    const char* name;
    std::function<ForegroundScene(int, int)> make;
};

struct Size {
    const char* name;
    int width;
    int height;
};

// Keeps this process on its first `count` allowed processors.
int keepToCores(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof(chosen), &chosen);
    cv::setNumThreads(taken);
    return taken;
}

template <typename Work>
double milliseconds(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of five runs: ours is quick enough to repeat, and a shared
// machine's hiccups then do not decide the figure.
template <typename Work>
double medianMilliseconds(Work work)
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        times.push_back(milliseconds(work));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

cv::Mat colourOf(const ForegroundScene& scene)
{
    const cv::Mat bgra(scene.height, scene.width, CV_8UC4, const_cast<std::uint32_t*>(scene.pixels.data()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

Mask maskOf(const cv::Mat& kept)
{
    Mask mask{kept.cols, kept.rows, std::vector<std::uint8_t>(kept.total())};
    for (int y = 0; y < kept.rows; ++y) {
        for (int x = 0; x < kept.cols; ++x) {
            mask.coverage[static_cast<std::size_t>(y) * kept.cols + x] = kept.at<std::uint8_t>(y, x) ? 255 : 0;
        }
    }
    return mask;
}

Mask grabCutInsetRectangle(const cv::Mat& colour, int iterations)
{
    const int dx = colour.cols / 20;
    const int dy = colour.rows / 20;
    cv::Mat labels(colour.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    cv::Mat backgroundModel;
    cv::Mat foregroundModel;
    cv::grabCut(colour, labels, {dx, dy, colour.cols - 2 * dx, colour.rows - 2 * dy}, backgroundModel, foregroundModel,
                iterations, cv::GC_INIT_WITH_RECT);
    return maskOf(labels & 1);
}

Mask floodFillFromBorder(const cv::Mat& colour)
{
    cv::Mat image = colour.clone();
    cv::Mat reached(colour.rows + 2, colour.cols + 2, CV_8U, cv::Scalar(0));
    const cv::Scalar tolerance(20, 20, 20);
    const auto fillFrom = [&](int x, int y) {
        if (!reached.at<std::uint8_t>(y + 1, x + 1)) {
            cv::floodFill(image, reached, {x, y}, cv::Scalar(), nullptr, tolerance, tolerance,
                          8 | cv::FLOODFILL_MASK_ONLY | (255 << 8));
        }
    };
    for (int x = 0; x < colour.cols; ++x) {
        fillFrom(x, 0);
        fillFrom(x, colour.rows - 1);
    }
    for (int y = 0; y < colour.rows; ++y) {
        fillFrom(0, y);
        fillFrom(colour.cols - 1, y);
    }
    return maskOf(reached(cv::Rect(1, 1, colour.cols, colour.rows)) == 0);
}

void report(const char* who, double ms, const Mask* mask, const ForegroundScene& scene)
{
    if (mask) {
        std::printf("    %-28s %9.0f ms  IoU %.3f\n", who, ms, ForegroundScenes::iou(*mask, scene));
    } else {
        std::printf("    %-28s %9.0f ms  no foreground\n", who, ms);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int cores = keepToCores(argc > 1 ? std::atoi(argv[1]) : 2);
    const int grabCutIterations = argc > 2 ? std::atoi(argv[2]) : 1;
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("foreground masks on %d cores (machine load %.1f), peer GrabCut with %d iteration(s); "
                "goal: ours <= 1000 ms at 12 MP; ours is the median of 5 runs\n",
                cores, load[0], grabCutIterations);

    const std::vector<Scene> scenes = {
        {"two objects on a flat colour", ForegroundScenes::twoObjectsOnFlatColour},
        {"subject on an edge, gradient", ForegroundScenes::subjectTouchingEdgeOverGradient},
        {"screenshot, text and icons", ForegroundScenes::screenshotWithTextAndIcons},
        {"subject on a busy texture", ForegroundScenes::subjectOnTexture},
    };
    const std::vector<Size> sizes = {{"2 MP", 1632, 1224}, {"12 MP", 4000, 3000}};
    for (const auto& size : sizes) {
        for (const auto& scene : scenes) {
            const ForegroundScene image = scene.make(size.width, size.height);
            std::printf("%s, %s (%d x %d)\n", scene.name, size.name, size.width, size.height);

            std::expected<Mask, Platform::ForegroundMasker::Failure> ours;
            const double oursMs =
                medianMilliseconds([&] { ours = Platform::ForegroundMasker::mask(image.view(), {}); });
            report("ours: mask", oursMs, ours ? &*ours : nullptr, image);
            const auto bitmap = std::make_shared<const ImageAnnotationBitmap>(image.width, image.height, image.pixels);
            const double removalMs = medianMilliseconds(
                [&] { (void)ImageAnnotationBackgroundRemovalService::removeBackgroundNow(bitmap, {}); });
            std::printf("    %-28s %9.0f ms\n", "ours: removal with blend", removalMs);

            const cv::Mat colour = colourOf(image);
            Mask grabCut;
            const double grabCutMs = milliseconds([&] { grabCut = grabCutInsetRectangle(colour, grabCutIterations); });
            report("GrabCut, rectangle inset 5 %", grabCutMs, &grabCut, image);
            Mask flood;
            const double floodMs = milliseconds([&] { flood = floodFillFromBorder(colour); });
            report("flood fill from the border", floodMs, &flood, image);
        }
    }
    return 0;
}
