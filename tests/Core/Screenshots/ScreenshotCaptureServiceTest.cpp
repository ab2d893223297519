// The screenshot service with stand-ins for everything around it: the access
// check, the help page, the docked window, the capture program, the clock,
// the clipboard and the text recognizer.
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Screenshots/ScreenshotCaptureService.h"
#include "FakeClock.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/ImageCodec.h"

namespace {

using namespace std::chrono_literals;
using Kind = ScreenshotCaptureError::Kind;
using Platform::ScreenCaptureToolRun;
using TestSupport::pngOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CaptureOutcome = std::expected<ScreenshotCaptureResult, ScreenshotCaptureError>;
using RecognitionOutcome = std::expected<std::string, ScreenshotCaptureError>;

// Builds a normal program exit with the given status, and the bytes it printed, which the service
// reads as the captured image.
ScreenCaptureToolRun exited(int status, std::string output = {})
{
    return {.ending = ScreenCaptureToolRun::Ending::exited, .exitStatus = status, .standardOutput = std::move(output)};
}

// Everything that happens around a capture, in order, in one log.
class FakeWindowControl : public ScreenCaptureWindowControl {
public:
    // The log is shared with the fixture's tool runner, so window moves and program starts land in
    // one ordered list.
    explicit FakeWindowControl(std::vector<std::string>& log) : log_(log) {}

    // Holds the ready callback rather than calling it, so a test decides when the window is out of
    // the way; a second collapse replaces the pending callback.
    void collapse(std::function<void()> ready) override
    {
        log_.push_back("collapse");
        pendingReady = std::move(ready);
    }
    void restore() override { log_.push_back("restore"); }

    // The window is out of the way: the capture may start.
    void becomeReady()
    {
        // The failed assertion returns from this function at once, so nothing is called when no
        // collapse is pending.
        ASSERT_TRUE(pendingReady) << "no collapse was asked for";
        // Moved out and cleared before the call, because ready() may start another collapse whose
        // callback must not be wiped afterwards; a moved-from std::function is not guaranteed
        // empty, hence the explicit nullptr.
        auto ready = std::move(pendingReady);
        pendingReady = nullptr;
        ready();
    }

    std::function<void()> pendingReady;

private:
    std::vector<std::string>& log_;
};

class ScreenshotCaptureServiceTest : public ::testing::Test {
protected:
    // One start of the capture program; a test ends that run by calling done with how it ended.
    struct ToolCall {
        std::vector<std::string> arguments;
        std::chrono::milliseconds timeLimit;
        sigc::slot<void(ScreenCaptureToolRun)> done;
    };

    // Each lambda captures this, so later changes to accessGranted or recognizerAnswer reach the
    // service. Because the service member is initialised from this call, every member used here
    // must be declared above it.
    ScreenshotCaptureService::Environment environment()
    {
        return {
            .screenRecordingAccess = [this] { return accessGranted; },
            .helpPage = helpPage,
            .openFile =
                [this](const std::filesystem::path& file) {
                    openedFiles.push_back(file);
                    return true;
                },
            .pasteboard = pasteboard,
            .clock = clock,
            .runTool =
                [this](std::vector<std::string> arguments, std::chrono::milliseconds timeLimit,
                       sigc::slot<void(ScreenCaptureToolRun)> done) {
                    log.push_back("tool");
                    toolCalls.push_back({std::move(arguments), timeLimit, std::move(done)});
                },
            .recognizeLines = [this](const Platform::ImageCodec::Image& image)
                -> std::expected<std::vector<std::string>, std::string> {
                recognizedSizes.emplace_back(image.width, image.height);
                return recognizerAnswer;
            },
            .windowControl = &window,
        };
    }

    void capture(ScreenshotCaptureMode mode)
    {
        // Every outcome is kept in arrival order, so tests can assert how many completions ran.
        service.capture(mode, [this](CaptureOutcome result) { outcomes.push_back(std::move(result)); });
    }

    // Starts a capture, lets the window get out of the way and ends the
    // capture program with `run`.
    void captureEndingWith(ScreenshotCaptureMode mode, ScreenCaptureToolRun run)
    {
        capture(mode);
        window.becomeReady();
        // Exactly one program start is expected before the run is ended.
        ASSERT_EQ(toolCalls.size(), 1u);
        toolCalls.front().done(std::move(run));
    }

    RecognitionOutcome recognize(const std::string& pngData, int width = 0, int height = 0)
    {
        std::optional<RecognitionOutcome> outcome;
        service.recognizeText(ScreenshotImage{pngData, width, height},
                              [&outcome](RecognitionOutcome result) { outcome = std::move(result); });
        // Spins the main loop with its default time limit; if no completion comes, the fallback
        // error below makes the failure visible.
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&outcome] { return outcome.has_value(); }));
        return outcome.value_or(std::unexpected(ScreenshotCaptureError{Kind::captureFailed, "no completion"}));
    }

    bool accessGranted = true;
    const std::filesystem::path helpPage = "/opt/quorvelai/share/quorvelai/help/screen-recording.html";
    std::vector<std::filesystem::path> openedFiles;
    std::vector<std::string> log;
    std::vector<ToolCall> toolCalls;
    std::vector<std::pair<int, int>> recognizedSizes;
    // By default the recognizer succeeds with no lines.
    std::expected<std::vector<std::string>, std::string> recognizerAnswer = std::vector<std::string>{};
    ClipboardTest::FakePasteboard pasteboard;
    TestSupport::FakeClock clock;
    // Declared before service, which receives its address through environment().
    FakeWindowControl window{log};
    ScreenshotCaptureService service{environment()};
    std::vector<CaptureOutcome> outcomes;
};

TEST_F(ScreenshotCaptureServiceTest, WithoutAccessTheHelpPageOpensOnceAndNothingElseHappens)
{
    accessGranted = false;
    capture(ScreenshotCaptureMode::selectedRange);
    // The outcome must not arrive synchronously inside capture().
    EXPECT_THAT(outcomes, IsEmpty()) << "the completion must not run inside capture()";

    // The result is delivered through the clock, so advancing by zero runs what is already due.
    clock.advance(0ms);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_FALSE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0].error().kind, Kind::screenRecordingPermissionDenied);
    EXPECT_EQ(outcomes[0].error().description(), "画面収録の権限が必要です。");
    EXPECT_THAT(openedFiles, ElementsAre(helpPage));
    // Denied access must not collapse the window, start the program or restore anything.
    EXPECT_THAT(log, IsEmpty()) << "no collapse, no capture program, no restore";
    EXPECT_THAT(pasteboard.writes, IsEmpty());

    // A second later there is still one outcome and one opened help page.
    clock.advance(1s);
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(openedFiles.size(), 1u);
}

// Where the screen cannot be read, the desktop's picture of it (the portal's)
// is the full-screen capture, and the capture program freezes it for a range.
TEST_F(ScreenshotCaptureServiceTest, WithoutAccessTheDesktopsPictureIsCapturedOrCroppedAndNoHelpPageOpens)
{
    const std::string screen = pngOf(64, 48);
    const std::string range = pngOf(10, 8);
    std::vector<sigc::slot<void(std::expected<std::string, ScreenshotCaptureError>)>> pictures;
    std::vector<std::pair<std::vector<std::string>, std::string>> runsOnImage;
    // A copy of the fixture's environment, extended with the desktop's picture source and a
    // program that runs on a given image, used by a second service.
    auto desktop = environment();
    desktop.desktopScreenImage = [&](auto done) {
        log.push_back("picture");
        pictures.push_back(std::move(done));
    };
    // Completes synchronously and always prints the range image, whatever it is given.
    desktop.runToolOnImage = [&](std::vector<std::string> arguments, std::string image, std::chrono::milliseconds,
                                 sigc::slot<void(ScreenCaptureToolRun)> done) {
        runsOnImage.emplace_back(std::move(arguments), std::move(image));
        ScreenCaptureToolRun run;
        run.ending = ScreenCaptureToolRun::Ending::exited;
        run.exitStatus = 0;
        run.standardOutput = range;
        done(std::move(run));
    };
    ScreenshotCaptureService portal{desktop};
    // Set after the copy, but the lambda reads it at call time, so the portal service also sees
    // access denied.
    accessGranted = false;
    const auto captureWith = [&](ScreenshotCaptureMode mode) {
        portal.capture(mode, [this](CaptureOutcome result) { outcomes.push_back(std::move(result)); });
        // Both services share the fixture's window, so each capture needs its own becomeReady().
        window.becomeReady();
    };

    captureWith(ScreenshotCaptureMode::fullScreen);
    // The picture is requested only once the window is away.
    ASSERT_EQ(pictures.size(), 1u) << "asked once the window is away";
    pictures.back()(screen);
    // The outcome, like the window's return, waits for the clipboard restore delay.
    clock.advance(ScreenshotCaptureService::clipboardRestoreDelay);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value()) << outcomes[0].error().detail;
    EXPECT_EQ(outcomes[0]->image, (ScreenshotImage{screen, 64, 48}));
    EXPECT_TRUE(runsOnImage.empty()) << "the full screen needs no capture program";

    captureWith(ScreenshotCaptureMode::selectedRange);
    ASSERT_EQ(pictures.size(), 2u);
    pictures.back()(screen);
    clock.advance(ScreenshotCaptureService::clipboardRestoreDelay);
    ASSERT_EQ(runsOnImage.size(), 1u);
    // A range is cut from the desktop's picture by the program with an extra "-s".
    EXPECT_THAT(runsOnImage[0].first, ElementsAre("-i", "-c", "-s"));
    EXPECT_EQ(runsOnImage[0].second, screen) << "the range is dragged on the desktop's picture";
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[1].has_value());
    EXPECT_EQ(outcomes[1]->image, (ScreenshotImage{range, 10, 8}));
    EXPECT_THAT(pasteboard.writes.back(), ElementsAre(Platform::PasteboardEntry{"image/png", range}));

    // The desktop declining is a cancellation; the window comes back either way.
    captureWith(ScreenshotCaptureMode::selectedRange);
    // A failure from the desktop here must surface as a cancellation.
    pictures.back()(std::unexpected(ScreenshotCaptureError{Kind::commandFailed, "declined"}));
    clock.advance(ScreenshotCaptureService::clipboardRestoreDelay);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(!outcomes[2].has_value() && outcomes[2].error().isCancellation());
    EXPECT_THAT(openedFiles, IsEmpty());
    // Three captures, three restores, none of them waiting on the help page.
    EXPECT_EQ(std::ranges::count(log, std::string("restore")), 3) << "restored after each capture";
}

TEST_F(ScreenshotCaptureServiceTest, TheProgramRunsOnceTheWindowIsAwayWithTheModesArgumentsAndTimeLimit)
{
    struct Case {
        ScreenshotCaptureMode mode;
        std::vector<std::string> arguments;
        std::chrono::milliseconds timeLimit;
    };
    // A range capture gets "-i -c" and 120 s; a full screen gets "-c" and 15 s.
    for (const Case& c : {Case{ScreenshotCaptureMode::selectedRange, {"-i", "-c"}, 120s},
                          Case{ScreenshotCaptureMode::fullScreen, {"-c"}, 15s}}) {
        // The argument count tells the two cases apart.
        SCOPED_TRACE(c.arguments.size() == 2 ? "selectedRange" : "fullScreen");
        log.clear();
        toolCalls.clear();
        capture(c.mode);
        // Before the window is ready, only the collapse has happened.
        EXPECT_THAT(log, ElementsAre("collapse")) << "the program waits for the window";

        window.becomeReady();
        ASSERT_EQ(toolCalls.size(), 1u);
        EXPECT_EQ(toolCalls[0].arguments, c.arguments);
        EXPECT_EQ(toolCalls[0].timeLimit, c.timeLimit);
        // Exit status 1 ends the run quickly, and the delay then lets the outcome arrive before
        // the next case.
        toolCalls[0].done(exited(1));
        clock.advance(ScreenshotCaptureService::clipboardRestoreDelay);
    }
    EXPECT_EQ(outcomes.size(), 2u);
}

TEST_F(ScreenshotCaptureServiceTest, EveryEndingOfTheProgramRestoresTheWindowAfter100msAndIsClassified)
{
    const std::string png = pngOf(30, 20);
    struct Case {
        const char* name;
        ScreenCaptureToolRun run;
        std::optional<Kind> failure;  // none: success
    };
    // Exit status 1 is a cancellation even when a PNG was printed; status 0 succeeds only with a
    // whole PNG, so an empty output, other bytes or the first 12 bytes of a PNG all fail.
    const std::vector<Case> cases = {
        {"cancelled by the user", exited(1), Kind::commandFailed},
        {"failed", exited(2), Kind::captureFailed},
        {"crashed", {.ending = ScreenCaptureToolRun::Ending::signalled, .signal = SIGSEGV}, Kind::captureFailed},
        {"hung and stopped", {.ending = ScreenCaptureToolRun::Ending::timedOut}, Kind::captureFailed},
        {"not startable",
         {.ending = ScreenCaptureToolRun::Ending::couldNotStart, .detail = "ENOENT"},
         Kind::captureFailed},
        {"wrote no image", exited(0), Kind::captureFailed},
        {"wrote something else", exited(0, "GIF89a not a png at all"), Kind::captureFailed},
        {"wrote a cut PNG header", exited(0, png.substr(0, 12)), Kind::captureFailed},
        {"cancelled but wrote a PNG", exited(1, png), Kind::commandFailed},
        {"captured", exited(0, png), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        toolCalls.clear();
        outcomes.clear();
        pasteboard.writes.clear();

        captureEndingWith(ScreenshotCaptureMode::selectedRange, c.run);
        // One millisecond short of the delay: no restore and no outcome yet.
        clock.advance(ScreenshotCaptureService::clipboardRestoreDelay - 1ms);
        EXPECT_THAT(log, ElementsAre("collapse", "tool")) << "restored before the 100 ms passed";
        EXPECT_THAT(outcomes, IsEmpty());

        // At exactly the delay, the window is restored and the outcome is delivered together.
        clock.advance(1ms);
        EXPECT_THAT(log, ElementsAre("collapse", "tool", "restore"));
        ASSERT_EQ(outcomes.size(), 1u);
        if (c.failure) {
            ASSERT_FALSE(outcomes[0].has_value());
            EXPECT_EQ(outcomes[0].error().kind, *c.failure);
            // Failures leave the clipboard untouched.
            EXPECT_THAT(pasteboard.writes, IsEmpty()) << "only a captured image goes to the clipboard";
        } else {
            ASSERT_TRUE(outcomes[0].has_value()) << outcomes[0].error().detail;
            // The size, 30 by 20, comes from the PNG itself.
            EXPECT_EQ(outcomes[0]->image, (ScreenshotImage{png, 30, 20}));
            ASSERT_EQ(pasteboard.writes.size(), 1u);
            EXPECT_THAT(pasteboard.writes[0], ElementsAre(Platform::PasteboardEntry{"image/png", png}));
        }
    }
}

TEST_F(ScreenshotCaptureServiceTest, TheProgramsImageIsReturnedEvenWhenAnotherOneReachedTheClipboard)
{
    const std::string screenshot = pngOf(8, 6);
    capture(ScreenshotCaptureMode::selectedRange);
    window.becomeReady();
    // A 50 by 50 image copied during the selection must not replace the program's 8 by 6 result,
    // and the clipboard must end up holding the screenshot.
    pasteboard.copy({{"image/png", pngOf(50, 50)}});  // another program, during the selection
    toolCalls[0].done(exited(0, screenshot));
    clock.advance(ScreenshotCaptureService::clipboardRestoreDelay);

    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->image.pngData, screenshot);
    ASSERT_TRUE(pasteboard.contents.has_value());
    EXPECT_EQ(pasteboard.contents->dataFor("image/png"), screenshot);
}

TEST_F(ScreenshotCaptureServiceTest, WithoutADockedWindowTheCaptureRunsStraightAway)
{
    // With no window control there is nothing to collapse, so the program starts inside capture()
    // and nothing is restored.
    service.setWindowControl(nullptr);
    capture(ScreenshotCaptureMode::fullScreen);
    ASSERT_EQ(toolCalls.size(), 1u);
    toolCalls[0].done(exited(1));
    clock.advance(ScreenshotCaptureService::clipboardRestoreDelay);
    EXPECT_THAT(log, ElementsAre("tool"));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error().kind, Kind::commandFailed);
}

TEST_F(ScreenshotCaptureServiceTest, ErrorsDescribeThemselvesInJapanese)
{
    const std::vector<std::pair<Kind, std::string>> texts = {
        {Kind::screenRecordingPermissionDenied, "画面収録の権限が必要です。"},
        {Kind::commandFailed, "スクリーンショットをキャンセルしました。"},
        {Kind::clipboardImageNotUpdated, "クリップボードに新しい画像がありません。"},
        {Kind::imageConversionFailed, "OCR 用の画像変換に失敗しました。"},
        {Kind::textRecognitionFailed, "OCR に失敗しました。"},
        {Kind::captureFailed, "スクリーンショットを撮影できませんでした。"},
    };
    for (const auto& [kind, text] : texts) {
        // The detail text does not change a kind's description.
        EXPECT_EQ((ScreenshotCaptureError{kind, "detail"}.description()), text);
    }
    EXPECT_TRUE((ScreenshotCaptureError{Kind::commandFailed}.isCancellation()));
    EXPECT_FALSE((ScreenshotCaptureError{Kind::captureFailed}.isCancellation()));
}

// What the desktop's portal answers is told until the user closes it, never
// as a passing toast or not at all; a refusal the desktop keeps comes with
// the command that allows screenshots again. The capture program's own
// endings stay toasts.
TEST_F(ScreenshotCaptureServiceTest, TheDesktopsRefusalsAndFailuresAreNoticesAndOnlyARefusalOffersTheWayBack)
{
    struct Case {
        Kind kind;
        std::optional<std::string> title;
        bool offersCommand;
    };
    const std::vector<Case> cases{
        {Kind::desktopRefused, "デスクトップがスクリーンショットを拒否しています", true},
        {Kind::desktopDeclined, "デスクトップがスクリーンショットを取り消しました", false},
        {Kind::desktopFailed, "スクリーンショットを撮影できませんでした", false},
        {Kind::captureFailed, std::nullopt, false},
        {Kind::commandFailed, std::nullopt, false},
        {Kind::screenRecordingPermissionDenied, std::nullopt, false},
    };
    for (const auto& [kind, title, offersCommand] : cases) {
        const ScreenshotCaptureError error{kind, "detail"};
        // Only the desktop kinds yield a notice; a notice is never a cancellation, and its title
        // plus "。" is the description.
        const auto notice = error.notice();
        ASSERT_EQ(notice.has_value(), title.has_value()) << error.description();
        if (notice) {
            EXPECT_FALSE(error.isCancellation()) << error.description();
            EXPECT_EQ(notice->title, *title);
            EXPECT_EQ(error.description(), *title + "。");
            // The permission-store command is offered only for the refusal the desktop keeps.
            EXPECT_EQ(
                notice->command.find("PermissionStore.SetPermission screenshot true screenshot \"\" \"['yes']\"") !=
                    std::string::npos,
                offersCommand)
                << notice->command;
        }
    }
}

TEST_F(ScreenshotCaptureServiceTest, RecognisedLinesAreJoinedWithSingleLineFeedsAndEmptyLinesLeaveNone)
{
    // The empty second line is dropped, and the rest are joined by single line feeds.
    recognizerAnswer = std::vector<std::string>{"一行目", "", "second line", "三"};
    const auto lines = recognize(pngOf(40, 10));
    ASSERT_TRUE(lines.has_value()) << lines.error().detail;
    EXPECT_EQ(*lines, "一行目\nsecond line\n三");
    // The recognizer gets the decoded image, 40 by 10.
    EXPECT_THAT(recognizedSizes, ElementsAre(std::pair(40, 10))) << "the recognizer gets the decoded image";

    recognizerAnswer = std::vector<std::string>{};
    // No lines is a success with an empty string, not an error.
    const auto none = recognize(pngOf(4, 4));
    ASSERT_TRUE(none.has_value()) << none.error().detail;
    EXPECT_EQ(*none, "");
}

TEST_F(ScreenshotCaptureServiceTest, RecognitionFailuresAreReported)
{
    // Bytes that are not an image fail before the recognizer is called.
    const auto notAnImage = recognize("this is no image");
    ASSERT_FALSE(notAnImage.has_value());
    EXPECT_EQ(notAnImage.error().kind, Kind::imageConversionFailed);
    EXPECT_THAT(recognizedSizes, IsEmpty()) << "nothing to recognise";

    // A recognizer error string becomes a text-recognition failure.
    recognizerAnswer = std::unexpected(std::string("no language data"));
    const auto failed = recognize(pngOf(4, 4));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Kind::textRecognitionFailed);
    EXPECT_EQ(failed.error().description(), "OCR に失敗しました。");
}

TEST_F(ScreenshotCaptureServiceTest, CopyingATextReplacesTheImageOnTheClipboard)
{
    pasteboard.copy({{"image/png", pngOf(4, 4)}});
    // Copying text replaces the whole clipboard contents, so the earlier image entry is gone.
    service.copyTextToPasteboard("認識した文字");
    ASSERT_TRUE(pasteboard.contents.has_value());
    EXPECT_EQ(pasteboard.contents->dataFor("image/png"), std::nullopt);
    EXPECT_EQ(pasteboard.contents->plainText(), "認識した文字");
}

}  // namespace
