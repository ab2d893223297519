// Ctrl+C twice from the outside: the real quorvelai program on an X server of
// its own with the instant search shortcut turned on in its preferences.
// Another application (a window of this test's own connection) has the
// keyboard focus; the keys and the pointer are driven through XTest, a third
// client (another connection of this test, served from a thread) copies text
// to the clipboard, and the panel is read back with xwininfo. Screen 1440x900, no window manager, so the screen's visible frame
// is the whole screen.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "OtherApplication.h"
#include "PrivateXServer.h"
#include "TestHome.h"
#include "TextCopier.h"

// After the test headers: Xlib's macros clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include "X11Client.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::TestHome;
using TestSupport::WindowGeometry;
using TestSupport::WindowId;
using TestSupport::WindowInfo;

// Between the first Ctrl+C and the next key: the app takes the first press
// before anything is copied, and the pair stays well inside its 0.6 s.
constexpr auto pauseBetweenPresses = 150ms;

using TestSupport::OtherApplication;
using TestSupport::TextCopier;

// Every key press of the server, whichever window it goes to, as a RECORD
// client sees it (the app's tap listens the same way): one per real press,
// and more while a key is held once the server repeats it.
class KeyPressRecorder {
public:
    explicit KeyPressRecorder(const std::string& displayName)
        : control_(XOpenDisplay(displayName.c_str())), data_(XOpenDisplay(displayName.c_str()))
    {
        if (control_ == nullptr || data_ == nullptr) {
            closeDisplays();
            throw std::runtime_error("cannot open " + displayName);
        }
        XRecordRange* range = XRecordAllocRange();
        range->device_events.first = KeyPress;
        range->device_events.last = KeyPress;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (context_ == 0 || !XRecordEnableContextAsync(data_, context_, &KeyPressRecorder::intercept,
                                                        reinterpret_cast<XPointer>(this))) {
            closeDisplays();
            throw std::runtime_error("cannot record on " + displayName);
        }
        XFlush(data_);
        // Presses count from the server's start of data on.
        if (!TestSupport::pollUntil(
                [this] {
                    XRecordProcessReplies(data_);
                    return started_;
                },
                10s, 10ms)) {
            closeDisplays();
            throw std::runtime_error("the recording never started");
        }
    }
    ~KeyPressRecorder()
    {
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
        closeDisplays();
    }
    KeyPressRecorder(const KeyPressRecorder&) = delete;
    KeyPressRecorder& operator=(const KeyPressRecorder&) = delete;

    int presses(KeyCode code)
    {
        XRecordProcessReplies(data_);
        return static_cast<int>(pressTimes_[code].size());
    }

    // The server's timestamps of the presses of `code`, in milliseconds.
    std::vector<std::uint32_t> pressTimes(KeyCode code)
    {
        XRecordProcessReplies(data_);
        return pressTimes_[code];
    }

private:
    static void intercept(XPointer closure, XRecordInterceptData* data)
    {
        auto* recorder = reinterpret_cast<KeyPressRecorder*>(closure);
        if (data->category == XRecordStartOfData) {
            recorder->started_ = true;
        } else if (data->category == XRecordFromServer && data->data != nullptr && data->data_len * 4 >= 32) {
            // A wire event: its type, its detail (the key code), a sequence
            // number and the server time (same byte order here).
            if ((data->data[0] & 0x7f) == KeyPress) {
                std::uint32_t time = 0;
                std::memcpy(&time, data->data + 4, sizeof time);
                recorder->pressTimes_[data->data[1]].push_back(time);
            }
        }
        XRecordFreeData(data);
    }

    void closeDisplays()
    {
        if (data_ != nullptr) {
            XCloseDisplay(data_);
        }
        if (control_ != nullptr) {
            XCloseDisplay(control_);
        }
    }

    Display* control_;
    Display* data_;
    XRecordContext context_ = 0;
    bool started_ = false;
    std::map<unsigned, std::vector<std::uint32_t>> pressTimes_;
};

class CommandCTwiceTest : public ::testing::Test {
public:
    static constexpr int panelWidth = 700;
    static constexpr int panelHeight = 600;

    CommandCTwiceTest() : app(home, xserver.display()), other(xserver.display()), copier(xserver.display()) {}

    // The app runs with the shortcut on, the clipboard already holding an
    // earlier copy, and the other application in front.
    void SetUp() override
    {
        home.writePreferences("GlobalShortcutPreference.commandCTwiceInstantSearchEnabled=true\n");
        ASSERT_TRUE(copier.copy("前にコピーした文")) << "the earlier copy";
        app.start();
        // The shortcuts are resumed as the main window is shown.
        ASSERT_TRUE(app.waitForWindow()) << "the app showed no window" << app.describeShownWindows();
        ASSERT_TRUE(other.takeFocus());
    }

    // Ctrl+C, a short pause, Ctrl+C, with Ctrl held throughout; then, right
    // after the second press, `copied` lands on the clipboard (when given).
    void commandCTwice(const std::optional<std::string>& copied)
    {
        ASSERT_TRUE(TestSupport::pressCtrlCTwice(other, copier, pauseBetweenPresses, copied))
            << "the copy after the second press";
    }

    // Ctrl+C twice as commandCTwice, played once: the server's own times of
    // the two presses tell a starved machine (no pair for anyone) from a
    // shortcut that did not listen.
    void commandCTwiceInTime(const std::string& copied)
    {
        KeyPressRecorder recorder(xserver.display());
        const KeyCode c = other.keyCode(XK_c);
        ASSERT_NO_FATAL_FAILURE(commandCTwice(copied));
        ASSERT_TRUE(TestSupport::pollUntil([&] { return recorder.pressTimes(c).size() >= 2; }, 10s, 10ms))
            << "the server never saw both presses";
        const auto times = recorder.pressTimes(c);
        ASSERT_LT(times[1] - times[0], 600u) << "the presses reached the server too far apart for a pair";
    }

    // The app's shown windows of the instant search panel's size.
    std::vector<WindowInfo> shownSearchPanels() const
    {
        std::vector<WindowInfo> panels;
        for (const auto& child : app.rootChildren()) {
            if (child.state.viewable && !child.inputOnly && child.geometry.width == panelWidth &&
                child.geometry.height == panelHeight && app.ownsWindow(child.id)) {
                panels.push_back(child);
            }
        }
        return panels;
    }

    // Watches for `limit`: true when no search panel showed at any time.
    bool noSearchPanelFor(std::chrono::milliseconds limit) const
    {
        return !TestSupport::pollUntil([this] { return !shownSearchPanels().empty(); }, limit);
    }

    // Polls until exactly one search panel is shown at `expected`.
    std::optional<WindowInfo> waitForSearchPanelAt(const WindowGeometry& expected) const
    {
        std::optional<WindowInfo> found;
        TestSupport::pollUntil([&] {
            const auto panels = shownSearchPanels();
            if (panels.size() == 1 && panels[0].geometry == expected) {
                found = panels[0];
            }
            return found.has_value();
        });
        return found;
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
    OtherApplication other;
    TextCopier copier;
};

// --- The panel near the pointer -----------------------------------------------

struct Placement {
    const char* name;
    int pointerX;
    int pointerY;
    WindowGeometry expected;
};
void PrintTo(const Placement& placement, std::ostream* out)
{
    *out << placement.name;
}

class CommandCTwicePlacementTest : public CommandCTwiceTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(CommandCTwicePlacementTest, OpensTheInstantSearchForTheNewCopyNearThePointer)
{
    const Placement& placement = GetParam();
    other.moveTo(placement.pointerX, placement.pointerY);
    ASSERT_NO_FATAL_FAILURE(commandCTwiceInTime("東京タワーの高さ"));

    const auto panel = waitForSearchPanelAt(placement.expected);
    ASSERT_TRUE(panel) << "no 700x600 panel at " << placement.expected << " for the pointer at (" << placement.pointerX
                       << ", " << placement.pointerY << "):" << app.describeShownWindows();
    EXPECT_EQ(other.title(panel->id), "AI即時検索");
}

// The inset screen is x 8…1432, y 8…892.
INSTANTIATE_TEST_SUITE_P(
    Pointer, CommandCTwicePlacementTest,
    ::testing::Values(
        // 12 px right of and 12 px below the pointer.
        Placement{"BelowAndRight", 300, 200, {.x = 312, .y = 212, .width = 700, .height = 600}},
        // No room below: its bottom edge 12 px above the pointer; no room on
        // the right either: against the inset right edge.
        Placement{"AboveNearTheBottomRight", 1000, 850, {.x = 732, .y = 238, .width = 700, .height = 600}},
        // Room neither below nor above: held inside the inset top edge.
        Placement{"ClampedToTheTop", 300, 450, {.x = 312, .y = 8, .width = 700, .height = 600}}),
    [](const auto& info) { return std::string(info.param.name); });

// xterm copies on the first Ctrl+C but states the time its text was selected
// (a triple-click seconds earlier) as the clipboard's time. The pair counts
// the copy by when the server saw the owner change, not by that stated time.
TEST_F(CommandCTwiceTest, AnOwnerStatingWhenItsTextWasSelectedStillOpensTheSearch)
{
    other.moveTo(300, 200);
    copier.select();
    std::this_thread::sleep_for(1500ms);
    KeyPressRecorder recorder(xserver.display());
    other.press(XK_Control_L);
    other.tap(XK_c);
    ASSERT_TRUE(copier.copyAsSelected("選択してからコピーした行"));
    std::this_thread::sleep_for(pauseBetweenPresses);
    other.tap(XK_c);
    other.release(XK_Control_L);
    const KeyCode c = other.keyCode(XK_c);
    ASSERT_TRUE(TestSupport::pollUntil([&] { return recorder.pressTimes(c).size() >= 2; }, 10s, 10ms))
        << "the server never saw both presses";
    const auto times = recorder.pressTimes(c);
    ASSERT_LT(times[1] - times[0], 600u) << "the presses reached the server too far apart for a pair";

    const auto panel = waitForSearchPanelAt({.x = 312, .y = 212, .width = 700, .height = 600});
    ASSERT_TRUE(panel) << "no search panel for a copy stamped with its selection time:" << app.describeShownWindows();
    EXPECT_EQ(other.title(panel->id), "AI即時検索");
}

// --- Key sequences that are not Ctrl+C twice -----------------------------------

struct NotAPair {
    const char* name;
    // Plays the keys and the copies.
    void (*play)(CommandCTwiceTest& test, OtherApplication& other, TextCopier& copier);
};
void PrintTo(const NotAPair& keys, std::ostream* out)
{
    *out << keys.name;
}

class CommandCTwiceRefusalTest : public CommandCTwiceTest, public ::testing::WithParamInterface<NotAPair> {
public:
    static void pausedTooLong(CommandCTwiceTest&, OtherApplication& other, TextCopier& copier)
    {
        ASSERT_TRUE(TestSupport::pressCtrlCTwice(other, copier, 700ms, "遅すぎた二度目"));
    }

    static void pasteInBetween(CommandCTwiceTest&, OtherApplication& other, TextCopier& copier)
    {
        other.press(XK_Control_L);
        other.tap(XK_c);
        std::this_thread::sleep_for(pauseBetweenPresses);
        other.tap(XK_v);
        other.tap(XK_c);
        ASSERT_TRUE(copier.copy("貼り付けを挟んだ"));
        other.release(XK_Control_L);
    }

    // The server repeats a held key on its own; those presses are no second
    // Ctrl+C, also when the clipboard changes meanwhile.
    static void heldC(CommandCTwiceTest& test, OtherApplication& other, TextCopier& copier)
    {
        KeyPressRecorder recorder(test.xserver.display());
        const KeyCode c = other.keyCode(XK_c);
        other.press(XK_Control_L);
        other.press(XK_c);
        ASSERT_TRUE(TestSupport::pollUntil([&] { return recorder.presses(c) >= 3; }, 10s, 20ms))
            << "the held C was not repeated: " << recorder.presses(c) << " press(es) recorded";
        ASSERT_TRUE(copier.copy("押しっぱなし"));
        // Still held, and still repeating, through the app's looks at the
        // clipboard.
        const int beforeTheCopy = recorder.presses(c);
        ASSERT_TRUE(TestSupport::pollUntil([&] { return recorder.presses(c) >= beforeTheCopy + 15; }, 10s, 20ms))
            << "the held C stopped repeating";
        other.release(XK_c);
        other.release(XK_Control_L);
    }

    static void nothingNewCopied(CommandCTwiceTest& test, OtherApplication&, TextCopier&)
    {
        test.commandCTwice(std::nullopt);
    }

    static void blankCopied(CommandCTwiceTest& test, OtherApplication&, TextCopier&)
    {
        test.commandCTwice(" \n\t  \n");
    }
};

TEST_P(CommandCTwiceRefusalTest, OpensNothingAndTheShortcutStillWorksAfterwards)
{
    other.moveTo(300, 200);
    ASSERT_NO_FATAL_FAILURE(GetParam().play(*this, other, copier));
    EXPECT_TRUE(noSearchPanelFor(2s)) << "a search panel showed after " << GetParam().name << ":"
                                      << app.describeShownWindows();

    // More than 0.6 s have passed: a proper pair now opens the panel, so the
    // shortcut was listening all along.
    ASSERT_TRUE(other.takeFocus());
    ASSERT_NO_FATAL_FAILURE(commandCTwiceInTime("その後のコピー"));
    EXPECT_TRUE(waitForSearchPanelAt({.x = 312, .y = 212, .width = 700, .height = 600}))
        << "a proper Ctrl+C twice opened no panel afterwards:" << app.describeShownWindows();
}

INSTANTIATE_TEST_SUITE_P(Keys, CommandCTwiceRefusalTest,
                         ::testing::Values(NotAPair{"PausedLongerThanTheInterval",
                                                    &CommandCTwiceRefusalTest::pausedTooLong},
                                           NotAPair{"CtrlVInBetween", &CommandCTwiceRefusalTest::pasteInBetween},
                                           NotAPair{"HeldCRepeating", &CommandCTwiceRefusalTest::heldC},
                                           NotAPair{"NothingNewCopied", &CommandCTwiceRefusalTest::nothingNewCopied},
                                           NotAPair{"BlankTextCopied", &CommandCTwiceRefusalTest::blankCopied}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
