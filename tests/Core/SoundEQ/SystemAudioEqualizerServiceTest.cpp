/*
 * Checks how the equalizer service restores stored settings at launch and how it stops. Each test
 * starts from preferences with the registered defaults and a log sink that collects every system
 * log line, so it can assert that nothing, or exactly one line, was logged. The service gets a
 * socket path where no sound server listens and a fake clock, so waiting for the server and giving
 * up are driven by advancing that clock.
 */
#include <gtest/gtest.h>

#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "FakeClock.h"
#include "Platform/SystemLog.h"
#include "TestHome.h"

namespace {

class SystemAudioEqualizerServiceTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        Settings::registerDefaults(preferences);
        Platform::SystemLog::setSinkForTesting([this](std::string line) { log.push_back(std::move(line)); });
    }
    // The sink captures this fixture's log, so resetting it to an empty function keeps later log
    // lines from reaching a fixture that no longer exists.
    void TearDown() override { Platform::SystemLog::setSinkForTesting({}); }

    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    std::vector<std::string> log;
};

TEST_F(SystemAudioEqualizerServiceTest, ReappliesTheStoredSettings)
{
    SoundEQPreference::savePresetAndGains(SoundEQPreset::custom, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, preferences);
    Settings::soundEQPitchEnabled.set(true, preferences);
    preferences.setDouble(Settings::soundEQPitchCents.key, 450);  // written from outside, unclamped

    TestSupport::FakeClock clock;
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}, {}, {}});
    service.applyStoredPreferences();
    EXPECT_EQ(service.currentGains(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(service.isPitchChangeEnabled());
    // The stored 450 reads back as 300, so the pitch is capped at 300 cents when stored values are
    // applied.
    EXPECT_EQ(service.currentPitchCents(), 300);
    // The enabled setting keeps its default here, so nothing is started and no connection is
    // tried.
    EXPECT_FALSE(service.isRunning());
    EXPECT_TRUE(log.empty()) << "nothing to start while switched off";
}

TEST_F(SystemAudioEqualizerServiceTest, AFailedStartAtLaunchIsLoggedAndSwitchedOff)
{
    Settings::soundEQEnabled.set(true, preferences);
    TestSupport::FakeClock clock;
    // No sound server answers there: at login it may simply not be up yet.
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}, {}, {}});
    service.applyStoredPreferences();
    EXPECT_TRUE(log.empty()) << "the server is waited for";
    EXPECT_TRUE(Settings::soundEQEnabled.get(preferences));
    // At 26 seconds of fake time the service is still waiting; by 32 seconds in total it has given
    // up, logged once and cleared the enabled setting.
    clock.advance(std::chrono::seconds(26));
    EXPECT_TRUE(log.empty());
    clock.advance(std::chrono::seconds(6));

    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(Settings::soundEQEnabled.get(preferences)) << "the next launch must not try again";
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "SystemAudioEqualizerService: failed to restore EQ: "
                      "サウンドサーバーへの接続に失敗しました。(Connection refused)");
}

TEST_F(SystemAudioEqualizerServiceTest, StoppingWhatNeverRanIsHarmless)
{
    SystemAudioEqualizerService service(preferences);
    service.stop();
    {
        // The test takes lifecycleLock itself before stopLocked and calls stop without it, so both
        // stop paths run on a service that never started, one after another.
        std::lock_guard lock(service.lifecycleLock);
        service.stopLocked();
    }
    service.stop();
    EXPECT_FALSE(service.isRunning());
    EXPECT_TRUE(log.empty());
}

}  // namespace
