// The typing-sound card as a real GTK widget: its switch against the shortcut
// manager (with a recording tap, or the real tap on an X server without
// RECORD), its packs, volume and try-out field, and the service it drives
// loading the packs built beside the test. Time runs on a fake clock.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Features/TypingSound/TypingSoundSettingsPopover.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"
#include "Platform/InputMonitoringAccess.h"
#include "PrivateXServer.h"
#include "Shared/Views/InputMonitoringPermissionBanner.h"
#include "SyntheticEvents.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::click;
using Card = TypingSoundSettingsPopover;

// Function-key panel whose methods all do nothing, handed to the manager in the X test so that it
// has a panel to call.
class NoPanel : public FunctionKeyPanelPresenting {
public:
    void toggleNearMouse(std::uint32_t) override {}
    void showInstantSearchNearMouse(const std::string&, std::uint32_t) override {}
    void hide() override {}
};

// Members are built in declaration order: sounds first, then the monitor, then the shortcut
// manager, which takes both of them.
class TypingSoundSettingsPopoverTest : public TestSupport::GlobalShortcutFixture {
protected:
    // Fails the test at once if the application style sheet cannot be loaded.
    void SetUp() override { ASSERT_NO_THROW(TestSupport::loadApplicationStyleSheet()); }

    // The card runs on the fixture's fake clock, so pack loads and the switch's slide move only
    // when the test advances that clock.
    std::unique_ptr<Card> makeCard(GlobalShortcutManager& manager)
    {
        return std::make_unique<Card>(Card::Environment{preferences, manager, permission, sounds, clock});
    }
    // Uses the fixture's shortcut manager, whose taps are fakes.
    std::unique_ptr<Card> makeCard() { return makeCard(shortcuts); }

    // Shows `card` alone in a window beyond the screen's edge and waits until
    // it is mapped.
    void show(Card& card)
    {
        // A popup window, moved far beyond the screen's edge.
        window = std::make_unique<Gtk::Window>(Gtk::WINDOW_POPUP);
        window->move(-3000, -3000);
        window->add(card);
        window->show();
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return card.get_mapped(); }));
    }

    // Counts the pack buttons that are insensitive; the tests expect 12 while a load is under way
    // and 0 otherwise.
    int disabledPackButtons(Card& card)
    {
        int count = 0;
        for (const auto& button : card.packButtons()) {
            count += button->get_sensitive() ? 0 : 1;
        }
        return count;
    }

    TypingSoundService sounds{preferences};
    ClipboardHistoryMonitor monitor{pasteboard, clock, [](long) {}};
    // For any substitute name the tap factory returns a fake tap, so no real keyboard is
    // monitored.
    GlobalShortcutManager shortcuts{{preferences, pasteboard, clock, permission, sounds, monitor,
                                     [](const std::string&) { return std::make_unique<TestSupport::FakeEventTap>(); }}};
    // Holds the card while it is shown; tests reset it before destroying the card.
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(TypingSoundSettingsPopoverTest, StoredPackAndVolumeAreShownAndWrittenBackCorrected)
{
    // storedPack and storedVolume are written before the card is built; the other fields are the
    // selection, stored name, label and volume expected afterwards.
    struct Row {
        const char* storedPack;
        double storedVolume;
        TypingSoundType shown;
        const char* rewrittenPack;
        const char* percent;
        double rewrittenVolume;
    };
    // Worked cases: lower-case "crystal" is rewritten as "Crystal" and 3.0 as 1.0; the unknown
    // "Cocoa" falls back to Crystal and 0.04 rises to 0.1; "Wavelo" with 0.35 stays as it is.
    const Row rows[] = {
        {"crystal", 3.0, TypingSoundType::crystal, "Crystal", "100%", 1.0},
        {"Cocoa", 0.04, TypingSoundType::crystal, "Crystal", "10%", 0.1},
        {"Wavelo", 0.35, TypingSoundType::wavelo, "Wavelo", "35%", 0.35},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.storedPack);
        preferences.setString(Settings::typingSoundType.key, row.storedPack);
        preferences.setDouble(Settings::typingSoundVolume.key, row.storedVolume);
        auto card = makeCard();
        for (const auto& button : card->packButtons()) {
            // Exactly the button of the shown pack is selected; the button's label is streamed to
            // name a failing one.
            EXPECT_EQ(button->isSelected(), button->type() == row.shown) << button->label().get_text();
        }
        EXPECT_EQ(preferences.getString(Settings::typingSoundType.key), row.rewrittenPack);
        EXPECT_EQ(card->volumePercentLabel().get_text(), row.percent);
        EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::typingSoundVolume.key), row.rewrittenVolume);
        // The service takes the corrected pack, not the stored string.
        EXPECT_EQ(sounds.soundType(), row.shown);
    }
    auto card = makeCard();
    // The button of the crystal pack is labelled "Green", unlike its stored name "Crystal".
    EXPECT_EQ(card->packButton(TypingSoundType::crystal).label().get_text(), "Green");
    EXPECT_EQ(card->packButton(TypingSoundType::kata).label().get_text(), "Kata");
}

TEST_F(TypingSoundSettingsPopoverTest, APackChosenWhileOnLoadsWithEveryButtonDisabled)
{
    auto card = makeCard();
    show(*card);
    // The sound is switched on first, so that choosing a pack takes the delayed loading path.
    click(card->shortcutPanel().enabledSwitch());
    ASSERT_TRUE(sounds.isEnabled());
    EXPECT_EQ(disabledPackButtons(*card), 0);

    // The new pack is stored and selected at once, but the service keeps the old one until the
    // load ends.
    card->packButton(TypingSoundType::kata).clicked();
    EXPECT_EQ(preferences.getString(Settings::typingSoundType.key), "Kata") << "stored at once";
    EXPECT_TRUE(card->packButton(TypingSoundType::kata).isSelected());
    EXPECT_TRUE(card->packButton(TypingSoundType::kata).isLoading());
    // All 12 buttons are disabled during the load, so the click on blue that follows has no
    // effect.
    EXPECT_EQ(disabledPackButtons(*card), 12);
    card->packButton(TypingSoundType::blue).clicked();  // ignored while loading

    // At 49 ms the old pack is still in use; one more millisecond brings the switch, so the load
    // takes 50 ms.
    clock.advance(49ms);
    EXPECT_EQ(sounds.soundType(), TypingSoundType::crystal);
    EXPECT_EQ(disabledPackButtons(*card), 12);
    clock.advance(1ms);
    EXPECT_EQ(sounds.soundType(), TypingSoundType::kata);
    EXPECT_EQ(disabledPackButtons(*card), 0);
    EXPECT_FALSE(card->packButton(TypingSoundType::kata).isLoading());
    EXPECT_EQ(preferences.getString(Settings::typingSoundType.key), "Kata") << "the second choice was ignored";
}

TEST_F(TypingSoundSettingsPopoverTest, APackChosenWhileOffIsTakenAtOnce)
{
    auto card = makeCard();
    // With the sound off the service takes the pack directly and no timer is left pending.
    card->packButton(TypingSoundType::candy).clicked();
    EXPECT_EQ(sounds.soundType(), TypingSoundType::candy);
    EXPECT_TRUE(card->packButton(TypingSoundType::candy).isSelected());
    EXPECT_FALSE(card->packButton(TypingSoundType::candy).isLoading());
    EXPECT_EQ(disabledPackButtons(*card), 0);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(TypingSoundSettingsPopoverTest, ClosingTheCardMidSwitchStillSwitches)
{
    auto card = makeCard();
    show(*card);
    click(card->shortcutPanel().enabledSwitch());
    card->packButton(TypingSoundType::cat).clicked();
    // Both the window and the card are gone before the 50 ms pass, yet the switch still reaches
    // the service and the preferences.
    window.reset();
    card.reset();
    clock.advance(50ms);
    EXPECT_EQ(sounds.soundType(), TypingSoundType::cat);
    EXPECT_EQ(preferences.getString(Settings::typingSoundType.key), "Cat");

    // A card opened while a switch is under way shows it loading.
    auto next = makeCard();
    // The sound is still on from the earlier click, so this choice starts another 50 ms load.
    next->packButton(TypingSoundType::flux).clicked();
    // A card built while that load runs shows it as loading, with every button disabled.
    auto reopened = makeCard();
    EXPECT_TRUE(reopened->packButton(TypingSoundType::flux).isLoading());
    EXPECT_EQ(disabledPackButtons(*reopened), 12);
    clock.advance(50ms);
    EXPECT_EQ(disabledPackButtons(*reopened), 0);
    EXPECT_EQ(sounds.soundType(), TypingSoundType::flux);
}

TEST_F(TypingSoundSettingsPopoverTest, TheTryOutFieldAndVolumeAnswerOnlyWhileOn)
{
    auto card = makeCard();
    // Before the sound is switched on, neither the try-out field nor the volume takes input.
    EXPECT_FALSE(card->previewField().get_sensitive());
    EXPECT_FALSE(card->volumeSlider().get_sensitive());
    EXPECT_EQ(card->previewField().get_placeholder_text(), "ここで入力して音を確認");

    show(*card);
    click(card->shortcutPanel().enabledSwitch());
    EXPECT_TRUE(card->previewField().get_sensitive());
    card->previewField().set_text("あいう");
    // Activating the field stands for pressing Return.
    card->previewField().activate();
    EXPECT_EQ(card->previewField().get_text(), "") << "Return empties the field";

    card->volumeSlider().set_value(0.5);
    EXPECT_DOUBLE_EQ(sounds.volume(), 0.5);
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::typingSoundVolume.key), 0.5);
}

// The real tap on an X server without RECORD: switching on is refused, the
// switch slides back over 0.16 s with the message, and every later toggle of
// the user's still asks again.
TEST_F(TypingSoundSettingsPopoverTest, WithoutRecordTheSwitchSpringsBackAndTheNextToggleAsksAgain)
{
    // A private X server started without the RECORD extension, on which the real tap cannot be
    // made.
    TestSupport::PrivateXServer server(TestSupport::PrivateXServer::Options{.recordExtension = false});
    // Permission service whose access check asks the private server's display.
    GlobalKeyboardPermissionService withoutRecord{
        [&] { return Platform::InputMonitoringAccess::isGrantedOn(server.display()); },
        {},
        [](const std::filesystem::path&) { return true; }};
    // Shortcut manager whose taps are real ones on the private display, so switching on goes
    // through the refused tap.
    GlobalShortcutManager manager{
        {preferences, pasteboard, clock, withoutRecord, sounds, monitor, [&](const std::string& substitute) {
             return Platform::GlobalEventTap::create(substitute, server.display());
         }}};
    NoPanel panel;
    manager.setFunctionKeyPanel(&panel);
    // Card built over this manager and this permission service, not the fixture's.
    auto card = std::make_unique<Card>(Card::Environment{preferences, manager, withoutRecord, sounds, clock});
    show(*card);
    auto& shortcutPanel = card->shortcutPanel();
    auto& control = shortcutPanel.enabledSwitch();

    // The first attempt advances only 80 ms, so the second click lands mid-slide; the later
    // attempts wait the slide out.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        click(control);
        EXPECT_FALSE(control.get_active());
        // The switch is off but still sliding, which shows the click was handled and refused
        // rather than ignored.
        EXPECT_TRUE(control.isSliding()) << "the user's toggle was acted on";
        EXPECT_FALSE(preferences.getBool(Settings::typingSoundEnabled.key));
        EXPECT_FALSE(sounds.isEnabled());
        EXPECT_EQ(shortcutPanel.statusLabel().get_text(), "未許可");
        ASSERT_NE(shortcutPanel.banner(), nullptr);
        EXPECT_EQ(shortcutPanel.banner()->messageLabel().get_text(),
                  "入力監視を許可すると、他アプリ操作中でもタイピング音を鳴らせます。");
        if (attempt == 0) {
            // The next toggle comes in the middle of the slide.
            clock.advance(80ms);
            EXPECT_TRUE(control.isSliding());
            continue;
        }
        // The slide lasts 160 ms from the latest click: at 159 ms it is still moving, at 160 ms it
        // has stopped at the off position 0.0.
        clock.advance(159ms);
        EXPECT_TRUE(control.isSliding());
        clock.advance(1ms);
        EXPECT_FALSE(control.isSliding());
        EXPECT_DOUBLE_EQ(control.knobPosition(), 0.0);
    }
}

}  // namespace
