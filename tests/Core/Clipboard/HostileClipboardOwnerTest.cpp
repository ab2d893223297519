// A clipboard owner that offers a few bytes of a huge picture under hundreds
// of image types, through the real history store and the real drop shelf:
// the copies' previews keep no worker of the shared pool from the drops, and
// a newer copy stops the work on the one before.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClipboardTest::Offer;

class HostileClipboardOwnerTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        fs::create_directories(outside);
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_clipboard_owner.py", outside));
    }

    // The owner's picture under `count` image types of its own naming.
    Offer offerOf(const std::string& picture, int count)
    {
        Offer offer;
        for (int i = 0; i < count; ++i) {
            offer.emplace_back("image/x-owner-" + std::to_string(i) + "+webp", picture);
        }
        return offer;
    }

    void copy(const Offer& offer)
    {
        pasteboard.copy(offer);
        history.captureCurrentPasteboard(pasteboard.changeCount());
    }

    bool listed(std::size_t count)
    {
        return TestSupport::spinMainLoopUntil(
            [&] { return history.pendingCaptureCount() == 0 && history.historyItems().size() == count; }, 60s);
    }

    const fs::path outside = home.temporary() / "owner";
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardTest::FakeFrontmostApplication frontmost;
    ClipboardHistoryStore history{pasteboard, frontmost, home.dataHome() / "quorvelai" / "ClipboardHistory"};

    std::unique_ptr<Platform::Preferences> preferences =
        std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore shelf{*preferences, pasteboard, dropCache, ClipboardDropTransformService::shared()};
};

// Six copies of a 16 KB WebP of 10,000 × 10,000 pixels that is cut short
// halfway, under 256 types each: decoded whole, each type is 400 MB and
// seconds of a worker before it fails and the next is tried. Then a 28-byte
// one-colour WebP and a 20 KB HEIC of 400 tiles that are one, both of that
// size and both whole.
TEST_F(HostileClipboardOwnerTest, PreviewsOfHugePicturesKeepNoWorkerFromADrop)
{
    const std::string cutShort = TestSupport::readFile(outside / "webp_10k_truncated.webp");
    std::vector<std::string> pictures(6, cutShort);
    pictures.push_back(TestSupport::readFile(outside / "webp_10k_one_colour.webp"));
    pictures.push_back(TestSupport::readFile(outside / "heic_10k_grid.heic"));
    for (const auto& picture : pictures) {
        copy(offerOf(picture, 256));
    }
    ASSERT_TRUE(listed(pictures.size()));

    TestSupport::writeFile(outside / "dropped.png", TestSupport::pngOf(8, 8));
    shelf.addDropPayloads({ClipboardDroppedPayload::fileURLs({outside / "dropped.png"})});
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return shelf.dropItems().size() == 1; }, 30s))
        << "the drop's copy waits for no preview";

    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return history.pendingPreviewCount() == 0; }, 60s))
        << "pictures larger than a preview are refused from their headers";
    for (const auto& item : history.historyItems()) {
        EXPECT_EQ(item.previewImagePNGData, std::nullopt);
    }
}

// The first copy's preview shrinks a 10,000 × 10,000 PNG, which takes a
// while; the second copy, made meanwhile, stops it and gets its own.
TEST_F(HostileClipboardOwnerTest, ANewerCopyStopsThePreviewOfTheOneBefore)
{
    const TestSupport::Colour blue{0, 0, 255, 255};
    const TestSupport::Colour green{20, 200, 40, 255};
    copy({{"image/png", TestSupport::hugeOneColourPNG(10'000, 10'000, blue)}});
    ASSERT_TRUE(listed(1));
    ASSERT_EQ(history.pendingPreviewCount(), 1) << "the first preview is still being made";

    copy({{"image/png", TestSupport::pngOf(40, 40, green)}});
    ASSERT_TRUE(listed(2));
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return history.pendingPreviewCount() == 0; }, 60s));

    const auto& items = history.historyItems();
    EXPECT_TRUE(items[0].previewImagePNGData.has_value()) << "the newer copy has its preview";
    EXPECT_EQ(items[1].previewImagePNGData, std::nullopt) << "the older copy's preview was stopped";
}

}  // namespace
