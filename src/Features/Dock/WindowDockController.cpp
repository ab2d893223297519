/*
 * Keeps the main window docked against the right edge of its screen's visible area, sliding it
 * past that edge to collapse and back to restore. While collapsed it shows a right-edge indicator
 * and a bottom hot zone, which restore the window on click or hover. isCollapsed_, isCollapsing_
 * and isRestoring_ gate each operation, and slideGeneration_ makes only the latest slide's
 * completion count. Collapse comes from focus loss, application deactivation, desktop changes,
 * outside clicks reported by the pointer tap, and explicit requests. Requests arriving during a
 * restore are retried on a timer up to a limit. Exclusion windows and a timed suppression can hold
 * off a focus-loss collapse.
 */
#include "Features/Dock/WindowDockController.h"

#include <algorithm>

using Platform::Point;
using Platform::Rect;
using Platform::Screen;

namespace {

// A click that restored the window from an edge panel reaches the session
// tap on its own connection, possibly after the panels are gone: their frames
// are remembered this long so that click is still known as ours.
constexpr std::chrono::milliseconds recentEdgePanelMemory{500};

// Delay after a screen-capture collapse begins, before the panels are hidden once more and the
// ready callback runs.
constexpr std::chrono::milliseconds screenCaptureSettle{150};
// Interval between checks while a screen capture waits for a slide-in to end.
constexpr std::chrono::milliseconds screenCaptureRestorePoll{20};

}  // namespace

// environment_ supplies the clock, screens, preferences, panel factory, pointer, activation
// signals and optional pointer tap used throughout.
WindowDockController::WindowDockController(Environment environment) : environment_(environment) {}

WindowDockController::~WindowDockController() = default;

// MARK: - Frames

Rect WindowDockController::expandedWindowFrame(const Screen& screen, const WindowSizePreference& size)
{
    const Rect& visible = screen.visibleFrame;
    // A ratio above 1 is capped at the full visible size. For a visible frame 1440 by 900, ratios
    // 0.3 and 0.8 give 432 by 720. That frame sits flush with the right edge and is offset 90 from
    // minY, centring it vertically.
    const double width = std::min(visible.width * size.widthRatio, visible.width);
    const double height = std::min(visible.height * size.heightRatio, visible.height);
    return Rect{visible.maxX() - width, visible.minY() + (visible.height - height) / 2, width, height};
}

Rect WindowDockController::collapsedMainWindowFrame(const Screen& screen, const WindowSizePreference& size)
{
    Rect frame = expandedWindowFrame(screen, size);
    // Same size, but with its left edge at the visible right edge, so none of it lies in the
    // visible area.
    frame.x = screen.visibleFrame.maxX();
    return frame;
}

Rect WindowDockController::rightEdgePanelFrame(const Screen& screen, const WindowSizePreference& size)
{
    const Rect expanded = expandedWindowFrame(screen, size);
    // A strip collapsedEdgeThickness wide at the right end of the expanded frame, with its height.
    // Since that frame ends at the visible right edge, so does the strip.
    return Rect{expanded.maxX() - collapsedEdgeThickness, expanded.minY(), collapsedEdgeThickness, expanded.height};
}

Rect WindowDockController::bottomHotZonePanelFrame(const Screen& screen)
{
    const Rect& full = screen.frame;
    // Uses the full screen frame, not the visible one. The zone sits at minY, the bottom, offset
    // from the left by the inset ratio of the width.
    return Rect{full.minX() + full.width * bottomHotZoneHorizontalInsetRatio, full.minY(),
                full.width * bottomHotZoneWidthRatio, collapsedEdgeThickness};
}

// MARK: - Window and screen

Platform::PlatformWindow* WindowDockController::mainWindow() const
{
    // A wrapper whose window no longer exists counts as no window, so callers see null.
    return (mainWindow_ && mainWindow_->exists()) ? mainWindow_.get() : nullptr;
}

// Falls back from the window's own screen to the last screen recorded, then to the main screen.
std::optional<Screen> WindowDockController::windowScreen() const
{
    if (auto* window = mainWindow()) {
        if (auto screen = window->screen()) {
            return screen;
        }
    }
    if (lastKnownScreen_) {
        return lastKnownScreen_;
    }
    return environment_.screens.main();
}

WindowSizePreference WindowDockController::currentSize() const
{
    return WindowSizePreference::current(environment_.preferences);
}

// MARK: - Public operations

void WindowDockController::configure(Gtk::Window& window)
{
    // The same Gtk window again only gets its panel style and observers reapplied; it is not
    // wrapped or moved again.
    if (auto* current = mainWindow(); current != nullptr && current->identity() == &window) {
        current->applyPanelStyle(dockedWindowLevel);
        installObservers();
        return;
    }
    configure(Platform::PlatformWindow::wrap(window));
}

void WindowDockController::configure(std::unique_ptr<Platform::PlatformWindow> window)
{
    // window is dereferenced unconditionally, so it must not be null.
    if (auto* current = mainWindow(); current != nullptr && current->identity() == window->identity()) {
        current->applyPanelStyle(dockedWindowLevel);
        installObservers();
        return;
    }
    // Replacing the wrapper destroys the previous one; the new window's resign-key and close
    // signals are connected below.
    mainWindow_ = std::move(window);
    mainWindow_->applyPanelStyle(dockedWindowLevel);
    mainWindow_->signalDidResignKey().connect(sigc::mem_fun(*this, &WindowDockController::windowDidResignKey));
    mainWindow_->signalCloseRequested().connect(sigc::track_obj(
        [this] {
            // The window manager's close button puts the window away; it
            // never quits or destroys it.
            collapseMainWindow(true);
        },
        *this));
    // installObservers runs its body only once per controller.
    installObservers();
    // configuredWindow_ keeps the identity last attached, so only a newly seen window is snapped
    // to the edge and brought to the front.
    if (configuredWindow_ != mainWindow_->identity()) {
        configuredWindow_ = mainWindow_->identity();
        attachMainWindowToRightEdge();
        mainWindow_->makeKeyAndOrderFront();
    }
}

void WindowDockController::applyWindowSizePreference()
{
    // Skipped while collapsed or sliding, so a size change cannot pull the window back into view
    // or fight a running slide.
    if (mainWindow() == nullptr || isCollapsed_ || isCollapsing_ || isRestoring_) {
        return;
    }
    attachMainWindowToRightEdge();
}

bool WindowDockController::toggleMainWindowFromDockIcon()
{
    auto* window = mainWindow();
    if (window == nullptr) {
        // Returns true only when there is no window to toggle; every other path returns false.
        return true;
    }
    // A click during a slide is ignored, except while a slide-in runs for a
    // window something else took off the screen: that click restores it again.
    if (isCollapsing_ || (isRestoring_ && window->isVisible())) {
        return false;
    }
    // Restores when collapsed, when a slide-in runs for a window that is not visible, or when the
    // window is simply hidden. Otherwise the visible, settled window is collapsed.
    if (isCollapsed_ || isRestoring_ || !window->isVisible()) {
        restoreMainWindow();
    } else {
        collapseMainWindow(true);
    }
    return false;
}

void WindowDockController::collapseForTransientToolPresentation()
{
    collapseForTransientToolPresentation(0);
}

void WindowDockController::collapseForTransientToolPresentation(int attempt)
{
    if (isRestoring_) {
        // Requests made during a slide-in are re-run later with the next attempt number.
        retryWhileRestoring(attempt, [this](int next) { collapseForTransientToolPresentation(next); });
        return;
    }
    auto* window = mainWindow();
    if (!isCollapsed_ && !isCollapsing_ && window != nullptr && window->isVisible()) {
        collapseMainWindow(true);
    }
}

void WindowDockController::collapseForScreenCapture(std::function<void()> ready)
{
    // Set before anything else, so finishSlideOut and desktop changes stop showing panels during
    // the capture.
    isScreenCaptureInProgress_ = true;
    if (isRestoring_) {
        // Collapsing now would race the slide-in: wait for it to end.
        waitForRestoreThenCollapseForScreenCapture(std::move(ready),
                                                   environment_.clock.now() + screenCaptureRestoreWait);
        return;
    }
    collapseForScreenCaptureNow(std::move(ready));
}

void WindowDockController::waitForRestoreThenCollapseForScreenCapture(std::function<void()> ready,
                                                                      Platform::Clock::TimePoint deadline)
{
    // Goes ahead once the slide-in has ended or the deadline has passed, whichever comes first.
    if (!isRestoring_ || environment_.clock.now() >= deadline) {
        collapseForScreenCaptureNow(std::move(ready));
        return;
    }
    // Polls every screenCaptureRestorePoll, carrying the same deadline and callback forward.
    pendingTimers_.push_back(
        environment_.clock.schedule(screenCaptureRestorePoll, [this, ready = std::move(ready), deadline]() mutable {
            waitForRestoreThenCollapseForScreenCapture(std::move(ready), deadline);
        }));
}

void WindowDockController::collapseForScreenCaptureNow(std::function<void()> ready)
{
    auto* window = mainWindow();
    // Already collapsed or collapsing: only the panels need to go.
    if (isCollapsed_ || isCollapsing_) {
        hideCollapsedPanels();
    } else if (window != nullptr && window->isVisible()) {
        // Collapses without panels, since showsCollapsedPanels is false.
        collapseMainWindow(false);
    } else {
        hideCollapsedPanels();
    }
    // Hides the panels again in case one was shown in between, then signals that the screen is
    // ready.
    pendingTimers_.push_back(environment_.clock.schedule(screenCaptureSettle, [this, ready = std::move(ready)] {
        hideCollapsedPanels();
        if (ready) {
            ready();
        }
    }));
}

void WindowDockController::restoreAfterScreenCapture()
{
    // Cleared first, so the restore below and later collapses may show panels again.
    isScreenCaptureInProgress_ = false;
    auto* window = mainWindow();
    // Nothing to do if the window is already in view and not collapsed.
    if (!isCollapsed_ && window != nullptr && window->isVisible()) {
        return;
    }
    restoreMainWindow();
}

void WindowDockController::suppressCollapseForAuxiliaryWindowInteraction(std::chrono::milliseconds duration)
{
    auto* window = mainWindow();
    if (window == nullptr || !window->isVisible() || isCollapsed_ || isCollapsing_) {
        return;
    }
    const auto until = environment_.clock.now() + duration;
    // The deadline only ever moves later. With one already at now+800 ms, a 500 ms request leaves
    // it there.
    suppressWindowResignKeyCollapseUntil_ = std::max(suppressWindowResignKeyCollapseUntil_.value_or(until), until);
}

void WindowDockController::suppressCollapseForFunctionPanelPresentation()
{
    suppressCollapseForAuxiliaryWindowInteraction(std::chrono::milliseconds(500));
}

void WindowDockController::registerCollapseExclusionWindow(Gtk::Window& window)
{
    // Keyed by the window's address, so a repeat call creates no second handle.
    if (collapseExclusionWindows_.contains(&window)) {
        return;
    }
    std::shared_ptr<Platform::PlatformWindow> handle = Platform::PlatformWindow::wrap(window);
    // The exclusion map holds weak references, so this map owns the wrapper and keeps it alive.
    ownedExclusionHandles_[&window] = handle;
    registerCollapseExclusionWindow(handle);
}

void WindowDockController::keepAboveDockedWindow(Gtk::Window& window)
{
    const auto* docked = mainWindow();
    // While the docked window is visible it becomes the owner; otherwise any owner is cleared.
    Platform::PlatformWindow::wrap(window)->setOwner(docked != nullptr && docked->isVisible() ? docked : nullptr);
}

void WindowDockController::registerCollapseExclusionWindow(std::shared_ptr<Platform::PlatformWindow> window)
{
    const void* identity = window->identity();
    // A duplicate registration changes nothing and connects no second hide handler.
    if (!collapseExclusionWindows_.emplace(identity, window).second) {
        return;
    }
    // Hiding an exclusion window may release a collapse it was holding back.
    exclusionWindowHideConnections_[identity] = window->signalDidHide().connect(
        sigc::mem_fun(*this, &WindowDockController::collapseIfNoLongerHeldByExclusionWindow));
}

void WindowDockController::unregisterCollapseExclusionWindow(const void* identity)
{
    // Removal also drops the hide connection and any owned handle. It then rechecks a held
    // collapse only if the window was registered.
    const bool removed = collapseExclusionWindows_.erase(identity) > 0;
    if (auto connection = exclusionWindowHideConnections_.extract(identity)) {
        connection.mapped().disconnect();
    }
    ownedExclusionHandles_.erase(identity);
    if (removed) {
        collapseIfNoLongerHeldByExclusionWindow();
    }
}

// The focus left the application while an exclusion window held the docked
// window out (that window closes because of it: the fn-key panel on a click
// into another application's window). Once none holds it, that focus change
// slides the docked window out as any other does.
void WindowDockController::collapseIfNoLongerHeldByExclusionWindow()
{
    // Nothing to do unless a collapse was held back and no exclusion window is active any more.
    if (!collapseHeldByExclusionWindow_ || isAnyCollapseExclusionWindowActive()) {
        return;
    }
    collapseHeldByExclusionWindow_ = false;
    // The collapse happens only if the application is still inactive.
    if (!environment_.activation.isApplicationActive()) {
        collapseMainWindowForWindowResignKey();
    }
}

// MARK: - Collapse and restore

void WindowDockController::collapseMainWindow(bool showsCollapsedPanels)
{
    if (mainWindow() == nullptr) {
        return;
    }
    const auto screen = windowScreen();
    // A second collapse while one runs, or after one has finished, is ignored.
    if (!screen || isCollapsed_ || isCollapsing_) {
        return;
    }
    // isCollapsed_ turns true at the start of the slide, not the end; isCollapsing_ marks the
    // slide itself.
    isCollapsed_ = true;
    isCollapsing_ = true;
    // A slide-in this cuts short never reports its end: its restore is over.
    isRestoring_ = false;
    // Remembered so the panels and a later restore use this screen even if the window then reports
    // none.
    lastKnownScreen_ = screen;
    signalWillCollapse_.emit();
    animateMainWindowOutToRightEdge(*screen, showsCollapsedPanels);
}

void WindowDockController::restoreMainWindow()
{
    auto* window = mainWindow();
    if (window == nullptr) {
        return;
    }
    // The flags treat any running slide-out as over. Its completion is ignored once the slide-in
    // below takes a new generation.
    isRestoring_ = true;
    isCollapsed_ = false;
    isCollapsing_ = false;
    hideCollapsedPanels();
    window->setIgnoresMouseEvents(false);
    // Puts the window at its off-screen frame, so the slide-in starts from the right edge.
    prepareMainWindowForRestore();
    window->makeKeyAndOrderFront();
    window->orderFrontRegardless();
    animatePreparedMainWindowInFromRightEdge();
}

void WindowDockController::attachMainWindowToRightEdge()
{
    auto* window = mainWindow();
    if (window == nullptr) {
        return;
    }
    auto screen = window->screen();
    if (!screen) {
        screen = environment_.screens.main();
    }
    if (!screen) {
        return;
    }
    lastKnownScreen_ = screen;
    window->setFrame(expandedWindowFrame(*screen, currentSize()));
}

void WindowDockController::animateMainWindowOutToRightEdge(const Screen& screen, bool showsCollapsedPanels)
{
    const Rect target = collapsedMainWindowFrame(screen, currentSize());
    if (showsCollapsedPanels) {
        // The indicator appears with its pulse as the slide starts; the hot zone comes only when
        // the slide ends.
        showRightEdgePanel(screen, true);
    }
    // Each slide takes a new generation; a completion from an older slide finds a mismatch and
    // does nothing.
    const unsigned generation = ++slideGeneration_;
    mainWindow()->animateFrame(target, collapseAnimationDuration, [this, generation, showsCollapsedPanels] {
        if (generation == slideGeneration_) {
            finishSlideOut(showsCollapsedPanels);
        }
    });
}

void WindowDockController::finishSlideOut(bool showsCollapsedPanels)
{
    auto* window = mainWindow();
    if (window == nullptr) {
        return;
    }
    // The window is taken off screen once it has slid out.
    window->orderOut();
    window->setIgnoresMouseEvents(false);
    isCollapsing_ = false;
    // A screen capture that began during the slide keeps the panels away.
    if (!showsCollapsedPanels || isScreenCaptureInProgress_) {
        return;
    }
    // Uses the last recorded screen, else the main screen; with neither, no panels appear.
    if (auto screen = lastKnownScreen_ ? lastKnownScreen_ : environment_.screens.main()) {
        showCollapsedPanels(*screen);
    }
}

void WindowDockController::prepareMainWindowForRestore()
{
    const auto screen = windowScreen();
    if (!screen) {
        // Without a screen the window is placed at the expanded frame directly, with no off-screen
        // start.
        attachMainWindowToRightEdge();
        return;
    }
    lastKnownScreen_ = screen;
    mainWindow()->setFrame(collapsedMainWindowFrame(*screen, currentSize()));
}

void WindowDockController::animatePreparedMainWindowInFromRightEdge()
{
    const auto screen = windowScreen();
    if (!screen) {
        attachMainWindowToRightEdge();
        // Without a screen there is no slide whose end would clear the flag.
        isRestoring_ = false;
        return;
    }
    lastKnownScreen_ = screen;
    const unsigned generation = ++slideGeneration_;
    // Only the latest slide's completion ends the restore; a collapse in between takes a newer
    // generation.
    mainWindow()->animateFrame(expandedWindowFrame(*screen, currentSize()), restoreAnimationDuration,
                               [this, generation] {
                                   if (generation == slideGeneration_) {
                                       isRestoring_ = false;
                                   }
                               });
}

// MARK: - Edge panels

void WindowDockController::showRightEdgePanel(const Screen& screen, bool animatesBackgroundColor)
{
    const Rect frame = rightEdgePanelFrame(screen, currentSize());
    // Panels are created on first show and moved on later ones. hideCollapsedPanels gives them up,
    // so the next show makes new ones.
    if (!rightEdgePanel_) {
        rightEdgePanel_ = environment_.panels.makeIndicatorPanel(
            frame, HotZoneView::Style{.backgroundColor = rightEdgeIndicatorColor,
                                      .cornerRadius = rightEdgeIndicatorCornerRadius,
                                      .roundedCorners = HotZoneView::minXMinYCorner | HotZoneView::minXMaxYCorner,
                                      .backgroundAnimationDuration = rightEdgeIndicatorAnimationDuration});
        // A click on the indicator restores the window.
        rightEdgePanel_->view().onMouseDown = [this] { restoreMainWindow(); };
    } else {
        rightEdgePanel_->setFrame(frame);
    }
    rightEdgePanel_->orderFrontRegardless();
    if (animatesBackgroundColor) {
        rightEdgePanel_->startBackgroundColorAnimation();
    }
}

void WindowDockController::showBottomHotZonePanel(const Screen& screen)
{
    const Rect frame = bottomHotZonePanelFrame(screen);
    if (!bottomHotZonePanel_) {
        bottomHotZonePanel_ =
            environment_.panels.makeHotZonePanel(frame, HotZoneView::Style{.backgroundColor = std::nullopt,
                                                                           .cornerRadius = 0,
                                                                           .roundedCorners = 0xF,
                                                                           .backgroundAnimationDuration = 0});
        HotZoneView& view = bottomHotZonePanel_->view();
        // The view asks the controller whether to refuse an enter, so flags set from the pointer
        // tap also apply to the zone's own crossing events.
        view.shouldSuppressMouseEntered = [this] { return suppressBottomHotZoneHoverUntilExit_; };
        view.onMouseEntered = [this] { restoreMainWindow(); };
        // Leaving ends both the inside state and any suppression, so the next enter can restore.
        view.onMouseExited = [this] {
            isPointerInsideBottomHotZone_ = false;
            suppressBottomHotZoneHoverUntilExit_ = false;
        };
        view.onMouseDown = [this] { restoreMainWindow(); };
    } else {
        bottomHotZonePanel_->setFrame(frame);
    }
    bottomHotZonePanel_->orderFrontRegardless();
    // If the pointer already lies in the zone when it appears, hover is suppressed until it
    // leaves, so the window does not come straight back.
    updateBottomHotZonePointerSuppression(screen);
}

void WindowDockController::showCollapsedPanels(const Screen& screen)
{
    showRightEdgePanel(screen, false);
    showBottomHotZonePanel(screen);
}

void WindowDockController::hideCollapsedPanels()
{
    // Old frames are replaced only when there are panels to record; hiding with no panels keeps
    // them.
    if (rightEdgePanel_ || bottomHotZonePanel_) {
        recentEdgePanelFrames_.clear();
    }
    for (auto* panel : {&rightEdgePanel_, &bottomHotZonePanel_}) {
        if (*panel) {
            (*panel)->orderOut();
            recentEdgePanelFrames_.push_back((*panel)->frame());
            // The panel may be the one whose click is being handled right now:
            // let that handler return before the panel goes.
            discardedPanels_.push_back(std::move(*panel));
        }
    }
    if (!discardedPanels_.empty()) {
        // Clicks within recentEdgePanelMemory of now still count as being on a panel.
        recentEdgePanelFramesUntil_ = environment_.clock.now() + recentEdgePanelMemory;
        pendingTimers_.push_back(
            environment_.clock.schedule(std::chrono::milliseconds(0), [this] { discardedPanels_.clear(); }));
    }
    isPointerInsideBottomHotZone_ = false;
    suppressBottomHotZoneHoverUntilExit_ = false;
}

void WindowDockController::updateBottomHotZonePointerSuppression(const Screen& screen)
{
    // Sets both flags to whether the pointer lies in the zone right now.
    const bool inside = bottomHotZonePanelFrame(screen).contains(environment_.pointer.location());
    isPointerInsideBottomHotZone_ = inside;
    suppressBottomHotZoneHoverUntilExit_ = inside;
}

Rect WindowDockController::currentBottomHotZoneFrame() const
{
    // Returns the live panel's frame, else the frame computed for the last or main screen, else an
    // empty rect.
    if (bottomHotZonePanel_) {
        return bottomHotZonePanel_->frame();
    }
    if (auto screen = lastKnownScreen_ ? lastKnownScreen_ : environment_.screens.main()) {
        return bottomHotZonePanelFrame(*screen);
    }
    return Rect{};
}

void WindowDockController::handleBottomHotZonePointerMovement(Point point, bool anyButtonPressed)
{
    // Hover counts only while the window is fully collapsed and idle, no screen capture is
    // running, and the zone is present.
    if (isScreenCaptureInProgress_ || !isCollapsed_ || isCollapsing_ || isRestoring_ || !bottomHotZonePanel_) {
        return;
    }
    // Leaving the zone clears both flags, so the next entry is judged fresh.
    if (!currentBottomHotZoneFrame().contains(point)) {
        isPointerInsideBottomHotZone_ = false;
        suppressBottomHotZoneHoverUntilExit_ = false;
        return;
    }
    // Each entry acts once; movement inside the zone does nothing more.
    if (isPointerInsideBottomHotZone_) {
        return;
    }
    isPointerInsideBottomHotZone_ = true;
    // An entry with a button held, or while suppressed, restores nothing and keeps hover
    // suppressed until the pointer leaves.
    if (!anyButtonPressed && !suppressBottomHotZoneHoverUntilExit_) {
        restoreMainWindow();
    } else {
        suppressBottomHotZoneHoverUntilExit_ = true;
    }
}

void WindowDockController::suppressBottomHotZoneHoverIfNeededDuringDrag(Point point)
{
    // A drag over the zone marks it entered and suppressed, so dropping something there does not
    // restore the window.
    if (isCollapsed_ && bottomHotZonePanel_ && currentBottomHotZoneFrame().contains(point)) {
        isPointerInsideBottomHotZone_ = true;
        suppressBottomHotZoneHoverUntilExit_ = true;
    }
}

bool WindowDockController::isOnOwnEdgePanel(Point point) const
{
    for (const auto* panel : {rightEdgePanel_.get(), bottomHotZonePanel_.get()}) {
        if (panel != nullptr && panel->isVisible() && panel->frame().contains(point)) {
            return true;
        }
    }
    // Recently hidden panels still match within their memory window; after it, only visible panels
    // do.
    if (recentEdgePanelFramesUntil_ && environment_.clock.now() <= *recentEdgePanelFramesUntil_) {
        return std::ranges::any_of(recentEdgePanelFrames_,
                                   [point](const Rect& frame) { return frame.contains(point); });
    }
    return false;
}

// MARK: - Triggers

void WindowDockController::installObservers()
{
    if (observersInstalled_) {
        return;
    }
    observersInstalled_ = true;
    environment_.activation.signalApplicationDidResignActive().connect(
        sigc::track_obj([this] { collapseMainWindowForAppDeactivation(); }, *this));
    environment_.activation.signalActiveDesktopDidChange().connect(
        sigc::track_obj([this] { collapseMainWindowForActiveSpaceChange(); }, *this));
    // Without a pointer tap, no outside-click or hot-zone movement events arrive from it.
    if (environment_.pointerTap != nullptr) {
        environment_.pointerTap->signalPointerEvent().connect(sigc::track_obj(
            [this](Platform::PointerEvent event) {
                // Where the event happened: recorded events reach the main
                // loop later than they happen, and the pointer may have moved
                // on (a click inside the window, then out of it).
                handleExternalPointerEvent(event.type, event.location);
            },
            *this));
        environment_.pointerTap->start();
    }
}

bool WindowDockController::isCollapsible() const
{
    auto* window = mainWindow();
    // Collapsible means a visible window that is neither collapsed nor sliding out.
    return window != nullptr && window->isVisible() && !isCollapsed_ && !isCollapsing_;
}

bool WindowDockController::isAnyCollapseExclusionWindowActive() const
{
    return std::ranges::any_of(collapseExclusionWindows_, [](const auto& entry) {
        auto window = entry.second.lock();
        // Active means a live, visible exclusion window that holds key, main or application-key
        // status.
        return window && window->exists() && window->isVisible() &&
               (window->isKey() || window->isMain() || window->isApplicationKeyWindow());
    });
}

bool WindowDockController::isPointInsideCollapseExclusionWindow(Point point) const
{
    return std::ranges::any_of(collapseExclusionWindows_, [point](const auto& entry) {
        auto window = entry.second.lock();
        return window && window->exists() && window->isVisible() && window->frame().contains(point);
    });
}

std::optional<Screen> WindowDockController::screenContainingPointer() const
{
    return environment_.screens.containing(environment_.pointer.location());
}

void WindowDockController::retryWhileRestoring(int attempt, std::function<void(int)> action)
{
    // A restore that never ends must not keep requests alive for ever.
    if (attempt >= maximumRestoreRetries) {
        return;
    }
    // Timers that already fired are pruned first, so the list does not keep growing across
    // retries.
    std::erase_if(pendingTimers_, [](const Platform::ClockTimer& timer) { return !timer.isPending(); });
    // Each retry passes attempt + 1; once the count reaches maximumRestoreRetries the request is
    // dropped.
    pendingTimers_.push_back(environment_.clock.schedule(
        restoreRetryInterval, [action = std::move(action), attempt] { action(attempt + 1); }));
}

void WindowDockController::windowDidResignKey()
{
    if (!shouldSuppressWindowResignKeyCollapse()) {
        collapseMainWindowForWindowResignKey();
    }
}

bool WindowDockController::shouldSuppressWindowResignKeyCollapse()
{
    // Records whether a collapse is being held back, so a later hide or unregister of that window
    // can carry it out.
    if (isAnyCollapseExclusionWindowActive()) {
        collapseHeldByExclusionWindow_ = isCollapsible();
        return true;
    }
    // The deadline is one-shot: it is cleared on the first focus loss that no exclusion window
    // absorbs, whether or not it was still in force.
    const auto deadline = suppressWindowResignKeyCollapseUntil_;
    suppressWindowResignKeyCollapseUntil_.reset();
    return deadline && environment_.clock.now() <= *deadline;
}

void WindowDockController::collapseMainWindowForWindowResignKey(int attempt)
{
    if (isRestoring_) {
        retryWhileRestoring(attempt, [this](int next) { collapseMainWindowForWindowResignKey(next); });
        return;
    }
    if (!isCollapsible()) {
        return;
    }
    // A held collapse is remembered and carried out once no exclusion window holds it.
    if (isAnyCollapseExclusionWindowActive()) {
        collapseHeldByExclusionWindow_ = true;
        return;
    }
    collapseMainWindow(true);
}

void WindowDockController::collapseMainWindowForAppDeactivation(int attempt)
{
    // The same rule as the window's own focus loss.
    collapseMainWindowForWindowResignKey(attempt);
}

void WindowDockController::collapseMainWindowForActiveSpaceChange(int attempt)
{
    if (isRestoring_) {
        retryWhileRestoring(attempt, [this](int next) { collapseMainWindowForActiveSpaceChange(next); });
        return;
    }
    // During a slide-out the change is left to that slide.
    if (isCollapsing_) {
        return;
    }
    // Prefers the screen under the pointer, then the last recorded screen, then the main screen.
    auto screen = screenContainingPointer();
    if (!screen) {
        screen = lastKnownScreen_ ? lastKnownScreen_ : environment_.screens.main();
    }
    if (!screen) {
        return;
    }
    lastKnownScreen_ = screen;
    auto* window = mainWindow();
    if (!isCollapsed_ && window != nullptr && window->isVisible()) {
        collapseMainWindow(true);
    } else if (isCollapsed_ && !isScreenCaptureInProgress_) {
        showCollapsedPanels(*screen);
    }
}

void WindowDockController::collapseMainWindowForOutsideClick(Point point, int attempt)
{
    if (isRestoring_) {
        retryWhileRestoring(attempt, [this, point](int next) { collapseMainWindowForOutsideClick(point, next); });
        return;
    }
    // Only clicks outside both the docked window and every exclusion window collapse it.
    if (isCollapsible() && !mainWindow()->frame().contains(point) && !isPointInsideCollapseExclusionWindow(point)) {
        collapseMainWindow(true);
    }
}

void WindowDockController::handleExternalPointerEvent(Platform::PointerEventType type, Point point)
{
    using Type = Platform::PointerEventType;
    switch (type) {
    case Type::leftMouseDown:
    case Type::rightMouseDown:
    case Type::otherMouseDown: {
        isTrackingExternalDrag_ = false;
        // Checked before the hot-zone handling, which can restore the window and take the panels
        // away. A click on one of the controller's own panels never collapses the window.
        const bool onOwnEdgePanel = isOnOwnEdgePanel(point);
        // Passed as a held button, so a press that enters the zone only suppresses hover and never
        // restores.
        handleBottomHotZonePointerMovement(point, true);
        if (!onOwnEdgePanel) {
            collapseMainWindowForOutsideClick(point);
        }
        break;
    }
    case Type::leftMouseUp:
    case Type::rightMouseUp:
    case Type::otherMouseUp:
        // A drag that ends over the zone keeps hover suppressed there.
        if (isTrackingExternalDrag_) {
            suppressBottomHotZoneHoverIfNeededDuringDrag(point);
        }
        isTrackingExternalDrag_ = false;
        break;
    case Type::mouseMoved:
        // The tap reports motion with a button held as a drag.
        handleBottomHotZonePointerMovement(point, false);
        break;
    case Type::leftMouseDragged:
    case Type::rightMouseDragged:
    case Type::otherMouseDragged:
        // Marks a drag, so the matching button release is checked against the zone.
        isTrackingExternalDrag_ = true;
        suppressBottomHotZoneHoverIfNeededDuringDrag(point);
        break;
    }
}
