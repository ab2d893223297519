/*
 * Tests FileThumbnailCache against a fake thumbnailer that records every request and can block its
 * worker until released. The cache asks the thumbnailer off the main thread and reports `loading`
 * until the result arrives, then `idle` with a picture or `failed` without one, so the tests spin
 * the main loop to wait for that. Asking twice for a path never makes a second request. A failure
 * stays final until transferCachedThumbnail moves another path onto it, and the same call carries
 * an existing picture to the new path.
 */
#include "Core/DropShelf/FileThumbnailCache.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "MainLoopSpin.h"

namespace fs = std::filesystem;
using Platform::PixelSize;
using Platform::ImageCodec::Image;

namespace {

// Counts the pictures asked for; PNG files get one, everything else none.
// While held, every request waits on its worker until released.
class CountingThumbnailer final : public Platform::Thumbnailer {
public:
    // Records the request before waiting, so a held request is already counted. Only `.png` paths
    // get a picture: a zero-filled RGBA buffer of width × height × 4 bytes. Any other extension
    // yields nullopt, which the cache reports as `failed`.
    std::optional<Image> thumbnail(const fs::path& file, PixelSize size) override
    {
        std::unique_lock lock(mutex_);
        requests_.push_back({file, size});
        released_.wait(lock, [&] { return !held_; });
        if (file.extension() != ".png") {
            return std::nullopt;
        }
        return Image{size.width, size.height, std::vector<std::uint8_t>(std::size_t(size.width) * size.height * 4)};
    }

    // Gives a square icon of the requested pixel size whatever the file, so the tests can read the
    // size the cache asked for.
    std::optional<Image> fileIcon(const fs::path&, int pixelSize) override
    {
        return Image{pixelSize, pixelSize, std::vector<std::uint8_t>(std::size_t(pixelSize) * pixelSize * 4)};
    }

    int displayScale() override { return scale; }

    // While held, every thumbnail call blocks inside its worker, which keeps the cache in
    // `loading` for as long as the test needs.
    void hold()
    {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }

    // The flag is cleared under the lock and the waiters are woken after it is released, so a
    // woken worker finds `held_` false.
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    std::vector<std::pair<fs::path, PixelSize>> requests()
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    // The display scale the cache multiplies point sizes by: at 2, a 48-point picture is asked for
    // at 96 × 96 pixels.
    int scale = 2;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<std::pair<fs::path, PixelSize>> requests_;
};

class FileThumbnailCacheTest : public testing::Test {
protected:
    // Loads the file's picture and waits until its request has ended.
    void loadAndWait(const fs::path& file)
    {
        cache.loadThumbnailIfNeeded(file);
        ASSERT_TRUE(
            TestSupport::spinMainLoopUntil([&] { return cache.state(file) != FileThumbnailLoadState::loading; }));
    }

    CountingThumbnailer thumbnailer;
    FileThumbnailCache cache{thumbnailer};
};

// Two loads while the worker is held share one request, and it is asked for at 48 points × scale 2
// = 96 pixels. After that the path stays `idle` with its picture. The fallback icon follows the
// scale at the time of the call: at 1 it is 48 pixels wide.
TEST_F(FileThumbnailCacheTest, OnePictureIsMadePerPathAt48PointsOfTheDisplay)
{
    const fs::path file = "/shelf/A/a.png";
    thumbnailer.hold();
    cache.loadThumbnailIfNeeded(file);
    cache.loadThumbnailIfNeeded(file);
    EXPECT_EQ(cache.state(file), FileThumbnailLoadState::loading);
    EXPECT_EQ(cache.thumbnail(file), nullptr);
    thumbnailer.release();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return cache.state(file) != FileThumbnailLoadState::loading; }));

    ASSERT_EQ(thumbnailer.requests().size(), 1u);
    EXPECT_EQ(thumbnailer.requests()[0].second, (PixelSize{96, 96}));
    ASSERT_NE(cache.thumbnail(file), nullptr);
    EXPECT_EQ(cache.state(file), FileThumbnailLoadState::idle);

    // Made once for the process: asking again starts nothing.
    cache.loadThumbnailIfNeeded(file);
    EXPECT_EQ(cache.state(file), FileThumbnailLoadState::idle);
    EXPECT_EQ(thumbnailer.requests().size(), 1u);

    thumbnailer.scale = 1;
    const auto icon = cache.fallbackIcon(file);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, 48);
}

// `notes.txt` gets no picture, so it turns `failed`, and loading again makes no request. A
// transfer onto the path, even from one that never had a picture, resets it to `idle`, and the
// next load asks anew.
TEST_F(FileThumbnailCacheTest, AFailureIsFinalUntilATransferClearsIt)
{
    const fs::path notes = "/shelf/B/notes.txt";
    loadAndWait(notes);
    EXPECT_EQ(cache.state(notes), FileThumbnailLoadState::failed);
    EXPECT_EQ(cache.thumbnail(notes), nullptr);
    cache.loadThumbnailIfNeeded(notes);
    EXPECT_EQ(cache.state(notes), FileThumbnailLoadState::failed);
    EXPECT_EQ(thumbnailer.requests().size(), 1u);

    // A file moved onto that path, from one without a picture.
    cache.transferCachedThumbnail("/shelf/B/old.txt", notes);
    EXPECT_EQ(cache.state(notes), FileThumbnailLoadState::idle);
    loadAndWait(notes);
    EXPECT_EQ(thumbnailer.requests().size(), 2u);
}

// The renamed path gets the very same picture pointer as the stored one, with one change signal
// and no new request. A transfer onto a path that already has its own picture leaves that picture
// in place.
TEST_F(FileThumbnailCacheTest, ARenameCarriesThePictureOverWithoutANewRequest)
{
    const fs::path stored = "/shelf/C/a 2.png";
    const fs::path renamed = "/shelf/C/a(1).png";
    loadAndWait(stored);
    int changes = 0;
    cache.signalThumbnailsChanged().connect([&] { ++changes; });

    cache.transferCachedThumbnail(stored, renamed);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(cache.thumbnail(renamed), nullptr);
    EXPECT_EQ(cache.thumbnail(renamed), cache.thumbnail(stored));
    cache.loadThumbnailIfNeeded(renamed);
    EXPECT_EQ(cache.state(renamed), FileThumbnailLoadState::idle);
    EXPECT_EQ(thumbnailer.requests().size(), 1u);

    // A path that has a picture of its own keeps it.
    const fs::path other = "/shelf/C/b.png";
    loadAndWait(other);
    const auto own = cache.thumbnail(other);
    cache.transferCachedThumbnail(stored, other);
    EXPECT_EQ(cache.thumbnail(other), own);
}

}  // namespace
