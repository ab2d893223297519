// The application's own files grown far past anything it writes (made by
// tests/hostile-files/gen_own_files.sh: 50 GiB, sparse). Each is refused
// from its size before anything is read, kept aside as a damaged file is
// ("name.corrupt-<time>", the file itself moved, not copied), and its store
// starts from its defaults; the next start finds nothing more to set aside.
// Each start runs in a child with a bounded address space, as reading such a
// file whole ran the application out of memory at every start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Memo/MemoStore.h"
#include "Core/RemoteConfig/RemoteConfigClient.h"
#include "Core/SoundEQ/SoundEQRoutingFile.h"
#include "FakeClock.h"
#include "Platform/Preferences.h"
#include "RemoteConfig/RemoteServicesTestDoubles.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t generatedBytes = std::uintmax_t(50) << 30;

class OversizedOwnFilesTest : public TestSupport::TestHomeFixture {
protected:
    const fs::path generated = home.temporary() / "own-files";

    void SetUp() override
    {
        fs::create_directories(generated);
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_own_files.sh", generated));
    }

    // Puts a generated file in the place of one of ours.
    void place(const std::string& generatedName, const fs::path& at) const
    {
        fs::create_directories(at.parent_path());
        fs::rename(generated / generatedName, at);
    }

    // Runs one start of a store in a child that has far less memory than the
    // file is long; the start answers whether the store began from its
    // defaults.
    static void start(const std::function<bool()>& body)
    {
        const auto outcome = TestSupport::runUnderCeiling(
            {.addressSpaceBytes = std::uint64_t(4) << 30, .cpuSeconds = 60, .wallSeconds = 60},
            [&] { return body() ? 0 : 1; });
        EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    }

    // The files set aside beside `file`.
    static std::vector<fs::path> setAside(const fs::path& file)
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(OversizedOwnFilesTest, EachStoreSetsItsFileAsideOnceAndStartsFromDefaults)
{
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardTest::FakeFrontmostApplication frontmost;
    TestSupport::FakeClock clock;
    const auto paths = home.appPaths();
    const auto historyRoot = home.dataHome() / "quorvelai" / "ClipboardHistory";
    const auto cache = home.cacheHome() / "quorvelai" / "remote-config.json";

    const struct {
        const char* name;
        fs::path file;
        std::function<bool()> firstStart;
        std::function<bool()> nextStart;
    } rows[] = {
        {"quorvelai.conf", home.configHome() / "quorvelai" / "quorvelai.conf",
         [&] {
             Platform::Preferences preferences(home.configHome() / "quorvelai" / "quorvelai.conf");
             const bool fresh = !preferences.hasStoredValue("k") && preferences.getInt("k", 7) == 7;
             preferences.setInt("k", 1);
             return fresh;
         },
         [&] { return Platform::Preferences(home.configHome() / "quorvelai" / "quorvelai.conf").getInt("k") == 1; }},
        {"index.json", historyRoot / "index.json",
         [&] { return ClipboardHistoryStore(pasteboard, frontmost, historyRoot).historyItems().empty(); },
         [&] { return ClipboardHistoryStore(pasteboard, frontmost, historyRoot).historyItems().empty(); }},
        // The memo sets a file it cannot use aside before its first write.
        {"memo-tabs.json", home.dataHome() / "quorvelai" / "quorvelai" / "memo-tabs.json",
         [&] {
             MemoStore memo(paths, clock);
             const bool fresh = memo.selectedTab() == MemoTab{0};
             memo.selectTab(MemoTab{3});
             memo.saveNow();
             return fresh;
         },
         [&] { return MemoStore(paths, clock).selectedTab() == MemoTab{3}; }},
        {"remote-config.json", cache,
         [&] {
             RemoteServicesTest::FakeHttpFetcher fetcher;
             RemoteServicesTest::ManualWallClock now;
             RemoteConfigClient client("https://config.example.test/c.json", cache, fetcher, now.function());
             client.fetchAndActivate([](auto, auto) {});
             return fetcher.requests.size() == 1 && client.stringValue("minimum_required_version").empty();
         },
         [&] {
             RemoteServicesTest::FakeHttpFetcher fetcher;
             RemoteServicesTest::ManualWallClock now;
             RemoteConfigClient client("https://config.example.test/c.json", cache, fetcher, now.function());
             client.fetchAndActivate([](auto, auto) {});
             return fetcher.requests.size() == 1;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        place(row.name, row.file);
        start(row.firstStart);
        const auto aside = setAside(row.file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0]), generatedBytes) << "the file itself is kept";
        start(row.nextStart);
        EXPECT_EQ(setAside(row.file).size(), 1u) << "said once: the next start finds nothing more to set aside";
    }
}

// The equaliser's saved routing is only read back after a crash: one far
// larger than any it writes reads as none.
TEST_F(OversizedOwnFilesTest, AnOversizedSavedRoutingReadsAsNone)
{
    const auto file = home.dataHome() / "quorvelai" / "stream-restore.json";
    place("stream-restore.json", file);
    start([&] { return !SoundEQRoutingFile::load(file).has_value(); });
}

// The bound on the preferences is on the bytes, real ones as much as holes:
// a file of 4 MiB is read, one byte more is damaged.
TEST_F(OversizedOwnFilesTest, PreferencesAreReadUpToTheirBoundAndNoFurther)
{
    const auto file = home.configHome() / "quorvelai" / "quorvelai.conf";
    place("quorvelai.conf-4MiB-plus-1", file);
    {
        Platform::Preferences preferences(file);
        EXPECT_FALSE(preferences.hasStoredValue("k"));
    }
    const auto aside = setAside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside[0]), Platform::Preferences::maxFileBytes + 1);

    // One byte shorter: the value without its line end.
    fs::rename(aside[0], file);
    fs::resize_file(file, Platform::Preferences::maxFileBytes);
    Platform::Preferences preferences(file);
    EXPECT_EQ(preferences.getString("k").value_or("").size(), Platform::Preferences::maxFileBytes - 12);
    EXPECT_EQ(setAside(file).size(), 0u);
}

}  // namespace
