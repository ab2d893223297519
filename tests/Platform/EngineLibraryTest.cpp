// The heavy libraries stay out of the process until they are needed: a
// program that never reads a movie, a PDF or a screenshot's text, and never
// removes a background, never maps FFmpeg, libqpdf, Tesseract or OpenCV;
// poppler draws PDF pages in a program of its own and is never mapped here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MovieFixtures.h"
#include "Platform/EngineLibrary.h"
#include "Platform/Media.h"
#include "Platform/PdfDocument.h"
#include "Platform/PdfPages.h"
#include "Platform/SystemLog.h"
#include "TestHome.h"

namespace {

using namespace Platform;

bool isMapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    return text.find("/" + library) != std::string::npos;
}

class EngineLibraryTest : public TestSupport::TestHomeFixture {};

TEST_F(EngineLibraryTest, EachEngineIsMappedOnlyOnceItsKindOfFileIsRead)
{
    for (const char* library :
         {"libavformat.so", "libavfilter.so", "libqpdf.so", "libpoppler", "libtesseract.so", "libopencv_core.so"}) {
        EXPECT_FALSE(isMapped(library)) << library << " is mapped before any file is read";
    }
    const auto notes = home.temporary() / "notes.txt";
    std::filesystem::create_directories(notes.parent_path());
    std::ofstream(notes) << "plain text";
    EXPECT_EQ(Media::videoPixelSize(notes), std::nullopt);
    EXPECT_FALSE(isMapped("libavformat.so")) << "a file that is no movie never loads FFmpeg";

    const auto movie = home.temporary() / "clip.mp4";
    ASSERT_TRUE(TestSupport::makeMovie({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5"}, movie));
    EXPECT_EQ(Media::videoPixelSize(movie), (PixelSize{64, 48}));
    EXPECT_TRUE(isMapped("libavformat.so"));
    EXPECT_FALSE(isMapped("libqpdf.so"));
    EXPECT_FALSE(isMapped("libtesseract.so"));

    EXPECT_FALSE(PdfDocument::open(notes).has_value());
    EXPECT_TRUE(isMapped("libqpdf.so"));
    // Pages are drawn by a program of their own: poppler never enters this process.
    EXPECT_EQ(PdfPages::render(notes, 100, 1), std::nullopt);
    EXPECT_FALSE(isMapped("libpoppler"));
}

TEST_F(EngineLibraryTest, AnEngineThatCannotBeLoadedIsLoggedAndGivesNothing)
{
    std::vector<std::string> log;
    SystemLog::setSinkForTesting([&](std::string line) { log.push_back(std::move(line)); });
    EXPECT_EQ(EngineLibrary::loadEntry("missing", "quorvelai_missing_engine"), nullptr);
    EXPECT_EQ(EngineLibrary::loadEntry("media", "quorvelai_no_such_entry"), nullptr);
    SystemLog::setSinkForTesting({});
    ASSERT_EQ(log.size(), 2U);
    EXPECT_THAT(log[0], ::testing::HasSubstr("libquorvelai-missing.so did not load"));
    EXPECT_THAT(log[1], ::testing::HasSubstr("has no quorvelai_no_such_entry"));
}

}  // namespace
