// A PDF's images encoded again on worker threads: outcomes in the order the
// jobs came, each what one job alone gives; work in hand bounded; a stop
// that drops what has not begun; and which stored JPEGs are decoded scaled
// or left alone.
#include "Core/Transforms/PdfImageRecompressor.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CompressionCorpus.h"
#include "ImageFixtures.h"
#include "Platform/ImageCodec.h"

namespace {

using Job = PdfImageRecompressor::Job;
using Outcome = PdfImageRecompressor::Outcome;
using Document = Platform::PdfDocument;
using Image = Platform::ImageCodec::Image;

// An image of 8-bit RGB samples, as the document gives them, to be brought
// to width × height.
Job samplesJob(int number, const Image& picture, int width, int height, int quality = 60)
{
    Job job;
    job.image.id = {number, 0};
    job.image.width = picture.width;
    job.image.height = picture.height;
    job.image.bitsPerComponent = 8;
    job.image.colorSpace = Document::ColorSpace::rgb;
    job.image.encoding = Document::Encoding::samples;
    const auto samples = TestSupport::rgbSamples(picture);
    job.data.assign(samples.begin(), samples.end());
    job.image.storedByteCount = std::int64_t(job.data.size());
    job.width = width;
    job.height = height;
    job.quality = quality;
    return job;
}

Job jpegJob(const std::string& jpeg, int storedWidth, int storedHeight, int width, int height, int quality)
{
    Job job;
    job.image.id = {1, 0};
    job.image.width = storedWidth;
    job.image.height = storedHeight;
    job.image.bitsPerComponent = 8;
    job.image.colorSpace = Document::ColorSpace::rgb;
    job.image.encoding = Document::Encoding::jpeg;
    job.image.storedByteCount = std::int64_t(jpeg.size());
    job.data = jpeg;
    job.width = width;
    job.height = height;
    job.quality = quality;
    return job;
}

std::vector<Job> twelveJobs()
{
    std::vector<Job> jobs;
    for (int i = 0; i < 12; ++i) {
        const Image picture = i % 2 == 0 ? TestSupport::photoImage(300 + 17 * i, 200 + 11 * i)
                                         : TestSupport::screenshotImage(320 + 13 * i, 240);
        // Every third kept at its size, the others halved.
        const bool kept = i % 3 == 0;
        jobs.push_back(samplesJob(i + 1, picture, kept ? picture.width : picture.width / 2,
                                  kept ? picture.height : picture.height / 2));
    }
    return jobs;
}

std::vector<std::pair<int, std::optional<std::string>>> outcomesOf(std::vector<Job> jobs, unsigned workers,
                                                                   std::int64_t pixelBudget)
{
    std::vector<std::pair<int, std::optional<std::string>>> outcomes;
    const auto deliver = [&](Outcome outcome) { outcomes.emplace_back(outcome.image.id.number, outcome.jpeg); };
    PdfImageRecompressor recompressor(workers, pixelBudget, {});
    for (Job& job : jobs) {
        recompressor.add(std::move(job), deliver);
    }
    recompressor.finish(deliver);
    return outcomes;
}

// The mean difference of two pictures of one size, over every channel.
double meanDifference(const Image& a, const Image& b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
        sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    }
    return sum / double(a.rgba.size());
}

TEST(PdfImageRecompressorTest, outcomesComeInTheJobsOrderWithTheBytesOfEachJobAloneWhateverTheWorkers)
{
    const auto jobs = twelveJobs();
    std::vector<std::pair<int, std::optional<std::string>>> alone;
    for (const Job& job : jobs) {
        alone.emplace_back(job.image.id.number, PdfImageRecompressor::recompressed(job, {}));
        ASSERT_TRUE(alone.back().second) << "job " << job.image.id.number << " should pay";
    }
    struct Case {
        unsigned workers;
        std::int64_t pixelBudget;
    };
    // Room for everything; then room for one job at a time, however many workers.
    for (const Case c : {Case{1, 100'000'000}, Case{4, 100'000'000}, Case{4, 1}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, budget " + std::to_string(c.pixelBudget));
        EXPECT_TRUE(outcomesOf(jobs, c.workers, c.pixelBudget) == alone);
    }
}

TEST(PdfImageRecompressorTest, aJobWaitsUntilThePixelsInHandLeaveRoomForIt)
{
    auto jobs = twelveJobs();
    const std::int64_t budget =
        PdfImageRecompressor::workingPixels(jobs[0]) + PdfImageRecompressor::workingPixels(jobs[1]);
    std::size_t delivered = 0;
    const auto deliver = [&](Outcome) { ++delivered; };
    PdfImageRecompressor recompressor(4, budget, {});
    recompressor.add(std::move(jobs[0]), deliver);
    recompressor.add(std::move(jobs[1]), deliver);
    EXPECT_EQ(delivered, 0u);  // both fit
    recompressor.add(std::move(jobs[2]), deliver);
    EXPECT_GE(delivered, 1u);  // the first had to be done first
    recompressor.finish(deliver);
    EXPECT_EQ(delivered, 3u);
}

TEST(PdfImageRecompressorTest, aStopDropsEveryOutcomeStillDue)
{
    std::stop_source stop;
    std::size_t delivered = 0;
    const auto deliver = [&](Outcome) {
        ++delivered;
        stop.request_stop();
    };
    {
        PdfImageRecompressor recompressor(1, 100'000'000, stop.get_token());
        for (Job& job : twelveJobs()) {
            recompressor.add(std::move(job), deliver);
        }
        recompressor.finish(deliver);
    }  // its workers end here, the one at work when its encode sees the stop
    EXPECT_EQ(delivered, 1u);
}

TEST(PdfImageRecompressorTest, storedJPEGsAreScaledAsTheyDecodeOrLeftAloneWhereNothingIsGained)
{
    namespace ImageCodec = Platform::ImageCodec;
    const Image photo = TestSupport::photoImage(1200, 800);
    const auto jpegAt = [&](int quality, std::string app1 = {}) {
        return TestSupport::writeJPEG({.width = photo.width,
                                       .height = photo.height,
                                       .samples = TestSupport::rgbSamples(photo),
                                       .quality = quality,
                                       .app1 = std::move(app1)});
    };
    const std::string fine = jpegAt(92);
    const std::string coarse = jpegAt(50);

    // Kept at its size: encoded again only above the quality.
    EXPECT_FALSE(PdfImageRecompressor::recompressed(jpegJob(coarse, 1200, 800, 1200, 800, 60), {}));
    const auto reencoded = PdfImageRecompressor::recompressed(jpegJob(fine, 1200, 800, 1200, 800, 60), {});
    ASSERT_TRUE(reencoded);
    EXPECT_LT(reencoded->size(), fine.size());

    // Brought to a third: decoded scaled, as close to the full decode shrunk as the JPEG allows.
    const auto third = PdfImageRecompressor::recompressed(jpegJob(fine, 1200, 800, 400, 267, 90), {});
    ASSERT_TRUE(third);
    const auto decoded = ImageCodec::decode(*third);
    ASSERT_TRUE(decoded);
    EXPECT_LT(meanDifference(*decoded, ImageCodec::resized(*ImageCodec::decode(fine), 400, 267)), 2.5);
    // A JPEG at or below the quality is still brought down to the size.
    EXPECT_TRUE(PdfImageRecompressor::recompressed(jpegJob(coarse, 1200, 800, 600, 400, 60), {}));

    // A JPEG its decoder would turn (an Exif orientation, which a PDF does not apply) stays.
    const std::string turned = jpegAt(92, TestSupport::exifOrientationSegment(6));
    EXPECT_FALSE(PdfImageRecompressor::recompressed(jpegJob(turned, 1200, 800, 600, 400, 60), {}));
    // So does one whose data is not the image its dictionary describes.
    EXPECT_FALSE(PdfImageRecompressor::recompressed(jpegJob(fine, 1000, 800, 500, 400, 60), {}));
    EXPECT_FALSE(PdfImageRecompressor::recompressed(jpegJob(fine.substr(0, 100), 1200, 800, 600, 400, 60), {}));
    Job shortSamples = samplesJob(1, photo, 600, 400);
    shortSamples.data.resize(shortSamples.data.size() - 1);
    EXPECT_FALSE(PdfImageRecompressor::recompressed(shortSamples, {}));
}

}  // namespace
