// Where a shelf file opens: editable images in the annotation editor, folders
// and movie-typed files in their default application, everything else in the
// preview window. Recorders stand for the desktop, the window and the editor;
// the files are real.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/DropShelf/FilePreviewOpenService.h"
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
    std::vector<fs::path> edited;
    FilePreviewOpenService service{opener, [this](const fs::path& file) { edited.push_back(file); }};
};

TEST_F(FilePreviewOpenServiceTest, ImagesGoToTheEditorFoldersAndMoviesToTheirApplicationTheRestToThePreview)
{
    enum class Where { editor, launched, previewed };
    const fs::path folder = home.temporary() / "copied folder";
    const fs::path imageNamedFolder = home.temporary() / "pictures.png";
    fs::create_directories(folder);
    fs::create_directories(imageNamedFolder);
    const struct {
        fs::path file;
        Where where;
    } cases[] = {
        {make("photo.png"), Where::editor},
        {make("photo.JPG"), Where::editor},
        // Judged by the name: bytes the editor cannot decode are its own
        // business (it shows them in the preview).
        {make("broken.webp", "not an image"), Where::editor},
        {make("anim.gif"), Where::previewed},
        {make("report.pdf", "%PDF-1.4"), Where::previewed},
        {make("notes.txt"), Where::previewed},
        {make("no extension"), Where::previewed},
        {make("clip.mp4"), Where::launched},
        {make("clip.MOV"), Where::launched},
        {folder, Where::launched},
        {imageNamedFolder, Where::launched},
        // Never launched, whatever they hold: shown as they are.
        {make("evil.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/owned\n"), Where::previewed},
        {make("run.sh", "#!/bin/sh\ntouch /tmp/owned\n"), Where::previewed},
    };
    fs::permissions(home.temporary() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    for (const auto& c : cases) {
        opener.launched.clear();
        opener.previewed.clear();
        edited.clear();
        service.openPreferred(c.file);
        const auto only = [&](Where where) {
            return c.where == where ? std::vector<fs::path>{c.file} : std::vector<fs::path>{};
        };
        EXPECT_EQ(edited, only(Where::editor)) << c.file;
        EXPECT_EQ(opener.launched, only(Where::launched)) << c.file;
        EXPECT_EQ(opener.previewed, only(Where::previewed)) << c.file;
    }
}

TEST_F(FilePreviewOpenServiceTest, WithoutAnEditorAnImageIsPreviewed)
{
    FilePreviewOpenService withoutEditor{opener};
    const fs::path photo = make("photo.png");
    withoutEditor.openPreferred(photo);
    EXPECT_EQ(opener.previewed, std::vector<fs::path>{photo});
    EXPECT_TRUE(opener.launched.empty());
}

}  // namespace
