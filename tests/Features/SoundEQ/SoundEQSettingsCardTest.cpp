// The equaliser card as a real widget on the display, over the equaliser
// service as it is (with a sound server that does not answer).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "SettingsCardFixture.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::click;
using TestSupport::spinMainLoopUntil;

// Adds nothing to the settings card fixture; its preferences, fake clock, home folder, show and
// pressAt are what the tests below use.
class SoundEQCardTest : public TestSupport::SettingsCardFixture {};

// The service is pointed at a unix socket path in the test's temporary folder that nothing listens
// on, so each start of the equaliser fails with a refused connection.
TEST_F(SoundEQCardTest, EqualiserStartFailureIsShownAndTheSwitchGoesBackEachTime)
{
    // Defaults are registered before the service and card read any setting.
    Settings::registerDefaults(preferences);
    // A sound server that does not answer.
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}, {}, {}});
    SoundEQSettingsPopover card(service, preferences, clock);
    show(card);
    EXPECT_EQ(card.header().titleLabel().get_text(), "サウンドEQ");
    EXPECT_FALSE(card.enabledSwitch().get_active());
    EXPECT_FALSE(card.presetChooser().get_sensitive()) << "presets wait for the equaliser";

    // Two rounds show that the failure leaves the card ready for another try: the switch, the
    // stored setting and the preset chooser go back each time, not only the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        click(card.enabledSwitch());
        EXPECT_FALSE(card.enabledSwitch().get_active());
        EXPECT_FALSE(Settings::soundEQEnabled.get(preferences));
        EXPECT_FALSE(service.isRunning());
        EXPECT_EQ(card.statusMessage(), "サウンドサーバーへの接続に失敗しました。(Connection refused)");
        EXPECT_FALSE(card.presetChooser().get_sensitive());

        // The knob eases back over 0.16 s, and the next click is the user's.
        EXPECT_DOUBLE_EQ(card.enabledSwitch().knobPosition(), 1.0);
        // 80 ms is half of the 160 ms ease, so the knob is halfway back at 0.5; the fake clock
        // drives the ease, so no real time passes.
        clock.advance(80ms);
        EXPECT_NEAR(card.enabledSwitch().knobPosition(), 0.5, 1e-9);
        clock.advance(80ms);
        EXPECT_EQ(card.enabledSwitch().knobPosition(), 0);
        EXPECT_FALSE(card.enabledSwitch().isSliding());
    }
    // The status label is only checked once the main loop has mapped it.
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
}

// "classic" is no preset the chooser knows, so the card falls back to flat and writes flat back to
// the preferences.
TEST_F(SoundEQCardTest, EqualiserPresetChoiceStoresThePresetWithItsGains)
{
    Settings::registerDefaults(preferences);
    preferences.setString(Settings::soundEQPreset.key, "classic");
    SystemAudioEqualizerService service(preferences);
    SoundEQSettingsPopover card(service, preferences, clock);
    EXPECT_EQ(card.presetChooser().get_active_id(), "flat");
    EXPECT_EQ(preferences.getString(Settings::soundEQPreset.key, ""), "flat") << "an unknown preset is stored as flat";
    EXPECT_EQ(card.presetChooser().get_active_text(), std::string(SoundEQPresets::title(SoundEQPreset::flat)));

    // Choosing a preset stores its name and its gains, hands those gains to the service, and
    // leaves no status message.
    card.presetChooser().set_active_id("rock");
    EXPECT_EQ(preferences.getString(Settings::soundEQPreset.key, ""), "rock");
    EXPECT_EQ(SoundEQPreference::gains(preferences), SoundEQPresets::gains(SoundEQPreset::rock, preferences));
    EXPECT_EQ(service.currentGains(), SoundEQPresets::gains(SoundEQPreset::rock, preferences));
    EXPECT_FALSE(card.statusMessage().has_value());

    // Going back to flat zeroes all ten gains and says so in the status message.
    card.presetChooser().set_active_id("flat");
    EXPECT_EQ(SoundEQPreference::gains(preferences), std::vector<double>(10, 0.0));
    EXPECT_EQ(card.statusMessage(), "フラットに戻しました。");

    // Another writer of the preset moves the chooser.
    preferences.setString(Settings::soundEQPreset.key, "jazz");
    // The chooser follows the stored preset when it changes outside the card.
    EXPECT_EQ(card.presetChooser().get_active_id(), "jazz");
    // The hidden label, whichever preset shows (a chooser's own accessible
    // name would be the shown preset's title).
    EXPECT_EQ(card.presetChooser().get_accessible()->get_name(), "プリセット");
}

TEST_F(SoundEQCardTest, EqualiserBandsAndPitchAreStoredAndHandedToTheService)
{
    Settings::registerDefaults(preferences);
    // Starting from rock's own gains lets the moved band be told apart from the rest.
    SoundEQPreference::savePresetAndGains(SoundEQPreset::rock, SoundEQPresets::gains(SoundEQPreset::rock, preferences),
                                          preferences);
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}, {}, {}});
    SoundEQSettingsPopover card(service, preferences, clock);
    show(card);
    // While the equaliser is off, the bands and the pitch slider take no input.
    EXPECT_FALSE(card.bandSlider(0).isEnabled()) << "bands wait for the equaliser";
    EXPECT_FALSE(card.pitchSlider().get_sensitive());
    // +7.5 dB lies 4.5 / 24 of the 105-point track below its top at 6.5.
    const double sevenAndAHalfDecibels = 6.5 + 4.5 / 24 * 105;
    // 6.5 + 4.5 / 24 × 105 = 26.1875 points down the track, where a press on an enabled band gives
    // exactly +7.5 dB.
    pressAt(card.bandSlider(3).track(), sevenAndAHalfDecibels);
    EXPECT_EQ(SoundEQPreference::gains(preferences), SoundEQPresets::gains(SoundEQPreset::rock, preferences))
        << "a band of a stopped equaliser does not move";

    // Moving a band of a fixed preset makes the gains the custom preset.
    Settings::soundEQEnabled.set(true, preferences);
    // A fatal check, since the rest of the test needs a band that takes presses.
    ASSERT_TRUE(card.bandSlider(3).isEnabled());
    // The same press now moves band 3, which turns rock into the custom preset and reaches the
    // curve, the preferences and the service alike.
    pressAt(card.bandSlider(3).track(), sevenAndAHalfDecibels);
    auto expected = SoundEQPresets::gains(SoundEQPreset::rock, preferences);
    expected[3] = 7.5;
    EXPECT_EQ(card.curve().gains(), expected) << "the curve follows the band";
    EXPECT_EQ(preferences.getString(Settings::soundEQPreset.key, ""), "custom");
    EXPECT_EQ(card.presetChooser().get_active_id(), "custom");
    EXPECT_EQ(SoundEQPreference::gains(preferences), expected);
    EXPECT_EQ(service.currentGains(), expected);

    // Flat resets the moved band, the curve and the service's gains together.
    card.presetChooser().set_active_id("flat");
    EXPECT_EQ(card.statusMessage(), "フラットに戻しました。");
    EXPECT_EQ(card.bandSlider(3).gain(), 0.0);
    EXPECT_EQ(card.curve().gains(), std::vector<double>(10, 0.0));
    EXPECT_EQ(service.currentGains(), std::vector<double>(10, 0.0));

    // 50 cents show as +0.5: the readout is in semitones, 100 cents each.
    card.pitchSwitch().set_active(true);
    card.pitchSlider().set_value(50);
    EXPECT_EQ(card.pitchReadout().get_text(), "+0.5");
    EXPECT_TRUE(Settings::soundEQPitchEnabled.get(preferences));
    EXPECT_EQ(Settings::soundEQPitchCents.get(preferences), 50);
    EXPECT_EQ(service.currentPitchCents(), 50);

    // Whole semitones drop the decimal (100 gives "+1"), zero has no sign, and 450 cents shows as
    // "+3", so the readout goes no higher than three semitones.
    const std::vector<std::pair<double, std::string>> readouts = {{0, "0"},    {150, "+1.5"}, {-300, "-3"},
                                                                  {100, "+1"}, {-50, "-0.5"}, {450, "+3"}};
    for (const auto& [cents, text] : readouts) {
        EXPECT_EQ(SoundEQSettingsPopover::pitchDisplayText(cents), text) << cents;
    }
}

}  // namespace
