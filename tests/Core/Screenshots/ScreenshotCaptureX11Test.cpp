// The screenshot service with the real capture program on an X server of the
// test's own and the real clock; the docked window and the clipboard are
// stand-ins, so nothing on the shared display is touched.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Screenshots/ScreenshotCaptureService.h"
#include "MainLoopSpin.h"
#include "Platform/ImageCodec.h"
#include "Platform/ScreenRecordingAccess.h"
#include "PrivateXServer.h"

namespace {

using namespace std::chrono_literals;
using Kind = ScreenshotCaptureError::Kind;
using ::testing::ElementsAre;

using CaptureOutcome = std::expected<ScreenshotCaptureResult, ScreenshotCaptureError>;

// Records each window call in the order it arrives. `collapse` runs `ready` synchronously, so the
// capture goes on at once without waiting for a real window. The tests compare `steps` to check
// that a collapse is always followed by a restore.
class RecordingWindowControl : public ScreenCaptureWindowControl {
public:
    void collapse(std::function<void()> ready) override
    {
        steps.push_back("collapse");
        ready();
    }
    void restore() override { steps.push_back("restore"); }

    std::vector<std::string> steps;
};

class ScreenshotCaptureX11Test : public ::testing::Test {
protected:
    // Builds the service to run `program` against the private server's display, which is also the
    // display the screen-recording check asks about. `openFile` always reports success and
    // `recognizeLines` returns no lines, so neither can fail the capture. The clipboard is the
    // fake `pasteboard`.
    ScreenshotCaptureService serviceRunning(const std::filesystem::path& program)
    {
        return ScreenshotCaptureService({
            .screenRecordingAccess = [this] { return Platform::ScreenRecordingAccess::isGrantedOn(server.display()); },
            .helpPage = {},
            .openFile = [](const std::filesystem::path&) { return true; },
            .pasteboard = pasteboard,
            .clock = Platform::Clock::system(),
            .runTool =
                ScreenshotCaptureService::backgroundRunner(Platform::ScreenCaptureTool(program, server.display())),
            .recognizeLines = [](const Platform::ImageCodec::Image&)
                -> std::expected<std::vector<std::string>, std::string> { return std::vector<std::string>{}; },
            .windowControl = &window,
        });
    }

    // Spins the main loop for up to 60 s until the completion fires. If it never fires, the EXPECT
    // fails and a made-up error with detail "no outcome" is returned, so the caller's assertions
    // fail instead of reading an empty optional.
    CaptureOutcome capture(ScreenshotCaptureService& service, ScreenshotCaptureMode mode)
    {
        std::optional<CaptureOutcome> outcome;
        service.capture(mode, [&outcome](CaptureOutcome result) { outcome = std::move(result); });
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&outcome] { return outcome.has_value(); }, 60s));
        return outcome.value_or(std::unexpected(ScreenshotCaptureError{Kind::textRecognitionFailed, "no outcome"}));
    }

    // Owned by the fixture, so its display outlives every service a test builds from it.
    TestSupport::PrivateXServer server;
    ClipboardTest::FakePasteboard pasteboard;
    RecordingWindowControl window;
};

TEST_F(ScreenshotCaptureX11Test, AFullScreenCaptureReturnsTheScreenAndPutsItOnTheClipboard)
{
    auto service = serviceRunning(QUORVELAI_SCREENCAPTURE_PROGRAM);
    const auto outcome = capture(service, ScreenshotCaptureMode::fullScreen);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().detail;
    // These are the private server's screen size; the capture must cover the whole screen.
    EXPECT_EQ(outcome->image.width, 1440);
    EXPECT_EQ(outcome->image.height, 900);
    EXPECT_TRUE(Platform::ImageCodec::decode(outcome->image.pngData).has_value());
    ASSERT_TRUE(pasteboard.contents.has_value());
    // The clipboard holds exactly the PNG bytes that the service returned.
    EXPECT_EQ(pasteboard.contents->dataFor("image/png"), outcome->image.pngData);
    EXPECT_THAT(window.steps, ElementsAre("collapse", "restore"));
}

TEST_F(ScreenshotCaptureX11Test, AMissingProgramFailsTheCaptureAndTheWindowComesBack)
{
    // A path that does not exist, in the same directory as the real program, so starting the tool
    // fails.
    auto service = serviceRunning(std::filesystem::path(QUORVELAI_SCREENCAPTURE_PROGRAM).parent_path() /
                                  "no-such-capture-program");
    const auto outcome = capture(service, ScreenshotCaptureMode::selectedRange);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::captureFailed);
    // The user-facing message for `captureFailed` is compared word for word.
    EXPECT_EQ(outcome.error().description(), "スクリーンショットを撮影できませんでした。");
    // The window is restored even though the capture failed, and nothing reaches the clipboard.
    EXPECT_THAT(window.steps, ElementsAre("collapse", "restore"));
    EXPECT_FALSE(pasteboard.contents.has_value());
}

}  // namespace
