/*
 * Checks how AppPaths derives the program's folders from the environment and how ensureDirectory
 * creates them. The first test changes XDG variables between two fromEnvironment calls, so each
 * call reads the environment anew. The folder tests compare permission bits from stat with fixed
 * modes, under more than one umask.
 */
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/AppPaths.h"
#include "TestHome.h"

using Platform::AppPaths;

namespace {

class AppPathsTest : public TestSupport::TestHomeFixture {};

TEST_F(AppPathsTest, FollowsTheXdgFoldersAndFallsBackToHome)
{
    auto paths = AppPaths::fromEnvironment();
    EXPECT_EQ(paths.applicationSupportDirectory(), home.dataHome() / "quorvelai");
    EXPECT_EQ(paths.cachesDirectory(), home.cacheHome() / "quorvelai");
    EXPECT_EQ(paths.preferencesFile(), home.configHome() / "quorvelai/quorvelai.conf");
    EXPECT_EQ(paths.temporaryDirectory(), home.temporary());

    // Unset or relative XDG folders fall back to the ones under HOME.
    unsetenv("XDG_DATA_HOME");
    // A relative XDG_CACHE_HOME counts as unset, so the cache folder comes from HOME, as the data
    // folder does once XDG_DATA_HOME is removed.
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    paths = AppPaths::fromEnvironment();
    EXPECT_EQ(paths.applicationSupportDirectory(), home.home() / ".local/share/quorvelai");
    EXPECT_EQ(paths.cachesDirectory(), home.home() / ".cache/quorvelai");
}

TEST_F(AppPathsTest, FindsTheBundleResourcesBesideTheProgram)
{
    const auto resources = AppPaths::fromEnvironment().resourcesDirectory();
    EXPECT_TRUE(std::filesystem::exists(resources / "style/quorvelai.css")) << resources;
}

TEST_F(AppPathsTest, CreatesPrivateFolders)
{
    const auto folder = home.dataHome() / "quorvelai/ClipboardHistory";
    ASSERT_TRUE(AppPaths::ensureDirectory(folder));
    ASSERT_TRUE(AppPaths::ensureDirectory(folder)) << "an existing folder is fine";
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Only the permission bits are compared; 0700 lets only the owner list or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::ofstream(home.temporary() / "file-not-folder") << "x";
    // A regular file where a parent folder should be makes ensureDirectory report failure.
    EXPECT_FALSE(AppPaths::ensureDirectory(home.temporary() / "file-not-folder/below"));
}

// Intermediate folders included: a folder of ours that others may list is
// a folder whose names (item ids, memo file names) they can read.
TEST_F(AppPathsTest, EveryFolderItCreatesIsPrivateWhateverTheUmask)
{
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        // Masking with 07777 keeps the setuid, setgid and sticky bits too, so any extra bit fails
        // the comparison; a failed stat gives 0.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    };
    // Under umask 0 nothing is taken from the modes folders are created with, so 0700 has to come
    // from ensureDirectory itself.
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const auto base = home.root() / ("umask-" + std::to_string(mask));
        std::filesystem::create_directory(base);
        ::chmod(base.c_str(), 0755);

        // The umask is restored before any assertion, so a failure cannot leave it changed for
        // later tests.
        const mode_t before = ::umask(mask);
        const bool made = AppPaths::ensureDirectory(base / "share/quorvelai/ClipboardHistory").has_value();
        const bool madeStandard =
            AppPaths::ensureDirectory(base / "cache/quorvelai/WebCache", AppPaths::Access::standard).has_value();
        ::umask(before);

        ASSERT_TRUE(made && madeStandard);
        for (const char* folder : {"share", "share/quorvelai", "share/quorvelai/ClipboardHistory", "cache",
                                   "cache/quorvelai", "cache/quorvelai/WebCache"}) {
            EXPECT_EQ(modeOf(base / folder), 0700u) << folder;
        }
        EXPECT_EQ(modeOf(base), 0755u) << "a folder that was there is left as it is";
    }

    // One of ours made by an older version is made private when asked.
    const auto older = home.dataHome() / "quorvelai";
    // An existing folder at the target path is tightened from 0755 to 0700, unlike base above,
    // which was only passed through.
    std::filesystem::create_directories(older);
    ::chmod(older.c_str(), 0755);
    ASSERT_TRUE(AppPaths::ensureDirectory(older));
    EXPECT_EQ(modeOf(older), 0700u);
}

}  // namespace
