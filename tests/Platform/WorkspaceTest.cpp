// Opening a file with the default application of its type, with a stand-in
// application registered in the test's own home: the type comes from the
// extension alone, never from what the file holds.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "MainLoopSpin.h"
#include "Platform/Workspace.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contents(const fs::path& file)
{
    std::ifstream stream(file);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

TEST(WorkspaceTest, OpensByTheTypeTheExtensionGives)
{
    TestSupport::TestHome home;
    const fs::path marker = home.temporary() / "opened";
    fs::create_directories(home.temporary());
    // The stand-in player and file manager note what they were given.
    const fs::path applications = home.dataHome() / "applications";
    fs::create_directories(applications);
    TestSupport::writeFile(applications / "recorder.desktop",
                           "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo \"$1\" >> " +
                               marker.string() + "' recorder %f\nMimeType=video/mp4;inode/directory;\n");
    fs::create_directories(home.configHome());
    TestSupport::writeFile(home.configHome() / "mimeapps.list",
                           "[Default Applications]\nvideo/mp4=recorder.desktop\ninode/directory=recorder.desktop\n");

    // A script behind a movie's name is handed to the player as a movie, not run.
    const fs::path movie = home.temporary() / "clip.mp4";
    TestSupport::writeFile(movie, "#!/bin/sh\ntouch " + (home.temporary() / "ran").string() + "\n");
    fs::permissions(movie, fs::perms::owner_exec, fs::perm_options::add);
    const fs::path folder = home.temporary() / "folder.txt";
    fs::create_directories(folder);
    const fs::path unknown = home.temporary() / "notes.zzz-unknown";
    TestSupport::writeFile(unknown, "x");

    EXPECT_TRUE(Platform::Workspace::openWithDefaultHandler(movie));
    EXPECT_TRUE(Platform::Workspace::openWithDefaultHandler(folder));
    EXPECT_FALSE(Platform::Workspace::openWithDefaultHandler(unknown));
    // The two launches run side by side: either may note its file first.
    const std::string inOrder = movie.string() + "\n" + folder.string() + "\n";
    const std::string swapped = folder.string() + "\n" + movie.string() + "\n";
    EXPECT_TRUE(TestSupport::spinMainLoopUntil(
        [&] {
            const auto noted = contents(marker);
            return noted == inOrder || noted == swapped;
        },
        10s))
        << contents(marker);
    EXPECT_FALSE(fs::exists(home.temporary() / "ran"));
}

}  // namespace
