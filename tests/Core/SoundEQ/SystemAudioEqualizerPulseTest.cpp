#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>

#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "Core/SoundEQ/SoundEQRoutingFile.h"
#include "Core/SoundEQ/SoundEQRoutingGuard.h"
#include "Core/SoundEQ/SoundEQSharedBlock.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "FakeClock.h"
#include "MainLoopSpin.h"
#include "Platform/AtomicFile.h"
#include "Platform/AudioSystemRouter.h"
#include "Platform/SystemLog.h"
#include "SoundServerTools.h"
#include "TestHome.h"

namespace {

namespace Sound = TestSupport::SoundServer;
using namespace std::chrono_literals;

constexpr const char* player = "eq-test-player";

// Switches `equalizer` on; the reason it gives is the message of a failure.
testing::AssertionResult started(SystemAudioEqualizerService& equalizer)
{
    const auto result = equalizer.setEnabled(true);
    return result ? testing::AssertionSuccess() : testing::AssertionFailure() << result.error().description();
}

// The test server's card is a null sink of our own, made the default; the
// player is a separate pacat process on it. stream-restore is loaded so the
// server keeps (and we must give back) the player's routing.
class SystemAudioEqualizerPulseTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        card = "eq_test_card_" + std::to_string(getpid());
        cardModule =
            Sound::loadModule("module-null-sink sink_name=" + card + " rate=48000 channels=2 format=float32le");
        ASSERT_TRUE(cardModule) << "the test sound server is needed (scripts/test starts one)";
        Sound::run("pactl set-default-sink " + card);
        other = "eq_test_other_" + std::to_string(getpid());
        otherModule = Sound::loadModule("module-null-sink sink_name=" + other + " rate=48000 channels=2");
        restoreModule = Sound::loadModule("module-stream-restore");
        Settings::registerDefaults(preferences);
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
        service = std::make_unique<SystemAudioEqualizerService>(preferences, environment(std::move(server)));
        return *service;
    }

    SystemAudioEqualizerService::Environment environment(std::optional<std::string> server = std::nullopt)
    {
        return {
            std::move(server), &clock, routingFile(), {}, QUORVELAI_EQ_PLUGIN_PATH, Sound::serverRuntimeDirectory()};
    }

    // Our blocks in the server's runtime folder.
    static std::vector<std::filesystem::path> blocks()
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(Sound::serverRuntimeDirectory())) {
            if (entry.path().filename().string().starts_with("quorvelai-eq-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    std::filesystem::path routingFile() const { return home.dataHome() / "quorvelai/sound-eq-routing.json"; }

    // The tone plays until the case ends, however long a loaded machine makes it.
    std::unique_ptr<Sound::TonePlayer> play(double frequency, int playerLatencyMilliseconds = 30)
    {
        const auto tone = home.temporary() / ("tone-" + std::to_string(int(frequency)) + ".raw");
        std::filesystem::create_directories(tone.parent_path());
        Sound::writeTone(tone, frequency, toneAmplitude, 30);
        auto started = std::make_unique<Sound::TonePlayer>(tone, player, playerLatencyMilliseconds, true);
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
    // The player of the cases that listen for gaps asks for a second of
    // buffer, as music players do, so that what is heard is ours and not the
    // player running dry: pipewire-pulse refills a stream from its main
    // thread, which a loaded machine leaves without the processor for 120 ms
    // and more now and then, and a player that asks for 250 ms gets 145 ms
    // there. Our filter runs on through such a stall: a whole quantum of
    // silence goes into it and its bands ring out.
    static constexpr int listeningPlayerLatency = 1000;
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
    ASSERT_TRUE(started(equalizer));
    EXPECT_TRUE(Settings::soundEQEnabled.get(preferences));
    EXPECT_EQ(equalizer.outputSinkName(), card);
    EXPECT_EQ(Sound::sinkOfApplication(player), equalizer.virtualSinkName());
    const auto block = equalizer.sharedBlockPath();
    ASSERT_TRUE(block);
    struct stat status {};
    ASSERT_EQ(stat(block->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(playerEntry()->device, other) << "the move is stored while the equaliser runs";

    // Switched off, the streams stay where they are, flat, for a while.
    ASSERT_TRUE(equalizer.setEnabled(false));
    EXPECT_FALSE(Settings::soundEQEnabled.get(preferences));
    EXPECT_FALSE(equalizer.isRunning());
    EXPECT_EQ(Sound::sinkOfApplication(player), equalizer.virtualSinkName());
    EXPECT_EQ(SoundEQSharedBlock::Mapping::open(*block)->read(), SoundEQSharedBlock::Settings{});
    clock.advance(SystemAudioEqualizerService::routeReleaseDelay - 1s);
    EXPECT_TRUE(equalizer.isRouted());
    // On again meanwhile: nothing moves, the block follows the settings again.
    ASSERT_TRUE(started(equalizer));
    EXPECT_EQ(equalizer.sharedBlockPath(), block);
    EXPECT_EQ(SoundEQSharedBlock::Mapping::open(*block)->read()->gains[5], 12);
    ASSERT_TRUE(equalizer.setEnabled(false));
    clock.advance(SystemAudioEqualizerService::routeReleaseDelay);

    EXPECT_FALSE(equalizer.isRouted());
    EXPECT_EQ(Sound::sinkOfApplication(player), other);
    EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
    EXPECT_FALSE(std::filesystem::exists(*block));
    const auto entryAfter = playerEntry();
    ASSERT_TRUE(entryBefore && entryAfter);
    EXPECT_EQ(entryAfter->device, entryBefore->device);
    EXPECT_EQ(entryAfter->volumes, entryBefore->volumes);
    EXPECT_EQ(entryAfter->mute, entryBefore->mute);
    EXPECT_FALSE(std::filesystem::exists(routingFile()));
}

// On PipeWire our sink asks the graph for a quantum of 2048 frames (PipeWire
// takes the smallest any node asks for); PulseAudio's sink gets no such
// property. The request goes with the sink.
TEST_F(SystemAudioEqualizerPulseTest, OnPipeWireTheSinkAsksForALongerQuantum)
{
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "eq-test-reader");
    ASSERT_TRUE(router);
    auto& equalizer = makeService();
    ASSERT_TRUE(started(equalizer));
    std::optional<Platform::AudioSinkInfo> ours;
    for (auto& sink : (*router)->sinks()) {
        if (sink.name.starts_with(SystemAudioEqualizerService::sinkNamePrefix)) {
            ours = sink;
        }
    }
    ASSERT_TRUE(ours);
    const auto latency = ours->properties.find("node.latency");
    if ((*router)->isPipeWire()) {
        ASSERT_NE(latency, ours->properties.end());
        EXPECT_EQ(latency->second, "2048/48000");
    } else {
        EXPECT_EQ(latency, ours->properties.end()) << latency->second;
    }
    equalizer.stop();
    EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
}

// Started and stopped again and again while a program plays, the equaliser
// starts each time and takes the stream: pipewire-pulse answers the load of
// our sink's module before its clients can find the sink, a moment later,
// and longer on a busy machine.
TEST_F(SystemAudioEqualizerPulseTest, StartedAgainAndAgainItStartsEachTime)
{
    auto tone = play(1000);
    auto& equalizer = makeService();
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(started(equalizer));
        // PipeWire reports the move a moment later.
        EXPECT_TRUE(TestSupport::spinMainLoopUntil(
            [&] { return Sound::sinkOfApplication(player) == equalizer.virtualSinkName(); }, 5s))
            << Sound::sinkOfApplication(player).value_or("no sink");
        equalizer.stop();
    }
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
        ASSERT_TRUE(started(equalizer));
        EXPECT_GT(Sound::levelDB(Sound::record(card, 0.6)), offLevel - 6) << "the sound goes on at once";
        const auto on = steadyRecording(1.2);
        equalizer.stop();
        EXPECT_NEAR(Sound::toneFrequency(on), 1000, 3);
        EXPECT_NEAR(Sound::levelDB(on) - offLevel, c.expectedGainDB, c.toleranceDB);
    }
}

// Everything the card played since `recorder` started, from the first
// stretch that carries the tone on (a null sink that ran ahead of its
// monitor plays silence until real time has caught up).
std::vector<float> heardSinceTheTone(const Sound::MonitorRecorder& recorder)
{
    auto samples = recorder.samples();
    size_t start = 0;
    while (2 * start + 1 < samples.size() && std::abs(samples[2 * start]) < 0.02f) {
        ++start;
    }
    return std::vector<float>(samples.begin() + static_cast<long>(2 * start), samples.end());
}

// Slider drags as the card hears them: the 1 kHz band moved between -6 and
// +6 dB ten times a second for 20 s under a steady 1 kHz tone, and the 8 kHz
// band between -12 and +12 dB with it (a filter switched without gliding
// clicks there). No silent stretch, no click, and the level follows the gain:
// the tone is heard at one of the two levels nearly all the time, at each for
// a good share of it.
TEST_F(SystemAudioEqualizerPulseTest, AGainMovedTenTimesASecondNeverGapsOrClicks)
{
    auto tone = play(1000, listeningPlayerLatency);
    const double offLevel = Sound::levelDB(steadyRecording(1.2));
    auto& equalizer = makeService();
    std::vector<double> gains(10, 0.0);
    ASSERT_TRUE(started(equalizer));
    Sound::MonitorRecorder recorder(card);
    ASSERT_TRUE(recorder.isRecording());
    recorder.restartSinkClock();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return heardSinceTheTone(recorder).size() > 48000; }, 10s));
    for (int change = 0; change < 200; ++change) {
        gains[5] = change % 2 ? 6 : -6;
        gains[8] = change % 2 ? -12 : 12;
        equalizer.setGains(gains);
        std::this_thread::sleep_for(100ms);
    }
    const auto heard = heardSinceTheTone(recorder);
    equalizer.stop();
    ASSERT_GT(heard.size(), static_cast<size_t>(19 * 48000 * 2));
    const auto gaps = Sound::silentGaps(heard, toneAmplitude / 2);
    EXPECT_EQ(gaps.count, 0) << "the longest " << gaps.longestMilliseconds << " ms";
    EXPECT_EQ(Sound::clicks(heard, 1000), 0);

    // 10 ms windows, each at +6 or -6 dB from the flat level or on its way.
    int low = 0, high = 0, windows = 0;
    for (size_t start = 48000; start + 480 < heard.size() / 2; start += 480, ++windows) {
        const std::vector<float> window(heard.begin() + static_cast<long>(2 * start),
                                        heard.begin() + static_cast<long>(2 * (start + 480)));
        const double level = Sound::levelDB(window, 0) - offLevel;
        low += std::abs(level + 6) < 1;
        high += std::abs(level - 6) < 1;
    }
    EXPECT_GT(low + high, windows * 8 / 10) << low << " low, " << high << " high of " << windows;
    EXPECT_GT(low, windows * 3 / 10);
    EXPECT_GT(high, windows * 3 / 10);
}

// Halfway through the pitch's 20 ms fade between the dry tone and the shifted
// one the two are equally loud, and where their beat has a node they cancel
// for under a millisecond (one 1 ms block in a few runs); a dropout lasts a
// server period or more.
constexpr double longestBeatNodeMilliseconds = 2;

// The equaliser and its pitch switched on and off five times each while a
// tone plays: never a dropout, never a click (the equaliser glides to
// flat and back, the pitch crossfades with the dry sound).
TEST_F(SystemAudioEqualizerPulseTest, SwitchingTheEqualiserAndPitchIsNeverHeardAsAGapOrClick)
{
    auto tone = play(440, listeningPlayerLatency);
    auto& equalizer = makeService();
    std::vector<double> gains(10, 0.0);
    gains[4] = 4;  // 500 Hz
    equalizer.setGains(gains);
    equalizer.setPitchCents(300);
    ASSERT_TRUE(started(equalizer));
    Sound::MonitorRecorder recorder(card);
    recorder.restartSinkClock();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return heardSinceTheTone(recorder).size() > 48000; }, 10s));
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(equalizer.setEnabled(false));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(started(equalizer));
        std::this_thread::sleep_for(300ms);
        equalizer.setPitchChangeEnabled(true);
        std::this_thread::sleep_for(300ms);
        equalizer.setPitchChangeEnabled(false);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(equalizer.isRouted()) << "no stream moved meanwhile";
    const auto heard = heardSinceTheTone(recorder);
    equalizer.stop();
    const auto gaps = Sound::silentGaps(heard, toneAmplitude);
    EXPECT_LE(gaps.longestMilliseconds, longestBeatNodeMilliseconds) << gaps.count << " silent stretches";
    EXPECT_EQ(Sound::clicks(heard, 440 * std::exp2(0.25)), 0);
}

// Three semitones up: the 440 Hz A comes out as the C above it, to a cent,
// and the pitch moved live does not click.
TEST_F(SystemAudioEqualizerPulseTest, ThreeHundredCentsUpTurnsATuningAIntoC)
{
    auto tone = play(440, listeningPlayerLatency);
    auto& equalizer = makeService();
    equalizer.setPitchChangeEnabled(true);
    equalizer.setPitchCents(300);
    ASSERT_TRUE(started(equalizer));
    // A stretch the loaded machine starved smears the tone's peak: up to three
    // recordings, and the pitch must be right in one. An unshifted or
    // wrongly shifted tone is wrong in all three.
    const double c = 440 * std::exp2(0.25);
    double heard = 0;
    for (int recording = 0; recording < 3 && std::abs(1200 * std::log2(heard / c)) > 1; ++recording) {
        heard = Sound::toneFrequency(steadyRecording(2));
    }
    EXPECT_NEAR(1200 * std::log2(heard / c), 0, 1) << heard << " Hz";

    Sound::MonitorRecorder recorder(card);
    recorder.restartSinkClock();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return heardSinceTheTone(recorder).size() > 48000; }, 10s));
    for (const double cents : {250.0, 100.0, -300.0, 300.0, 0.0, 200.0}) {
        equalizer.setPitchCents(cents);
        std::this_thread::sleep_for(200ms);
    }
    const auto moving = heardSinceTheTone(recorder);
    equalizer.stop();
    EXPECT_EQ(Sound::clicks(moving, c), 0);
    // At 0 cents the shifted C fades to the dry A and back.
    const auto gaps = Sound::silentGaps(moving, toneAmplitude);
    EXPECT_LE(gaps.longestMilliseconds, longestBeatNodeMilliseconds) << gaps.count << " silent stretches";
}

// Where each sound of `recording` begins, as a share of `period` frames.
std::vector<size_t> onsetPhases(const std::vector<float>& recording, size_t period)
{
    std::vector<size_t> phases;
    for (const size_t onset : Sound::onsets(recording)) {
        phases.push_back(onset % period);
    }
    return phases;
}

// How late the pitch stage makes a sound, as heard on the card: a short
// burst every half second, its onsets with pitch off and then +300 cents.
TEST_F(SystemAudioEqualizerPulseTest, ThePitchStageAddsAtMostThirtyMilliseconds)
{
    constexpr size_t period = 24000;
    const auto clicks = home.temporary() / "clicks.raw";
    std::filesystem::create_directories(clicks.parent_path());
    {
        std::vector<float> samples(static_cast<size_t>(30 * 48000) * 2, 0.0f);
        for (size_t start = 0; start + period <= samples.size() / 2; start += period) {
            for (size_t f = 0; f < 96; ++f) {
                samples[2 * (start + f)] = samples[2 * (start + f) + 1] =
                    static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(f) / 48000));
            }
        }
        std::ofstream(clicks, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    Sound::TonePlayer clicking(clicks, player, listeningPlayerLatency);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::streamOfApplication(player).has_value(); }));
    Sound::run("pactl move-sink-input " + std::to_string(*Sound::streamOfApplication(player)) + " " + card);
    auto& equalizer = makeService();
    equalizer.setPitchCents(300);
    ASSERT_TRUE(started(equalizer));
    Sound::MonitorRecorder recorder(card);
    recorder.restartSinkClock();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return Sound::onsets(recorder.samples()).size() >= 2; }, 10s));
    const size_t offFrom = recorder.frames();
    std::this_thread::sleep_for(2200ms);
    equalizer.setPitchChangeEnabled(true);
    std::this_thread::sleep_for(600ms);
    const size_t onFrom = recorder.frames();
    std::this_thread::sleep_for(2200ms);
    const auto all = recorder.samples();
    equalizer.stop();
    const auto section = [&](size_t from, size_t frames) {
        // From a whole period's start, so phases stay comparable.
        const size_t start = from - from % period;
        return std::vector<float>(all.begin() + static_cast<long>(2 * start),
                                  all.begin() + static_cast<long>(2 * std::min(start + frames, all.size() / 2)));
    };
    const auto off = onsetPhases(section(offFrom, 2 * 48000), period);
    const auto on = onsetPhases(section(onFrom, 2 * 48000), period);
    ASSERT_GE(off.size(), 3u);
    ASSERT_GE(on.size(), 3u);
    const size_t dry = *std::ranges::min_element(off);
    for (const size_t phase : on) {
        const double late = static_cast<double>((phase + period - dry) % period) / 48.0;
        EXPECT_LE(late, 30) << "ms after the dry sound";
    }
}

// The application's process, running the equaliser, that the test can stop
// and kill as the system would.
class EqualiserProcess {
public:
    EqualiserProcess(const std::filesystem::path& home, bool withGuard)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> arguments{QUORVELAI_EQ_SERVICE_CHILD, home.string(),
                                           Sound::serverRuntimeDirectory().string()};
        if (!withGuard) {
            arguments.push_back("--no-guard");
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        answers_ = fdopen(output[0], "r");
    }

    ~EqualiserProcess()
    {
        if (input_ >= 0) {
            close(input_);
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
        if (answers_) {
            fclose(answers_);
        }
    }

    // Its first line: "ready <sink>" once the equaliser runs.
    std::string firstLine()
    {
        char line[256] = {};
        if (!answers_ || !fgets(line, sizeof line, answers_)) {
            return {};
        }
        return std::string(line, strcspn(line, "\n"));
    }

    void signal(int number) { kill(pid_, number); }

    void killed()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* answers_ = nullptr;
};

// The application stopped (SIGSTOP) for 60 ms five times while a tone plays
// through the equaliser: nothing of ours is on the audio path, so nothing is
// heard of it. Then it is killed: its guard moves the stream back to the
// card, unloads our sink and removes the block within a second, and the
// move is the only thing heard (one short gap at most).
TEST_F(SystemAudioEqualizerPulseTest, AStoppedOrKilledApplicationIsNeverHeard)
{
    auto tone = play(1000, listeningPlayerLatency);
    EqualiserProcess application(home.temporary(), true);
    ASSERT_TRUE(application.firstLine().starts_with("ready ")) << "the equaliser did not start";
    // The server reports a moved stream a moment later on PipeWire.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil(
        [&] {
            const auto sink = Sound::sinkOfApplication(player);
            return sink && sink->starts_with(SystemAudioEqualizerService::sinkNamePrefix);
        },
        5s))
        << "the player's stream is on " << Sound::sinkOfApplication(player).value_or("no sink");
    Sound::MonitorRecorder recorder(card);
    recorder.restartSinkClock();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return heardSinceTheTone(recorder).size() > 48000; }, 10s));
    for (int pause = 0; pause < 5; ++pause) {
        application.signal(SIGSTOP);
        std::this_thread::sleep_for(60ms);
        application.signal(SIGCONT);
        std::this_thread::sleep_for(300ms);
    }
    const auto paused = heardSinceTheTone(recorder);
    const auto pausedGaps = Sound::silentGaps(paused, toneAmplitude);
    EXPECT_EQ(pausedGaps.count, 0) << "the longest " << pausedGaps.longestMilliseconds << " ms";
    EXPECT_NEAR(Sound::levelDB(paused), 20 * std::log10(toneAmplitude) - 3 + 6, 1) << "+6 dB at 1 kHz";

    const size_t before = recorder.frames();
    application.killed();
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil(
        [&] { return !Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 1s);
    EXPECT_EQ(Sound::sinkOfApplication(player), card);
    EXPECT_TRUE(blocks().empty());
    std::this_thread::sleep_for(500ms);
    const auto all = recorder.samples();
    const std::vector<float> after(all.begin() + static_cast<long>(2 * before), all.end());
    const auto gaps = Sound::silentGaps(after, toneAmplitude, 0);
    EXPECT_LE(gaps.count, 1);
    EXPECT_LE(gaps.longestMilliseconds, 50);
}

// A run killed with its guard gone too: its sink goes on playing the stream,
// equalised with the last gains, never silence; the next launch moves the
// stream off it, unloads the sink, removes the block and writes the
// stream-restore entries back, which sends the stream where it played before.
TEST_F(SystemAudioEqualizerPulseTest, ALaunchAfterAKilledRunClearsWhatItLeft)
{
    auto tone = play(1000, 250);
    const double offLevel = Sound::levelDB(steadyRecording(1.2));
    movePlayerToOther();
    const auto entryBefore = playerEntry();
    Sound::run("pactl set-default-sink " + card);
    {
        EqualiserProcess application(home.temporary(), false);
        ASSERT_TRUE(application.firstLine().starts_with("ready "));
        application.killed();
    }
    ASSERT_TRUE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
    ASSERT_TRUE(Sound::sinkOfApplication(player)->starts_with(SystemAudioEqualizerService::sinkNamePrefix));
    EXPECT_NEAR(Sound::levelDB(steadyRecording(1.2)) - offLevel, 6, 1) << "equalised as it was, on the card";
    ASSERT_EQ(blocks().size(), 1u);
    const auto leftRouting = home.temporary() / "sound-eq-routing.json";
    ASSERT_TRUE(std::filesystem::exists(leftRouting)) << Sound::run("ls -la " + home.temporary().string()).value_or("");
    std::filesystem::create_directories(routingFile().parent_path());
    std::filesystem::copy_file(leftRouting, routingFile());

    Settings::soundEQEnabled.set(false, preferences);  // only the clean-up is looked at here
    makeService().applyStoredPreferences();
    // Switched off, the clean-up runs beside the launch; the file goes last.
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([this] { return !std::filesystem::exists(routingFile()); }, 10s));
    EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
    EXPECT_EQ(Sound::sinkOfApplication(player), other);
    EXPECT_TRUE(blocks().empty());
    ASSERT_TRUE(entryBefore && playerEntry());
    EXPECT_EQ(playerEntry()->device, entryBefore->device);
}

// What the guard does when the program died mid-run, from the lines it was
// sent: each stream goes back where it played, the sink and the block go,
// and the stream-restore entries saved before the first move are written back.
TEST_F(SystemAudioEqualizerPulseTest, TheGuardGivesADeadRunsRoutingBack)
{
    auto tone = play(1000);
    movePlayerToOther();
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "eq-test-guard");
    ASSERT_TRUE(router);
    SoundEQRoutingFile::save(routingFile(), *(*router)->streamRestoreEntries());
    const auto block = SoundEQSharedBlock::path(Sound::serverRuntimeDirectory(), 0xdead);
    auto writer = SoundEQSharedBlock::Writer::create(block, {});
    ASSERT_TRUE(writer);
    const auto unrelated = home.temporary() / "not-ours.block";
    std::filesystem::create_directories(unrelated.parent_path());
    Platform::AtomicFile::write(unrelated, "x");

    const std::string sink = std::string(SystemAudioEqualizerService::sinkNamePrefix) + "dead_run";
    const auto module = Sound::loadModule("module-null-sink sink_name=" + sink + " rate=48000");
    ASSERT_TRUE(module);
    const auto stream = *Sound::streamOfApplication(player);
    Sound::run("pactl move-sink-input " + std::to_string(stream) + " " + sink);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return playerEntry() && playerEntry()->device == sink; }));

    SoundEQRoutingGuard::RunChanges changes;
    for (const auto& line : {"output " + card, "sink " + std::to_string(*module) + " " + sink,
                             "block " + block.string(), "block " + unrelated.string(),
                             "moved " + std::to_string(stream) + " " + std::to_string((*router)->sink(other)->index),
                             std::string("unknown words are ignored")}) {
        SoundEQRoutingGuard::read(line, changes);
    }
    ASSERT_FALSE(changes.released);
    EXPECT_EQ(changes.block, block) << "only a block of ours is taken";
    SoundEQRoutingGuard::restore(**router, changes, routingFile());

    EXPECT_EQ(Sound::sinkOfApplication(player), other);
    EXPECT_FALSE(Sound::hasSinkStartingWith(sink));
    EXPECT_EQ(playerEntry()->device, other);
    EXPECT_FALSE(std::filesystem::exists(routingFile()));
    EXPECT_FALSE(std::filesystem::exists(block));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
}

// Two homes on one server (two users' sessions, or tests side by side): a
// launch clears a killed run's sink but never the sink of a run that goes on.
TEST_F(SystemAudioEqualizerPulseTest, ALaunchLeavesTheSinkOfARunThatGoesOn)
{
    auto& running = makeService();
    ASSERT_TRUE(started(running));
    ASSERT_TRUE(Sound::loadModule("module-null-sink sink_name=quorvelai_eq_left_over rate=48000"));

    const auto otherHome = home.temporary() / "other-home";
    Platform::Preferences otherPreferences{otherHome / "quorvelai.conf"};
    Settings::registerDefaults(otherPreferences);
    auto otherEnvironment = environment();
    otherEnvironment.savedRoutingFile = otherHome / "routing.json";
    SystemAudioEqualizerService launched(otherPreferences, otherEnvironment);
    launched.applyStoredPreferences();

    EXPECT_TRUE(
        TestSupport::spinMainLoopUntil([] { return !Sound::hasSinkStartingWith("quorvelai_eq_left_over"); }, 10s));
    EXPECT_TRUE(running.isRunning());
    const auto sinks = Sound::run("pactl list short sinks").value_or("");
    EXPECT_NE(sinks.find(*running.virtualSinkName()), std::string::npos) << sinks;
}

TEST_F(SystemAudioEqualizerPulseTest, AFailedStartLeavesNothingInTheServer)
{
    struct Case {
        const char* name;
        std::optional<std::string> server;
        std::filesystem::path plugin;
        const char* error;
    };
    const Case cases[] = {
        {"no server", "unix:" + (home.temporary() / "no-server").string(), QUORVELAI_EQ_PLUGIN_PATH,
         "サウンドサーバーへの接続に失敗しました。(Connection refused)"},
        {"no plugin", std::nullopt, home.temporary() / "missing.so", "仮想出力の作成に失敗しました。"},
        {"a path the module's arguments would split", std::nullopt, home.temporary() / "a b.so",
         "仮想出力の作成に失敗しました。(Invalid argument)"},
    };
    const auto blocksBefore = blocks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = environment(c.server);
        settings.plugin = c.plugin;
        SystemAudioEqualizerService equalizer(preferences, settings);
        const auto failed = equalizer.setEnabled(true);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().description().starts_with(c.error)) << failed.error().description();
        EXPECT_FALSE(equalizer.isRunning());
        EXPECT_FALSE(Settings::soundEQEnabled.get(preferences));
        EXPECT_FALSE(Sound::hasSinkStartingWith(SystemAudioEqualizerService::sinkNamePrefix));
        EXPECT_EQ(blocks(), blocksBefore);
    }
}

}  // namespace
