// Where a shelf file opens: folders and movie-typed files in their default
// application, everything else in the preview window. A recording opener
// stands for the desktop and the window; the files are real.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Services/FilePreviewOpenService.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;

class RecordingOpener : public FilePreviewOpenService::Opener {
public:
    void openWithDefaultApplication(const fs::path& file) override { launched.push_back(file); }
    void showInPreview(const fs::path& file) override { previewed.push_back(file); }

    std::vector<fs::path> launched;
    std::vector<fs::path> previewed;
};

class FilePreviewOpenServiceTest : public TestSupport::TestHomeFixture {
protected:
    fs::path make(const std::string& name, const std::string& bytes = "bytes")
    {
        const fs::path file = home.temporary() / name;
        fs::create_directories(file.parent_path());
        TestSupport::writeFile(file, bytes);
        return file;
    }

    RecordingOpener opener;
    FilePreviewOpenService service{opener};
};

TEST_F(FilePreviewOpenServiceTest, OnlyFoldersAndMoviesGoToTheirDefaultApplication)
{
    const fs::path folder = home.temporary() / "copied folder";
    fs::create_directories(folder);
    const struct {
        fs::path file;
        bool launched;
    } cases[] = {
        {make("photo.png"), false},
        {make("photo.JPG"), false},
        {make("anim.gif"), false},
        {make("report.pdf", "%PDF-1.4"), false},
        {make("notes.txt"), false},
        {make("no extension"), false},
        {make("clip.mp4"), true},
        {make("clip.MOV"), true},
        {folder, true},
        // Never launched, whatever they hold: shown as they are.
        {make("evil.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/owned\n"), false},
        {make("run.sh", "#!/bin/sh\ntouch /tmp/owned\n"), false},
    };
    fs::permissions(home.temporary() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    for (const auto& c : cases) {
        opener.launched.clear();
        opener.previewed.clear();
        service.openPreferred(c.file);
        EXPECT_EQ(opener.launched, c.launched ? std::vector<fs::path>{c.file} : std::vector<fs::path>{}) << c.file;
        EXPECT_EQ(opener.previewed, c.launched ? std::vector<fs::path>{} : std::vector<fs::path>{c.file}) << c.file;
    }
}

}  // namespace
