/*
 * Checks the settings schema: its table of keys with their type, default and flags for registered
 * defaults and range adjustment, how each key reads stored text, how writes are held in range,
 * what registered defaults answer, and how change listeners and the file behave. The fixture keeps
 * the preferences in a real file under a test home. `store` writes raw text that bypasses the
 * schema, the way a hand edit would. Reopening the same file with a fresh `Preferences` stands in
 * for the next launch.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Dock/WindowSizePreference.h"
#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "TestHome.h"

using Platform::Preferences;
using Settings::ValueType;

namespace {

class SettingsSchemaTest : public TestSupport::TestHomeFixture {
protected:
    // The file lives under the test home's config directory. The base fixture is built before this
    // member, so `home` is ready when `preferences` is constructed from this path.
    std::filesystem::path file() const { return home.configHome() / "quorvelai/quorvelai.conf"; }
    Preferences preferences{file()};

    // The key holding `text` exactly, as a hand edit or an older version
    // may have left it.
    void store(const char* key, const std::string& text) { preferences.setString(key, text); }
};

// One expected schema row, compared field by field and in the same order as the schema.
struct ExpectedRow {
    const char* key;
    ValueType type;
    Preferences::Value defaultValue;
    bool registered;
    bool adjustsOnRead;
    bool adjustsOnWrite;
};

// The names users' preferences files hold: written out literally, so a key
// renamed in the schema fails here.
TEST(SettingsSchemaTableTest, EveryKeyOnceWithItsStoredNameTypeDefaultAndRanges)
{
    // One-letter aliases keep each row of the table on a single line.
    const auto b = ValueType::boolean, n = ValueType::number, t = ValueType::text, l = ValueType::numberList;
    const std::string none;
    // Rows are matched by index, so reordering the schema fails this test as surely as renaming a
    // key. Only the SoundEQ keys have `registered` set.
    const std::vector<ExpectedRow> expected = {
        {"GlobalShortcutPreference.functionKeyPanelEnabled", b, false, false, false, false},
        {"GlobalShortcutPreference.commandCTwiceInstantSearchEnabled", b, false, false, false, false},
        {"GlobalShortcutPreference.functionKeySubstitute", t, std::string("Scroll_Lock"), false, true, false},
        {"windowSize.widthRatio", n, 0.45, false, true, true},
        {"windowSize.heightRatio", n, 0.9, false, true, true},
        {"MemoOnboardingPreference.didOpenMemo", b, false, false, false, false},
        {"InstantSearchPromptPreference.promptTemplate", t, none, false, true, false},
        {"ClipboardPanelRegisteredItems", t, none, false, false, false},
        {"ColorEyedropperFormat.selected", t, std::string("hex"), false, false, false},
        {"MacAwakePreference.keepAwakeEnabled", b, false, false, false, false},
        {"DesktopIconVisibilityPreference.desktopIconsHidden", b, false, false, false, false},
        {"DesktopIconVisibilityPreference.replacedDesktopLayout", t, std::string("true::false"), false, false, false},
        {"analyticsOptOut", b, false, false, false, false},
        {"SoundEQPreference.enabled", b, false, true, false, false},
        {"SoundEQPreference.preset", t, std::string("flat"), true, false, false},
        {"SoundEQPreference.gains", l, std::vector<double>(10, 0.0), true, true, true},
        {"SoundEQPreference.pitchEnabled", b, false, true, false, false},
        {"SoundEQPreference.pitchCents", n, 0.0, true, false, true},
        {"TypingSoundPreference.enabled", b, false, false, false, false},
        {"TypingSoundPreference.volume", n, 0.7, false, true, false},
        {"TypingSoundPreference.soundType", t, std::string("Crystal"), false, false, false},
        {"WaylandSessionNoticeShown", b, false, false, false, false},
    };

    const auto& rows = Settings::schema();
    // The duplicate check runs before the size check, so a key declared twice is reported even
    // when the counts also differ.
    std::set<std::string_view> keys;
    for (const auto& row : rows) {
        EXPECT_TRUE(keys.insert(row.key).second) << "declared twice: " << row.key;
    }
    // ASSERT stops here, so the index loop never reads past the end of `expected`.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& want = expected[i];
        EXPECT_EQ(row.key, want.key);
        EXPECT_EQ(row.type, want.type) << want.key;
        EXPECT_EQ(row.defaultValue, want.defaultValue) << want.key;
        EXPECT_EQ(row.registered, want.registered) << want.key;
        EXPECT_EQ(row.adjustsOnRead, want.adjustsOnRead) << want.key;
        EXPECT_EQ(row.adjustsOnWrite, want.adjustsOnWrite) << want.key;
    }
}

// Each key's own reading of a stored text, from a real key file.
TEST_F(SettingsSchemaTest, EachKeyReadsStoredTextInItsOwnRange)
{
    // Holds a reference to the schema's own setting, so `get` runs that key's real reading rules.
    struct NumberCase {
        const Settings::Setting<double>& setting;
        const char* stored;
        double expected;
    };
    // Width reads near-exact values as the listed value (0.45000001 gives 0.45) and falls back to
    // the default 0.45 for a value off the list (0.42). Typing volume is clamped to 0.1–1.0 on
    // reading (5 gives 1.0, 0.05 gives 0.1). Surrounding spaces are accepted (" 0.5 " gives 0.5),
    // but "abc" and "true" give the default 0.7. Pitch has no read adjustment, so -1000 stays
    // -1000.
    const std::vector<NumberCase> numbers = {
        {Settings::windowWidthRatio, "0.45000001", 0.45},
        {Settings::windowWidthRatio, "0.42", 0.45},  // off the list: the default
        {Settings::windowHeightRatio, "abc", 0.9},
        {Settings::soundEQPitchCents, "-1000", -1000},  // pitch is held in range on writing only
        {Settings::typingSoundVolume, "5", 1.0},
        {Settings::typingSoundVolume, "0.05", 0.1},
        {Settings::typingSoundVolume, "abc", 0.7},  // read strictly: not a number is the default
        {Settings::typingSoundVolume, "true", 0.7},
        {Settings::typingSoundVolume, " 0.5 ", 0.5},
    };
    for (const auto& row : numbers) {
        // Each row overwrites its key and then reads it straight back, so a row is not affected by
        // an earlier row for the same key.
        store(row.setting.key, row.stored);
        EXPECT_DOUBLE_EQ(row.setting.get(preferences), row.expected) << row.setting.key << " = '" << row.stored << "'";
    }
    store(Settings::windowWidthRatio.key, "0.42");
    // `asStored` returns the stored number without snapping it, unlike `get`.
    EXPECT_DOUBLE_EQ(Settings::windowWidthRatio.asStored(preferences), 0.42) << "unsnapped, as stored";

    // A prompt template that is only whitespace reads as the default template. Any other template
    // is returned verbatim, surrounding spaces included.
    store(Settings::instantSearchPromptTemplate.key, " \n ");
    EXPECT_EQ(Settings::instantSearchPromptTemplate.get(preferences),
              InstantSearchPromptPreference::defaultPromptTemplate);
    store(Settings::instantSearchPromptTemplate.key, " {text}を訳して ");
    EXPECT_EQ(Settings::instantSearchPromptTemplate.get(preferences), " {text}を訳して ");
    // An empty substitute reads as the schema default, Scroll_Lock.
    store(Settings::functionKeySubstitute.key, "");
    EXPECT_EQ(Settings::functionKeySubstitute.get(preferences), "Scroll_Lock");

    // An unreadable boolean reads differently per key: opted out for analytics, off for
    // keep-awake. A missing analytics key still reads as its default, false.
    store(Settings::analyticsOptOut.key, "maybe");
    EXPECT_TRUE(Settings::analyticsOptOut.get(preferences)) << "unreadable reads as opted out";
    store(Settings::keepAwakeEnabled.key, "maybe");
    EXPECT_FALSE(Settings::keepAwakeEnabled.get(preferences));
    preferences.remove(Settings::analyticsOptOut.key);
    EXPECT_FALSE(Settings::analyticsOptOut.get(preferences));

    // Each gain is clamped to -12…12 on reading (15.2 gives 12, -30 gives -12). The list keeps its
    // three entries; it is not padded to the default's ten.
    preferences.setStringList(Settings::soundEQGains.key, {"15.2", "-30", "0.25"});
    EXPECT_EQ(Settings::soundEQGains.get(preferences), (std::vector<double>{12, -12, 0.25}));
}

TEST_F(SettingsSchemaTest, EachKeyIsHeldInRangeOnWritingAsDeclared)
{
    // Width 0.25 is off the allowed list and is written as the default 0.45. Height 0.85 is
    // written unchanged.
    Settings::windowWidthRatio.set(0.25, preferences);
    EXPECT_EQ(preferences.getDouble(Settings::windowWidthRatio.key), 0.45);
    Settings::windowHeightRatio.set(0.85, preferences);
    EXPECT_EQ(preferences.getDouble(Settings::windowHeightRatio.key), 0.85);

    // Pitch is clamped to 300 on writing. Gains are clamped to -12…12 element by element, so -20
    // becomes -12 and 30 becomes 12.
    Settings::soundEQPitchCents.set(1000, preferences);
    EXPECT_EQ(preferences.getDouble(Settings::soundEQPitchCents.key), 300);
    Settings::soundEQGains.set({-20, 1.5, 30}, preferences);
    EXPECT_EQ(preferences.getDoubleList(Settings::soundEQGains.key), (std::vector<double>{-12, 1.5, 12}));

    // The typing volume is held in range on reading only.
    Settings::typingSoundVolume.set(5, preferences);
    // The raw 5 reaches the file, and only `get` clamps it down to 1.0.
    EXPECT_EQ(preferences.getDouble(Settings::typingSoundVolume.key), 5);
    EXPECT_EQ(Settings::typingSoundVolume.get(preferences), 1.0);
}

TEST_F(SettingsSchemaTest, RegisteredDefaultsAnswerOnlyForMissingKeysAndAreNeverStored)
{
    // `stored` answers with the registered default while the key is absent, but registering writes
    // nothing to the file.
    Settings::registerDefaults(preferences);
    EXPECT_EQ(Settings::soundEQPreset.stored(preferences), "flat");
    EXPECT_EQ(Settings::soundEQGains.stored(preferences), std::vector<double>(10, 0.0));
    EXPECT_FALSE(preferences.hasStoredValue(Settings::soundEQGains.key));
    // typingSoundType is not registered, so `stored` is empty, yet `get` still falls back to the
    // schema default.
    EXPECT_FALSE(Settings::typingSoundType.stored(preferences)) << "not registered";
    EXPECT_EQ(Settings::typingSoundType.get(preferences), "Crystal");

    Settings::soundEQPreset.set("rock", preferences);
    // A fresh `Preferences` on the same file sees the write, and it sees no value for a key that
    // was only registered.
    EXPECT_EQ(Preferences(file()).getString(Settings::soundEQPreset.key), "rock");
    EXPECT_FALSE(Preferences(file()).hasStoredValue(Settings::soundEQEnabled.key));
}

// One writer stores, a bound listener hears the value in force, and the file
// holds it for the next launch.
TEST_F(SettingsSchemaTest, AValueOneWriterStoresIsHeardByABoundListenerAndKeptInTheFile)
{
    std::vector<double> heardWidths;
    std::vector<std::vector<double>> heardGains;
    int heardOther = 0;
    // Listeners are bound to the keys and fire with the value in force after any write to the
    // file, whoever wrote it.
    auto width = Settings::windowWidthRatio.onChange(preferences, [&](double ratio) { heardWidths.push_back(ratio); });
    auto gains =
        Settings::soundEQGains.onChange(preferences, [&](const std::vector<double>& g) { heardGains.push_back(g); });
    auto other = Settings::didOpenMemo.onChange(preferences, [&](bool) { ++heardOther; });

    // The dock's writer, then the card's.
    WindowSizePreference::save(0.3, 0.95, preferences);
    Settings::windowWidthRatio.set(0.5, preferences);
    Settings::windowWidthRatio.set(0.5, preferences);  // no change, nothing heard
    store(Settings::windowWidthRatio.key, "0.42");     // a writer outside the schema: heard snapped
    SoundEQPreference::savePresetAndGains(SoundEQPreset::custom, std::vector<double>(10, 20.0), preferences);

    EXPECT_EQ(heardWidths, (std::vector<double>{0.3, 0.5, 0.45}));
    EXPECT_EQ(heardGains, (std::vector<std::vector<double>>{std::vector<double>(10, 12.0)}));
    EXPECT_EQ(heardOther, 0);

    // After disconnecting, 0.35 is still stored but no longer heard.
    width.disconnect();
    Settings::windowWidthRatio.set(0.35, preferences);
    EXPECT_EQ(heardWidths.size(), 3u) << "disconnected";

    const Preferences nextLaunch(file());
    // The next launch reads the last width, 0.35, together with the height the dock saved, 0.95.
    EXPECT_EQ(WindowSizePreference::current(nextLaunch), (WindowSizePreference{0.35, 0.95}));
    EXPECT_EQ(SoundEQPreference::gains(nextLaunch), std::vector<double>(10, 12.0));
    EXPECT_EQ(SoundEQPreference::preset(nextLaunch), SoundEQPreset::custom);
    // These listeners capture locals by reference, so they are disconnected before the test ends.
    gains.disconnect();
    other.disconnect();
}

}  // namespace
