/*
 * Checks how the equaliser's preferences are read and written: the defaults, the fall-backs when a
 * stored value is unusable, clamping at the gain and pitch limits, and the presets' names and band
 * labels. Each case starts from a fresh test home whose preferences get registered defaults in
 * SetUp, so a case sees only defaults until it stores something. Gains are read through
 * SoundEQPreference, which falls back to the chosen preset's gains when the stored list is
 * unusable.
 */
#include <gtest/gtest.h>

#include "Core/SoundEQ/SoundEQPreference.h"
#include "TestHome.h"

namespace {

class SoundEQPreferenceTest : public TestSupport::TestHomeFixture {
protected:
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    void SetUp() override { Settings::registerDefaults(preferences); }
};

const std::vector<double> zeros(10, 0.0);
// The rock preset's ten gains, which the fall-back cases expect whenever the stored list cannot be
// used under that preset.
const std::vector<double> rockGains = {3.5, 2.5, 1.5, -0.5, -2, -1, 1.5, 3, 3.5, 2.5};

TEST_F(SoundEQPreferenceTest, DefaultsAreNeutral)
{
    EXPECT_EQ(SoundEQPreference::preset(preferences), SoundEQPreset::flat);
    EXPECT_EQ(SoundEQPreference::gains(preferences), zeros);
    EXPECT_FALSE(Settings::soundEQEnabled.get(preferences));
    EXPECT_FALSE(Settings::soundEQPitchEnabled.get(preferences));
    EXPECT_EQ(Settings::soundEQPitchCents.get(preferences), 0);
    EXPECT_FALSE(preferences.hasStoredValue(Settings::soundEQGains.key)) << "defaults are not stored values";
}

TEST_F(SoundEQPreferenceTest, UnusableStoredValuesFallBack)
{
    preferences.setString(Settings::soundEQPreset.key, "classic");
    EXPECT_EQ(SoundEQPreference::preset(preferences), SoundEQPreset::flat) << "no such preset";

    preferences.setString(Settings::soundEQPreset.key, "rock");
    preferences.setDoubleList(Settings::soundEQGains.key, std::vector<double>(9, 1.0));
    // A list of the wrong length is refused as a whole, so the stored preset's gains are read
    // instead.
    EXPECT_EQ(SoundEQPreference::gains(preferences), rockGains) << "nine gains";

    // One non-number refuses the whole list: nothing is read up to the bad entry.
    preferences.setStringList(Settings::soundEQGains.key, {"1", "2", "3", "4", "five", "6", "7", "8", "9", "10"});
    EXPECT_EQ(SoundEQPreference::gains(preferences), rockGains) << "a text among the gains";

    preferences.setString(Settings::soundEQPreset.key, "custom");
    // With "custom" chosen, unusable gains end at flat's ten zeros, not at another preset.
    EXPECT_EQ(SoundEQPreference::gains(preferences), zeros) << "custom without usable gains ends at flat";
}

TEST_F(SoundEQPreferenceTest, ClampsAtEveryBoundary)
{
    // The range is ±12 dB at both ends: 15.2 reads as 12 and -30 as -12, while 0.25 passes
    // unchanged.
    preferences.setDoubleList(Settings::soundEQGains.key, {15.2, -30, 0.25, 0, 0, 0, 0, 0, 0, 12});
    EXPECT_EQ(SoundEQPreference::gains(preferences), (std::vector<double>{12, -12, 0.25, 0, 0, 0, 0, 0, 0, 12}));

    // Saving clamps each value but keeps the list's length, so three gains stay three.
    SoundEQPreference::savePresetAndGains(SoundEQPreset::custom, {-20, 1.5, 30}, preferences);
    EXPECT_EQ(preferences.getDoubleList(Settings::soundEQGains.key), (std::vector<double>{-12, 1.5, 12}))
        << "saved clamped, length unchanged";
    EXPECT_EQ(SoundEQPreference::preset(preferences), SoundEQPreset::custom);

    Settings::soundEQPitchCents.set(-1000, preferences);
    // Pitch is held to ±300 cents, so -1000 comes back as -300.
    EXPECT_EQ(Settings::soundEQPitchCents.get(preferences), -300);
    // A NaN gain clamps to the lower bound, -12, rather than to zero.
    EXPECT_EQ(Settings::clampedGain(std::nan("")), -12);
}

TEST(SoundEQPresetTest, BandLabelsAndRawValues)
{
    // Frequencies of 1000 and over show whole thousands with "k", truncated: 1500 shows as "1k".
    // Below 1000 the value is also truncated, so 999.9 shows as "999".
    const std::vector<std::pair<double, std::string>> labels = {{16000, "16k"}, {1500, "1k"}, {1000, "1k"},
                                                                {999.9, "999"}, {62, "62"},   {31, "31"}};
    for (const auto& [frequency, label] : labels) {
        EXPECT_EQ(SoundEQPresets::title(frequency), label) << frequency;
    }
    // Every preset's raw value maps back to the same preset, and every preset has a title.
    for (const auto preset : SoundEQPresets::allCases) {
        EXPECT_EQ(SoundEQPresets::fromRawValue(SoundEQPresets::rawValue(preset)), preset);
        EXPECT_FALSE(SoundEQPresets::title(preset).empty());
    }
    EXPECT_EQ(SoundEQPresets::fromRawValue("Rock"), std::nullopt) << "raw values are case-sensitive";
}

}  // namespace
