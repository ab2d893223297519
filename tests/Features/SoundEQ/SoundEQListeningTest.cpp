// The equaliser card on the display over the real equaliser on the test sound
// server, played with as a listener does while a tone plays: a band dragged
// and the card's switches clicked through XTest, the card heard on its
// monitor. A null sink stands for the card and pacat for another program.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardViewTestSupport.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"
#include "SoundServerTools.h"

namespace {

using namespace std::chrono_literals;
using ClipboardViewTest::Pointer;
using ClipboardViewTest::screenPoint;
using TestSupport::spinMainLoopUntil;
namespace Sound = TestSupport::SoundServer;

constexpr const char* player = "eq-listening-test-player";
constexpr float toneAmplitude = 0.1f;
constexpr int playerLatencyMilliseconds = 2000;

class SoundEQListeningTest : public TestSupport::GlobalShortcutFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestSupport::loadApplicationStyleSheet());
        Settings::registerDefaults(preferences);
        card = "eq_listening_card_" + std::to_string(getpid());
        cardModule =
            Sound::loadModule("module-null-sink sink_name=" + card + " rate=48000 channels=2 format=float32le");
        ASSERT_TRUE(cardModule) << "the test sound server is needed (scripts/test starts one)";
        Sound::run("pactl set-default-sink " + card);
    }

    void TearDown() override
    {
        pointer.park();
        window.reset();
        popover.reset();
        if (service) {
            service->stop();
        }
        service.reset();
        tone.reset();
        if (cardModule) {
            Sound::unloadModule(*cardModule);
        }
    }

    // The tone plays on the card (another program), the card is on the
    // display, and its switch, clicked, starts the equaliser, which takes the
    // tone. The player keeps a second in its own queue, as music players do
    // (the server gives it about half of the latency it asks for, the rest
    // is the sink's): one that asks for 250 ms keeps 145 ms, which a loaded
    // machine now and then leaves the player or the server's main thread
    // without for longer; its stream then runs dry and the card hears a
    // silence that is none of ours (the player reports each such underrun).
    void playAndSwitchOn(double frequency)
    {
        const auto file = home.temporary() / ("tone-" + std::to_string(int(frequency)) + ".raw");
        std::filesystem::create_directories(file.parent_path());
        Sound::writeTone(file, frequency, toneAmplitude, 120);
        tone = std::make_unique<Sound::TonePlayer>(file, player, playerLatencyMilliseconds);
        ASSERT_TRUE(spinMainLoopUntil([] { return Sound::streamOfApplication(player).has_value(); }, 10s));
        Sound::run("pactl move-sink-input " + std::to_string(*Sound::streamOfApplication(player)) + " " + card);

        service = std::make_unique<SystemAudioEqualizerService>(
            preferences, SystemAudioEqualizerService::Environment{std::nullopt,
                                                                  &clock,
                                                                  home.dataHome() / "quorvelai/sound-eq-routing.json",
                                                                  {},
                                                                  QUORVELAI_EQ_PLUGIN_PATH,
                                                                  Sound::serverRuntimeDirectory()});
        popover = std::make_unique<SoundEQSettingsPopover>(*service, preferences, clock);
        window = std::make_unique<ClipboardViewTest::TestWindow>(*popover, 100, 100, SoundEQSettingsPopover::width, -1);
        pointer.click(screenPoint(popover->enabledSwitch()));
        ASSERT_TRUE(spinMainLoopUntil([&] { return service->isRouted(); }, 10s))
            << popover->statusMessage().value_or("");
        ASSERT_TRUE(spinMainLoopUntil(
            [] {
                return Sound::sinkOfApplication(player).value_or("").starts_with(
                    SystemAudioEqualizerService::sinkNamePrefix);
            },
            10s));

        // Heard from here on, the card's clock in step with real time as a
        // sound card's is.
        recorder = std::make_unique<Sound::MonitorRecorder>(card);
        ASSERT_TRUE(recorder->isRecording());
        recorder->restartSinkClock();
        ASSERT_TRUE(spinMainLoopUntil([&] { return heardSinceTheTone().size() > 2 * 48000; }, 10s));
    }

    // The first frame of the recording that carries the tone.
    static size_t toneStart(const std::vector<float>& samples)
    {
        size_t start = 0;
        while (2 * start + 1 < samples.size() && std::abs(samples[2 * start]) < 0.02f) {
            ++start;
        }
        return start;
    }

    // Whether each 1 ms of the last 200 ms of `samples` carries sound.
    static bool carriesTheToneAtTheEnd(const std::vector<float>& samples)
    {
        constexpr size_t block = 48;
        const size_t frames = samples.size() / 2;
        if (frames < 200 * block) {
            return false;
        }
        for (size_t start = frames - 200 * block; start < frames; start += block) {
            float peak = 0;
            for (size_t f = start; f < start + block; ++f) {
                peak = std::max(peak, std::abs(samples[2 * f]));
            }
            if (peak < toneAmplitude / 40) {
                return false;
            }
        }
        return true;
    }

    // What the card played from the first sample of the tone on, or from
    // frame `from` of the recording if that is later.
    std::vector<float> heardSinceTheTone(size_t from = 0) const
    {
        auto samples = recorder->samples();
        const size_t start = std::min(std::max(from, toneStart(samples)), samples.size() / 2);
        return std::vector<float>(samples.begin() + static_cast<long>(2 * start), samples.end());
    }

    // What the card heard from the tone on while `act` (a listener's
    // actions) ran. Where the player's stream ran dry meanwhile (the machine
    // held the player back longer than its queue, and the card heard its
    // silence, which tells nothing of ours), the actions are heard again from
    // their start, three times at most; the last time is judged whatever
    // happened. A gap of ours with the player playing on is judged at once.
    std::vector<float> heardWhile(const std::function<void()>& act)
    {
        std::vector<float> heard;
        size_t from = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const size_t ranDry = tone->underruns().size();
            act();
            // A silence still going on is heard to its end, and the player's
            // notice of it let in (it comes once the player runs again).
            spinMainLoopUntil([&] { return carriesTheToneAtTheEnd(recorder->samples()); }, 10s);
            TestSupport::spinMainLoopFor(300ms);
            heard = heardSinceTheTone(from);
            if (tone->underruns().size() == ranDry || HasFatalFailure()) {
                break;
            }
            std::fprintf(stderr, "%s: heard again\n", playerUnderruns().c_str());
            from = recorder->frames();
        }
        return heard;
    }

    // Whether the player's stream ran dry and about where, in ms from the
    // tone's start: a silence there is the player's, not ours. The places are
    // as this process saw the notices come, up to a few hundred ms off where
    // a loaded machine held it back.
    std::string playerUnderruns() const
    {
        const auto start = static_cast<long>(toneStart(recorder->samples()));
        std::string places;
        for (const auto time : tone->underruns()) {
            const auto frame = recorder->frameArrivedAt(time);
            places += (places.empty() ? "" : ", ") +
                      (frame ? std::to_string((static_cast<long>(*frame) - start) / 48) : std::string("outside it"));
        }
        return places.empty() ? "the player never ran dry" : "the player ran dry at about " + places + " ms";
    }

    Pointer pointer;
    std::string card;
    std::optional<unsigned> cardModule;
    std::unique_ptr<Sound::TonePlayer> tone;
    std::unique_ptr<SystemAudioEqualizerService> service;
    std::unique_ptr<SoundEQSettingsPopover> popover;
    std::unique_ptr<ClipboardViewTest::TestWindow> window;
    std::unique_ptr<Sound::MonitorRecorder> recorder;
};

// The 1 kHz band dragged 30 times across most of its range under a 1 kHz
// tone, each drag starting with a press far from the knob (the gain jumps
// there): never a dropout, never a click, and the level goes where the band
// is dragged.
TEST_F(SoundEQListeningTest, ABandDraggedThirtyTimesIsHeardWithoutDropoutsOrClicks)
{
    playAndSwitchOn(1000);
    auto& band = popover->bandSlider(5);
    const auto heard = heardWhile([&] {
        for (int drag = 0; drag < 30; ++drag) {
            const double from = drag % 2 ? 0.85 : 0.15;
            pointer.moveTo(screenPoint(band.track(), 0.5, from));
            pointer.press();
            pointer.glideTo(screenPoint(band.track(), 0.5, 1 - from));
            pointer.release();
        }
        const double last = band.gain();
        EXPECT_GT(last, 6) << "the last drag went up";
        EXPECT_EQ(SoundEQPreference::gains(preferences)[5], last);
        // The last change heard out.
        TestSupport::spinMainLoopFor(300ms);
    });

    const auto gaps = Sound::silentGaps(heard, toneAmplitude / 2);
    EXPECT_EQ(gaps.count, 0) << "the longest " << gaps.longestMilliseconds << " ms; " << playerUnderruns();
    EXPECT_EQ(Sound::clicks(heard, 1000), 0) << playerUnderruns();
    // 10 ms windows: the drags are heard, from well below the tone's own
    // level to well above it.
    double quietest = 0, loudest = -200;
    for (size_t start = 48000; start + 480 < heard.size() / 2; start += 480) {
        const std::vector<float> window(heard.begin() + static_cast<long>(2 * start),
                                        heard.begin() + static_cast<long>(2 * (start + 480)));
        const double level = Sound::levelDB(window, 0) - (20 * std::log10(toneAmplitude) - 3);
        quietest = std::min(quietest, level);
        loudest = std::max(loudest, level);
    }
    EXPECT_LT(quietest, -6);
    EXPECT_GT(loudest, 6);
}

// Pitch (+3 semitones) and then the equaliser switched off and on five times
// each with the card's switches while a tone plays: no silence longer than
// 5 ms and no splice (a click by the second-difference rule). The streams
// stay on our sink meanwhile: the first switch-on alone moved them.
TEST_F(SoundEQListeningTest, ThePitchAndTheEqualiserSwitchedFiveTimesAreNeverHeardAsSilenceOrASplice)
{
    std::vector<double> gains(10, 0.0);
    gains[4] = 4;  // 500 Hz
    SoundEQPreference::savePresetAndGains(SoundEQPreset::custom, gains, preferences);
    Settings::soundEQPitchCents.set(300, preferences);
    playAndSwitchOn(440);
    const auto routed = Sound::sinkOfApplication(player);

    const auto heard = heardWhile([&] {
        for (int round = 0; round < 5; ++round) {
            pointer.click(screenPoint(popover->pitchSwitch()));
            ASSERT_TRUE(spinMainLoopUntil([&] { return Settings::soundEQPitchEnabled.get(preferences); }, 5s));
            TestSupport::spinMainLoopFor(300ms);
            pointer.click(screenPoint(popover->pitchSwitch()));
            ASSERT_TRUE(spinMainLoopUntil([&] { return !Settings::soundEQPitchEnabled.get(preferences); }, 5s));
            TestSupport::spinMainLoopFor(300ms);
        }
        for (int round = 0; round < 5; ++round) {
            pointer.click(screenPoint(popover->enabledSwitch()));
            ASSERT_TRUE(spinMainLoopUntil([&] { return !Settings::soundEQEnabled.get(preferences); }, 5s));
            TestSupport::spinMainLoopFor(300ms);
            pointer.click(screenPoint(popover->enabledSwitch()));
            ASSERT_TRUE(spinMainLoopUntil([&] { return Settings::soundEQEnabled.get(preferences); }, 5s));
            TestSupport::spinMainLoopFor(300ms);
        }
        EXPECT_EQ(Sound::sinkOfApplication(player), routed) << "no stream moved meanwhile";
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(heard.size(), static_cast<size_t>(6 * 48000 * 2));

    const auto gaps = Sound::silentGaps(heard, toneAmplitude);
    EXPECT_LE(gaps.longestMilliseconds, 5) << gaps.count << " silent stretches; " << playerUnderruns();
    EXPECT_EQ(Sound::clicks(heard, 440 * std::exp2(0.25)), 0) << playerUnderruns();
}

}  // namespace
