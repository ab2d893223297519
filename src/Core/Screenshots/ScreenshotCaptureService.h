#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Screenshots/ScreenCaptureWindowControl.h"
#include "Core/Support/DesktopCaptureNotice.h"
#include "Platform/Clock.h"
#include "Platform/ImageCodec.h"
#include "Platform/Pasteboard.h"
#include "Platform/ScreenCaptureTool.h"

enum class ScreenshotCaptureMode {
    // The user drags a range.
    selectedRange,
    // The whole screen.
    fullScreen,
};

// The capture program's arguments for `mode`, in order.
std::vector<std::string> commandArguments(ScreenshotCaptureMode mode);

struct ScreenshotCaptureError {
    enum class Kind {
        screenRecordingPermissionDenied,
        // The capture program ended with status 1: the user cancelled.
        commandFailed,
        clipboardImageNotUpdated,
        imageConversionFailed,
        textRecognitionFailed,
        // The capture program could not start, failed, hung or wrote no image.
        captureFailed,
        // The desktop keeps an earlier refusal of screenshots and no longer asks.
        desktopRefused,
        // The desktop declined the screenshot without asking anyone.
        desktopDeclined,
        // The desktop's portal failed or never answered.
        desktopFailed,
    };
    Kind kind;
    // What went wrong, for logs; never shown to the user.
    std::string detail{};

    // The Japanese sentence shown to the user.
    std::string description() const;
    // Cancellations the header shows nothing for.
    bool isCancellation() const { return kind == Kind::commandFailed || kind == Kind::clipboardImageNotUpdated; }
    // What the user has to read and keep until closed, rather than a
    // passing toast: the desktop's refusals, with the way back.
    std::optional<DesktopCaptureNotice> notice() const;
};

// A captured image: PNG bytes and their size in pixels.
struct ScreenshotImage {
    std::string pngData;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenshotImage&) const = default;
};

struct ScreenshotCaptureResult {
    ScreenshotImage image;
};

// Takes a screenshot of a range the user drags or of the whole screen with
// our capture program, puts it on the clipboard (image/png) and hands it back;
// recognises the text in an image and copies a text to the clipboard.
//
// For the duration of a capture the docked window gets out of the way, and it
// is restored 100 ms after the capture program ends, whatever the outcome.
// Completions run on the main loop, never inside the call that starts them.
// The service does not serialise captures: the header allows one at a time.
class ScreenshotCaptureService : public sigc::trackable {
public:
    static constexpr std::chrono::milliseconds clipboardRestoreDelay{100};
    // A range waits for the user; the whole screen should take a moment. A
    // capture program still running then is stopped.
    static constexpr std::chrono::milliseconds selectedRangeTimeLimit{120'000};
    static constexpr std::chrono::milliseconds fullScreenTimeLimit{15'000};
    static constexpr const char* helpPageName = "help/screen-recording.html";

    using CaptureCompletion = sigc::slot<void(std::expected<ScreenshotCaptureResult, ScreenshotCaptureError>)>;
    using RecognitionCompletion = sigc::slot<void(std::expected<std::string, ScreenshotCaptureError>)>;

    // Runs the capture program with these arguments and time limit, and
    // reports its end on the main loop.
    using ToolRunner = std::function<void(std::vector<std::string> arguments, std::chrono::milliseconds timeLimit,
                                          sigc::slot<void(Platform::ScreenCaptureToolRun)> done)>;
    // Hands the whole screen (PNG) or why not over on the main loop.
    using ScreenImageSource =
        std::function<void(sigc::slot<void(std::expected<std::string, ScreenshotCaptureError>)> done)>;
    // Runs the capture program on a screen image given on its standard input.
    using ImageToolRunner =
        std::function<void(std::vector<std::string> arguments, std::string screenImage,
                           std::chrono::milliseconds timeLimit, sigc::slot<void(Platform::ScreenCaptureToolRun)> done)>;
    // Finds the text lines of an image; runs on a worker thread.
    using LineRecognizer =
        std::function<std::expected<std::vector<std::string>, std::string>(const Platform::ImageCodec::Image&)>;

    // What the service works with; tests give fakes.
    struct Environment {
        std::function<bool()> screenRecordingAccess;
        // Shown instead of a settings pane when access is missing.
        std::filesystem::path helpPage;
        std::function<bool(const std::filesystem::path&)> openFile;
        Platform::Pasteboard& pasteboard;
        Platform::Clock& clock;
        ToolRunner runTool;
        LineRecognizer recognizeLines;
        // The docked window; none means there is nothing to move.
        ScreenCaptureWindowControl* windowControl = nullptr;
        // Where the screen cannot be read (a Wayland session): the whole
        // screen as the desktop gives it (PNG), and the capture program run
        // on that image for a range. Without them access is simply missing.
        ScreenImageSource desktopScreenImage{};
        ImageToolRunner runToolOnImage{};
    };

    explicit ScreenshotCaptureService(Environment environment);
    ~ScreenshotCaptureService();
    static ScreenshotCaptureService& shared();

    // The docked window that a capture moves out of the way.
    void setWindowControl(ScreenCaptureWindowControl* windowControl);

    void capture(ScreenshotCaptureMode mode, CaptureCompletion completion);
    // The text lines of `image` joined with "\n" (none after the last); an
    // image without text gives the empty text.
    void recognizeText(const ScreenshotImage& image, RecognitionCompletion completion);
    // Replaces everything on the clipboard with `text`.
    void copyTextToPasteboard(const std::string& text);

    // Runs `tool` on a worker thread.
    static ToolRunner backgroundRunner(Platform::ScreenCaptureTool tool);
    static ImageToolRunner backgroundImageRunner(Platform::ScreenCaptureTool tool);
    // The desktop portal's screenshot.
    static ScreenImageSource portalScreenImage();
    // The system's text recognition (Japanese and English).
    static LineRecognizer systemLineRecognizer();

private:
    class Capture;
    void finish(Capture* capture);

    Environment environment_;
    std::list<std::unique_ptr<Capture>> captures_;
};
