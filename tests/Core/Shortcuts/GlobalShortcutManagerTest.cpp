// The global shortcuts driven with synthetic tap events, a fake clock, a
// clipboard in memory and recording stand-ins for the panel and the sounds.
#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "FakeClock.h"
#include "GlobalShortcutFixture.h"
#include "TestHome.h"

using namespace std::chrono_literals;
using Platform::EventFlags::command;
using Platform::EventFlags::secondaryFn;
using Platform::EventFlags::shift;
using Platform::TapEvent;
using Platform::TapEventType;

namespace {

// Counts live taps through a shared counter that goes up in the constructor and down in the
// destructor, so tests can see when the manager made or dropped a tap. Whether `start` succeeds is
// fixed when the tap is built.
class FakeTap : public Platform::GlobalEventTap {
public:
    FakeTap(int& instances, bool starts) : starts_(starts), instances_(instances) { ++instances_; }
    ~FakeTap() override { --instances_; }
    // Assigns and returns the same value, so a tap that cannot start never reports running.
    bool start() override { return running = starts_; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    sigc::signal<void(TapEvent)>& signalEvent() override { return events; }

    bool running = false;
    sigc::signal<void(TapEvent)> events;

private:
    bool starts_;
    int& instances_;
};

// Logs every panel call in order, with the searched text for a search.
class RecordingPanel : public FunctionKeyPanelPresenting {
public:
    void toggleNearMouse(std::uint32_t) override { calls.push_back("toggle"); }
    void showInstantSearchNearMouse(const std::string& text, std::uint32_t) override
    {
        calls.push_back("search:" + text);
    }
    void hide() override { calls.push_back("hide"); }

    std::vector<std::string> calls;
};

// Logs each sound as the key code with _down or _up, or as the mouse button's name; nothing is
// played.
class RecordingSounds : public TypingSoundService {
public:
    using TypingSoundService::TypingSoundService;
    void playKeyDown(int keyCode) override { played.push_back(std::to_string(keyCode) + "_down"); }
    void playKeyUp(int keyCode) override { played.push_back(std::to_string(keyCode) + "_up"); }
    void playLeftMouseDown() override { played.push_back("leftMouse_down"); }
    void playLeftMouseUp() override { played.push_back("leftMouse_up"); }
    void playRightMouseDown() override { played.push_back("rightMouse_down"); }
    void playRightMouseUp() override { played.push_back("rightMouse_up"); }

    std::vector<std::string> played;
};

// The members are declared in dependency order: the manager takes sounds, the monitor and the
// fixture's shared parts by reference, so those are built first. The panel is attached in SetUp,
// after the manager exists.
class GlobalShortcutManagerTest : public TestSupport::GlobalShortcutFixture {
protected:
    void SetUp() override { manager.setFunctionKeyPanel(&panel); }

    // `time` is in server milliseconds; it is what the Ctrl+C pair interval and the copy timing
    // are measured against.
    TapEvent keyDown(int keyCode, std::uint64_t flags, std::uint32_t time, bool autorepeat = false)
    {
        return TapEvent{TapEventType::keyDown, keyCode, autorepeat, flags, time};
    }
    TapEvent flagsChanged(int keyCode, std::uint64_t flags)
    {
        return TapEvent{TapEventType::flagsChanged, keyCode, false, flags, 0};
    }
    // Offers the text under UTF8_STRING with no owner time, like an ordinary copy.
    void copyText(const std::string& text) { pasteboard.copy({{"UTF8_STRING", text}}); }

    // Ctrl+C at `first`, Ctrl+C at `second` (server milliseconds).
    void pressCommandCTwice(std::uint32_t first, std::uint32_t second)
    {
        manager.handleEvent(keyDown(Platform::VirtualKey::c, command, first));
        manager.handleEvent(keyDown(Platform::VirtualKey::c, command, second));
    }

    RecordingSounds sounds{preferences};
    std::vector<long> captures;
    // The monitor runs on the same fake clipboard and clock; each capture count it reports is
    // appended to `captures`.
    ClipboardHistoryMonitor monitor{pasteboard, clock, [this](long count) { captures.push_back(count); }};
    int tapInstances = 0;
    bool tapsStart = true;
    std::vector<std::string> substitutes;
    // The tap factory records the substitute key name it is asked for. It reads `tapsStart` at
    // each call, so a test can change that flag before enabling a feature.
    GlobalShortcutManager manager{
        {preferences, pasteboard, clock, permission, sounds, monitor, [this](const std::string& substitute) {
             substitutes.push_back(substitute);
             return std::make_unique<FakeTap>(tapInstances, tapsStart);
         }}};
    RecordingPanel panel;
};

// Key code 63 with the secondaryFn flag is the function key. Only the edge where the flag rises
// toggles the panel: Shift changes while it is held and the release do nothing, and the next press
// toggles again.
TEST_F(GlobalShortcutManagerTest, FunctionKeyTogglesOnlyOnItsRisingEdge)
{
    ASSERT_TRUE(manager.enableFunctionKeyPanelShortcut());
    // The substitute passed to the factory is the schema default, because nothing is stored.
    EXPECT_EQ(substitutes, std::vector<std::string>{"Scroll_Lock"});
    EXPECT_TRUE(monitor.isRunning()) << "the clipboard history records while the panel feature is on";

    manager.handleEvent(flagsChanged(63, secondaryFn));
    manager.handleEvent(flagsChanged(Platform::VirtualKey::shift, secondaryFn | shift));  // Shift while fn held
    manager.handleEvent(flagsChanged(Platform::VirtualKey::shift, secondaryFn));
    manager.handleEvent(flagsChanged(63, 0));  // release
    EXPECT_EQ(panel.calls, std::vector<std::string>{"toggle"});

    manager.handleEvent(flagsChanged(63, secondaryFn));
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"toggle", "toggle"}));
}

TEST_F(GlobalShortcutManagerTest, CommandCTwiceOpensTheSearchForTheNewlyCopiedText)
{
    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    copyText("before");
    // 1000 and 1600 are exactly 600 ms apart, and the pair still completes at that boundary. The
    // copy arrives 10 ms later, and its text is trimmed before the search opens.
    pressCommandCTwice(1000, 1600);  // exactly 0.6 s apart still counts
    clock.advance(10ms);
    copyText("  東京タワー\n");  // the copy lands 10 ms after the press
    clock.advance(40ms);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"search:東京タワー"});

    // The same text copied again still opens: only the change is looked at.
    pressCommandCTwice(5000, 5300);
    copyText("東京タワー");
    clock.advance(600ms);
    EXPECT_EQ(panel.calls.size(), 2u);
}

// The tap hears keys later than the X server saw them: on a busy machine the
// copies the presses made are counted before the first press is handled.
// An owner that took the clipboard at or after the first press, on the
// server's clock, is the copy all the same.
TEST_F(GlobalShortcutManagerTest, ACopyCountedBeforeThePressIsHandledStillOpensTheSearch)
{
    // Every copy is made before the presses are handled, and each pair is 180 ms apart. A row
    // opens when some copy's server time is at or after the first press. In the wrap row, 0x40
    // comes 0x140 (320) ms after 0xFFFFFF00 once the 32-bit clock wraps, so times must be compared
    // modulo 2^32. A copy before the press, or one with no time, does not open.
    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    struct Row {
        const char* what;
        std::uint32_t firstPress;
        std::vector<std::optional<std::uint32_t>> copiesBeforeTheKeysAreHandled;
        bool opens;
    };
    const std::vector<Row> rows = {
        {"copies at both presses", 1000, {1000, 1180}, true},
        {"a copy at the second press only", 5000, {5180}, true},
        {"a copy timed just after the first press", 9000, {9001}, true},
        {"the server's clock wrapping between them", 0xFFFFFF00u, {0xFFFFFF00u, 0x40u}, true},
        {"only a copy before the first press", 20000, {19990}, false},
        {"only a copy whose time is unknown", 30000, {std::nullopt}, false},
    };
    for (const Row& row : rows) {
        panel.calls.clear();
        for (const auto& time : row.copiesBeforeTheKeysAreHandled) {
            // Each copy carries the row's label as its text, so the expected search names the row.
            pasteboard.copy({{"UTF8_STRING", row.what}}, time);
        }
        pressCommandCTwice(row.firstPress, row.firstPress + 180);
        // The wait ends within this second, so no row leaks a pending pair into the next.
        clock.advance(1s);
        const std::vector<std::string> expected =
            row.opens ? std::vector<std::string>{std::string("search:") + row.what} : std::vector<std::string>{};
        EXPECT_EQ(panel.calls, expected) << row.what;
    }
}

// None of these sequences completes a pair. The gap is 1 ms over the limit, another Ctrl key in
// between breaks the pair, autorepeat is not a second press, and a press without Ctrl does not
// count.
TEST_F(GlobalShortcutManagerTest, ThePairNeedsTwoRealPressesWithinTheInterval)
{
    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    struct Row {
        const char* what;
        std::vector<TapEvent> events;
    };
    const std::vector<Row> rows = {
        {"a gap of 0.601 s", {keyDown(8, command, 1000), keyDown(8, command, 1601)}},
        {"Ctrl+V in between",
         {keyDown(8, command, 1000), keyDown(Platform::VirtualKey::v, command, 1100), keyDown(8, command, 1200)}},
        {"C held down", {keyDown(8, command, 1000), keyDown(8, command, 1100, true), keyDown(8, command, 1150, true)}},
        {"C without Ctrl", {keyDown(8, command, 1000), keyDown(8, 0, 1100)}},
    };
    for (const auto& row : rows) {
        for (const auto& event : row.events) {
            manager.handleEvent(event);
        }
        copyText(std::string("text for ") + row.what);
        clock.advance(1s);
        EXPECT_TRUE(panel.calls.empty()) << row.what;
        // Pressing Escape drops a leftover first press, so it cannot pair with the next row's
        // presses.
        manager.handleEvent(keyDown(Platform::VirtualKey::escape, 0, 50000));  // clears any pending press
    }

    // Held C neither completes the pair nor clears it: the next real press does.
    manager.handleEvent(keyDown(8, command, 60000));
    manager.handleEvent(keyDown(8, command, 60100, true));
    manager.handleEvent(keyDown(8, command | shift, 60400));  // Ctrl+Shift+C counts too
    copyText("held");
    clock.advance(1s);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"search:held"});
}

TEST_F(GlobalShortcutManagerTest, TheClipboardIsLookedAtUntilHalfASecond)
{
    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    struct Row {
        std::chrono::milliseconds copyAfter;
        std::optional<ClipboardTest::Offer> offer;
        bool opens;
    };
    const std::vector<Row> rows = {
        {200ms, ClipboardTest::Offer{{"UTF8_STRING", "late but seen at 500 ms"}}, true},
        {501ms, ClipboardTest::Offer{{"UTF8_STRING", "too late"}}, false},
        {10ms, ClipboardTest::Offer{{"UTF8_STRING", " \n\t"}}, false},
        {10ms, ClipboardTest::Offer{{"image/png", "\x89PNG"}}, false},
    };
    // Each row starts 10 s of server time after the last, far outside the pair interval.
    std::uint32_t time = 1000;
    for (const auto& row : rows) {
        panel.calls.clear();
        pressCommandCTwice(time, time + 100);
        time += 10000;
        // Sets when the copy lands, measured on the fake clock from the moment the pair completed:
        // a copy at 200 ms is still seen, but one at 501 ms is too late. Whitespace-only text and
        // an offer with only an image do not open the search.
        clock.advance(row.copyAfter);
        pasteboard.copy(*row.offer);
        clock.advance(1s);
        EXPECT_EQ(!panel.calls.empty(), row.opens) << row.copyAfter.count() << " ms";
    }
}

// Ctrl+C in our own chat view with nothing selected makes the web view take
// the clipboard without any text, at once; the application the user copies
// from may answer after it. That empty owner is not the copy.
TEST_F(GlobalShortcutManagerTest, AnOwnerWithoutTextDoesNotEndTheWait)
{
    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    // A text-less owner at 1002 is after the first press, yet the wait goes on. Only the
    // UTF8_STRING owner at 1400 ends it.
    pasteboard.copy({{"org.webkitgtk.WebKit.custom-pasteboard-data", ""}}, 1002);
    pressCommandCTwice(1000, 1180);
    clock.advance(60ms);
    EXPECT_TRUE(panel.calls.empty());
    pasteboard.copy({{"UTF8_STRING", "大阪城"}}, 1400);
    clock.advance(1s);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"search:大阪城"});
}

TEST_F(GlobalShortcutManagerTest, TypingSoundsFollowKeysModifiersAndTheFunctionKey)
{
    // Autorepeat makes no second key-down sound. The expected list shows the codes the manager
    // passes: 57 for both Caps Lock edges and 9999 for the function key's. The function key sounds
    // without toggling the panel because that feature is off.
    ASSERT_TRUE(manager.enableTypingSound());
    manager.handleEvent(keyDown(0, 0, 1));
    manager.handleEvent(keyDown(0, 0, 2, true));  // autorepeat: no second sound
    manager.handleEvent(TapEvent{TapEventType::keyUp, 0, false, 0, 3});
    manager.handleEvent(flagsChanged(Platform::VirtualKey::capsLock, Platform::EventFlags::capsLock));
    manager.handleEvent(flagsChanged(Platform::VirtualKey::capsLock, 0));
    manager.handleEvent(flagsChanged(63, secondaryFn));  // fn sounds although the panel feature is off
    manager.handleEvent(flagsChanged(63, 0));
    manager.handleEvent(TapEvent{TapEventType::rightMouseDown, 0, false, 0, 4});
    EXPECT_EQ(sounds.played, (std::vector<std::string>{"0_down", "0_up", "57_down", "57_up", "9999_down", "9999_up",
                                                       "rightMouse_down"}));
    EXPECT_TRUE(panel.calls.empty());
}

// All three features share one tap. Disabling the panel stops the clipboard monitor, but the tap
// stays while any feature is on. The last disable destroys the tap and hides the panel, and
// enabling again creates a new tap.
TEST_F(GlobalShortcutManagerTest, TheTapGoesOnlyWithTheLastFeature)
{
    ASSERT_TRUE(manager.enableFunctionKeyPanelShortcut());
    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    ASSERT_TRUE(manager.enableTypingSound());
    EXPECT_EQ(tapInstances, 1) << "one tap for all three";

    manager.disableFunctionKeyPanelShortcut();
    EXPECT_FALSE(monitor.isRunning());
    manager.disableCommandCTwiceInstantSearchShortcut();
    EXPECT_TRUE(manager.isEventTapRunning());
    EXPECT_TRUE(panel.calls.empty());
    manager.disableTypingSound();
    EXPECT_FALSE(manager.isEventTapRunning());
    EXPECT_EQ(tapInstances, 0);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"hide"}) << "the panel goes with the tap";

    ASSERT_TRUE(manager.enableCommandCTwiceInstantSearchShortcut());
    EXPECT_EQ(tapInstances, 1) << "a new tap";
}

TEST_F(GlobalShortcutManagerTest, ATapThatCannotStartLeavesEveryFeatureOff)
{
    // With taps that fail to start, every enable returns false, stores no enabled switch and
    // leaves no tap alive.
    tapsStart = false;
    EXPECT_FALSE(manager.enableFunctionKeyPanelShortcut());
    EXPECT_FALSE(manager.enableCommandCTwiceInstantSearchShortcut());
    EXPECT_FALSE(manager.enableTypingSound());
    EXPECT_FALSE(preferences.getBool(Settings::functionKeyPanelEnabled.key));
    EXPECT_FALSE(preferences.getBool(Settings::commandCTwiceInstantSearchEnabled.key));
    EXPECT_FALSE(preferences.getBool(Settings::typingSoundEnabled.key));
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_FALSE(manager.isEventTapRunning());
    EXPECT_EQ(tapInstances, 0);
}

TEST_F(GlobalShortcutManagerTest, WithoutListeningNothingIsStoredOrStarted)
{
    // Without event access, nothing is stored and no tap is built. At start-up, stored switches
    // take effect only once access is granted. Two calls still make a single tap, and that tap
    // uses the stored substitute "Pause".
    accessGranted = false;
    EXPECT_FALSE(manager.enableFunctionKeyPanelShortcut());
    EXPECT_FALSE(manager.enableCommandCTwiceInstantSearchShortcut());
    EXPECT_FALSE(manager.enableTypingSound());
    EXPECT_FALSE(preferences.hasStoredValue(Settings::functionKeyPanelEnabled.key));
    EXPECT_FALSE(preferences.getBool(Settings::typingSoundEnabled.key));
    EXPECT_EQ(tapInstances, 0);

    // At start-up the stored features resume only where listening works.
    preferences.setBool(Settings::functionKeyPanelEnabled.key, true);
    manager.startConfiguredShortcutsIfAvailable();
    EXPECT_FALSE(manager.isEventTapRunning());
    accessGranted = true;
    preferences.setString(Settings::functionKeySubstitute.key, "Pause");
    manager.startConfiguredShortcutsIfAvailable();
    manager.startConfiguredShortcutsIfAvailable();
    EXPECT_EQ(tapInstances, 1);
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(substitutes, std::vector<std::string>{"Pause"});
}

// --- The desktop's shortcuts (a Wayland session's portal) ---------------------

using DesktopShortcuts = Platform::DesktopPortal::GlobalShortcuts;

// Records each bind request as "id[preferredTrigger]" joined by spaces, and holds its completion
// until `answer` is called. Counts live instances like FakeTap.
class FakeDesktopShortcuts : public DesktopShortcuts {
public:
    explicit FakeDesktopShortcuts(int& instances) : instances_(instances) { ++instances_; }
    ~FakeDesktopShortcuts() override { --instances_; }

    void bind(std::vector<Shortcut> shortcuts, BindCompletion completion) override
    {
        std::string list;
        for (const auto& shortcut : shortcuts) {
            list += (list.empty() ? "" : " ") + shortcut.id + "[" + shortcut.preferredTrigger + "]";
        }
        binds.push_back(list);
        pending = std::move(completion);
    }
    sigc::signal<void(std::string)>& signalActivated() override { return activated; }

    // As the desktop answers once the user confirmed (or did not).
    void answer(std::expected<std::vector<Bound>, Platform::DesktopPortal::Error> outcome)
    {
        // The completion is moved out before it runs, so a bind made inside it stores a new
        // pending completion that nothing then overwrites.
        auto completion = std::move(pending);
        pending = nullptr;
        completion(std::move(outcome));
    }

    std::vector<std::string> binds;
    BindCompletion pending;
    sigc::signal<void(std::string)> activated;

private:
    int& instances_;
};

// A second manager that also has a desktop-shortcuts factory. The SetUp override attaches the
// panel to this manager only. It shares the preferences, clipboard, monitor and tap counter with
// the base fixture.
class DesktopShortcutsTest : public GlobalShortcutManagerTest {
protected:
    void SetUp() override { waylandManager.setFunctionKeyPanel(&panel); }

    FakeDesktopShortcuts& desktop()
    {
        EXPECT_NE(latest, nullptr);
        return *latest;
    }

    int desktopInstances = 0;
    FakeDesktopShortcuts* latest = nullptr;
    GlobalShortcutManager waylandManager{
        {preferences, pasteboard, clock, permission, sounds, monitor,
         [this](const std::string&) { return std::make_unique<FakeTap>(tapInstances, tapsStart); },
         [this] {
             // `latest` always points at the newest session, so `desktop()` reaches the one now in
             // use.
             auto made = std::make_unique<FakeDesktopShortcuts>(desktopInstances);
             latest = made.get();
             return made;
         }}};
};

TEST_F(DesktopShortcutsTest, ThePanelAndTheLatestCopysSearchAreBoundAtTheDesktopAndItsPressesReachThem)
{
    // The first feature opens a desktop session that asks for the panel with Scroll_Lock as its
    // preferred trigger. The trigger the desktop answers with is reported back to callers.
    ASSERT_TRUE(waylandManager.enableFunctionKeyPanelShortcut());
    ASSERT_EQ(desktopInstances, 1);
    EXPECT_EQ(desktop().binds, std::vector<std::string>{"function-key-panel[Scroll_Lock]"});
    desktop().answer(std::vector<DesktopShortcuts::Bound>{{"function-key-panel", "Scroll Lock"}});
    ASSERT_EQ(waylandManager.desktopShortcuts().size(), 1u);
    EXPECT_EQ(waylandManager.desktopShortcuts()[0].triggerDescription, "Scroll Lock");
    EXPECT_TRUE(tapInstances == 1) << "the tap still serves X11 windows";

    // Ctrl+C twice cannot reach the desktop's own applications: the search of
    // the latest copy joins the same session.
    ASSERT_TRUE(waylandManager.enableCommandCTwiceInstantSearchShortcut());
    EXPECT_EQ(desktopInstances, 1);
    // Enabling the search rebinds the whole list in the same session, with no preferred trigger
    // for the search. A start-up call with an unchanged list sends nothing.
    EXPECT_EQ(desktop().binds.back(), "function-key-panel[Scroll_Lock] instant-search[]");
    desktop().answer(std::vector<DesktopShortcuts::Bound>{});
    waylandManager.startConfiguredShortcutsIfAvailable();
    EXPECT_EQ(desktop().binds.size(), 2u) << "an unchanged list is not asked for again";

    // Activations are routed by id: the panel toggles, the search uses the latest copy with its
    // text trimmed, and an unknown id is ignored.
    desktop().activated.emit("function-key-panel");
    copyText("  東京タワー\n");
    desktop().activated.emit("instant-search");
    desktop().activated.emit("unknown");
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"toggle", "search:東京タワー"}));

    // Disabling the search rebinds without it, and later activations of that id are ignored.
    // Disabling the last feature destroys the session.
    waylandManager.disableCommandCTwiceInstantSearchShortcut();
    EXPECT_EQ(desktop().binds.back(), "function-key-panel[Scroll_Lock]");
    desktop().activated.emit("instant-search");
    EXPECT_EQ(panel.calls.size(), 2u) << "a switched-off search stays shut";
    waylandManager.disableFunctionKeyPanelShortcut();
    EXPECT_EQ(desktopInstances, 0) << "with nothing left to bind the desktop's session ends";
}

// The desktop answers once the user confirmed: a switch turned meanwhile
// waits for that answer instead of opening a second session.
TEST_F(DesktopShortcutsTest, AChangeWhileTheDesktopAsksIsBoundAfterItsAnswer)
{
    // The second enable comes while the first bind is still unanswered, so nothing is sent. The
    // answer then sends the combined list in the same session.
    ASSERT_TRUE(waylandManager.enableFunctionKeyPanelShortcut());
    ASSERT_TRUE(waylandManager.enableCommandCTwiceInstantSearchShortcut());
    EXPECT_EQ(desktop().binds, std::vector<std::string>{"function-key-panel[Scroll_Lock]"});
    desktop().answer(std::vector<DesktopShortcuts::Bound>{{"function-key-panel", "Scroll Lock"}});
    EXPECT_EQ(desktopInstances, 1);
    EXPECT_EQ(desktop().binds, (std::vector<std::string>{"function-key-panel[Scroll_Lock]",
                                                         "function-key-panel[Scroll_Lock] instant-search[]"}));
}

TEST_F(DesktopShortcutsTest, APressHeardByTheTapAndTheDesktopTogglesThePanelOnce)
{
    ASSERT_TRUE(waylandManager.enableFunctionKeyPanelShortcut());
    desktop().answer(std::vector<DesktopShortcuts::Bound>{{"function-key-panel", "Scroll Lock"}});
    // Sends the function key's rising or falling edge as the tap would see it.
    auto tap = [&](std::uint64_t flags) {
        waylandManager.handleEvent(TapEvent{TapEventType::flagsChanged, 63, false, flags, 0});
    };

    // A tap press and a desktop activation 50 ms apart count as one toggle. Activations a second
    // apart each toggle.
    tap(secondaryFn);
    clock.advance(50ms);
    desktop().activated.emit("function-key-panel");  // the same press
    tap(0);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"toggle"});

    clock.advance(1s);
    desktop().activated.emit("function-key-panel");  // a native window had the keyboard
    clock.advance(1s);
    desktop().activated.emit("function-key-panel");
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"toggle", "toggle", "toggle"}));
}

// Where the desktop cannot give keys to the application (no backend keeps
// shortcuts, or its portal binds none), the tap alone serves and the desktop
// is not asked again in this run, whatever the switches do; a refusal this
// time (the user's, or a failure) is asked again at the next change.
TEST_F(DesktopShortcutsTest, WhereTheDesktopBindsNothingTheTapAloneServesAndOnlyARefusalIsAskedAgain)
{
    using Kind = Platform::DesktopPortal::Error::Kind;
    using State = GlobalShortcutManager::DesktopShortcutsState;
    // "unavailable" and "unsupported" leave the state unavailable and are never asked again in
    // this manager. "cancelled" and "failed" leave it declined and are asked again at the next
    // change. Each case gets its own manager and panel, while the instance counters and
    // preferences are the fixture's.
    struct Case {
        Kind kind;
        State state;
        bool askedAgain;
    };
    for (const auto& [kind, state, askedAgain] :
         {Case{Kind::unavailable, State::unavailable, false}, Case{Kind::unsupported, State::unavailable, false},
          Case{Kind::cancelled, State::declined, true}, Case{Kind::failed, State::declined, true}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        GlobalShortcutManager asking{
            {preferences, pasteboard, clock, permission, sounds, monitor,
             [this](const std::string&) { return std::make_unique<FakeTap>(tapInstances, tapsStart); },
             [this] {
                 auto made = std::make_unique<FakeDesktopShortcuts>(desktopInstances);
                 latest = made.get();
                 return made;
             }}};
        RecordingPanel shown;
        asking.setFunctionKeyPanel(&shown);
        int changes = 0;
        asking.signalDesktopShortcutsChanged().connect([&] { ++changes; });
        ASSERT_TRUE(asking.enableFunctionKeyPanelShortcut());
        EXPECT_EQ(asking.desktopShortcutsState(), State::pending);
        // Any error ends the session at once. The change signal fires twice, first for pending and
        // then for the answer, and the tap alone still toggles the panel.
        desktop().answer(std::unexpected(Platform::DesktopPortal::Error{kind, "refused"}));
        EXPECT_EQ(desktopInstances, 0);
        EXPECT_EQ(asking.desktopShortcutsState(), state);
        EXPECT_EQ(changes, 2) << "asked, then answered";
        EXPECT_TRUE(asking.desktopShortcuts().empty());
        asking.handleEvent(TapEvent{TapEventType::flagsChanged, 63, false, secondaryFn, 0});
        asking.handleEvent(TapEvent{TapEventType::flagsChanged, 63, false, 0, 0});
        EXPECT_EQ(shown.calls, std::vector<std::string>{"toggle"});

        // Several changes follow. After a refusal they open exactly one new session that asks for
        // both keys. After unavailability no session is made.
        ASSERT_TRUE(asking.enableCommandCTwiceInstantSearchShortcut());
        asking.disableFunctionKeyPanelShortcut();
        ASSERT_TRUE(asking.enableFunctionKeyPanelShortcut());
        asking.startConfiguredShortcutsIfAvailable();
        EXPECT_EQ(desktopInstances, askedAgain ? 1 : 0);
        if (askedAgain) {
            EXPECT_EQ(desktop().binds.front(), "function-key-panel[Scroll_Lock] instant-search[]");
            EXPECT_EQ(asking.desktopShortcutsState(), State::pending);
        } else {
            EXPECT_EQ(asking.desktopShortcutsState(), State::unavailable);
        }
        // Both switches are stored as off, so the next case's manager starts from the same state
        // in the shared preferences.
        asking.disableFunctionKeyPanelShortcut();
        asking.disableCommandCTwiceInstantSearchShortcut();
        preferences.setBool(Settings::functionKeyPanelEnabled.key, false);
        preferences.setBool(Settings::commandCTwiceInstantSearchEnabled.key, false);
    }
}

// Only a key that comes back bound is the desktop's: an answer binding none
// is no binding.
TEST_F(DesktopShortcutsTest, AnAnswerThatBindsNoKeyIsNoBinding)
{
    using State = GlobalShortcutManager::DesktopShortcutsState;
    // An answer that binds no key counts as declined. Disabling the last feature resets the state
    // to notUsed, and a later answer that binds the key marks it bound.
    ASSERT_TRUE(waylandManager.enableFunctionKeyPanelShortcut());
    desktop().answer(std::vector<DesktopShortcuts::Bound>{});
    EXPECT_EQ(waylandManager.desktopShortcutsState(), State::declined);
    waylandManager.disableFunctionKeyPanelShortcut();
    EXPECT_EQ(waylandManager.desktopShortcutsState(), State::notUsed);
    ASSERT_TRUE(waylandManager.enableFunctionKeyPanelShortcut());
    desktop().answer(std::vector<DesktopShortcuts::Bound>{{"function-key-panel", "Scroll Lock"}});
    EXPECT_EQ(waylandManager.desktopShortcutsState(), State::bound);
}

}  // namespace
