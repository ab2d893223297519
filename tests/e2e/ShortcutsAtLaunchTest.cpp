// Each global shortcut switched on alone in the preferences, as a user left
// it: the real quorvelai program is launched under a window manager, the test
// waits for its window (the shortcuts are resumed as it is shown), gives the
// keyboard to another application and acts once with real XTest keys.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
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

// CPU time, in clock ticks, that /proc/<stat> gives (utime and stime), and
// the name of the process or thread it counts.
struct CpuTicks {
    std::string name;
    long ticks = 0;
};

std::optional<CpuTicks> cpuTicks(const std::filesystem::path& stat)
{
    std::ifstream file(stat);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    // After the name: state is the 1st field, utime the 12th, stime the 13th.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) {
            ticks += std::stol(field);
        }
    }
    return CpuTicks{text.substr(open + 1, close - open - 1), ticks};
}

// Each thread of `pid` by its id.
std::map<std::string, CpuTicks> threadTicks(pid_t pid)
{
    std::map<std::string, CpuTicks> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (auto ticks = cpuTicks(task.path() / "stat")) {
            threads[task.path().filename().string()] = *ticks;
        }
    }
    return threads;
}

class ShortcutsAtLaunchTest : public ::testing::Test {
protected:
    ShortcutsAtLaunchTest()
        : xserver(PrivateXServer::Options{.windowManager = true}),
          app(home, xserver.display()),
          other(xserver.display()),
          copier(xserver.display())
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
    ASSERT_TRUE(TestSupport::pressCtrlCTwice(other, copier, 150ms, "東京タワーの高さ"));
    EXPECT_TRUE(TestSupport::pollUntil([&] { return showsPanelOfSize(700, 600); }))
        << "Ctrl+C twice opened no instant search:" << app.describeShownWindows();
}

INSTANTIATE_TEST_SUITE_P(Waits, CtrlCTwiceAtLaunchTest, ::testing::Values(0ms, 3000ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             return info.param.count() == 0 ? std::string("AtOnce") : std::string("AfterThreeSeconds");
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

// Typing sounds on, one key sounded, then no key for ten seconds: the
// program's threads together use under 1 % of a core (the typing sounds'
// stream is corked and nothing of them runs).
TEST_F(ShortcutsAtLaunchTest, TypingSoundsAtRestCostTheProgramNothing)
{
    ASSERT_NO_FATAL_FAILURE(launch("TypingSoundPreference.enabled=true\n"));
    const std::string application = "quorvelai typing sounds";
    other.tap(XK_a);
    ASSERT_TRUE(TestSupport::pollUntil([&] { return SoundServer::streamOfApplication(application).has_value(); }, 10s))
        << "the key made no sound";
    ASSERT_TRUE(TestSupport::pollUntil([&] { return SoundServer::isApplicationCorked(application) == true; }, 10s))
        << "the typing sounds' stream is still asked for sound";
    // What the launch started (pages loading, the first drawing) settles.
    std::this_thread::sleep_for(2s);

    const auto program = "/proc/" + std::to_string(app.pid()) + "/stat";
    const auto threadsBefore = threadTicks(app.pid());
    const auto before = cpuTicks(program);
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(10s);
    const auto after = cpuTicks(program);
    ASSERT_TRUE(after) << "the program ended";

    const double seconds =
        static_cast<double>(after->ticks - before->ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::string busy;
    for (const auto& [id, thread] : threadTicks(app.pid())) {
        const auto earlier = threadsBefore.find(id);
        const long used = thread.ticks - (earlier == threadsBefore.end() ? 0 : earlier->second.ticks);
        if (used > 0) {
            busy += " " + thread.name + ": " + std::to_string(used) + " ticks;";
        }
    }
    EXPECT_LT(seconds, 0.1) << "under 1 % of a core over 10 s; busy threads:" << busy;
    EXPECT_EQ(SoundServer::isApplicationCorked(application), true);
}

}  // namespace
