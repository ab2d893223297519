#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Dock/WindowSizePreference.h"
#include "Core/Screenshots/ScreenCaptureWindowControl.h"
#include "Features/Dock/EdgePanel.h"
#include "Features/Dock/HotZoneView.h"
#include "Platform/AppActivation.h"
#include "Platform/Clock.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Preferences.h"
#include "Platform/Screens.h"

namespace Gtk {
class Window;
}

// Turns the application's main window into a panel docked at the right edge
// of the screen. When the user turns away from it (another window takes the
// focus, the application resigns active, the desktop changes, a click lands
// outside it) the window slides out past the right edge and is hidden; a thin
// indicator bar stays at the right edge and an invisible hot zone lies along
// the bottom edge. Pointing into the hot zone, clicking either of them, or
// launching the application again slides the window back in.
//
// States, from the three flags:
//   expanded    (isCollapsed, isCollapsing, isRestoring all false)
//   collapsing  (isCollapsed and isCollapsing)
//   collapsed   (isCollapsed)
//   restoring   (isRestoring)
class WindowDockController : public sigc::trackable, public ScreenCaptureWindowControl {
public:
    static constexpr const char* willCollapseNotification = "WindowDockControllerWillCollapseNotification";

    static constexpr double collapsedEdgeThickness = 2;
    static constexpr std::chrono::milliseconds collapseAnimationDuration{120};
    static constexpr std::chrono::milliseconds restoreAnimationDuration{120};
    static constexpr double bottomHotZoneWidthRatio = 0.8;
    static constexpr double bottomHotZoneHorizontalInsetRatio = 0.1;
    static constexpr Platform::Color rightEdgeIndicatorColor{126.0 / 255, 126.0 / 255, 126.0 / 255, 0.8};
    static constexpr double rightEdgeIndicatorAnimationDuration = 1.5;
    static constexpr double rightEdgeIndicatorCornerRadius = 1.5;
    static constexpr Platform::WindowLevel dockedWindowLevel = Platform::WindowLevel::floating;
    static constexpr Platform::WindowLevel hotZonePanelLevel = Platform::WindowLevel::aboveFloating;
    // Collapse requests that arrive while a restore runs are tried again
    // after this delay, at most this many times.
    static constexpr std::chrono::milliseconds restoreRetryInterval{120};
    static constexpr int maximumRestoreRetries = 40;
    // A screen capture waits at most this long for a running restore to end.
    static constexpr std::chrono::milliseconds screenCaptureRestoreWait{600};

    // What the controller works with; tests give fakes.
    struct Environment {
        Platform::Screens& screens;
        Platform::Pointer& pointer;
        Platform::Clock& clock;
        Platform::Preferences& preferences;
        EdgePanelFactory& panels;
        Platform::ActivationMonitor& activation;
        // Pointer events of the whole session; may be null (no RECORD).
        Platform::PointerEventTap* pointerTap = nullptr;
    };

    // The application's one controller is made by the wiring unit.
    explicit WindowDockController(Environment environment);
    ~WindowDockController();

    // Adopts the window: styles it, installs the observers and monitors once,
    // and docks it at once the first time it is seen. Repeated calls with the
    // same window only style it again.
    void configure(Gtk::Window& window);
    void configure(std::unique_ptr<Platform::PlatformWindow> window);

    // Docks the expanded window again with the current size preference; a
    // collapsed or sliding window picks the new size up at its next restore.
    void applyWindowSizePreference();

    // The reopen (a second launch of the application). Answers true only
    // while there is no main window; otherwise restores a collapsed or hidden
    // window, collapses a shown one, ignores the request while sliding, and
    // answers false.
    bool toggleMainWindowFromDockIcon();

    // Before a tool of ours covers the screen (the colour picker).
    void collapseForTransientToolPresentation();
    // A window of ours that opens (the annotation editor, the preview) is
    // never covered: the docked window floats above normal windows, so it
    // goes out as for a tool, whichever window had the keyboard before.
    void collapseForOwnWindowPresentation() { collapseForTransientToolPresentation(); }

    // Around a screen capture: the window and its edge panels get out of the
    // way; `ready` runs once they are (the capture may start then).
    void collapseForScreenCapture(std::function<void()> ready);
    void restoreAfterScreenCapture();
    // The same, for the screenshot service.
    void collapse(std::function<void()> ready) override { collapseForScreenCapture(std::move(ready)); }
    void restore() override { restoreAfterScreenCapture(); }

    // Skips the next focus-loss collapse when it comes before now + duration.
    void suppressCollapseForAuxiliaryWindowInteraction(std::chrono::milliseconds duration);
    void suppressCollapseForFunctionPanelPresentation();

    // Windows of ours that work together with the docked window: while one
    // is visible and focused (it has the keyboard focus, the window manager
    // names it active, or the X input focus already lies in it) the
    // focus-loss collapses do not happen, and clicks inside a visible one are
    // not outside clicks. Held weakly.
    void registerCollapseExclusionWindow(Gtk::Window& window);
    void registerCollapseExclusionWindow(std::shared_ptr<Platform::PlatformWindow> window);
    void unregisterCollapseExclusionWindow(const void* identity);
    // A window of ours opening over the docked window stays above it while
    // the docked window is shown (at the same level the window manager may
    // otherwise keep the focused docked window on top).
    void keepAboveDockedWindow(Gtk::Window& window);

    // Posted right before every collapse starts.
    sigc::signal<void()>& signalWillCollapse() { return signalWillCollapse_; }

    // State, for the views and tests.
    bool isCollapsed() const { return isCollapsed_; }
    bool isCollapsing() const { return isCollapsing_; }
    bool isRestoring() const { return isRestoring_; }
    bool isScreenCaptureInProgress() const { return isScreenCaptureInProgress_; }
    bool hasMainWindow() const { return mainWindow() != nullptr; }
    const EdgePanel* rightEdgePanel() const { return rightEdgePanel_.get(); }
    const EdgePanel* bottomHotZonePanel() const { return bottomHotZonePanel_.get(); }
    std::optional<Platform::Screen> lastKnownScreen() const { return lastKnownScreen_; }

    // Frames for a screen.
    static Platform::Rect expandedWindowFrame(const Platform::Screen& screen, const WindowSizePreference& size);
    static Platform::Rect collapsedMainWindowFrame(const Platform::Screen& screen, const WindowSizePreference& size);
    static Platform::Rect rightEdgePanelFrame(const Platform::Screen& screen, const WindowSizePreference& size);
    static Platform::Rect bottomHotZonePanelFrame(const Platform::Screen& screen);

private:
    Platform::PlatformWindow* mainWindow() const;
    std::optional<Platform::Screen> windowScreen() const;
    WindowSizePreference currentSize() const;

    // Collapse and restore.
    void collapseMainWindow(bool showsCollapsedPanels);
    void restoreMainWindow();
    void attachMainWindowToRightEdge();
    void animateMainWindowOutToRightEdge(const Platform::Screen& screen, bool showsCollapsedPanels);
    void finishSlideOut(bool showsCollapsedPanels);
    void prepareMainWindowForRestore();
    void animatePreparedMainWindowInFromRightEdge();

    // Edge panels.
    void showRightEdgePanel(const Platform::Screen& screen, bool animatesBackgroundColor);
    void showBottomHotZonePanel(const Platform::Screen& screen);
    void showCollapsedPanels(const Platform::Screen& screen);
    void hideCollapsedPanels();
    void updateBottomHotZonePointerSuppression(const Platform::Screen& screen);
    Platform::Rect currentBottomHotZoneFrame() const;
    // `anyButtonPressed`: a button was held at that event (a press, a drag).
    void handleBottomHotZonePointerMovement(Platform::Point point, bool anyButtonPressed);
    void suppressBottomHotZoneHoverIfNeededDuringDrag(Platform::Point point);
    bool isOnOwnEdgePanel(Platform::Point point) const;

    // Triggers.
    void installObservers();
    void windowDidResignKey();
    bool shouldSuppressWindowResignKeyCollapse();
    void collapseMainWindowForWindowResignKey(int attempt = 0);
    void collapseMainWindowForAppDeactivation(int attempt = 0);
    void collapseMainWindowForActiveSpaceChange(int attempt = 0);
    void collapseMainWindowForOutsideClick(Platform::Point point, int attempt = 0);
    void collapseForTransientToolPresentation(int attempt);
    void handleExternalPointerEvent(Platform::PointerEventType type, Platform::Point point);
    bool isCollapsible() const;
    bool isAnyCollapseExclusionWindowActive() const;
    // A focus loss held back by exclusion windows happens once none of them
    // is focused any more, unless the application has the focus again.
    void collapseIfNoLongerHeldByExclusionWindow();
    bool isPointInsideCollapseExclusionWindow(Platform::Point point) const;
    std::optional<Platform::Screen> screenContainingPointer() const;
    // Runs `action` again after restoreRetryInterval, unless it has been
    // tried too often already.
    void retryWhileRestoring(int attempt, std::function<void(int)> action);
    void waitForRestoreThenCollapseForScreenCapture(std::function<void()> ready, Platform::Clock::TimePoint deadline);
    void collapseForScreenCaptureNow(std::function<void()> ready);

    Environment environment_;
    std::unique_ptr<Platform::PlatformWindow> mainWindow_;
    const void* configuredWindow_ = nullptr;
    bool isCollapsed_ = false;
    bool isCollapsing_ = false;
    bool isRestoring_ = false;
    std::unique_ptr<EdgePanel> rightEdgePanel_;
    std::unique_ptr<EdgePanel> bottomHotZonePanel_;
    // Hidden panels wait here for the next main-loop turn before they go.
    std::vector<std::unique_ptr<EdgePanel>> discardedPanels_;
    std::vector<Platform::Rect> recentEdgePanelFrames_;
    std::optional<Platform::Clock::TimePoint> recentEdgePanelFramesUntil_;
    std::optional<Platform::Screen> lastKnownScreen_;
    bool observersInstalled_ = false;
    std::map<const void*, std::weak_ptr<Platform::PlatformWindow>> collapseExclusionWindows_;
    // GTK windows registered for exclusion, owned here until they are gone.
    std::map<const void*, std::shared_ptr<Platform::PlatformWindow>> ownedExclusionHandles_;
    // An exclusion window hidden by any path (the window manager may take one
    // down without its owner hiding it) ends what it held.
    std::map<const void*, sigc::connection> exclusionWindowHideConnections_;
    bool isTrackingExternalDrag_ = false;
    bool isPointerInsideBottomHotZone_ = false;
    bool suppressBottomHotZoneHoverUntilExit_ = false;
    bool isScreenCaptureInProgress_ = false;
    std::optional<Platform::Clock::TimePoint> suppressWindowResignKeyCollapseUntil_;
    // A focus loss found an exclusion window focused and left the docked
    // window in: looked at again when an exclusion window goes.
    bool collapseHeldByExclusionWindow_ = false;
    // Every slide gets a new generation; the end of an older slide does nothing.
    unsigned slideGeneration_ = 0;
    std::list<Platform::ClockTimer> pendingTimers_;
    sigc::signal<void()> signalWillCollapse_;
};
