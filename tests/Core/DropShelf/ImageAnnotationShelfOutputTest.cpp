// An annotation's save onto the real shelf store over a cache folder of the
// test's home: the entry is on the shelf whole, or nothing of it is left.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"
#include "ImageFixtures.h"
#include "Platform/AtomicFile.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;

class ImageAnnotationShelfOutputTest : public TestSupport::TestHomeFixture {
protected:
    ClipboardTest::PanelStoreInHome panel{home};
    const fs::path shelf = home.cacheHome() / "quorvelai" / "ClipboardDropShelf";
};

TEST_F(ImageAnnotationShelfOutputTest, TheSavedImageIsANewEntryOnTopOfTheShelf)
{
    const std::string png = TestSupport::pngOf(6, 4);
    ASSERT_TRUE(ImageAnnotationShelfOutput(panel.store.dropShelf()).save("shot.png", png).has_value());

    ASSERT_EQ(panel.store.dropItems().size(), 1u);
    const ClipboardDropItem& added = panel.store.dropItems()[0];
    ASSERT_EQ(added.files.size(), 1u);
    EXPECT_EQ(added.files[0].originalName, "shot-edited.png");
    EXPECT_EQ(added.files[0].pixelSize, (Platform::PixelSize{6, 4}));
    EXPECT_FALSE(added.isProcessing());
    EXPECT_EQ(TestSupport::readFile(added.files[0].cachedURL), png);
}

TEST_F(ImageAnnotationShelfOutputTest, AFailureAtAnyStepLeavesNothingAndSaysWhy)
{
    const auto realWrite = [](const fs::path& file, std::string_view bytes) {
        return Platform::AtomicFile::write(file, bytes);
    };
    const auto realPublish = [this](const ClipboardDropItem& item) {
        return panel.store.addCompletedImageAnnotationDropItem(item);
    };
    const struct {
        const char* step;
        bool shelfFolderUnusable;
        ImageAnnotationShelfOutput::WriteFile write;
        ImageAnnotationShelfOutput::Publish publish;
        std::string reason;
    } failures[] = {
        {"reserve", true, realWrite, realPublish, "ClipboardDropShelf"},
        {"write", false,
         [](const fs::path&, std::string_view) -> std::expected<void, std::error_code> {
             return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
         },
         realPublish, "ディスクの空き容量が足りません。"},
        {"publish", false, realWrite,
         [](const ClipboardDropItem&) -> std::expected<void, std::string> {
             return std::unexpected(std::string("名前を変更できません"));
         },
         "名前を変更できません"},
    };
    for (const auto& failure : failures) {
        fs::remove_all(shelf);
        if (failure.shelfFolderUnusable) {
            TestSupport::writeFile(shelf, "a file where the shelf's folder should be");
        } else {
            fs::create_directories(shelf);
        }
        int writes = 0;
        const ImageAnnotationShelfOutput output(
            panel.store.dropShelf(),
            [&](const fs::path& file, std::string_view bytes) {
                ++writes;
                return failure.write(file, bytes);
            },
            failure.publish);

        const auto saved = output.save("shot.png", TestSupport::pngOf(6, 4));

        ASSERT_FALSE(saved.has_value()) << failure.step;
        EXPECT_NE(saved.error().find(failure.reason), std::string::npos) << failure.step << ": " << saved.error();
        EXPECT_TRUE(panel.store.dropItems().empty()) << failure.step;
        if (failure.shelfFolderUnusable) {
            EXPECT_EQ(writes, 0) << "nothing is written without a reserved entry";
        } else {
            EXPECT_EQ(writes, 1) << failure.step;
            EXPECT_TRUE(fs::is_empty(shelf)) << failure.step << ": the reserved folder is gone";
        }
    }
}

}  // namespace
