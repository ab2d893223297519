#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>

#include "Core/Audio/SoundEQPreference.h"
#include "Core/Audio/SoundEQPreset.h"
#include "Core/Audio/SoundEQRoutingFile.h"
#include "Core/Audio/SoundEQRoutingGuard.h"
#include "Core/Audio/SystemAudioEqualizerService.h"
#include "FakeClock.h"
#include "MainLoopSpin.h"
#include "Platform/AtomicFile.h"
#include "Platform/AudioOutputStream.h"
#include "Platform/AudioSystemRouter.h"
#include "Platform/SystemLog.h"
#include "SoundServerTools.h"
#include "TestHome.h"

// Allocations made on the sound connections' audio threads ("quorvelai-audio"),
// counted while `countingAudioAllocations` is set.
std::atomic<bool> countingAudioAllocations{false};
std::atomic<int> audioThreadAllocations{0};

namespace {

bool onAudioThread()
{
    thread_local int known = -1;
    if (known < 0) {
        char name[16] = {};
        prctl(PR_GET_NAME, name);
        known = std::string_view(name) == "quorvelai-audio" ? 1 : 0;
    }
    return known == 1;
}

}  // namespace

// The replacements pair malloc with free; GCC cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (countingAudioAllocations.load(std::memory_order_relaxed) && onAudioThread()) {
        audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

namespace Sound = TestSupport::SoundServer;
using namespace std::chrono_literals;

constexpr const char* player = "eq-test-player";

// The test server's card is a null sink of our own, made the default; the
// player is a separate pacat process on it. stream-restore is loaded so the
// server keeps (and we must give back) the player's routing.
class SystemAudioEqualizerPulseTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        card = "eq_test_card_" + std::to_string(getpid());
        cardModule = Sound::loadModule("module-null-sink sink_name=" + card +
                                       " rate=48000 channels=2 format=float32le");
        ASSERT_TRUE(cardModule) << "the test sound server is needed (scripts/test starts one)";
        Sound::run("pactl set-default-sink " + card);
        other = "eq_test_other_" + std::to_string(getpid());
        otherModule = Sound::loadModule("module-null-sink sink_name=" + other + " rate=48000 channels=2");
        restoreModule = Sound::loadModule("module-stream-restore");
        SoundEQPreference::registerDefaults(preferences);
        Platform::SystemLog::setSinkForTesting([this](std::string line) { log.push_back(std::move(line)); });
    }

    void TearDown() override
    {
        service.reset();
        Platform::SystemLog::setSinkForTesting({});
        if (restoreModule) {
            Sound::unloadModule(*restoreModule);
        }
        if (otherModule) {
            Sound::unloadModule(*otherModule);
        }
        if (cardModule) {
            Sound::unloadModule(*cardModule);
        }
    }

    SystemAudioEqualizerService& makeService(std::optional<std::string> server = std::nullopt)
    {
        service = std::make_unique<SystemAudioEqualizerService>(
            preferences, SystemAudioEqualizerService::Environment{std::move(server), &clock, routingFile(), {}});
        return *service;
    }

    std::filesystem::path routingFile() const { return home.dataHome() / "quorvelai/sound-eq-routing.json"; }

    std::unique_ptr<Sound::TonePlayer> play(double frequency, int playerLatencyMilliseconds = 30)
    {
        const auto tone = home.temporary() / ("tone-" + std::to_string(int(frequency)) + ".raw");
        std::filesystem::create_directories(tone.parent_path());
        Sound::writeTone(tone, frequency, toneAmplitude, 30);
        auto started = std::make_unique<Sound::TonePlayer>(tone, player, playerLatencyMilliseconds);
        // The server may remember the player's name from an earlier test: it
        // starts on the default sink.
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::streamOfApplication(player).has_value(); }));
        Sound::run("pactl move-sink-input " + std::to_string(Sound::streamOfApplication(player).value_or(0)) + " " +
                   card);
        EXPECT_EQ(Sound::sinkOfApplication(player), card);
        return started;
    }

    // `seconds` of the card's monitor once it carries sound at a level that
    // holds: a stream just moved or started needs a moment (a player that
    // began on a null sink may stay silent for a second or two), and a
    // loaded machine may drop a buffer now and then.
    std::vector<float> steadyRecording(double seconds)
    {
        std::vector<float> recorded;
        for (int attempt = 0; attempt < 8; ++attempt) {
            recorded = Sound::record(card, seconds);
            const double middle = seconds / 2 + 0.1;
            const size_t middleSample = std::min(recorded.size(), static_cast<size_t>(middle * 48000) * 2);
            const std::vector<float> firstHalf(recorded.begin(), recorded.begin() + middleSample);
            const double level = Sound::levelDB(recorded, middle);
            if (level > -60 && std::abs(Sound::levelDB(firstHalf) - level) < 0.2) {
                break;
            }
        }
        return recorded;
    }

    // The player's stream-restore entry, read as another client would.
    std::optional<Platform::StreamRestoreEntry> playerEntry()
    {
        auto router = Platform::AudioSystemRouter::connect(std::nullopt, "eq-test-reader");
        if (!router) {
            return std::nullopt;
        }
        for (auto& entry : (*router)->streamRestoreEntries().value_or(std::vector<Platform::StreamRestoreEntry>{})) {
            if (entry.name.ends_with(player)) {
                return entry;
            }
        }
        return std::nullopt;
    }

    void movePlayerToOther()
    {
        Sound::run("pactl move-sink-input " + std::to_string(Sound::streamOfApplication(player).value_or(0)) + " " +
                   other);
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return playerEntry() && playerEntry()->device == other; }));
    }

    static constexpr float toneAmplitude = 0.1f;
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    TestSupport::FakeClock clock;
    std::string card;
    std::optional<unsigned> cardModule;
    // A sink that is not the default: moved there by hand, the player's
    // stream-restore entry names it.
    std::string other;
    std::optional<unsigned> otherModule;
    std::optional<unsigned> restoreModule;
    std::unique_ptr<SystemAudioEqualizerService> service;
    std::vector<std::string> log;
};

TEST_F(SystemAudioEqualizerPulseTest, RoutesTheOtherProgramThroughItAndGivesItsRoutingBack)
{
    auto tone = play(1000);
    movePlayerToOther();
    const auto entryBefore = playerEntry();

    auto& equalizer = makeService();
    std::vector<double> gains(10, 0.0);
    gains[5] = 12;  // 1 kHz
    equalizer.setGains(gains);
    ASSERT_TRUE(equalizer.setEnabled(true)) << (log.empty() ? "" : log.back());
    EXPECT_TRUE(SoundEQPreference::isEnabled(preferences));
    EXPECT_EQ(equalizer.outputSinkName(), card);
    EXPECT_EQ(Sound::sinkOfApplication(player), equalizer.virtualSinkName());

    EXPECT_NE(playerEntry()->device, other) << "the move is stored while the equaliser runs";
    ASSERT_TRUE(equalizer.setEnabled(false));
    EXPECT_EQ(Sound::sinkOfApplication(player), other);
    EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
    const auto entryAfter = playerEntry();
    ASSERT_TRUE(entryBefore && entryAfter);
    EXPECT_EQ(entryAfter->device, entryBefore->device);
    EXPECT_EQ(entryAfter->volumes, entryBefore->volumes);
    EXPECT_EQ(entryAfter->mute, entryBefore->mute);
    EXPECT_FALSE(std::filesystem::exists(routingFile()));
}

// The card's monitor, as a listener would hear it: the tone's level and
// frequency with the equaliser off, then with `gains`.
TEST_F(SystemAudioEqualizerPulseTest, TheCardHearsTheToneThroughTheBands)
{
    struct Case {
        const char* name;
        std::vector<double> gains;
        double expectedGainDB;
        double toleranceDB;
    };
    std::vector<double> boost(10, 0.0);
    boost[5] = 12;  // 1 kHz
    const std::vector<Case> cases{
        {"+12 dB at 1 kHz", boost, 12, 1},
        {"フラット", SoundEQPresets::gains(SoundEQPreset::flat, preferences), 0, 0.5},
    };
    auto tone = play(1000);
    const auto off = steadyRecording(1.2);
    ASSERT_NEAR(Sound::toneFrequency(off), 1000, 3);
    const double offLevel = Sound::levelDB(off);

    auto& equalizer = makeService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        equalizer.setGains(c.gains);
        ASSERT_TRUE(equalizer.setEnabled(true)) << (log.empty() ? "" : log.back());
        EXPECT_GT(Sound::levelDB(Sound::record(card, 0.6)), offLevel - 6) << "the sound goes on at once";
        const auto on = steadyRecording(1.2);
        ASSERT_TRUE(equalizer.setEnabled(false));
        // Still the same tone: a dropped buffer on a loaded machine moves the
        // estimate by a few hertz, a chain running at the wrong pace by a hundred.
        EXPECT_NEAR(Sound::toneFrequency(on), 1000, 10);
        EXPECT_NEAR(Sound::levelDB(on) - offLevel, c.expectedGainDB, c.toleranceDB);
    }
}

// A steady tone through the equaliser, with and without the pitch stage: the
// card plays it without a silent stretch. (The player keeps a long buffer of
// its own, so a gap can only come from the equaliser's path.)
TEST_F(SystemAudioEqualizerPulseTest, TheCardPlaysASteadyToneWithoutGaps)
{
    struct Case {
        const char* name;
        double cents;
    };
    const Case cases[] = {{"pitch off", 0}, {"pitch +300 cents", 300}};
    auto tone = play(1000, 250);
    auto& equalizer = makeService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        equalizer.setPitchChangeEnabled(c.cents != 0);
        equalizer.setPitchCents(c.cents);
        ASSERT_TRUE(equalizer.setEnabled(true)) << (log.empty() ? "" : log.back());
        ASSERT_EQ(equalizer.hasPitchStage(), c.cents != 0);
        // The card is a null sink that ran ahead of its monitor while nobody
        // listened: what it plays is heard once real time has caught up.
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::levelDB(Sound::record(card, 0.3)) > -30; },
                                                   10s));
        // On a busy machine repeated underruns first grow the output's queue
        // until it holds: the chain is steady once a second goes by without one.
        const auto settled = [&] {
            const uint64_t before = equalizer.underruns();
            std::this_thread::sleep_for(1s);
            return equalizer.underruns() == before;
        };
        for (int second = 0; second < 10 && !settled(); ++second) {
        }
        const auto heard = Sound::record(card, 3.2);
        ASSERT_GE(heard.size(), static_cast<size_t>(3 * 48000 * 2));
        ASSERT_GT(Sound::levelDB(heard), -30) << "the tone is heard";
        const auto gaps = Sound::silentGaps(heard, toneAmplitude);
        EXPECT_EQ(gaps.count, 0) << "the longest " << gaps.longestMilliseconds << " ms, "
                                 << equalizer.underruns() << " underruns of the output, its queue "
                                 << equalizer.outputLatencyFrames() / 48.0 << " ms";
        ASSERT_TRUE(equalizer.setEnabled(false));
    }
}

// The real-time thread of this process that runs a sound connection's loop:
// the running equaliser's.
std::optional<pid_t> realtimeAudioThread()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        const pid_t thread = std::stoi(task.path().filename().string());
        if (std::getline(comm, name) && name == "quorvelai-audio" &&
            (sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK) == SCHED_RR) {
            return thread;
        }
    }
    return std::nullopt;
}

// Holds one core with a real-time thread above ours for `pause` every
// `interval`, with `thread` kept on that core: the audio path stands still
// that long, as it does when a loaded machine schedules the sound server late.
// The other threads of the machine move to other cores.
class AudioPathStaller {
public:
    AudioPathStaller(pid_t thread, std::chrono::milliseconds pause, std::chrono::milliseconds interval)
    {
        cpu_set_t core;
        CPU_ZERO(&core);
        CPU_SET(stalledCore, &core);
        pinned_ = sched_setaffinity(thread, sizeof core, &core) == 0;
        staller_ = std::jthread([core, pause, interval](std::stop_token stop) {
            sched_setaffinity(0, sizeof core, &core);
            sched_param parameters{};
            parameters.sched_priority = 6;
            sched_setscheduler(0, SCHED_FIFO, &parameters);
            while (!stop.stop_requested()) {
                const auto until = std::chrono::steady_clock::now() + pause;
                while (std::chrono::steady_clock::now() < until) {
                }
                std::this_thread::sleep_for(interval - pause);
            }
        });
    }
    bool pinned() const { return pinned_; }

private:
    static constexpr int stalledCore = 0;
    bool pinned_ = false;
    std::jthread staller_;
};

// The audio path stands still for 50 ms every 700 ms, longer than the
// output's queue: the first pause is heard, and from then on the queue rides
// them out.
TEST_F(SystemAudioEqualizerPulseTest, PausesOfTheAudioPathAreHeardOnceAndThenRiddenOut)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "holding a core with a real-time thread needs root here";
    }
    auto tone = play(1000, 250);
    auto& equalizer = makeService();
    ASSERT_TRUE(equalizer.setEnabled(true)) << (log.empty() ? "" : log.back());
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::levelDB(Sound::record(card, 0.3)) > -30; }, 10s));
    const auto thread = realtimeAudioThread();
    ASSERT_TRUE(thread);
    const uint64_t underrunsBefore = equalizer.underruns();

    AudioPathStaller staller(*thread, 50ms, 700ms);
    ASSERT_TRUE(staller.pinned());
    std::this_thread::sleep_for(3s);
    EXPECT_GT(equalizer.underruns(), underrunsBefore) << "the pauses are longer than the queue was";
    const auto heard = Sound::record(card, 3.2);
    ASSERT_GT(Sound::levelDB(heard), -30) << "the tone is heard";
    const auto gaps = Sound::silentGaps(heard, toneAmplitude);
    EXPECT_EQ(gaps.count, 0) << "the longest " << gaps.longestMilliseconds << " ms, "
                             << equalizer.underruns() - underrunsBefore << " underruns of the output, its queue "
                             << equalizer.outputLatencyFrames() / 48.0 << " ms";
    equalizer.stop();
}

// The card stops taking audio for a second (suspended) while the capture goes
// on: once it plays again, the equaliser is as close behind the player as
// before, not a second late.
TEST_F(SystemAudioEqualizerPulseTest, AStalledCardLeavesTheEqualiserNoLaterThanBefore)
{
    auto tone = play(1000, 250);
    auto& equalizer = makeService();
    ASSERT_TRUE(equalizer.setEnabled(true));
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::levelDB(Sound::record(card, 0.3)) > -30; }, 10s));
    const double target = 1000.0 * equalizer.outputLatencyFrames() / 48000;

    Sound::run("pactl suspend-sink " + card + " 1");
    std::this_thread::sleep_for(1s);
    Sound::run("pactl suspend-sink " + card + " 0");
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::levelDB(Sound::record(card, 0.3)) > -30; }, 10s));
    std::this_thread::sleep_for(500ms);
    const auto queued = equalizer.outputQueuedMilliseconds();
    ASSERT_TRUE(queued);
    EXPECT_LT(*queued, target + 20) << "the target is " << target << " ms";
    equalizer.stop();
}

TEST_F(SystemAudioEqualizerPulseTest, PitchShiftAddsAndRemovesItsStageOnTheSameCapture)
{
    auto tone = play(440);
    auto& equalizer = makeService();
    equalizer.setPitchChangeEnabled(true);
    ASSERT_TRUE(equalizer.setEnabled(true));
    const auto capture = equalizer.captureStreamIndex();
    ASSERT_TRUE(capture);
    EXPECT_FALSE(equalizer.hasPitchStage()) << "0 cents needs no stage";

    equalizer.setPitchCents(50);
    EXPECT_TRUE(equalizer.hasPitchStage());
    equalizer.setPitchCents(0);
    EXPECT_FALSE(equalizer.hasPitchStage());
    EXPECT_EQ(equalizer.captureStreamIndex(), capture);

    equalizer.setPitchCents(300);
    EXPECT_TRUE(equalizer.hasPitchStage());
    EXPECT_EQ(equalizer.captureStreamIndex(), capture);
    equalizer.stop();
}

// Three semitones up: the 440 Hz A comes out as the C above it.
TEST_F(SystemAudioEqualizerPulseTest, ThreeHundredCentsUpTurnsATuningAIntoC)
{
    auto tone = play(440);
    auto& equalizer = makeService();
    equalizer.setPitchChangeEnabled(true);
    equalizer.setPitchCents(300);
    ASSERT_TRUE(equalizer.setEnabled(true));
    ASSERT_TRUE(equalizer.hasPitchStage());
    // A stretch the loaded machine starved smears the tone's peak: up to three
    // recordings, and the pitch must be right in one. An unshifted or
    // wrongly shifted tone is wrong in all three.
    double heard = 0;
    for (int recording = 0; recording < 3 && std::abs(heard - 523.25) > 3; ++recording) {
        heard = Sound::toneFrequency(steadyRecording(1.5));
    }
    EXPECT_NEAR(heard, 523.25, 3);
    equalizer.stop();
}

TEST_F(SystemAudioEqualizerPulseTest, ALaunchAfterAKilledRunClearsWhatItLeft)
{
    auto tone = play(1000);
    movePlayerToOther();
    {
        // A run that is never stopped: its sink and the player's move stay,
        // as after SIGKILL. The routing file is what it left on disk.
        auto& first = makeService();
        ASSERT_TRUE(first.setEnabled(true));
        ASSERT_TRUE(std::filesystem::exists(routingFile()));
        const auto file = Platform::AtomicFile::read(routingFile());
        Platform::AtomicFile::write(home.temporary() / "kept.json", file.value_or(""));
    }
    service.reset();
    // The service's own stop ran at destruction; put back what a killed run leaves.
    ASSERT_TRUE(Sound::loadModule("module-null-sink sink_name=quorvelai_eq_left_over rate=48000"));
    Sound::run("pactl move-sink-input " + std::to_string(*Sound::streamOfApplication(player)) +
               " quorvelai_eq_left_over");
    Platform::AtomicFile::write(routingFile(), Platform::AtomicFile::read(home.temporary() / "kept.json").value());

    SoundEQPreference::saveEnabled(false, preferences);  // only the clean-up is looked at here
    makeService().applyStoredPreferences();
    // Switched off, the clean-up runs beside the launch; the file goes last.
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([this] { return !std::filesystem::exists(routingFile()); }, 10s));
    EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
    EXPECT_EQ(playerEntry()->device, other);
    EXPECT_FALSE(std::filesystem::exists(routingFile()));
}

// What the guard does when the program died mid-run, from the lines it was
// sent: each stream goes back where it played, the sink goes, and the
// stream-restore entries saved before the first move are written back.
TEST_F(SystemAudioEqualizerPulseTest, TheGuardGivesADeadRunsRoutingBack)
{
    auto tone = play(1000);
    movePlayerToOther();
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "eq-test-guard");
    ASSERT_TRUE(router);
    SoundEQRoutingFile::save(routingFile(), *(*router)->streamRestoreEntries());

    const std::string sink = std::string(SystemAudioEqualizerService::sinkNamePrefix) + "dead_run";
    const auto module = Sound::loadModule("module-null-sink sink_name=" + sink + " rate=48000");
    ASSERT_TRUE(module);
    const auto stream = *Sound::streamOfApplication(player);
    Sound::run("pactl move-sink-input " + std::to_string(stream) + " " + sink);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return playerEntry() && playerEntry()->device == sink; }));

    SoundEQRoutingGuard::RunChanges changes;
    for (const auto& line : {"output " + card, "sink " + std::to_string(*module) + " " + sink,
                             "moved " + std::to_string(stream) + " " + std::to_string((*router)->sink(other)->index),
                             std::string("unknown words are ignored")}) {
        SoundEQRoutingGuard::read(line, changes);
    }
    ASSERT_FALSE(changes.released);
    SoundEQRoutingGuard::restore(**router, changes, routingFile());

    EXPECT_EQ(Sound::sinkOfApplication(player), other);
    EXPECT_FALSE(Sound::hasSinkStartingWith(sink));
    EXPECT_EQ(playerEntry()->device, other);
    EXPECT_FALSE(std::filesystem::exists(routingFile()));
}

// The threads of this process that run our sound connections' loops, and
// whether each runs with real-time scheduling.
std::vector<bool> audioThreadsRealtime()
{
    std::vector<bool> realtime;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "quorvelai-audio") {
            const int policy = sched_getscheduler(std::stoi(task.path().filename().string()));
            realtime.push_back((policy & ~SCHED_RESET_ON_FORK) == SCHED_RR);
        }
    }
    return realtime;
}

// The pitch stage comes and goes with its share of the output's queue: after
// switching it on and off again, the queue is no shorter than it began.
TEST_F(SystemAudioEqualizerPulseTest, SwitchingThePitchStageOnAndOffKeepsTheOutputQueue)
{
    auto tone = play(440);
    auto& equalizer = makeService();
    equalizer.setPitchCents(300);
    ASSERT_TRUE(equalizer.setEnabled(true));
    std::this_thread::sleep_for(300ms);
    const uint32_t before = equalizer.outputLatencyFrames();
    for (int round = 0; round < 2; ++round) {
        equalizer.setPitchChangeEnabled(true);
        ASSERT_TRUE(equalizer.hasPitchStage());
        std::this_thread::sleep_for(300ms);
        EXPECT_GT(equalizer.outputLatencyFrames(), before) << "with the stage, round " << round;
        equalizer.setPitchChangeEnabled(false);
        ASSERT_FALSE(equalizer.hasPitchStage());
        std::this_thread::sleep_for(300ms);
        EXPECT_GE(equalizer.outputLatencyFrames(), before) << "without it again, round " << round;
    }
    equalizer.stop();
}

// Where the system lets us (root here, or a real-time limit): the equaliser's
// audio thread runs real-time while it runs.
TEST_F(SystemAudioEqualizerPulseTest, TheAudioThreadRunsRealTimeWhereItMay)
{
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    if (geteuid() != 0 && limit.rlim_cur < 4) {
        GTEST_SKIP() << "no real-time scheduling for this user here";
    }
    auto& equalizer = makeService();
    ASSERT_TRUE(equalizer.setEnabled(true));
    const auto threads = audioThreadsRealtime();
    EXPECT_TRUE(std::ranges::count(threads, true) == 1) << threads.size() << " audio threads";
    equalizer.stop();
    EXPECT_EQ(std::ranges::count(audioThreadsRealtime(), true), 0);
}

// Pitch and gains changed while a tone plays through both stages: the audio
// thread allocates nothing meanwhile.
TEST_F(SystemAudioEqualizerPulseTest, TheAudioCallbacksAllocateNothing)
{
    auto tone = play(440);
    auto& equalizer = makeService();
    equalizer.setPitchChangeEnabled(true);
    equalizer.setPitchCents(300);
    ASSERT_TRUE(equalizer.setEnabled(true));
    ASSERT_TRUE(equalizer.hasPitchStage());
    std::this_thread::sleep_for(500ms);

    audioThreadAllocations = 0;
    countingAudioAllocations = true;
    std::vector<double> gains(10, 0.0);
    for (const double cents : {100.0, -200.0, 250.0}) {
        gains[3] = cents / 50;
        equalizer.setGains(gains);
        equalizer.setPitchCents(cents);
        std::this_thread::sleep_for(400ms);
    }
    countingAudioAllocations = false;
    EXPECT_TRUE(equalizer.hasPitchStage());
    EXPECT_EQ(audioThreadAllocations.load(), 0);
    equalizer.stop();
}

// A playback stream whose callback comes late twice in a row (a preempted
// thread): the server's queue for it grows by one step. A lone underrun
// grows nothing. (A loaded machine may add underruns of its own: each pair
// may grow it one step, never more.)
TEST_F(SystemAudioEqualizerPulseTest, RepeatedUnderrunsGrowTheOutputQueueByOneBuffer)
{
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "eq-test-underruns");
    ASSERT_TRUE(router);
    (*router)->raiseAudioThreadPriority();
    std::atomic<int> stalls{0};
    Platform::AudioStreamOptions options{"eq-test-underruns", card, 48000, 2, 512, true, 128, 1536};
    auto stream = Platform::AudioOutputStream::open(**router, options, [&](float* samples, size_t frames) {
        std::fill(samples, samples + frames * 2, 0.1f);
        if (stalls.load() > 0) {
            --stalls;
            std::this_thread::sleep_for(60ms);
        }
    });
    ASSERT_TRUE(stream);
    std::this_thread::sleep_for(300ms);
    const uint32_t before = (*stream)->latencyFrames();
    const uint64_t underrunsBefore = (*stream)->underruns();
    const auto mostGrowth = [&] { return 128 * static_cast<uint32_t>(((*stream)->underruns() - underrunsBefore) / 2); };

    stalls = 1;
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return (*stream)->underruns() > underrunsBefore; }, 5s));
    std::this_thread::sleep_for(200ms);
    if ((*stream)->underruns() == underrunsBefore + 1) {
        EXPECT_EQ((*stream)->latencyFrames(), before) << "one underrun is no pattern";
    }
    stalls = 1;
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return (*stream)->latencyFrames() > before; }, 5s));
    std::this_thread::sleep_for(200ms);
    // (The server's conversions through microseconds may round a frame up.)
    EXPECT_LE((*stream)->latencyFrames(), before + mostGrowth() + 1);
}

// Two homes on one server (two users' sessions, or tests side by side): a
// launch clears a killed run's sink but never the sink of a run that goes on.
TEST_F(SystemAudioEqualizerPulseTest, ALaunchLeavesTheSinkOfARunThatGoesOn)
{
    auto& running = makeService();
    ASSERT_TRUE(running.setEnabled(true));
    ASSERT_TRUE(Sound::loadModule("module-null-sink sink_name=quorvelai_eq_left_over rate=48000"));

    const auto otherHome = home.temporary() / "other-home";
    Platform::Preferences otherPreferences{otherHome / "quorvelai.conf"};
    SoundEQPreference::registerDefaults(otherPreferences);
    SystemAudioEqualizerService launched(otherPreferences, SystemAudioEqualizerService::Environment{
                                                               std::nullopt, &clock, otherHome / "routing.json", {}});
    launched.applyStoredPreferences();

    EXPECT_TRUE(TestSupport::spinMainLoopUntil([] { return !Sound::hasSinkStartingWith("quorvelai_eq_left_over"); },
                                               10s));
    EXPECT_TRUE(running.isRunning());
    const auto sinks = Sound::run("pactl list short sinks").value_or("");
    EXPECT_NE(sinks.find(SystemAudioEqualizerService::sinkNamePrefix), std::string::npos) << sinks;
}

TEST_F(SystemAudioEqualizerPulseTest, AFailedStartLeavesNothingInTheServer)
{
    auto& equalizer = makeService("unix:" + (home.temporary() / "no-server").string());
    const auto failed = equalizer.setEnabled(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "サウンドサーバーへの接続に失敗しました。(Connection refused)");
    EXPECT_FALSE(equalizer.isRunning());
    EXPECT_FALSE(SoundEQPreference::isEnabled(preferences));
    EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
}

}  // namespace
