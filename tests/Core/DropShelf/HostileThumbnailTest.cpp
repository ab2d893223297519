// Thumbnails of files that take forever to draw, with the real thumbnailer
// and the real shelf: they end at their deadline or when their entry goes,
// and drops made meanwhile still reach the shelf.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "ChildProcesses.h"
#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/DropShelf/FileThumbnailCache.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/PdfPages.h"
#include "Platform/Preferences.h"
#include "Platform/Thumbnailer.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileThumbnailTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        fs::create_directories(outside);
        // One page of forms nested ten deep, each drawing the next ten times.
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_fanout_pdf.py", outside,
                                                         {"10", "10", (outside / "fan-out.pdf").string()}));
    }

    // A copy of the fan-out PDF under its own name.
    fs::path fanOut(const std::string& name)
    {
        fs::copy_file(outside / "fan-out.pdf", outside / name);
        return outside / name;
    }

    bool drawingProgramsRunning() { return !TestSupport::childProcesses(::getpid(), "quorvelai-pdf-p").empty(); }

    const fs::path outside = home.temporary() / "dropped";
    std::unique_ptr<Platform::Preferences> preferences =
        std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    FileThumbnailCache thumbnails{Platform::Thumbnailer::system()};
    ClipboardPanelStore store{
        *preferences,
        pasteboard,
        dropCache,
        ClipboardDropTransformService::shared(),
        [this](const fs::path& from, const fs::path& to) { thumbnails.transferCachedThumbnail(from, to); },
        [this](const fs::path& file) { thumbnails.cancelLoading(file); }};
};

TEST_F(HostileThumbnailTest, PagesThatNeverEndFailAtTheirDeadlineWhileDropsStillReachTheShelf)
{
    std::vector<fs::path> pdfs;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) {
        pdfs.push_back(fanOut(name));
        thumbnails.loadThumbnailIfNeeded(pdfs.back());
    }
    TestSupport::writeFile(outside / "picture.png", TestSupport::pngOf(8, 8));
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({outside / "picture.png"})});
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropItems().size() == 1; }, 20s))
        << "the drop's copy waits for no thumbnail";
    EXPECT_TRUE(TestSupport::spinMainLoopUntil(
        [&] {
            return std::ranges::all_of(
                pdfs, [&](const fs::path& pdf) { return thumbnails.state(pdf) == FileThumbnailLoadState::failed; });
        },
        4 * Platform::PdfPages::pageDeadline + 30s))
        << "each page is given up at its deadline";
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return !drawingProgramsRunning(); }, 5s));
}

TEST_F(HostileThumbnailTest, AThumbnailBeingMadeEndsWhenItsEntryGoes)
{
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({fanOut("slow.pdf")})});
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropItems().size() == 1; }, 20s));
    const ClipboardDropItem entry = store.dropItems().front();
    const fs::path shelved = entry.files.front().cachedURL;
    thumbnails.loadThumbnailIfNeeded(shelved);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return drawingProgramsRunning(); }, 10s));

    store.deleteDropItem(entry.id);
    // Well before the page's deadline: the drawing program is stopped, not waited out.
    EXPECT_TRUE(
        TestSupport::spinMainLoopUntil([&] { return thumbnails.state(shelved) == FileThumbnailLoadState::failed; },
                                       Platform::PdfPages::pageDeadline / 2));
    EXPECT_FALSE(drawingProgramsRunning());
}

}  // namespace
