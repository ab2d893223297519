// The real program with the equaliser left on: every way of quitting gives
// the routing back, SIGKILL included (the equaliser's guard does it then), and
// a launch clears what a run left when even its guard was killed.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "Platform/Preferences.h"
#include "PrivateXServer.h"
#include "SoundServerTools.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;
namespace Sound = TestSupport::SoundServer;

constexpr const char* ourSinks = "quorvelai_eq_";
constexpr const char* player = "eq-quit-test-player";

// The equaliser's guard: the child of `app` running quorvelai-eq-guard.
std::optional<pid_t> guardOf(pid_t app)
{
    DIR* proc = opendir("/proc");
    std::optional<pid_t> found;
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": the name is cut to 15 bytes.
        const auto close = line.rfind(')');
        const auto name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        pid_t parent = 0;
        char state = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        if (parent == app && std::string("quorvelai-eq-guard").starts_with(name)) {
            found = pid;
        }
    }
    if (proc) {
        closedir(proc);
    }
    return found;
}

// Whether a module of ours is loaded; a listing that fails (a busy server
// now and then refuses pactl) counts as one, so a poll asks again.
bool anyModuleOfOurs()
{
    const auto modules = Sound::run("pactl list short modules");
    return !modules || modules->find(ourSinks) != std::string::npos;
}

// Frames of `stereo` from the first sample of the tone on.
size_t toneHeard(const std::vector<float>& stereo)
{
    size_t start = 0;
    while (2 * start + 1 < stereo.size() && std::abs(stereo[2 * start]) < 0.02f) {
        ++start;
    }
    return stereo.size() / 2 - start;
}

class SoundEQQuitTest : public ::testing::Test {
protected:
    SoundEQQuitTest() : app(home, xserver.display())
    {
        Platform::Preferences preferences(home.configHome() / "quorvelai/quorvelai.conf");
        Settings::registerDefaults(preferences);
        Settings::soundEQEnabled.set(true, preferences);
    }

    void startWithTheEqualiserOn()
    {
        app.start();
        ASSERT_TRUE(app.waitForWindow());
        ASSERT_TRUE(TestSupport::pollUntil([] { return Sound::hasSinkStartingWith(ourSinks); }, 20s))
            << "the stored switch starts the equaliser at launch";
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
};

TEST_F(SoundEQQuitTest, CtrlQRestoresRouting)
{
    startWithTheEqualiserOn();
    ASSERT_TRUE(app.sendKeys(*app.waitForWindow(), "ctrl+q", AppUnderTest::Focus::focus));
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
    EXPECT_FALSE(Sound::hasSinkStartingWith(ourSinks));
}

TEST_F(SoundEQQuitTest, SigtermRestoresRouting)
{
    startWithTheEqualiserOn();
    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
    EXPECT_FALSE(Sound::hasSinkStartingWith(ourSinks));
}

// Killed while a program plays through the equaliser: the card hears the
// program all along, the guard's move back being the only thing heard (one
// short gap at most), and within a second the program plays on the card and
// nothing of ours is left.
TEST_F(SoundEQQuitTest, SigkillDuringPlaybackGivesTheSoundBackAtOnce)
{
    const std::string card = "eq_quit_card_" + std::to_string(getpid());
    const auto cardModule =
        Sound::loadModule("module-null-sink sink_name=" + card + " rate=48000 channels=2 format=float32le");
    ASSERT_TRUE(cardModule) << "the test sound server is needed (scripts/test starts one)";
    Sound::run("pactl set-default-sink " + card);
    const auto tone = home.temporary() / "tone-1000.raw";
    std::filesystem::create_directories(tone.parent_path());
    constexpr float toneAmplitude = 0.1f;
    Sound::writeTone(tone, 1000, toneAmplitude, 60);
    Sound::TonePlayer playing(tone, player);
    ASSERT_TRUE(TestSupport::pollUntil([] { return Sound::streamOfApplication(player).has_value(); }, 10s));
    Sound::run("pactl move-sink-input " + std::to_string(*Sound::streamOfApplication(player)) + " " + card);

    startWithTheEqualiserOn();
    ASSERT_TRUE(TestSupport::pollUntil(
        [] { return Sound::sinkOfApplication(player).value_or("").starts_with(ourSinks); }, 10s));
    ASSERT_TRUE(guardOf(app.pid()));

    // Listened to from before the kill on, as a sound card plays: a null
    // sink that nobody listens to runs ahead of real time (more than a second
    // on a machine busy starting the program), and the server drops that much
    // of a stream moved off it, which no card would make anyone hear.
    Sound::MonitorRecorder recorder(card);
    ASSERT_TRUE(recorder.isRecording());
    recorder.restartSinkClock();
    ASSERT_TRUE(TestSupport::pollUntil([&] { return toneHeard(recorder.samples()) > 48000; }, 10s));
    const size_t before = recorder.frames();

    app.sendSignal(SIGKILL);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            return Sound::sinkOfApplication(player) == card && !Sound::hasSinkStartingWith(ourSinks) &&
                   !anyModuleOfOurs();
        },
        5s));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 1s) << "given back within a second of the kill";
    app.waitForExit();

    // Half a second of the card after the move.
    const size_t moved = recorder.frames();
    ASSERT_TRUE(TestSupport::pollUntil([&] { return recorder.frames() > moved + 24000; }, 10s));
    const auto all = recorder.samples();
    const std::vector<float> heard(all.begin() + static_cast<long>(2 * before), all.end());
    const auto gaps = Sound::silentGaps(heard, toneAmplitude, 0);
    EXPECT_LE(gaps.count, 1) << "the longest " << gaps.longestMilliseconds << " ms";
    EXPECT_LE(gaps.longestMilliseconds, 50);
    const std::vector<float> afterTheMove(all.begin() + static_cast<long>(2 * moved), all.end());
    EXPECT_GT(Sound::levelDB(afterTheMove, 0), -30) << "the tone is heard on the card";
    EXPECT_NEAR(Sound::toneFrequency(afterTheMove, 0), 1000, 10);
    Sound::unloadModule(*cardModule);
}

// With its guard killed too, a run leaves its sink: the next launch clears it.
TEST_F(SoundEQQuitTest, TheLaunchAfterSigkillClearsTheLeftovers)
{
    startWithTheEqualiserOn();
    const auto leftover = Sound::run("pactl list short sinks | grep -o 'quorvelai_eq_[^[:space:]]*'").value_or("");
    const auto guard = guardOf(app.pid());
    ASSERT_TRUE(guard);
    kill(*guard, SIGKILL);
    app.sendSignal(SIGKILL);
    app.waitForExit();
    ASSERT_TRUE(Sound::hasSinkStartingWith(ourSinks)) << "a run killed with its guard cannot clean up";

    // The launch clears the leftovers before anything else, window or not.
    AppUnderTest relaunched(home, xserver.display());
    relaunched.start();
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] { return !Sound::hasSinkStartingWith(leftover.substr(0, leftover.find('\n'))); }, 20s));
    relaunched.sendSignal(SIGTERM);
    relaunched.waitForExit();
    EXPECT_FALSE(Sound::hasSinkStartingWith(ourSinks));
}

}  // namespace
