// The docked window's state machine with every surrounding piece replaced:
// time moves on a fake clock and slides end when the test ends them.
#include <gtest/gtest.h>

#include "Core/Settings/SettingsSchema.h"
#include "DockTestDoubles.h"
#include "FakeClock.h"
#include "Features/Dock/WindowDockController.h"
#include "TestHome.h"

using namespace std::chrono_literals;
using Platform::PointerEventType;
using Platform::Rect;
using Platform::Screen;

namespace {

// The main screen is 1440×900, of which 875 px are visible from y 25, so docked frames are centred
// inside that band. The right screen lies beside it from x 1440 and is fully visible.
const Screen mainScreen{"main", Rect{0, 0, 1440, 900}, Rect{0, 25, 1440, 875}};
const Screen rightScreen{"right", Rect{1440, 0, 1280, 1024}, Rect{1440, 0, 1280, 1024}};

// Every dependency the controller takes is declared before controller, so each exists when the
// controller is built. SetUp then hands the controller a window that the test keeps a raw pointer
// to.
class WindowDockControllerTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        // The screen list is set before configure, which docks the window on that screen.
        screens.screens = {mainScreen};
        // Connected before configure, so every collapse signal from then on is counted.
        controller.signalWillCollapse().connect([this] { ++willCollapseCount; });
        auto owned = std::make_unique<DockTest::FakeWindow>();
        window = owned.get();
        // From here the controller owns the window. window stays a non-owning pointer the test
        // uses to end animations and read frames.
        controller.configure(std::move(owned));
    }

    DockTest::FakePanel* indicator() const
    {
        // The controller hands out a const base pointer, which is null while no indicator exists.
        // The panels come from the fake factory, so the cast gets back the fake for its pulses,
        // visibility and view.
        return const_cast<DockTest::FakePanel*>(static_cast<const DockTest::FakePanel*>(controller.rightEdgePanel()));
    }
    DockTest::FakePanel* hotZone() const
    {
        return const_cast<DockTest::FakePanel*>(
            static_cast<const DockTest::FakePanel*>(controller.bottomHotZonePanel()));
    }

    void pointerEvent(PointerEventType type, double x, double y)
    {
        // The pointer's position is set before the event goes out, so anything the controller asks
        // of the pointer while handling the event matches the event.
        pointer.point = {x, y};
        tap.events.emit(Platform::PointerEvent{type, {x, y}});
    }
    void click(double x, double y)
    {
        pointerEvent(PointerEventType::leftMouseDown, x, y);
        pointerEvent(PointerEventType::leftMouseUp, x, y);
    }

    // Collapses through the dock icon and lets the slide-out end.
    void collapseCompletely()
    {
        // A failing ASSERT in this helper only returns from the helper; the calling test carries
        // on.
        controller.toggleMainWindowFromDockIcon();
        window->finishAllAnimations();
        ASSERT_TRUE(controller.isCollapsed());
        ASSERT_FALSE(controller.isCollapsing());
    }

    Rect expanded(const Screen& screen = mainScreen) const
    {
        // Computed from whatever preference is stored now, so it follows any save made earlier in
        // the test.
        return WindowDockController::expandedWindowFrame(screen, WindowSizePreference::current(preferences));
    }

    // A file of its own under the test home, so stored sizes start empty in each test.
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    DockTest::FakeScreens screens;
    DockTest::FakePointer pointer;
    TestSupport::FakeClock clock;
    DockTest::FakePanelFactory panels;
    DockTest::FakeActivation activation;
    DockTest::FakePointerTap tap;
    // The last argument is an optional pointer tap; other tests pass nullptr for it.
    WindowDockController controller{{screens, pointer, clock, preferences, panels, activation, &tap}};
    DockTest::FakeWindow* window = nullptr;
    int willCollapseCount = 0;
};

TEST(WindowSizePreferenceTest, SnapsStoredRatiosToTheirOptions)
{
    TestSupport::TestHome home;
    Platform::Preferences preferences(home.configHome() / "quorvelai.conf");
    // With nothing stored, the window takes 0.45 of the screen's width and 0.9 of its height.
    EXPECT_EQ(WindowSizePreference::current(preferences), (WindowSizePreference{0.45, 0.9})) << "nothing stored";

    struct Row {
        const char* width;
        const char* height;
        WindowSizePreference expected;
    };
    // Each stored pair is read and then snapped. 0.45000001 snaps to 0.45. Neither 0.42 nor 1.0 is
    // near an option, so each falls back to its own default, giving 0.45 and 0.9. Values that are
    // not numbers also end at the defaults.
    const std::vector<Row> rows = {
        {"0.45000001", "0.85", {0.45, 0.85}},
        {"0.42", "1.0", {0.45, 0.9}},  // no option that close: defaults, each on its own
        {"0.3", "0.95", {0.3, 0.95}},
        {"true", "abc", {0.45, 0.9}},  // other types convert, then snap
    };
    for (const auto& row : rows) {
        preferences.setString(Settings::windowWidthRatio.key, row.width);
        preferences.setString(Settings::windowHeightRatio.key, row.height);
        EXPECT_EQ(WindowSizePreference::current(preferences), row.expected) << row.width << " × " << row.height;
    }

    // save snaps as well: 0.25 is no option, so 0.45 is stored, while 0.95 is kept.
    WindowSizePreference::save(0.25, 0.95, preferences);
    EXPECT_EQ(preferences.getDouble(Settings::windowWidthRatio.key), 0.45);
    EXPECT_EQ(preferences.getDouble(Settings::windowHeightRatio.key), 0.95);
}

TEST_F(WindowDockControllerTest, DocksFlushRightAndCentredInTheVisibleFrame)
{
    // The window is 0.45 × 1440 = 648 wide, flush right at x = 1440 − 648 = 792. It is 0.9 × 875 =
    // 787.5 high, centred at y = 25 + (875 − 787.5) / 2 = 68.75.
    EXPECT_EQ(window->currentFrame, (Rect{792, 68.75, 648, 787.5}));
    EXPECT_TRUE(window->visible && window->key);
    EXPECT_EQ(window->styledLevel, Platform::WindowLevel::floating);
    // Collapsed, the window starts just past the screen's right edge.
    EXPECT_EQ(WindowDockController::collapsedMainWindowFrame(mainScreen, {0.45, 0.9}).x, 1440);
    // The indicator is a 2-px strip just inside the right edge, with the docked window's y and
    // height.
    EXPECT_EQ(WindowDockController::rightEdgePanelFrame(mainScreen, {0.45, 0.9}), (Rect{1438, 68.75, 2, 787.5}));
    // The hot zone is 1152 = 0.8 × 1440 wide, centred at x = (1440 − 1152) / 2 = 144, and 2 px
    // high at y 0.
    EXPECT_EQ(WindowDockController::bottomHotZonePanelFrame(mainScreen), (Rect{144, 0, 1152, 2}));

    // Configuring the same window again re-styles it but never re-docks it.
    const int placements = window->setFrameCount;
    controller.configure(std::unique_ptr<Platform::PlatformWindow>(new DockTest::FakeWindow(*window)));
    EXPECT_EQ(window->setFrameCount, placements);
}

TEST_F(WindowDockControllerTest, DockIconCollapsesAndRestoresButIgnoresSlides)
{
    // Built with no window and no pointer tap.
    WindowDockController bare{{screens, pointer, clock, preferences, panels, activation, nullptr}};
    // With no window configured the toggle returns true; with one, it returns false below.
    EXPECT_TRUE(bare.toggleMainWindowFromDockIcon()) << "no window yet";

    EXPECT_FALSE(controller.toggleMainWindowFromDockIcon());
    EXPECT_TRUE(controller.isCollapsing());
    EXPECT_FALSE(controller.toggleMainWindowFromDockIcon()) << "ignored during the slide-out";
    // The ignored second toggle started no second animation.
    EXPECT_EQ(window->animations.size(), 1u);
    ASSERT_NE(indicator(), nullptr) << "the indicator shows at once, pulsing";
    EXPECT_EQ(indicator()->pulses, 1);
    EXPECT_EQ(hotZone(), nullptr);
    EXPECT_EQ(window->animations.front().target.x, 1440);
    // The slide-out moves to the collapsed x of 1440 over 120 ms.
    EXPECT_EQ(window->animations.front().duration, 120ms);

    // The window is hidden, and the hot zone created, only when the slide-out ends.
    window->finishAnimation();
    EXPECT_FALSE(window->visible) << "a slid-out window is hidden";
    ASSERT_NE(hotZone(), nullptr);
    EXPECT_TRUE(indicator()->visible && hotZone()->visible);
    EXPECT_EQ(indicator()->pulses, 1) << "shown again after the slide without a pulse";

    // Toggling while collapsed starts the slide-in and shows and focuses the window at once,
    // before the slide ends.
    EXPECT_FALSE(controller.toggleMainWindowFromDockIcon());
    EXPECT_TRUE(controller.isRestoring());
    EXPECT_TRUE(window->visible && window->key);
    EXPECT_EQ(indicator(), nullptr) << "a restore discards both panels";
    EXPECT_FALSE(controller.toggleMainWindowFromDockIcon()) << "ignored during the slide-in";
    window->finishAnimation();
    EXPECT_FALSE(controller.isRestoring() || controller.isCollapsed());
    // After the slide-in, the frame is the expanded one again.
    EXPECT_EQ(window->currentFrame, expanded());
}

// A window taken off the screen by something else while it slides in (a
// window manager, another program) comes back at the next dock-icon click
// instead of the click being lost to the running slide.
TEST_F(WindowDockControllerTest, ADockIconClickRestoresAWindowUnmappedDuringItsSlideIn)
{
    controller.toggleMainWindowFromDockIcon();
    window->finishAnimation();
    controller.toggleMainWindowFromDockIcon();
    ASSERT_TRUE(controller.isRestoring());
    // Simulates the window being unmapped by something else partway through the slide.
    window->visible = false;

    // The toggle only shows the window again; the running slide still ends the restore.
    EXPECT_FALSE(controller.toggleMainWindowFromDockIcon());
    EXPECT_TRUE(window->visible) << "the click was lost to the slide";
    EXPECT_TRUE(controller.isRestoring());
    window->finishAllAnimations();
    EXPECT_FALSE(controller.isRestoring() || controller.isCollapsed());
    EXPECT_EQ(window->currentFrame, expanded());
}

TEST_F(WindowDockControllerTest, TwoCollapseRequestsStartOneSlide)
{
    // The window's focus loss and the application's deactivation both ask for a collapse; the
    // second finds one already under way.
    window->resignKey.emit();
    activation.resignActive.emit();
    EXPECT_EQ(willCollapseCount, 1);
    EXPECT_EQ(window->animations.size(), 1u);
}

TEST_F(WindowDockControllerTest, AStaleSlideOutEndDoesNothingAfterARestoreBegan)
{
    controller.toggleMainWindowFromDockIcon();  // slide-out running
    indicator()->view().mouseDown();            // restore from the indicator
    ASSERT_TRUE(controller.isRestoring());

    window->finishAnimation();  // the slide-out's end arrives late
    EXPECT_TRUE(window->visible) << "the old slide must not hide the restoring window";
    EXPECT_TRUE(controller.isRestoring());
    // There is no hot zone either: the late end did not complete a collapse.
    EXPECT_EQ(hotZone(), nullptr);

    // This end belongs to the slide-in.
    window->finishAnimation();
    EXPECT_FALSE(controller.isRestoring() || controller.isCollapsed());
    EXPECT_TRUE(window->visible);
}

TEST_F(WindowDockControllerTest, HotZoneRestoresOnlyOnACleanEntry)
{
    pointer.point = {700, 1};  // resting on the bottom edge as the window goes
    collapseCompletely();
    // The pointer is still on the bottom edge when the zone appears, so neither this move nor the
    // enter restores.
    pointerEvent(PointerEventType::mouseMoved, 710, 1);
    hotZone()->view().mouseEntered(false);
    EXPECT_TRUE(controller.isCollapsed()) << "a zone that appears under the pointer waits for it to leave";

    // Leaving and coming back with the left button held does not count as an entry.
    pointerEvent(PointerEventType::mouseMoved, 700, 300);
    pointerEvent(PointerEventType::leftMouseDown, 700, 300);
    pointerEvent(PointerEventType::leftMouseDragged, 700, 1);
    EXPECT_TRUE(controller.isCollapsed()) << "entering with a button held";
    pointerEvent(PointerEventType::leftMouseUp, 700, 1);
    EXPECT_TRUE(controller.isCollapsed()) << "releasing inside";

    // A buttonless move out and back in is the clean entry that restores.
    pointerEvent(PointerEventType::mouseMoved, 700, 300);
    pointerEvent(PointerEventType::mouseMoved, 700, 1);
    EXPECT_TRUE(controller.isRestoring());
}

TEST_F(WindowDockControllerTest, DraggingThroughTheHotZoneNeverRestores)
{
    collapseCompletely();
    // buttonHeld agrees with the dragged events, so the controller sees a held button whether it
    // asks the pointer or reads the events.
    pointer.buttonHeld = true;
    pointerEvent(PointerEventType::leftMouseDragged, 600, 300);
    pointerEvent(PointerEventType::leftMouseDragged, 600, 1);
    pointer.buttonHeld = false;
    pointerEvent(PointerEventType::leftMouseUp, 600, 1);
    // The enter and the move that follow the drag still do not restore, because the zone was
    // reached with a button held.
    hotZone()->view().mouseEntered(false);
    pointerEvent(PointerEventType::mouseMoved, 610, 1);
    EXPECT_TRUE(controller.isCollapsed());

    // An exit, followed by a fresh entry with no button held, restores.
    hotZone()->view().mouseExited();
    pointerEvent(PointerEventType::mouseMoved, 600, 400);
    hotZone()->view().mouseEntered(false);
    EXPECT_TRUE(controller.isRestoring()) << "leaving and coming back without a button";
}

TEST_F(WindowDockControllerTest, AClickOnAnEdgePanelRestoresAndIsNoOutsideClick)
{
    pointer.point = {700, 1};
    collapseCompletely();
    // The hot zone's own click restores even while its hover is suppressed;
    // the same click then reaches the session tap.
    hotZone()->view().mouseDown();
    ASSERT_TRUE(controller.isRestoring());
    // The session tap then sees the same click at (700, 1), which is outside the docked window; it
    // must not undo the restore.
    pointerEvent(PointerEventType::leftMouseDown, 700, 1);
    window->finishAllAnimations();
    // Two seconds passes every pending retry timer.
    clock.advance(2s);
    EXPECT_FALSE(controller.isCollapsed()) << "the window stays after a click on the hot zone";

    collapseCompletely();
    pointerEvent(PointerEventType::leftMouseDown, 1439, 400);  // the indicator bar, seen by the tap first
    indicator()->view().mouseDown();
    window->finishAllAnimations();
    clock.advance(2s);
    EXPECT_FALSE(controller.isCollapsed());
    EXPECT_TRUE(window->visible);
}

TEST_F(WindowDockControllerTest, OutsideClicksCollapseUnlessInsideOurWindows)
{
    // The exclusion frame spans x 100–400 and y 100–300, so (200, 150) falls inside it.
    auto exclusion = std::make_shared<DockTest::FakeWindow>();
    exclusion->visible = true;
    exclusion->currentFrame = Rect{100, 100, 300, 200};
    controller.registerCollapseExclusionWindow(exclusion);

    // (900, 400) lies in the docked frame, which spans x 792–1440 and y 68.75–856.25.
    click(900, 400);  // inside the docked window
    click(200, 150);  // inside the exclusion window
    EXPECT_FALSE(controller.isCollapsed());

    // Right and other buttons collapse as well. Each round restores the window before the next
    // one.
    for (auto type : {PointerEventType::rightMouseDown, PointerEventType::otherMouseDown}) {
        pointerEvent(type, 50, 50);
        EXPECT_TRUE(controller.isCollapsing());
        window->finishAllAnimations();
        controller.toggleMainWindowFromDockIcon();
        window->finishAllAnimations();
    }

    // Unregistering takes the raw pointer, while registering took the shared one.
    controller.unregisterCollapseExclusionWindow(exclusion.get());
    click(200, 150);
    EXPECT_TRUE(controller.isCollapsing()) << "no longer excluded";
}

TEST_F(WindowDockControllerTest, AnOutsideClickDuringARestoreIsExaminedWhenItEnds)
{
    collapseCompletely();
    controller.toggleMainWindowFromDockIcon();
    ASSERT_TRUE(controller.isRestoring());
    // A click outside while the slide-in runs is not acted on yet.
    pointerEvent(PointerEventType::leftMouseDown, 50, 500);
    clock.advance(360ms);
    EXPECT_FALSE(controller.isCollapsing()) << "still restoring: tried again later";

    window->finishAllAnimations();
    // The click is examined again after the slide-in ends, and 120 ms later the collapse has
    // begun.
    clock.advance(120ms);
    EXPECT_TRUE(controller.isCollapsing());
}

TEST_F(WindowDockControllerTest, RetriesWhileRestoringAreCapped)
{
    collapseCompletely();
    controller.toggleMainWindowFromDockIcon();  // a slide-in that never ends
    // Both the outside click and the deactivation leave retries waiting on a slide-in that never
    // ends.
    pointerEvent(PointerEventType::leftMouseDown, 50, 500);
    activation.resignActive.emit();
    // Advances five intervals past the retry cap, so by then every retry has either fired or been
    // dropped.
    clock.advance(WindowDockController::restoreRetryInterval * (WindowDockController::maximumRestoreRetries + 5));
    EXPECT_EQ(clock.pendingCount(), 0u) << "dropped after a few seconds";
}

TEST_F(WindowDockControllerTest, ResignKeyRespectsExclusionWindowsAndOneShotSuppression)
{
    auto panel = std::make_shared<DockTest::FakeWindow>();
    // A visible key exclusion window keeps both kinds of focus loss from collapsing the window.
    panel->visible = panel->key = true;
    controller.registerCollapseExclusionWindow(panel);
    window->resignKey.emit();
    activation.resignActive.emit();
    EXPECT_FALSE(controller.isCollapsed()) << "our own panel has the focus";
    // Hidden from here on, so the panel no longer holds anything back.
    panel->visible = false;

    controller.suppressCollapseForAuxiliaryWindowInteraction(1000ms);
    controller.suppressCollapseForAuxiliaryWindowInteraction(300ms);  // keeps the later end
    // 800 ms is still inside the 1000 ms suppression.
    clock.advance(800ms);
    window->resignKey.emit();
    EXPECT_FALSE(controller.isCollapsed()) << "inside the suppression";
    // The first resign used the suppression up.
    window->resignKey.emit();
    EXPECT_TRUE(controller.isCollapsing()) << "a suppression covers one resign only";
    window->finishAllAnimations();

    controller.suppressCollapseForAuxiliaryWindowInteraction(5000ms);  // collapsed: no effect
    controller.toggleMainWindowFromDockIcon();
    window->finishAllAnimations();
    // Restored and then suppressed for 1000 ms, which has expired after 2 s.
    controller.suppressCollapseForAuxiliaryWindowInteraction(1000ms);
    clock.advance(2s);
    window->resignKey.emit();
    EXPECT_TRUE(controller.isCollapsing()) << "a suppression that ran out is reset by the first resign";
}

// The focus leaves the application while our panel holds it: the docked
// window stays while the panel does, and slides out once the panel closes
// (it closes because of that focus change) unless the application got the
// focus back meanwhile. An exclusion window that goes without such a focus
// loss moves nothing.
TEST_F(WindowDockControllerTest, AFocusLossHeldByAnExclusionWindowCollapsesWhenThatWindowGoes)
{
    struct Row {
        const char* name;
        bool focusLeft;
        bool activeAgainBeforeItGoes;
        bool collapses;
    };
    for (const auto& [name, focusLeft, activeAgain, collapses] :
         {Row{"the focus went to another application", true, false, true},
          Row{"the application has the focus again", true, true, false},
          Row{"no focus loss while it was open", false, false, false}}) {
        // Controller state carries across rows, so each row must end expanded for the next one to
        // start from there.
        SCOPED_TRACE(name);
        auto panel = std::make_shared<DockTest::FakeWindow>();
        panel->visible = panel->key = true;
        controller.registerCollapseExclusionWindow(panel);
        activation.active = true;
        if (focusLeft) {
            activation.active = false;
            activation.resignActive.emit();
            window->resignKey.emit();
            EXPECT_FALSE(controller.isCollapsing()) << "held while the panel is open";
        } else {
            // Here the application only becomes inactive, with no resign signal, so no focus loss
            // is reported.
            activation.active = false;
        }
        // The focus comes back only in the row that says so.
        activation.active = activation.active || activeAgain;
        panel->visible = panel->key = false;
        // Unregistering the panel releases a held collapse. It starts only when the focus left and
        // did not come back.
        controller.unregisterCollapseExclusionWindow(panel.get());
        EXPECT_EQ(controller.isCollapsing(), collapses);
        window->finishAllAnimations();
        // Back to expanded for the next row.
        if (controller.isCollapsed()) {
            controller.toggleMainWindowFromDockIcon();
            window->finishAllAnimations();
        }
        ASSERT_FALSE(controller.isCollapsed());
    }
}

// The window manager may take an exclusion window down on its own (KWin
// unmaps a transient panel on a click into another application's window):
// still registered, no longer shown, it holds nothing back any more.
TEST_F(WindowDockControllerTest, AFocusLossHeldByAnExclusionWindowCollapsesWhenThatWindowIsHiddenByAnyPath)
{
    struct Row {
        const char* name;
        bool activeAgainBeforeItGoes;
        bool anotherExclusionWindowFocused;
        bool collapses;
    };
    for (const auto& [name, activeAgain, anotherFocused, collapses] :
         {Row{"the focus went to another application", false, false, true},
          Row{"the application has the focus again", true, false, false},
          Row{"another exclusion window still has the focus", false, true, false}}) {
        SCOPED_TRACE(name);
        auto panel = std::make_shared<DockTest::FakeWindow>();
        auto other = std::make_shared<DockTest::FakeWindow>();
        panel->visible = panel->key = true;
        controller.registerCollapseExclusionWindow(panel);
        // The second window is registered but stays hidden and unfocused unless the row gives it
        // the focus.
        controller.registerCollapseExclusionWindow(other);
        activation.active = false;
        activation.resignActive.emit();
        window->resignKey.emit();
        EXPECT_FALSE(controller.isCollapsing()) << "held while the panel is open";
        activation.active = activeAgain;
        other->visible = other->key = anotherFocused;
        panel->visible = panel->key = false;
        // didHide reports the panel gone while it is still registered.
        panel->didHide.emit();
        EXPECT_EQ(controller.isCollapsing(), collapses);
        window->finishAllAnimations();
        // Its owner takes it out of the list later: that alone slides
        // nothing a second time.
        controller.unregisterCollapseExclusionWindow(panel.get());
        EXPECT_FALSE(controller.isCollapsing());
        // With both windows unregistered, the row ends expanded like the others.
        controller.unregisterCollapseExclusionWindow(other.get());
        window->finishAllAnimations();
        if (controller.isCollapsed()) {
            controller.toggleMainWindowFromDockIcon();
            window->finishAllAnimations();
        }
        ASSERT_FALSE(controller.isCollapsed());
    }
}

// An exclusion window counts as focused by any of the three signs of focus,
// each alone, and only while it is visible.
TEST_F(WindowDockControllerTest, AnExclusionWindowIsFocusedWhenKeyMainOrHoldingTheInputFocus)
{
    struct Row {
        const char* name;
        bool visible;
        bool key;
        bool main;
        bool applicationKey;
        bool collapses;
    };
    // Visible with any one of key, main or applicationKey, the panel holds the collapse. Visible
    // with none, or hidden even with all three, it does not.
    const std::vector<Row> rows = {
        {"key", true, true, false, false, false},
        {"named active by the window manager", true, false, true, false, false},
        {"holding the X input focus", true, false, false, true, false},
        {"no sign of focus", true, false, false, false, true},
        {"hidden, every sign", false, true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto panel = std::make_shared<DockTest::FakeWindow>();
        panel->visible = row.visible;
        panel->key = row.key;
        panel->main = row.main;
        panel->applicationKey = row.applicationKey;
        controller.registerCollapseExclusionWindow(panel);

        // Each row tries the window's focus loss, then the application's deactivation, restoring
        // the window in between.
        window->resignKey.emit();
        EXPECT_EQ(controller.isCollapsing(), row.collapses) << "the window's focus loss";
        window->finishAllAnimations();
        if (controller.isCollapsed()) {
            controller.toggleMainWindowFromDockIcon();
            window->finishAllAnimations();
        }
        activation.resignActive.emit();
        EXPECT_EQ(controller.isCollapsing(), row.collapses) << "the application's deactivation";
        window->finishAllAnimations();
        if (controller.isCollapsed()) {
            controller.toggleMainWindowFromDockIcon();
            window->finishAllAnimations();
        }
        // Unregistered, so the next row's panel is the only exclusion window.
        controller.unregisterCollapseExclusionWindow(panel.get());
    }
}

TEST_F(WindowDockControllerTest, DesktopChangesCollapseOrMoveThePanelsToThePointersScreen)
{
    screens.screens = {mainScreen, rightScreen};
    auto panel = std::make_shared<DockTest::FakeWindow>();
    panel->visible = panel->key = true;
    controller.registerCollapseExclusionWindow(panel);
    // A desktop change collapses even while a focused exclusion window is registered.
    activation.desktopChanged.emit();
    EXPECT_TRUE(controller.isCollapsing()) << "exclusion windows do not hold a desktop change";
    window->finishAllAnimations();

    // A point on the right screen, which spans x 1440–2720.
    pointer.point = {2000, 500};
    activation.desktopChanged.emit();
    EXPECT_EQ(hotZone()->frame(), WindowDockController::bottomHotZonePanelFrame(rightScreen));
    // The indicator moves to 1440 + 1280 − 2 = 2718.
    EXPECT_EQ(indicator()->frame().x, rightScreen.visibleFrame.maxX() - 2);

    // Called with an empty callback.
    controller.collapseForScreenCapture({});
    activation.desktopChanged.emit();
    EXPECT_EQ(controller.rightEdgePanel(), nullptr) << "no panels come back during a capture";

    controller.restoreAfterScreenCapture();
    window->finishAllAnimations();
    EXPECT_EQ(window->currentFrame, expanded(rightScreen)) << "restored on the screen the panels moved to";
}

TEST_F(WindowDockControllerTest, SizeChangesApplyAtOnceOrAtTheNextRestore)
{
    WindowSizePreference::save(0.35, 0.85, preferences);
    controller.applyWindowSizePreference();
    // 0.35 × 1440 = 504 px, applied at once while the window is expanded.
    EXPECT_DOUBLE_EQ(window->currentFrame.width, 504);

    collapseCompletely();
    WindowSizePreference::save(0.5, 0.95, preferences);
    const Rect before = window->currentFrame;
    // 0.5 × 1440 = 720 px, applied only at the next restore.
    controller.applyWindowSizePreference();
    EXPECT_EQ(window->currentFrame, before) << "nothing changes on screen while collapsed";
    controller.toggleMainWindowFromDockIcon();
    window->finishAllAnimations();
    EXPECT_DOUBLE_EQ(window->currentFrame.width, 720);
}

TEST_F(WindowDockControllerTest, ScreenCaptureHidesEverythingAndBringsTheWindowBack)
{
    int readyCount = 0;
    collapseCompletely();
    // The edge panels go at once, and the ready callback has run once by 150 ms on the clock.
    controller.collapseForScreenCapture([&] { ++readyCount; });
    EXPECT_EQ(controller.rightEdgePanel(), nullptr);
    EXPECT_TRUE(controller.isCollapsed());
    clock.advance(150ms);
    EXPECT_EQ(readyCount, 1);
    controller.restoreAfterScreenCapture();
    EXPECT_TRUE(controller.isRestoring());
    window->finishAllAnimations();

    // Shown and expanded: the end of a capture changes nothing more.
    ASSERT_TRUE(window->visible && !controller.isCollapsed());
    const auto slides = window->animations.size();
    controller.restoreAfterScreenCapture();
    EXPECT_FALSE(controller.isScreenCaptureInProgress() || controller.isRestoring());
    EXPECT_EQ(window->animations.size(), slides);
}

TEST_F(WindowDockControllerTest, ScreenCaptureDuringASlideInWaitsForItsEnd)
{
    collapseCompletely();
    controller.toggleMainWindowFromDockIcon();
    bool ready = false;
    // Requested while the slide-in is still running.
    controller.collapseForScreenCapture([&] { ready = true; });
    clock.advance(200ms);
    EXPECT_TRUE(controller.isRestoring()) << "no collapse races the slide-in";

    window->finishAllAnimations();
    // About 20 ms after the slide-in ends, the capture's collapse has begun.
    clock.advance(20ms);
    EXPECT_TRUE(controller.isCollapsing()) << "collapsed once the slide-in ended";
    window->finishAllAnimations();
    EXPECT_EQ(controller.rightEdgePanel(), nullptr) << "a capture collapses without edge panels";
    clock.advance(150ms);
    EXPECT_TRUE(ready);
}

TEST(WindowDockControllerWithoutScreensTest, ARestoreWithoutAnyScreenDoesNotStayRestoring)
{
    TestSupport::TestHome home;
    Platform::Preferences preferences(home.configHome() / "quorvelai.conf");
    DockTest::FakeScreens noScreens;
    DockTest::FakePointer pointer;
    TestSupport::FakeClock clock;
    DockTest::FakePanelFactory panels;
    DockTest::FakeActivation activation;
    WindowDockController controller{{noScreens, pointer, clock, preferences, panels, activation, nullptr}};
    auto owned = std::make_unique<DockTest::FakeWindow>();
    auto* window = owned.get();
    controller.configure(std::move(owned));
    // The window starts hidden, and there is no screen to place it on.
    window->visible = false;

    controller.toggleMainWindowFromDockIcon();
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(controller.isRestoring()) << "no slide, so nothing would ever clear the flag";
}

TEST_F(WindowDockControllerTest, TheWindowsOwnScreenWinsOverTheLastKnownOne)
{
    screens.screens = {mainScreen, rightScreen};
    collapseCompletely();
    // The window reports the right screen, while the controller last docked it on the main one.
    window->reportedScreen = rightScreen;
    controller.toggleMainWindowFromDockIcon();
    window->finishAllAnimations();
    EXPECT_EQ(window->currentFrame, expanded(rightScreen));
}

TEST_F(WindowDockControllerTest, TheCloseButtonCollapsesWithEdgePanels)
{
    // The window manager's close button collapses rather than closes.
    window->closeRequested.emit();
    window->finishAllAnimations();
    EXPECT_TRUE(controller.isCollapsed());
    EXPECT_NE(controller.bottomHotZonePanel(), nullptr);
    EXPECT_TRUE(window->alive);
}

// The window manager's close button is not held back by a slide-in: its
// collapse ends the restore, and the dock icon works afterwards.
TEST_F(WindowDockControllerTest, TheCloseButtonDuringARestoreLeavesTheDockIconWorking)
{
    collapseCompletely();
    controller.toggleMainWindowFromDockIcon();
    ASSERT_TRUE(controller.isRestoring());
    // Closing during the slide-in collapses at once.
    window->closeRequested.emit();
    window->finishAllAnimations();
    EXPECT_TRUE(controller.isCollapsed());
    EXPECT_FALSE(controller.isRestoring());

    controller.toggleMainWindowFromDockIcon();
    EXPECT_TRUE(controller.isRestoring()) << "the dock icon brings the window back";
    window->finishAllAnimations();
    EXPECT_FALSE(controller.isRestoring() || controller.isCollapsed());
    EXPECT_TRUE(window->visible);
}

TEST_F(WindowDockControllerTest, TransientToolsCollapseAfterARunningRestore)
{
    collapseCompletely();
    controller.toggleMainWindowFromDockIcon();
    // Requested while the slide-in runs: nothing starts until it ends, and 120 ms after that the
    // collapse begins.
    controller.collapseForTransientToolPresentation();
    EXPECT_FALSE(controller.isCollapsing());
    window->finishAllAnimations();
    clock.advance(120ms);
    EXPECT_TRUE(controller.isCollapsing());
}

}  // namespace
