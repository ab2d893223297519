// The capture program on an X server of the test's own, driven with XTest:
// the whole screen, a dragged range, and the ways to cancel a range. The
// screen-reading check runs against the same server.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "FakeInput.h"
#include "Platform/ImageCodec.h"
#include "Platform/ScreenCaptureTool.h"
#include "Platform/ScreenRecordingAccess.h"
#include "PrivateXServer.h"

// Last: Xlib's macros (None, Bool, Status) break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Platform::ScreenCaptureTool;
using Platform::ScreenCaptureToolRun;
using TestSupport::PrivateXServer;

constexpr int screenWidth = 1440;
constexpr int screenHeight = 900;

// A red square at a known place, to find in the captured pictures.
constexpr int squareX = 200;
constexpr int squareY = 150;
constexpr int squareSize = 50;

struct Pixel {
    int red, green, blue;
    bool operator==(const Pixel&) const = default;
};
constexpr Pixel red{255, 0, 0};

std::ostream& operator<<(std::ostream& out, const Pixel& pixel)
{
    return out << "(" << pixel.red << ", " << pixel.green << ", " << pixel.blue << ")";
}

Pixel pixelAt(const Platform::ImageCodec::Image& image, int x, int y)
{
    const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2]};
}

class ScreenCaptureProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<PrivateXServer>();
        connection_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(connection_, nullptr);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xFF0000;
        const Window square =
            XCreateWindow(connection_, DefaultRootWindow(connection_), squareX, squareY, squareSize, squareSize, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(connection_, square);
        XSync(connection_, False);
        input_ = std::make_unique<TestSupport::FakeInput>(server_->display());
    }

    static void TearDownTestSuite()
    {
        input_.reset();
        if (connection_ != nullptr) {
            XCloseDisplay(connection_);
            connection_ = nullptr;
        }
        server_.reset();
    }

    ScreenCaptureTool tool() const { return ScreenCaptureTool(QUORVELAI_SCREENCAPTURE_PROGRAM, server_->display()); }

    // Starts a range selection; answers once the program holds the keyboard
    // and the pointer (our own grabs are refused then).
    std::future<ScreenCaptureToolRun> startRangeSelection()
    {
        auto run = std::async(std::launch::async, [tool = tool()] { return tool.run({"-i", "-c"}, 60s); });
        const bool holdsInput = TestSupport::pollUntil([&run] {
            if (run.wait_for(0s) == std::future_status::ready) {
                return true;
            }
            return input_->anotherClientHoldsPointerAndKeyboard();
        });
        EXPECT_TRUE(holdsInput) << "the program never grabbed the keyboard and the pointer";
        EXPECT_NE(run.wait_for(0s), std::future_status::ready) << "the program ended before the selection";
        return run;
    }

    static ScreenCaptureToolRun finished(std::future<ScreenCaptureToolRun>& run)
    {
        if (run.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the program did not end";
            return {};
        }
        return run.get();
    }

    static std::unique_ptr<PrivateXServer> server_;
    // Holds the red square's window.
    static Display* connection_;
    // The pointer and the keyboard of the server, as a user drives them.
    static std::unique_ptr<TestSupport::FakeInput> input_;
};

std::unique_ptr<PrivateXServer> ScreenCaptureProgramTest::server_;
Display* ScreenCaptureProgramTest::connection_ = nullptr;
std::unique_ptr<TestSupport::FakeInput> ScreenCaptureProgramTest::input_;

TEST_F(ScreenCaptureProgramTest, TheWholeScreenIsWrittenAsPNG)
{
    const auto run = tool().run({"-c"}, 60s);
    ASSERT_TRUE(run.exitedWith(0)) << run.detail;
    ASSERT_TRUE(Platform::ImageCodec::isPNG(run.standardOutput));
    const auto image = Platform::ImageCodec::decode(run.standardOutput);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, screenWidth);
    EXPECT_EQ(image->height, screenHeight);
    EXPECT_EQ(pixelAt(*image, squareX + squareSize / 2, squareY + squareSize / 2), red);
    EXPECT_NE(pixelAt(*image, squareX - 1, squareY + squareSize / 2), red);
}

TEST_F(ScreenCaptureProgramTest, ADraggedRangeGivesThatPartOfTheScreen)
{
    auto run = startRangeSelection();
    // Upwards and to the left: the range is the same whichever way it is dragged.
    input_->drag(450, 300, 150, 100, 4);
    const auto result = finished(run);
    ASSERT_TRUE(result.exitedWith(0)) << result.detail;
    const auto image = Platform::ImageCodec::decode(result.standardOutput);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 300);
    EXPECT_EQ(image->height, 200);
    // The square is at (200, 150) on the screen: (50, 50) inside the range.
    EXPECT_EQ(pixelAt(*image, 50 + squareSize / 2, 50 + squareSize / 2), red);
    EXPECT_NE(pixelAt(*image, 49, 50 + squareSize / 2), red);
    EXPECT_EQ(pixelAt(*image, 50, 50), red);
}

TEST_F(ScreenCaptureProgramTest, EscapeARightClickOrAnEmptyDragCancelWithoutOutput)
{
    struct Case {
        const char* name;
        void (*cancel)();
    };
    const Case cases[] = {
        {"Escape", [] { input_->typeKey(XK_Escape); }},
        {"right click", [] { input_->clickAt(300, 300, 3); }},
        {"one-pixel drag", [] { input_->drag(300, 300, 301, 340, 4); }},
        {"click without drag", [] { input_->drag(500, 500, 500, 500, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = startRangeSelection();
        c.cancel();
        const auto result = finished(run);
        EXPECT_TRUE(result.exitedWith(1)) << "ending " << int(result.ending) << " status " << result.exitStatus;
        EXPECT_EQ(result.standardOutput.size(), 0u);
    }
}

// The application that waits for the picture can go away during a range
// selection (it crashed, or was stopped at logout): nobody reads the picture
// then, and nobody stops the program at its time limit. It must not keep the
// frozen screen up with the keyboard and the pointer held.
TEST_F(ScreenCaptureProgramTest, ARangeSelectionWhoseReaderIsGoneEndsAndLetsTheInputGo)
{
    TestSupport::ChildProcess program({.arguments = {QUORVELAI_SCREENCAPTURE_PROGRAM, "-i", "-c"},
                                       .environment = {{"DISPLAY", server_->display()}},
                                       .readyDescriptor = STDOUT_FILENO});
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] { return !program.running() || input_->anotherClientHoldsPointerAndKeyboard(); }, 30s));
    ASSERT_TRUE(program.running()) << "the program ended before the selection began";

    program.closeReadyDescriptor();
    EXPECT_TRUE(program.waitForExit(20s).has_value()) << "the program went on holding the screen";
    EXPECT_FALSE(input_->anotherClientHoldsPointerAndKeyboard());
}

TEST_F(ScreenCaptureProgramTest, ReadingTheScreenIsGrantedWhereTheDisplayCanBeRead)
{
    EXPECT_TRUE(Platform::ScreenRecordingAccess::isGrantedOn(server_->display()));
    EXPECT_FALSE(Platform::ScreenRecordingAccess::isGrantedOn(":65000"));
}

}  // namespace
