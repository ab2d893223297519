// Typing sounds end to end: another X client on an X server of the test's own
// is typed into through XTest; the shortcut manager's real tap hears it, the
// service plays the built packs on the test sound server, and the sounds are
// found on the output's monitor.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "FakeClock.h"
#include "MainLoopSpin.h"
#include "Platform/InputMonitoringAccess.h"
#include "PrivateXServer.h"
#include "SoundServerTools.h"
#include "TestHome.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/keysym.h>

#include "OtherApplication.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::PrivateXServer;
namespace SoundServer = TestSupport::SoundServer;

class TypingSoundPlaybackTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        const auto sink = SoundServer::defaultSink();
        ASSERT_TRUE(sink) << "no sound server (PULSE_SERVER)";
        output = *sink;
        recorder = std::make_unique<SoundServer::MonitorRecorder>(output);
        ASSERT_TRUE(recorder->isRecording());
        ASSERT_TRUE(other.takeFocus());
        ASSERT_TRUE(manager.enableTypingSound());
        // The first sound opens the stream; from then on the sink renders
        // in real time and the monitor follows.
        other.tap(XK_space);
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return sounds.playingVoiceCount() > 0; }));
        recorder->restartSinkClock();
        waitFor(400ms);
    }

    // Runs the main loop (the tap delivers there) for `duration`.
    void waitFor(std::chrono::milliseconds duration) { TestSupport::spinMainLoopFor(duration); }

    // The onsets recorded from frame `from` on, once `expected` have come or
    // five seconds have passed.
    std::vector<size_t> onsetsFrom(size_t from, size_t expected)
    {
        std::vector<size_t> found;
        TestSupport::spinMainLoopUntil(
            [&] {
                const auto samples = recorder->samples();
                const std::vector<float> since(samples.begin() + static_cast<std::ptrdiff_t>(2 * from), samples.end());
                found = SoundServer::onsets(since);
                return found.size() >= expected && recorder->frames() > from + 48000 / 4;
            },
            5s);
        return found;
    }

    PrivateXServer server;
    TestSupport::OtherApplication other{server.display()};
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    ClipboardTest::FakePasteboard pasteboard;
    TestSupport::FakeClock clock;
    GlobalKeyboardPermissionService permission{
        [this] { return Platform::InputMonitoringAccess::isGrantedOn(server.display()); },
        {},
        [](const std::filesystem::path&) { return true; }};
    // The packs built beside the test program, on the test's sound server.
    TypingSoundService sounds{preferences};
    ClipboardHistoryMonitor monitor{pasteboard, clock, [](long) {}};
    GlobalShortcutManager manager{
        {preferences, pasteboard, clock, permission, sounds, monitor, [this](const std::string& substitute) {
             return Platform::GlobalEventTap::create(substitute, server.display());
         }}};
    std::string output;
    std::unique_ptr<SoundServer::MonitorRecorder> recorder;
};

TEST_F(TypingSoundPlaybackTest, EveryPressAndReleaseInAnotherClientSoundsOnce)
{
    const size_t start = recorder->frames();
    for (const KeySym key : {XK_a, XK_Return, XK_semicolon}) {
        other.press(key);
        waitFor(250ms);
        other.release(key);
        waitFor(250ms);
    }
    const auto found = onsetsFrom(start, 6);
    EXPECT_EQ(found.size(), 6u) << "three presses and three releases";
}

TEST_F(TypingSoundPlaybackTest, AHeldKeyPlaysOnePressWhileItRepeats)
{
    const size_t start = recorder->frames();
    other.press(XK_k);
    // Longer than the server's autorepeat delay: the key repeats meanwhile.
    // The other client keeps talking to the server, as clients of a desktop
    // do, so the recorded repeats reach the tap while the key is held.
    for (int i = 0; i < 75; ++i) {
        other.focusedWindow();
        waitFor(20ms);
    }
    const size_t released = recorder->frames();
    other.release(XK_k);
    waitFor(300ms);
    const auto found = onsetsFrom(start, 2);
    ASSERT_EQ(found.size(), 2u) << "one press, one release";
    EXPECT_LT(found[0], released - start);
    EXPECT_GT(found[1], released - start - 48000 / 10) << "the second sound is the release";
    // Repeated presses would restart the sound back to back, one run with no
    // onset of its own: the hold must be quiet once the press has sounded.
    const auto samples = recorder->samples();
    float peak = 0;
    for (size_t frame = start + found[0] + 48000 / 5; frame < released; ++frame) {
        peak = std::max(peak, std::abs(samples[2 * frame]));
    }
    EXPECT_LT(peak, 0.01f) << "sound while the key was held";
}

// CPU time, in seconds, of this process's threads that run sound connections.
double soundThreadSeconds()
{
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "quorvelai-audio") {
            continue;
        }
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The fields after the command's closing parenthesis: utime is the
        // 12th of them, stime the 13th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12) {
                ticks += std::stod(field);
            }
        }
        seconds += ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

// With typing sounds on and no key pressed, the stream is corked and its
// thread does nothing; the next key sounds at once.
TEST_F(TypingSoundPlaybackTest, AtRestNothingRunsAndTheNextKeyStillSounds)
{
    const std::string application = "quorvelai typing sounds";
    ASSERT_TRUE(
        TestSupport::spinMainLoopUntil([&] { return SoundServer::isApplicationCorked(application) == true; }, 5s));
    // The recorder's own connection would count too.
    recorder.reset();
    const double before = soundThreadSeconds();
    waitFor(5s);
    EXPECT_LT(soundThreadSeconds() - before, 0.05) << "under 1 % of a core";

    // The key resumes the stream; the recorder, made anew, is in step with
    // the sink once that plays again, as at the start.
    recorder = std::make_unique<SoundServer::MonitorRecorder>(output);
    other.tap(XK_space);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return sounds.playingVoiceCount() > 0; }));
    EXPECT_EQ(SoundServer::isApplicationCorked(application), false);
    recorder->restartSinkClock();
    waitFor(400ms);
    const size_t start = recorder->frames();
    other.press(XK_a);
    waitFor(250ms);
    other.release(XK_a);
    EXPECT_EQ(onsetsFrom(start, 2).size(), 2u) << "the press and the release";
}

// The equaliser moves every other program's playback to its own sink; the
// typing sounds stay on the real output, whether their stream was there
// before it started or opened while it runs.
TEST_F(TypingSoundPlaybackTest, TheEqualiserNeverTakesTheTypingSounds)
{
    const std::string application = "quorvelai typing sounds";
    Settings::registerDefaults(preferences);
    SystemAudioEqualizerService equalizer(preferences, {std::nullopt,
                                                        &clock,
                                                        home.dataHome() / "quorvelai/sound-eq-routing.json",
                                                        {},
                                                        {},
                                                        SoundServer::serverRuntimeDirectory()});
    ASSERT_TRUE(equalizer.setEnabled(true));
    ASSERT_TRUE(SoundServer::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
    EXPECT_EQ(SoundServer::sinkOfApplication(application), output);

    manager.disableTypingSound();
    EXPECT_EQ(SoundServer::sinkOfApplication(application), std::nullopt) << "off, the stream is closed";
    ASSERT_TRUE(manager.enableTypingSound());
    other.tap(XK_a);
    ASSERT_TRUE(
        TestSupport::spinMainLoopUntil([&] { return SoundServer::sinkOfApplication(application).has_value(); }));
    EXPECT_EQ(SoundServer::sinkOfApplication(application), output);
    equalizer.stop();
}

}  // namespace
