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
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::ofstream(home.temporary() / "file-not-folder") << "x";
    EXPECT_FALSE(AppPaths::ensureDirectory(home.temporary() / "file-not-folder/below"));
}

}  // namespace
