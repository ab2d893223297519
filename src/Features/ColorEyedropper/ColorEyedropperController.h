#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/ColorEyedropper/ColorEyedropperFormat.h"
#include "Core/ColorEyedropper/ColorEyedropperStartError.h"
#include "Core/Support/DesktopCaptureNotice.h"
#include "Features/ColorEyedropper/ColorEyedropperOverlayModel.h"
#include "Platform/Clock.h"
#include "Platform/Geometry.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/Screens.h"

namespace Platform {
class Pasteboard;
}  // namespace Platform

// The floating overlay while the picker runs: shown when made, gone when
// destroyed, never taking clicks.
class ColorEyedropperPanel {
public:
    virtual ~ColorEyedropperPanel() = default;
    virtual void moveTo(const Platform::Rect& frame) = 0;
};

// The colour picker: follows the pointer with a small overlay showing the
// colour under it, copies its code on Ctrl+C, ends on Escape or a click.
// It only listens: every key and click still reaches its window.
class ColorEyedropperController : public sigc::trackable {
public:
    using SampleCompletion = std::function<void(std::optional<Platform::Color>)>;
    using DesktopPickCompletion =
        std::function<void(std::expected<Platform::Color, std::optional<DesktopCaptureNotice::Reason>>)>;

    struct Environment {
        Platform::Clock& clock;
        Platform::Screens& screens;
        Platform::Pointer& pointer;
        Platform::Pasteboard& pasteboard;
        std::function<bool()> hasInputMonitoringAccess;
        std::function<bool()> requestInputMonitoringAccess;
        std::function<bool()> ensureScreenCaptureAccess;
        // Reads the colour at a point off the main thread and answers on the
        // main loop; nothing when the sample failed.
        std::function<void(Platform::Point, SampleCompletion)> sampleColor;
        std::function<std::unique_ptr<Platform::GlobalEventTap>()> makeEventTap;
        std::function<std::unique_ptr<ColorEyedropperPanel>(ColorEyedropperOverlayModel&, const Platform::Rect&)>
            makePanel;
        // The docked window slides away for the picker.
        std::function<void()> collapseDockedWindow;
        // Records the pasteboard's contents of that change count in the
        // clipboard history.
        std::function<void(long changeCount)> recordCopy;
        // Hands the keyboard to the topmost other window at the point.
        std::function<void(Platform::Point)> activateWindowUnderPointer;
        // Where the screen cannot be read (a Wayland session): the desktop's
        // own picker, answering on the main loop with the picked colour, or
        // why not (nothing when the user cancelled it). Without it the start
        // fails for want of screen access.
        std::function<void(DesktopPickCompletion)> pickColorFromDesktop{};
        // Shows what the user has to read until they close it: why the
        // desktop gave no colour, and the way back.
        std::function<void(const DesktopCaptureNotice&)> presentNotice{};
    };

    static constexpr double panelWidth = 176;
    static constexpr double panelHeight = 68;
    static constexpr double panelOffset = 16;
    static constexpr double visibleFrameInset = 8;
    static constexpr auto updateInterval = std::chrono::microseconds(1'000'000 / 30);
    static constexpr auto forwardedCopyDelay = std::chrono::milliseconds(80);
    static constexpr auto copiedFeedbackDuration = std::chrono::milliseconds(750);
    static constexpr auto appActivationDelay = std::chrono::milliseconds(180);

    explicit ColorEyedropperController(Environment environment);
    ~ColorEyedropperController();
    ColorEyedropperController(const ColorEyedropperController&) = delete;
    ColorEyedropperController& operator=(const ColorEyedropperController&) = delete;

    // Starts the picker, or refreshes a running one with the new format.
    std::expected<void, ColorEyedropperStartError> start(ColorEyedropperFormat format);
    // Ends the picker; harmless while idle.
    void cancel();

    bool isRunning() const { return eventTap_ != nullptr && panel_ != nullptr; }
    ColorEyedropperOverlayModel& overlayModel() { return overlayModel_; }

    // Below and right of the pointer when that fits inside the visible frame
    // of the pointer's screen less the inset, otherwise above and right of
    // it, kept inside.
    static Platform::Rect panelFrame(Platform::Point pointer, const std::vector<Platform::Screen>& screens);

private:
    std::expected<void, ColorEyedropperStartError> requestRequiredPermissions();
    bool installEventTapIfNeeded();
    void removeEventTap();
    void showPanelIfNeeded();
    void releaseApplicationFocusToWindowUnderPointer();
    void startUpdatingOverlay();
    void updateOverlay();
    void applySample(std::optional<Platform::Color> color);
    void handleEvent(const Platform::TapEvent& event);
    void handleKeyDown(const Platform::TapEvent& event);
    void copyCurrentColorCodeAndContinue();
    void pickThroughDesktop(ColorEyedropperFormat format);
    void copyColorCodeToPasteboard(const std::string& code);
    void showCopiedFeedback();
    void scheduleCopiedFeedbackEnd();

    Environment environment_;
    ColorEyedropperOverlayModel overlayModel_;
    std::unique_ptr<ColorEyedropperPanel> panel_;
    Platform::ClockTimer updateTimer_;
    std::unique_ptr<Platform::GlobalEventTap> eventTap_;
    sigc::connection tapConnection_;
    ColorEyedropperFormat activeFormat_ = ColorEyedropperFormat::hex;
    Platform::ClockTimer copiedFeedbackTask_;
    Platform::ClockTimer deferredCopyTask_;
    // Activations handed out by earlier starts: they still run after cancel().
    std::vector<Platform::ClockTimer> activationTasks_;
    bool isSamplingColor_ = false;
    // The overlay only shows a pick the desktop made: it closes with its badge.
    bool closesAfterCopiedFeedback_ = false;
    // Samples still in flight check this before they write the model.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
