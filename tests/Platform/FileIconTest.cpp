#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "Platform/Thumbnailer.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

TEST(FileIconTest, FoldersAndFilesGetTheThemesIconAtTheAskedSize)
{
    const TestSupport::TemporaryFolder temporary("quorvelai-icons-");
    const fs::path& folder = temporary.path();
    TestSupport::writeFile(folder / "notes.txt", "plain words");
    auto& thumbnailer = Platform::Thumbnailer::system();
    // A file that is gone still gets its type's icon, from its name.
    for (const fs::path& file : {folder, folder / "notes.txt", folder / "gone.pdf"}) {
        SCOPED_TRACE(file.filename().string());
        for (const int size : {48, 96}) {
            const auto icon = thumbnailer.fileIcon(file, size);
            ASSERT_TRUE(icon);
            EXPECT_EQ(icon->width, size);
            EXPECT_EQ(icon->height, size);
            EXPECT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
        }
    }
    // The test's X server has one monitor at scale 1.
    EXPECT_EQ(thumbnailer.displayScale(), 1);
}

}  // namespace
