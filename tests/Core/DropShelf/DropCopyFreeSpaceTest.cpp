// Drops onto a shelf whose disk is a small memory file system of the test's
// own (run by in-own-mount-namespace): what does not fit is refused in the
// shelf's words before it is copied, a disk that fills during the copy keeps
// nothing of it, and a sparse file needs room for its data only.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardPanelStoreFixture.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"
#include "Core/Support/FileErrors.h"
#include "MainLoopSpin.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t mebibyte = std::size_t(1) << 20;

class DropCopyFreeSpaceTest : public ClipboardTest::ClipboardPanelStoreTest {
protected:
    const fs::path sources = home.temporary() / "sources";

    void SetUp() override
    {
        if (!std::getenv("QUORVELAI_OWN_MOUNT_NAMESPACE")) {
            GTEST_SKIP() << "mounts a file system: run through in-own-mount-namespace";
        }
        fs::create_directories(sources);
    }
    void TearDown() override
    {
        if (mounted_) {
            ::umount2(caches.c_str(), MNT_DETACH);
        }
    }

    // The shelf's caches folder on a memory file system of its own.
    void mountShelfDisk(const std::string& options)
    {
        fs::create_directories(caches);
        ASSERT_EQ(::mount("quorvelai-test", caches.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    fs::path source(const std::string& name, std::size_t bytes)
    {
        const fs::path file = sources / name;
        fs::create_directories(file.parent_path());
        TestSupport::writeFile(file, std::string(bytes, 'x'));
        return file;
    }

    // Drops `urls` onto the shelf as a user does and waits for the outcome.
    void drop(std::vector<fs::path> urls)
    {
        panel().addDropPayloads({ClipboardDroppedPayload::fileURLs(std::move(urls))});
        ASSERT_TRUE(TestSupport::spinMainLoopUntil(
            [&] { return panel().dropErrorMessage().has_value() || !panel().dropItems().empty(); }, 60s));
    }

    // The entry folders on the shelf's disk.
    std::vector<fs::path> entryFolders() const
    {
        std::vector<fs::path> folders;
        std::error_code error;
        for (fs::directory_iterator entry(caches / "ClipboardDropShelf", error), end; !error && entry != end;
             entry.increment(error)) {
            folders.push_back(entry->path());
        }
        return folders;
    }

private:
    bool mounted_ = false;
};

TEST_F(DropCopyFreeSpaceTest, ADropTheDiskHasNoRoomForIsRefusedBeforeAnythingIsCopied)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::size_t>> files;
        std::vector<std::string> dropped;
    } cases[] = {
        {"one file larger than the room left", {{"big.bin", 6 * mebibyte}}, {"big.bin"}},
        {"files that fit one by one, not together",
         {{"a.bin", 5 * mebibyte / 2}, {"b.bin", 5 * mebibyte / 2}},
         {"a.bin", "b.bin"}},
        {"a folder whose files fit one by one",
         {{"folder/1.bin", 3 * mebibyte / 2}, {"folder/2.bin", 3 * mebibyte / 2}, {"folder/3.bin", 3 * mebibyte / 2}},
         {"folder"}},
    };
    mountShelfDisk("size=4m,mode=0700");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sources);
        for (const auto& [name, bytes] : c.files) {
            source(name, bytes);
        }
        std::vector<fs::path> urls;
        for (const auto& name : c.dropped) {
            urls.push_back(sources / name);
        }
        drop(urls);
        EXPECT_EQ(panel().dropErrorMessage(), ClipboardDropCacheService::notEnoughSpaceMessage);
        EXPECT_TRUE(panel().dropItems().empty());
        EXPECT_EQ(entryFolders(), std::vector<fs::path>{}) << "nothing of the drop is left on the disk";
    }

    // What fits is copied after all that.
    drop({source("small.bin", mebibyte)});
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt);
    ASSERT_EQ(panel().dropItems().size(), 1u);
    EXPECT_EQ(panel().dropItems()[0].files[0].byteCount, std::int64_t(mebibyte));
}

TEST_F(DropCopyFreeSpaceTest, ASparseFileNeedsRoomForItsDataOnly)
{
    mountShelfDisk("size=4m,mode=0700");
    // A gigabyte long, a few bytes of data in the middle.
    const fs::path sparse = sources / "sparse.png";
    TestSupport::writeFile(sparse, "");
    fs::resize_file(sparse, std::uintmax_t(1) << 30);
    {
        std::fstream file(sparse, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(1) << 29);
        file << "middle";
    }
    drop({sparse});
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt);
    ASSERT_EQ(panel().dropItems().size(), 1u);
    EXPECT_EQ(fs::file_size(panel().dropItems()[0].files[0].cachedURL), std::uintmax_t(1) << 30);
}

TEST_F(DropCopyFreeSpaceTest, ADiskThatFillsDuringTheCopyKeepsNothingOfIt)
{
    // Room for the bytes, not for the files: the disk runs out of inodes
    // halfway through the folder, past every check made before the copy.
    mountShelfDisk("size=4m,nr_inodes=8,mode=0700");
    for (int i = 0; i < 12; ++i) {
        source("folder/" + std::to_string(i) + ".txt", 100);
    }
    drop({sources / "folder"});
    EXPECT_EQ(panel().dropErrorMessage(), ClipboardDropCacheService::notEnoughSpaceMessage);
    EXPECT_TRUE(panel().dropItems().empty());
    EXPECT_EQ(entryFolders(), std::vector<fs::path>{});

    drop({source("note.txt", 100)});
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt) << "the room it took is free again";
    EXPECT_EQ(panel().dropItems().size(), 1u);
}

// Writes onto the shelf that find its disk full: a dropped text and an
// annotated image. The user reads one Japanese sentence, never the system's
// English or the path, and nothing of the write is left on the disk.
TEST_F(DropCopyFreeSpaceTest, AWriteThatFindsTheDiskFullSaysSoInJapaneseAndLeavesNothing)
{
    mountShelfDisk("size=1m,mode=0700");

    panel().addDropPayloads({ClipboardDroppedPayload::data(std::string(2 * mebibyte, 'x'), "note.txt")});
    EXPECT_EQ(panel().dropErrorMessage(), std::string(FileErrors::outOfSpaceMessage));
    EXPECT_EQ(entryFolders(), std::vector<fs::path>{}) << "the part that was written is gone";

    const auto saved = ImageAnnotationShelfOutput(panel().dropShelf()).save("shot.png", std::string(2 * mebibyte, 'p'));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), FileErrors::outOfSpaceMessage);
    EXPECT_EQ(entryFolders(), std::vector<fs::path>{});
    EXPECT_TRUE(panel().dropItems().empty());
}

}  // namespace
