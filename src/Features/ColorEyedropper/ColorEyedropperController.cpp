/*
 * Runs the colour eyedropper: a panel follows the pointer showing the sampled colour and its code
 * in the chosen format, Ctrl+C copies that code, and any mouse press or Escape ends the run. start
 * either hands the pick to the desktop's picker or checks permissions, installs the global event
 * tap, shows the panel and starts a repeating timer that moves the panel and samples the colour.
 * Callbacks that may outlive the controller check the shared alive_ flag, which the destructor
 * clears before cancel tears down the timers, panel and tap. The overlay model carries the sample
 * and the copied badge between the controller and the panel's view.
 */
#include "Features/ColorEyedropper/ColorEyedropperController.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Core/Support/Text.h"
#include "Platform/DesktopPortal.h"
#include "Platform/Pasteboard.h"

namespace {

// Both corners inside, each with the half-open point test: a frame whose top
// or right edge lies on the bounds' edge is not inside.
bool contains(const Platform::Rect& outer, const Platform::Rect& inner)
{
    return outer.contains({inner.minX(), inner.minY()}) && outer.contains({inner.maxX(), inner.maxY()});
}

// No visible frame known (an empty one) stays unknown.
Platform::Rect insetBy(const Platform::Rect& rect, double inset)
{
    // An empty rect is returned untouched, so panelFrame can still recognise it as unknown and
    // skip moving the frame inside it.
    return rect == Platform::Rect{} ? rect : rect.insetBy(inset);
}

bool isMouseDown(Platform::TapEventType type)
{
    using Type = Platform::TapEventType;
    // Every button counts, so any click ends a tap-based run in handleEvent.
    return type == Type::leftMouseDown || type == Type::rightMouseDown || type == Type::otherMouseDown;
}

}  // namespace

ColorEyedropperController::ColorEyedropperController(Environment environment) : environment_(std::move(environment))
{
    // The model reports when a view first presents the badge; restarting the end timer there
    // counts the duration from what the user sees, and only while the badge is still meant to
    // show.
    overlayModel_.signalCopiedFeedbackPresented().connect([this] {
        if (overlayModel_.showsCopiedFeedback()) {
            scheduleCopiedFeedbackEnd();
        }
    });
}

ColorEyedropperController::~ColorEyedropperController()
{
    *alive_ = false;
    // alive_ is cleared first, so sample and pick callbacks still pending return without touching
    // this object.
    cancel();
}

std::expected<void, ColorEyedropperStartError> ColorEyedropperController::start(ColorEyedropperFormat format)
{
    // The desktop route is taken only when a desktop picker is offered and screen capture access
    // is not granted; it always reports success, and failures arrive later as a notice.
    if (environment_.pickColorFromDesktop && !environment_.ensureScreenCaptureAccess()) {
        pickThroughDesktop(format);
        return {};
    }
    // Permission errors return before any state changes; the format is stored only once both
    // permissions are held.
    if (auto permitted = requestRequiredPermissions(); !permitted) {
        return permitted;
    }
    activeFormat_ = format;
    if (!installEventTapIfNeeded()) {
        return std::unexpected(ColorEyedropperStartError::eventTapUnavailable);
    }
    // Order matters: the docked window collapses, the panel appears, and then focus goes back to
    // the window under the pointer so Ctrl+C reaches that window.
    environment_.collapseDockedWindow();
    showPanelIfNeeded();
    releaseApplicationFocusToWindowUnderPointer();
    startUpdatingOverlay();
    // The first sample does not wait for the first tick.
    updateOverlay();
    return {};
}

// The desktop's picker takes the pointer and the click itself; the picked
// colour's code is copied and recorded as a Ctrl+C in the overlay would, and
// the overlay shows the colour with its copied badge for as long as after a
// Ctrl+C, then closes: the desktop's pick is over.
void ColorEyedropperController::pickThroughDesktop(ColorEyedropperFormat format)
{
    // Any tap-based run is ended first, so the desktop pick never runs alongside it.
    cancel();
    environment_.collapseDockedWindow();
    environment_.pickColorFromDesktop(
        [this, alive = alive_,
         format](std::expected<Platform::Color, std::optional<DesktopCaptureNotice::Reason>> color) {
            if (!*alive) {
                return;
            }
            if (!color) {
                // An error with no reason, or an environment without presentNotice, ends the pick
                // silently.
                if (color.error() && environment_.presentNotice) {
                    environment_.presentNotice(DesktopCaptureNotice::make(DesktopCaptureNotice::Subject::colorPick,
                                                                          *color.error(),
                                                                          Platform::DesktopPortal::resetCommand()));
                }
                return;
            }
            const std::string code = ColorEyedropperFormats::code(format, *color);
            copyColorCodeToPasteboard(code);
            // The change count is read after the write, so the recorded copy is the one just made.
            environment_.recordCopy(environment_.pasteboard.changeCount());
            activeFormat_ = format;
            showPanelIfNeeded();
            overlayModel_.setSample(*color, code);
            // Set after showing the panel and before the badge, so the badge's end timer closes
            // the run through cancel instead of only hiding the badge.
            closesAfterCopiedFeedback_ = true;
            showCopiedFeedback();
        });
}

void ColorEyedropperController::cancel()
{
    updateTimer_.cancel();
    copiedFeedbackTask_.cancel();
    deferredCopyTask_.cancel();
    // Each step does nothing when its part is already inactive, so cancel can run repeatedly, as
    // it does from the destructor, from events and from pickThroughDesktop.
    isSamplingColor_ = false;
    panel_.reset();
    removeEventTap();
    closesAfterCopiedFeedback_ = false;
    // A stale badge would greet the next run, its reset job being gone.
    overlayModel_.setShowsCopiedFeedback(false);
}

std::expected<void, ColorEyedropperStartError> ColorEyedropperController::requestRequiredPermissions()
{
    // Input monitoring is requested only when it is not already held; a refusal returns before
    // screen capture is checked.
    if (!environment_.hasInputMonitoringAccess() && !environment_.requestInputMonitoringAccess()) {
        return std::unexpected(ColorEyedropperStartError::inputMonitoringPermissionDenied);
    }
    if (!environment_.ensureScreenCaptureAccess()) {
        return std::unexpected(ColorEyedropperStartError::screenRecordingPermissionDenied);
    }
    return {};
}

bool ColorEyedropperController::installEventTapIfNeeded()
{
    if (eventTap_ != nullptr) {
        return true;
    }
    auto tap = environment_.makeEventTap();
    // The connection is made only after start succeeds, so a tap that fails to start is dropped
    // unconnected.
    if (tap == nullptr || !tap->start()) {
        return false;
    }
    tapConnection_ = tap->signalEvent().connect(sigc::mem_fun(*this, &ColorEyedropperController::handleEvent));
    eventTap_ = std::move(tap);
    return true;
}

void ColorEyedropperController::removeEventTap()
{
    // Disconnecting before stop means no event reaches handleEvent while the tap shuts down.
    tapConnection_.disconnect();
    if (eventTap_ != nullptr) {
        eventTap_->stop();
        eventTap_.reset();
    }
}

void ColorEyedropperController::showPanelIfNeeded()
{
    if (panel_ != nullptr) {
        return;
    }
    // The panel is placed from the pointer once here; updateOverlay moves it on each tick after
    // that.
    panel_ =
        environment_.makePanel(overlayModel_, panelFrame(environment_.pointer.location(), environment_.screens.all()));
}

void ColorEyedropperController::releaseApplicationFocusToWindowUnderPointer()
{
    const Platform::Point pointer = environment_.pointer.location();
    // Finished timers are pruned, so the vector holds only pending activations; each start adds
    // one, delayed by appActivationDelay.
    std::erase_if(activationTasks_, [](const Platform::ClockTimer& task) { return !task.isPending(); });
    activationTasks_.push_back(environment_.clock.schedule(
        appActivationDelay, [this, pointer] { environment_.activateWindowUnderPointer(pointer); }));
}

void ColorEyedropperController::startUpdatingOverlay()
{
    // A one-shot timer reschedules itself from its own callback, so it repeats every
    // updateInterval until cancel cancels updateTimer_.
    updateTimer_ = environment_.clock.schedule(updateInterval, [this] {
        startUpdatingOverlay();
        updateOverlay();
    });
}

void ColorEyedropperController::updateOverlay()
{
    const Platform::Point pointer = environment_.pointer.location();
    if (panel_ != nullptr) {
        panel_->moveTo(panelFrame(pointer, environment_.screens.all()));
    }
    // The panel moves on every tick, but at most one sample request is in flight; ticks during a
    // request skip sampling.
    if (isSamplingColor_) {
        return;
    }
    isSamplingColor_ = true;
    environment_.sampleColor(pointer, [this, alive = alive_](std::optional<Platform::Color> color) {
        if (*alive) {
            applySample(color);
        }
    });
}

void ColorEyedropperController::applySample(std::optional<Platform::Color> color)
{
    if (color) {
        overlayModel_.setSample(color, ColorEyedropperFormats::code(activeFormat_, *color));
    } else {
        // With no colour the code becomes empty, so a Ctrl+C before the next sample copies
        // nothing.
        overlayModel_.setSample(std::nullopt, "");
    }
    isSamplingColor_ = false;
}

void ColorEyedropperController::handleEvent(const Platform::TapEvent& event)
{
    if (isMouseDown(event.type)) {
        cancel();
    } else if (event.type == Platform::TapEventType::keyDown) {
        handleKeyDown(event);
    }
}

void ColorEyedropperController::handleKeyDown(const Platform::TapEvent& event)
{
    // Ctrl+C means the c key with the command flag, whatever other flags are set; keys other than
    // this and Escape are ignored.
    if (event.keyCode == Platform::VirtualKey::c && (event.flags & Platform::EventFlags::command) != 0) {
        copyCurrentColorCodeAndContinue();
    } else if (event.keyCode == Platform::VirtualKey::escape) {
        cancel();
    }
}

void ColorEyedropperController::copyCurrentColorCodeAndContinue()
{
    std::string code = Text::trimmedWhitespaceAndNewlines(overlayModel_.code());
    if (code.empty()) {
        return;
    }
    // The same Ctrl+C reaches the focused window too: ours is written after it.
    deferredCopyTask_ = environment_.clock.schedule(forwardedCopyDelay, [this, code = std::move(code)] {
        copyColorCodeToPasteboard(code);
        environment_.recordCopy(environment_.pasteboard.changeCount());
        showCopiedFeedback();
    });
}

void ColorEyedropperController::copyColorCodeToPasteboard(const std::string& code)
{
    environment_.pasteboard.writeText(code);
}

void ColorEyedropperController::showCopiedFeedback()
{
    overlayModel_.setShowsCopiedFeedback(true);
    scheduleCopiedFeedbackEnd();
}

// From the copy, and again from the badge's first frame when a view shows it.
void ColorEyedropperController::scheduleCopiedFeedbackEnd()
{
    // Cancelling the earlier task means only the latest schedule ends the badge, so every new copy
    // or presentation restarts the full duration.
    copiedFeedbackTask_.cancel();
    copiedFeedbackTask_ = environment_.clock.schedule(copiedFeedbackDuration, [this] {
        // A desktop pick closes the whole run here; a tap-based run only hides the badge and keeps
        // sampling.
        if (closesAfterCopiedFeedback_) {
            cancel();
            return;
        }
        overlayModel_.setShowsCopiedFeedback(false);
    });
}

Platform::Rect ColorEyedropperController::panelFrame(Platform::Point pointer,
                                                     const std::vector<Platform::Screen>& screens)
{
    Platform::Rect visibleFrame;
    // The screen under the pointer supplies the bounds; failing that the first screen does, and
    // with no screens the bounds stay empty and unknown.
    const auto screen = std::find_if(screens.begin(), screens.end(),
                                     [&](const Platform::Screen& s) { return s.frame.contains(pointer); });
    if (screen != screens.end()) {
        visibleFrame = screen->visibleFrame;
    } else if (!screens.empty()) {
        visibleFrame = screens.front().visibleFrame;
    }
    const Platform::Rect bounds = insetBy(visibleFrame, visibleFrameInset);
    // For a pointer at (100, 500) with offset 16 and height 60, the preferred frame's origin is
    // (116, 424), so the frame ends 16 below the pointer's y and 16 right of its x.
    const Platform::Rect preferred{pointer.x + panelOffset, pointer.y - panelOffset - panelHeight, panelWidth,
                                   panelHeight};
    // The preferred frame is used only when both corners lie inside the inset bounds.
    if (contains(bounds, preferred)) {
        return preferred;
    }
    const Platform::Rect fallback{pointer.x + panelOffset, pointer.y + panelOffset, panelWidth, panelHeight};
    // The fallback sits on the other side of the pointer's y and is pushed inside the bounds; with
    // unknown bounds it is returned as is.
    return bounds == Platform::Rect{} ? fallback : fallback.movedInside(bounds);
}
