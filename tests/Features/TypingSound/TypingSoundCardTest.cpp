// The typing-sound card as a real widget on the display, over the typing
// sounds and the shortcut manager built for the test.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/TypingSound/TypingSoundService.h"
#include "Features/TypingSound/TypingSoundSettingsPopover.h"
#include "SessionEnvironment.h"
#include "SettingsCardFixture.h"
#include "Shared/Views/InputMonitoringPermissionBanner.h"

namespace {

using TestSupport::click;

// Fixture for the card over the shared preferences, shortcut manager, permission and sounds, so
// whatever a card writes is what the assertions read back.
class TypingSoundCardTest : public TestSupport::SettingsCardFixture {
protected:
    // A fresh environment per call, so each card built in a loop reads the preferences as they
    // stand at that moment.
    TypingSoundSettingsPopover::Environment typingEnvironment()
    {
        // This card's switch slides on the real clock.
        return {preferences, shortcuts, permission, sounds, Platform::Clock::system()};
    }
};

TEST_F(TypingSoundCardTest, TypingSoundCardCorrectsAndShowsTheStoredVolume)
{
    // stored is the volume written before the card is built (nullopt means the key is removed);
    // shown is the expected label; rewritten is the value expected afterwards in the preferences,
    // the slider and the service.
    struct Row {
        std::optional<double> stored;
        const char* shown;
        double rewritten;
    };
    // Worked cases: a missing key gives the 70% default, 3.0 is brought down to 1.0, 0.04 is
    // raised to 0.1, and 0.35 is kept as it is.
    const std::vector<Row> rows = {
        {std::nullopt, "70%", 0.7}, {3.0, "100%", 1.0}, {0.04, "10%", 0.1}, {0.35, "35%", 0.35}};
    for (const auto& row : rows) {
        // Failures are labelled with the expected label text, so the failing row can be told
        // apart.
        SCOPED_TRACE(row.shown);
        if (row.stored) {
            preferences.setDouble(Settings::typingSoundVolume.key, *row.stored);
        } else {
            // Removing the key, rather than writing some value, is what sends the card down its
            // default path.
            preferences.remove(Settings::typingSoundVolume.key);
        }
        // The card is built after the preference is set, because the correction is checked as done
        // at construction, with no show or click.
        TypingSoundSettingsPopover card(typingEnvironment());
        EXPECT_EQ(card.volumePercentLabel().get_text(), row.shown);
        // The corrected value is written back to the preferences, not only displayed.
        EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::typingSoundVolume.key), row.rewritten);
        EXPECT_DOUBLE_EQ(card.volumeSlider().get_value(), row.rewritten);
        EXPECT_DOUBLE_EQ(sounds.volume(), row.rewritten);
    }
}

TEST_F(TypingSoundCardTest, TypingSoundSwitchUnlocksTheVolumeAndTheVolumeReachesTheService)
{
    TypingSoundSettingsPopover card(typingEnvironment());
    show(card);
    auto& panel = card.shortcutPanel();
    EXPECT_EQ(panel.titleLabel().get_text(), "タイピング音");
    EXPECT_EQ(panel.switchTitleLabel().get_text(), "サウンド");
    // Before the switch is touched the volume is locked and its block is dimmed to 0.45 opacity.
    EXPECT_FALSE(card.volumeSlider().get_sensitive());
    EXPECT_NEAR(card.volumeBlock().get_opacity(), 0.45, 0.005);

    // One click stores the setting, enables the service and unlocks the volume in the same step.
    click(panel.enabledSwitch());
    EXPECT_TRUE(preferences.getBool(Settings::typingSoundEnabled.key));
    EXPECT_TRUE(sounds.isEnabled());
    EXPECT_TRUE(card.volumeSlider().get_sensitive());
    EXPECT_NEAR(card.volumeBlock().get_opacity(), 1.0, 0.005);

    // Setting the slider directly reaches the preference, the label and the service with no
    // further event.
    card.volumeSlider().set_value(0.5);
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::typingSoundVolume.key), 0.5);
    EXPECT_EQ(card.volumePercentLabel().get_text(), "50%");
    EXPECT_DOUBLE_EQ(sounds.volume(), 0.5);

    // A second click turns the sound off again and locks the slider once more.
    click(panel.enabledSwitch());
    EXPECT_FALSE(sounds.isEnabled());
    EXPECT_FALSE(card.volumeSlider().get_sensitive());
}

TEST_F(TypingSoundCardTest, TypingSoundWithoutKeyListeningShowsItsOwnBanner)
{
    // Set before the card is built, so the card starts out without the permission.
    accessGranted = false;
    TypingSoundSettingsPopover card(typingEnvironment());
    show(card);
    auto& panel = card.shortcutPanel();
    ASSERT_NE(panel.banner(), nullptr);
    EXPECT_EQ(panel.banner()->messageLabel().get_text(), "タイピング音を使うには入力監視の許可が必要です。");

    // Without the permission the click leaves the switch off and writes nothing, and the banner
    // changes its message.
    click(panel.enabledSwitch());
    EXPECT_FALSE(panel.enabledSwitch().get_active());
    EXPECT_FALSE(preferences.getBool(Settings::typingSoundEnabled.key));
    ASSERT_NE(panel.banner(), nullptr);
    EXPECT_EQ(panel.banner()->messageLabel().get_text(),
              "入力監視を許可すると、他アプリ操作中でもタイピング音を鳴らせます。");
}

TEST_F(TypingSoundCardTest, InAWaylandSessionTheCardSaysOnlyX11KeysSound)
{
    // Each pass sets up its own session environment, which lasts only for that pass.
    for (const bool wayland : {false, true}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        TestSupport::SessionEnvironment session(wayland);
        TypingSoundSettingsPopover card(typingEnvironment());
        show(card);
        Gtk::Label& note = card.shortcutPanel().waylandNoteLabel();
        EXPECT_EQ(note.get_visible(), wayland);
        if (wayland) {
            // Visibility alone does not mean the label is drawn, so the main loop is spun until it
            // is mapped.
            EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return note.get_mapped(); }));
            EXPECT_EQ(note.get_text(),
                      "Waylandセッションでは、X11アプリ（XWayland）でのキー入力とクリックにだけ音が鳴ります。"
                      "Waylandは他のアプリのキー入力をアプリに渡しません。");
        }
        // Drops the window holding this pass's card before the card is destroyed at the end of the
        // pass, so the next pass's show starts from a new window.
        window.reset();
    }
}

}  // namespace
