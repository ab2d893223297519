// Each global shortcut switched on alone in the preferences, as a user left
// it: the real quorvelai program is launched under a window manager, the test
// waits for its window (the shortcuts are resumed as it is shown), gives the
// keyboard to another application and acts once with real XTest keys.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "OtherApplication.h"
#include "PrivateXServer.h"
#include "SoundServerTools.h"
#include "TestHome.h"
#include "TextCopier.h"

// After the test headers: Xlib's macros clash with C++ names.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::OtherApplication;
using TestSupport::PrivateXServer;
using TestSupport::TestHome;
using TestSupport::TextCopier;
namespace SoundServer = TestSupport::SoundServer;

class ShortcutsAtLaunchTest : public ::testing::Test {
protected:
    ShortcutsAtLaunchTest()
        : xserver(PrivateXServer::Options{.windowManager = true}), app(home, xserver.display()),
          other(xserver.display()), copier(xserver.display())
    {
    }

    // Launches with `preferences`, waits for the window and puts the other
    // application in front with the pointer over it.
    void launch(const std::string& preferences)
    {
        home.writePreferences(preferences);
        ASSERT_TRUE(copier.copy("前にコピーした文")) << "the earlier copy";
        app.start();
        ASSERT_TRUE(app.waitForWindow()) << "the app showed no window" << app.describeShownWindows();
        ASSERT_TRUE(other.takeFocus());
        other.moveTo(300, 200);
    }

    // One of the app's top-level windows on screen has a panel's size (the
    // window manager's frame around it does not count).
    bool showsPanelOfSize(int width, int height) const
    {
        for (const auto& window : app.visibleWindows()) {
            const auto info = app.windowInfo(window);
            if (info && info->geometry.width == width && info->geometry.height == height) {
                return true;
            }
        }
        return false;
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
    OtherApplication other;
    TextCopier copier;
};

TEST_F(ShortcutsAtLaunchTest, TheFunctionKeyAloneOpensTheClipboardPanel)
{
    ASSERT_NO_FATAL_FAILURE(launch("GlobalShortcutPreference.functionKeyPanelEnabled=true\n"));
    other.tap(XK_Scroll_Lock);
    EXPECT_TRUE(TestSupport::pollUntil([&] { return showsPanelOfSize(380, 420); }))
        << "Scroll_Lock opened no clipboard panel:" << app.describeShownWindows();
}

// At once when the window shows, and after the three seconds a user takes
// to turn to another application.
class CtrlCTwiceAtLaunchTest : public ShortcutsAtLaunchTest,
                               public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(CtrlCTwiceAtLaunchTest, AloneItOpensTheInstantSearch)
{
    ASSERT_NO_FATAL_FAILURE(launch("GlobalShortcutPreference.commandCTwiceInstantSearchEnabled=true\n"));
    std::this_thread::sleep_for(GetParam());
    other.press(XK_Control_L);
    other.tap(XK_c);
    std::this_thread::sleep_for(150ms);
    other.tap(XK_c);
    ASSERT_TRUE(copier.copy("東京タワーの高さ"));
    other.release(XK_Control_L);
    EXPECT_TRUE(TestSupport::pollUntil([&] { return showsPanelOfSize(700, 600); }))
        << "Ctrl+C twice opened no instant search:" << app.describeShownWindows();
}

INSTANTIATE_TEST_SUITE_P(Waits, CtrlCTwiceAtLaunchTest, ::testing::Values(0ms, 3000ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             return info.param.count() == 0 ? std::string("AtOnce")
                                                            : std::string("AfterThreeSeconds");
                         });

TEST_F(ShortcutsAtLaunchTest, TypingSoundsAloneSoundTheKeysOfAnotherApplication)
{
    const auto sink = SoundServer::defaultSink();
    ASSERT_TRUE(sink) << "no sound server (PULSE_SERVER)";
    SoundServer::MonitorRecorder recorder(*sink);
    ASSERT_TRUE(recorder.isRecording());
    ASSERT_NO_FATAL_FAILURE(launch("TypingSoundPreference.enabled=true\n"));
    recorder.restartSinkClock();
    const size_t start = recorder.frames();

    other.tap(XK_a);

    std::vector<size_t> found;
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] {
            const auto samples = recorder.samples();
            found = SoundServer::onsets({samples.begin() + static_cast<std::ptrdiff_t>(2 * start), samples.end()});
            return !found.empty();
        },
        10s))
        << "a key typed into another application made no sound";
}

}  // namespace
