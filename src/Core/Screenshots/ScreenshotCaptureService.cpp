/*
 * Takes screenshots by running a capture program, or on Wayland by taking the desktop portal's
 * picture first, and recognises text in them. capture() keeps each Capture in the service's list
 * and starts it. The Capture checks access, collapses the docked window, runs the program or asks
 * the portal, and classifies the result. It then waits clipboardRestoreDelay, restores the window,
 * puts a good PNG on the pasteboard, and removes itself through finish() before calling its
 * completion. recognizeText() decodes the image and reads its lines on a background thread.
 */
#include "Core/Screenshots/ScreenshotCaptureService.h"

#include <optional>
#include <utility>

#include "Platform/AppPaths.h"
#include "Platform/DesktopPortal.h"
#include "Platform/DisplaySession.h"
#include "Platform/MainLoop.h"
#include "Platform/ScreenRecordingAccess.h"
#include "Platform/TextRecognizer.h"
#include "Platform/Workspace.h"

namespace {

using CaptureOutcome = std::expected<ScreenshotCaptureResult, ScreenshotCaptureError>;
using Platform::ScreenCaptureToolRun;

ScreenshotCaptureError failure(ScreenshotCaptureError::Kind kind, std::string detail = {})
{
    return ScreenshotCaptureError{kind, std::move(detail)};
}

// What one run of the capture program amounts to. Only its standard output
// counts as the screenshot: whatever is on the clipboard is not looked at.
CaptureOutcome classify(ScreenCaptureToolRun run, std::chrono::milliseconds timeLimit)
{
    using Kind = ScreenshotCaptureError::Kind;
    // Every ending other than a normal exit becomes captureFailed with a detail; the time limit is
    // passed in only for that message.
    switch (run.ending) {
    case ScreenCaptureToolRun::Ending::couldNotStart:
        return std::unexpected(failure(Kind::captureFailed, "the capture program could not start: " + run.detail));
    case ScreenCaptureToolRun::Ending::timedOut:
        return std::unexpected(failure(Kind::captureFailed, "the capture program was stopped after " +
                                                                std::to_string(timeLimit.count()) + " ms"));
    case ScreenCaptureToolRun::Ending::cancelled:
        return std::unexpected(failure(Kind::captureFailed, "the capture program was stopped"));
    case ScreenCaptureToolRun::Ending::signalled:
        return std::unexpected(
            failure(Kind::captureFailed, "the capture program ended by signal " + std::to_string(run.signal)));
    case ScreenCaptureToolRun::Ending::exited: break;
    }
    // Exit status 1 gets its own kind, commandFailed, apart from every other non-zero status.
    if (run.exitStatus == 1) {
        return std::unexpected(failure(Kind::commandFailed));
    }
    if (run.exitStatus != 0) {
        return std::unexpected(
            failure(Kind::captureFailed, "the capture program exited with status " + std::to_string(run.exitStatus)));
    }
    const auto header = Platform::ImageCodec::inspect(run.standardOutput);
    // A zero exit is not enough: the output must inspect as a PNG with positive width and height,
    // or the capture still fails.
    if (!header || header->format != Platform::ImageCodec::Format::png || header->width <= 0 || header->height <= 0) {
        return std::unexpected(failure(Kind::captureFailed, "the capture program wrote no PNG image"));
    }
    return ScreenshotCaptureResult{ScreenshotImage{std::move(run.standardOutput), header->width, header->height}};
}

std::string joinedLines(const std::vector<std::string>& lines)
{
    // Empty lines are dropped and no newline trails: ["a", "", "b"] gives "a\nb".
    std::string text;
    for (const auto& line : lines) {
        if (line.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

}  // namespace

std::vector<std::string> commandArguments(ScreenshotCaptureMode mode)
{
    switch (mode) {
    // The selected range adds "-i" before "-c"; the portal path appends "-s" to this list.
    case ScreenshotCaptureMode::selectedRange: return {"-i", "-c"};
    case ScreenshotCaptureMode::fullScreen: return {"-c"};
    }
    // Reached only for a value outside the enumeration.
    return {};
}

std::string ScreenshotCaptureError::description() const
{
    switch (kind) {
    case Kind::screenRecordingPermissionDenied:
        // Under Wayland the denial gets a message of its own.
        if (Platform::DisplaySession::isWayland()) {
            return "Waylandセッションでは、画面を直接読めません。";
        }
        return "画面収録の権限が必要です。";
    case Kind::commandFailed: return "スクリーンショットをキャンセルしました。";
    case Kind::clipboardImageNotUpdated: return "クリップボードに新しい画像がありません。";
    case Kind::imageConversionFailed: return "OCR 用の画像変換に失敗しました。";
    case Kind::textRecognitionFailed: return "OCR に失敗しました。";
    case Kind::captureFailed: return "スクリーンショットを撮影できませんでした。";
    case Kind::desktopRefused:
    case Kind::desktopDeclined:
    // notice() returns a value for each of these three kinds, so the dereference holds here.
    case Kind::desktopFailed: return notice()->title + "。";
    }
    return {};
}

std::optional<DesktopCaptureNotice> ScreenshotCaptureError::notice() const
{
    using Reason = DesktopCaptureNotice::Reason;
    // desktopFailed keeps this default; every kind but the three desktop ones returns no notice.
    Reason reason = Reason::failed;
    switch (kind) {
    case Kind::desktopRefused: reason = Reason::refused; break;
    case Kind::desktopDeclined: reason = Reason::declined; break;
    case Kind::desktopFailed: break;
    default: return std::nullopt;
    }
    return DesktopCaptureNotice::make(DesktopCaptureNotice::Subject::screenshot, reason,
                                      Platform::DesktopPortal::resetCommand());
}

// One capture, from the permission check to its completion. Its steps are
// member callbacks tracked by sigc, so none runs after the capture is gone.
class ScreenshotCaptureService::Capture : public sigc::trackable {
public:
    Capture(ScreenshotCaptureService& service, ScreenshotCaptureMode mode, CaptureCompletion completion)
        : service_(service),
          environment_(service.environment_),
          mode_(mode),
          windowControl_(service.environment_.windowControl),
          completion_(std::move(completion))
    {
    }

    void start()
    {
        const bool readsScreen = environment_.screenRecordingAccess && environment_.screenRecordingAccess();
        // The portal path needs both the image source and the image runner, and is chosen only
        // when the screen cannot be read directly.
        usesDesktopImage_ = !readsScreen && environment_.desktopScreenImage && environment_.runToolOnImage;
        if (!readsScreen && !usesDesktopImage_) {
            // No settings pane grants this on Linux: the help page says what is needed.
            if (environment_.openFile && !environment_.helpPage.empty()) {
                (void)environment_.openFile(environment_.helpPage);
            }
            outcome_ = std::unexpected(failure(ScreenshotCaptureError::Kind::screenRecordingPermissionDenied));
            // Even the denial completes through a zero-delay timer. That way the completion never
            // runs inside capture(), and finish() does not destroy this Capture while start() is
            // still running.
            timer_ = environment_.clock.schedule(Platform::Clock::Duration::zero(), [this] { complete(); });
            return;
        }
        if (windowControl_ == nullptr) {
            windowCollapsed();
            return;
        }
        // Set before collapse() so restoreDelayElapsed() brings the window back whichever path the
        // capture takes from here.
        isWindowCollapsed_ = true;
        sigc::slot<void()> ready = sigc::mem_fun(*this, &Capture::windowCollapsed);
        // The slot comes from a member of a trackable object, so a ready call after the capture is
        // gone reaches nothing.
        windowControl_->collapse([ready] { ready(); });
    }

private:
    std::chrono::milliseconds timeLimit() const
    {
        return mode_ == ScreenshotCaptureMode::selectedRange ? selectedRangeTimeLimit : fullScreenTimeLimit;
    }

    void windowCollapsed()
    {
        // A second ready call is ignored, so the program or the portal is started at most once.
        if (isToolStarted_) {
            return;
        }
        isToolStarted_ = true;
        if (usesDesktopImage_) {
            environment_.desktopScreenImage(sigc::mem_fun(*this, &Capture::desktopImageArrived));
            return;
        }
        environment_.runTool(commandArguments(mode_), timeLimit(), sigc::mem_fun(*this, &Capture::toolEnded));
    }

    // The desktop's picture of the whole screen: it is the full-screen
    // capture, and the frozen screen the range is dragged on.
    void desktopImageArrived(std::expected<std::string, ScreenshotCaptureError> image)
    {
        if (!image) {
            // A portal failure still waits the restore delay, so the window comes back before the
            // error is reported.
            outcome_ = std::unexpected(std::move(image.error()));
            timer_ = environment_.clock.schedule(clipboardRestoreDelay, [this] { restoreDelayElapsed(); });
            return;
        }
        if (mode_ == ScreenshotCaptureMode::fullScreen) {
            ScreenCaptureToolRun run;
            // The full-screen picture is wrapped as a clean exit so it meets the same PNG check in
            // classify() as the program's output.
            run.ending = ScreenCaptureToolRun::Ending::exited;
            run.exitStatus = 0;
            run.standardOutput = std::move(*image);
            toolEnded(std::move(run));
            return;
        }
        auto arguments = commandArguments(mode_);
        // For a range the portal picture goes to the program with "-s" appended, so the user drags
        // on the frozen screen.
        arguments.emplace_back("-s");
        environment_.runToolOnImage(std::move(arguments), std::move(*image), timeLimit(),
                                    sigc::mem_fun(*this, &Capture::toolEnded));
    }

    void toolEnded(ScreenCaptureToolRun run)
    {
        // The outcome is kept until the delay ends; only then is the pasteboard written.
        outcome_ = classify(std::move(run), timeLimit());
        timer_ = environment_.clock.schedule(clipboardRestoreDelay, [this] { restoreDelayElapsed(); });
    }

    void restoreDelayElapsed()
    {
        if (isWindowCollapsed_) {
            windowControl_->restore();
        }
        // Only a successful outcome is written, as one "image/png" entry; a failure leaves the
        // pasteboard alone.
        if (outcome_ && outcome_->has_value()) {
            environment_.pasteboard.write({Platform::PasteboardEntry{"image/png", (*outcome_)->image.pngData}});
        }
        complete();
    }

    // Hands the outcome over; the capture is gone afterwards.
    void complete()
    {
        // Both are moved into locals first because finish() destroys this Capture; the completion
        // then runs without touching any member.
        auto completion = std::move(completion_);
        auto outcome = std::move(*outcome_);
        service_.finish(this);
        completion(std::move(outcome));
    }

    ScreenshotCaptureService& service_;
    const Environment& environment_;
    ScreenshotCaptureMode mode_;
    ScreenCaptureWindowControl* windowControl_;
    CaptureCompletion completion_;
    bool isWindowCollapsed_ = false;
    bool isToolStarted_ = false;
    bool usesDesktopImage_ = false;
    std::optional<CaptureOutcome> outcome_;
    Platform::ClockTimer timer_;
};

ScreenshotCaptureService::ScreenshotCaptureService(Environment environment) : environment_(std::move(environment)) {}

ScreenshotCaptureService::~ScreenshotCaptureService() = default;

ScreenshotCaptureService& ScreenshotCaptureService::shared()
{
    // On a Wayland session desktopScreenImage is set and runToolOnImage always is, so there the
    // portal path is taken whenever screenRecordingAccess reports no access.
    static ScreenshotCaptureService service(Environment{
        .screenRecordingAccess = Platform::ScreenRecordingAccess::isGranted,
        .helpPage = Platform::AppPaths::shared().resourcesDirectory() / helpPageName,
        .openFile = Platform::Workspace::openFile,
        .pasteboard = Platform::Pasteboard::general(),
        .clock = Platform::Clock::system(),
        .runTool = backgroundRunner(Platform::ScreenCaptureTool::beside()),
        .recognizeLines = systemLineRecognizer(),
        // In a Wayland session the screen's pixels come through the desktop's portal.
        .desktopScreenImage = Platform::DisplaySession::isWayland() ? portalScreenImage() : nullptr,
        .runToolOnImage = backgroundImageRunner(Platform::ScreenCaptureTool::beside()),
    });
    return service;
}

ScreenshotCaptureService::LineRecognizer ScreenshotCaptureService::systemLineRecognizer()
{
    return [](const Platform::ImageCodec::Image& image) -> std::expected<std::vector<std::string>, std::string> {
        auto lines = Platform::TextRecognizer::recognizeLines(image);
        if (!lines) {
            // Only the error's detail text is kept; recognizeText() wraps it as
            // textRecognitionFailed.
            return std::unexpected(lines.error().detail);
        }
        return std::move(*lines);
    };
}

void ScreenshotCaptureService::setWindowControl(ScreenCaptureWindowControl* windowControl)
{
    environment_.windowControl = windowControl;
}

void ScreenshotCaptureService::capture(ScreenshotCaptureMode mode, CaptureCompletion completion)
{
    // Each call makes a separate Capture, so several can run at once, each removed by its own
    // finish().
    captures_.push_back(std::make_unique<Capture>(*this, mode, std::move(completion)));
    captures_.back()->start();
}

void ScreenshotCaptureService::finish(Capture* capture)
{
    // Removing the entry destroys the Capture it owns.
    captures_.remove_if([capture](const auto& entry) { return entry.get() == capture; });
}

void ScreenshotCaptureService::recognizeText(const ScreenshotImage& image, RecognitionCompletion completion)
{
    using Result = std::expected<std::string, ScreenshotCaptureError>;
    Platform::runInBackground<Result>(
        [recognize = environment_.recognizeLines, png = image.pngData](std::stop_token) -> Result {
            auto decoded = Platform::ImageCodec::decode(png);
            if (!decoded) {
                // A PNG that does not decode is reported as imageConversionFailed before any
                // recognition is tried.
                return std::unexpected(failure(ScreenshotCaptureError::Kind::imageConversionFailed));
            }
            auto lines = recognize(*decoded);
            if (!lines) {
                return std::unexpected(failure(ScreenshotCaptureError::Kind::textRecognitionFailed, lines.error()));
            }
            return joinedLines(*lines);
        },
        {}, std::move(completion));
}

void ScreenshotCaptureService::copyTextToPasteboard(const std::string& text)
{
    environment_.pasteboard.writeText(text);
}

ScreenshotCaptureService::ToolRunner ScreenshotCaptureService::backgroundRunner(Platform::ScreenCaptureTool tool)
{
    // The tool is captured by value into each background task.
    return [tool = std::move(tool)](std::vector<std::string> arguments, std::chrono::milliseconds timeLimit,
                                    sigc::slot<void(Platform::ScreenCaptureToolRun)> done) {
        Platform::runInBackground<Platform::ScreenCaptureToolRun>(
            [tool, arguments = std::move(arguments), timeLimit](std::stop_token stopToken) {
                return tool.run(arguments, timeLimit, std::move(stopToken));
            },
            // A range waits for the user for up to two minutes.
            {}, std::move(done), Platform::MainLoop::BackgroundThread::own);
    };
}

ScreenshotCaptureService::ImageToolRunner ScreenshotCaptureService::backgroundImageRunner(
    Platform::ScreenCaptureTool tool)
{
    return [tool = std::move(tool)](std::vector<std::string> arguments, std::string screenImage,
                                    std::chrono::milliseconds timeLimit,
                                    sigc::slot<void(Platform::ScreenCaptureToolRun)> done) {
        Platform::runInBackground<Platform::ScreenCaptureToolRun>(
            [tool, arguments = std::move(arguments), screenImage = std::move(screenImage),
             timeLimit](std::stop_token stopToken) mutable {
                return tool.run(arguments, std::move(screenImage), timeLimit, std::move(stopToken));
            },
            {}, std::move(done));
    };
}

ScreenshotCaptureService::ScreenImageSource ScreenshotCaptureService::portalScreenImage()
{
    return [](sigc::slot<void(std::expected<std::string, ScreenshotCaptureError>)> done) {
        Platform::DesktopPortal::takeScreenshot(
            [done](std::expected<std::string, Platform::DesktopPortal::Error> image) {
                using Kind = Platform::DesktopPortal::Error::Kind;
                // Each portal error kind maps to one capture error kind, and the portal's detail
                // is kept. unavailable counts as a denied screen-recording permission, and any
                // kind not named here becomes desktopFailed.
                if (image) {
                    done(std::move(*image));
                } else if (image.error().kind == Kind::refused) {
                    done(std::unexpected(failure(ScreenshotCaptureError::Kind::desktopRefused, image.error().detail)));
                } else if (image.error().kind == Kind::cancelled) {
                    // Asked without a dialog of ours: no one here cancelled it.
                    done(std::unexpected(failure(ScreenshotCaptureError::Kind::desktopDeclined, image.error().detail)));
                } else if (image.error().kind == Kind::unavailable) {
                    done(std::unexpected(
                        failure(ScreenshotCaptureError::Kind::screenRecordingPermissionDenied, image.error().detail)));
                } else {
                    done(std::unexpected(failure(ScreenshotCaptureError::Kind::desktopFailed, image.error().detail)));
                }
            });
    };
}
