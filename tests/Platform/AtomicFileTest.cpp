#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/AtomicFile.h"
#include "TestHome.h"

namespace AtomicFile = Platform::AtomicFile;

namespace {

class AtomicFileTest : public TestSupport::TestHomeFixture {
protected:
    std::filesystem::path folder() const { return home.temporary(); }

    std::vector<std::string> namesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AtomicFileTest, ReplacesContentWithTheRequestedModeAndNoLeftovers)
{
    const auto path = folder() / "index.json";
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    ASSERT_TRUE(AtomicFile::write(path, binary, AtomicFile::Access::standard));

    EXPECT_EQ(*AtomicFile::read(path), binary);
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"index.json"});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_TRUE(AtomicFile::write(path, "private"));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, ReportsFailuresWithoutTouchingTheOldFile)
{
    EXPECT_FALSE(AtomicFile::write(folder() / "missing/x.json", "data"));
    EXPECT_FALSE(AtomicFile::read(folder() / "missing.json"));
    EXPECT_EQ(AtomicFile::read(folder() / "missing.json").error(), std::errc::no_such_file_or_directory);

    // Something that cannot be read is a failure, never an empty content.
    std::filesystem::create_directories(folder() / "folder.json");
    const auto folderRead = AtomicFile::read(folder() / "folder.json");
    ASSERT_FALSE(folderRead) << "read " << folderRead->size() << " bytes";
    EXPECT_EQ(folderRead.error(), std::errc::is_a_directory);

    const auto path = folder() / "kept.json";
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    ::chmod(folder().c_str(), 0500);  // cannot create the temporary file
    const bool wroteAnyway = AtomicFile::write(path, "new").has_value();
    ::chmod(folder().c_str(), 0700);
    if (::geteuid() != 0) {  // root ignores folder permissions
        EXPECT_FALSE(wroteAnyway);
        EXPECT_EQ(*AtomicFile::read(path), "old");
    }
}

TEST_F(AtomicFileTest, SetsDamagedFilesAsideWithoutOverwritingEarlierOnes)
{
    const auto path = folder() / "memo-tabs.json";
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    const auto first = AtomicFile::setAsideDamaged(path);
    ASSERT_TRUE(AtomicFile::write(path, "second"));
    const auto second = AtomicFile::setAsideDamaged(path);

    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with("memo-tabs.json.corrupt-"));
    EXPECT_EQ(*AtomicFile::read(*first), "first");
    EXPECT_EQ(*AtomicFile::read(*second), "second");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(AtomicFile::setAsideDamaged(path)) << "nothing to set aside";
}

}  // namespace
