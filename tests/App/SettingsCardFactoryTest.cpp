// The application's card table: each header card made on the services it is
// given.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/SettingsCardFactory.h"
#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Power/PowerHelperClient.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"
#include "Features/Dock/WindowSizePopover.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "Features/SoundEQ/SoundEQSettingsPopover.h"
#include "Features/TypingSound/TypingSoundSettingsPopover.h"
#include "ScriptedHelperConnection.h"
#include "SettingsCardFixture.h"

namespace {

using TestSupport::ScriptedHelperConnection;

class SettingsCardFactoryTest : public TestSupport::SettingsCardFixture {
protected:
    // The power and sound services the cards act on, over a scripted
    // helper that answers nothing.
    struct Tools {
        // With defers set, the scripted connection keeps each request in `deferred` and never
        // answers it, so the test can count what the cards asked for.
        struct DeferringConnection : ScriptedHelperConnection {
            DeferringConnection() { defers = true; }
        };

        // Members are initialised in declaration order: the connection first, the client on it,
        // then the services on the client, the preferences and the clock. The desktop-icon service
        // is also given the desktop name "GNOME".
        Tools(Platform::Preferences& preferences, TestSupport::FakeClock& clock)
            : client(connection),
              keepAwake(client, preferences),
              equalizer(preferences),
              desktopIcons({preferences, client, clock}, "GNOME")
        {
        }

        DeferringConnection connection;
        PowerHelperClient client;
        MacAwakePowerService keepAwake;
        SystemAudioEqualizerService equalizer;
        DesktopIconVisibilityService desktopIcons;
    };

    // The application's rows, on the fixture's services; the tools are
    // made on the first call, with the settings stored by then.
    std::vector<HeaderCard> cards()
    {
        // The tools are built lazily, on the first call, so the services start from whatever
        // settings the test stored before that call. Later calls reuse them, so
        // `connection.deferred` adds up over every card made.
        if (!tools) {
            tools = std::make_unique<Tools>(preferences, clock);
        }
        // A new factory is built on each call from the fixture's services plus the three tool
        // services, and the row list is returned by value.
        return SettingsCardFactory({preferences, clock, shortcuts, permission, store, sounds, tools->equalizer,
                                    tools->keepAwake, tools->desktopIcons})
            .cards();
    }

    std::unique_ptr<Tools> tools;
};
template <typename Card>
bool isCard(Gtk::Widget* widget)
{
    // This is false both for a widget of another type and for a null widget.
    return dynamic_cast<Card*>(widget) != nullptr;
}

TEST_F(SettingsCardFactoryTest, TheCardFactoryMakesEachToolCardOnTheServicesItIsGiven)
{
    using P = HeaderPopoverState::Popover;
    // Defaults are registered first and two settings overridden after them, all before cards()
    // creates the tools, so the cards read "rgb" and 0.35.
    Settings::registerDefaults(preferences);
    preferences.setString(Settings::colorEyedropperFormat.key, "rgb");
    preferences.setDouble(Settings::typingSoundVolume.key, 0.35);
    const std::vector<HeaderCard> cards = this->cards();
    int closeAllCalls = 0;
    // A row is looked up by its id, projected through &HeaderCard::id. The lambda returns null
    // both for an id missing from the table and for a row with no makeCard. Each card gets a
    // callback that only counts calls to close all.
    auto make = [&](P popover) -> std::unique_ptr<Gtk::Widget> {
        const auto row = std::ranges::find(cards, popover, &HeaderCard::id);
        if (row == cards.end() || !row->makeCard) {
            return nullptr;
        }
        return row->makeCard([&] { ++closeAllCalls; });
    };

    // No card for the two menus and the recognised-text card.
    const std::vector<std::pair<P, bool (*)(Gtk::Widget*)>> rows = {
        {P::windowSize, &isCard<WindowSizePopover>},
        {P::settings, nullptr},
        {P::clipboardSettings, &isCard<ClipboardSettingsPopover>},
        {P::instantSearchSettings, &isCard<InstantSearchSettingsPopover>},
        {P::typingSoundSettings, &isCard<TypingSoundSettingsPopover>},
        {P::otherSettings, nullptr},
        {P::colorEyedropperSettings, &isCard<ColorEyedropperSettingsPopover>},
        {P::macAwakeSettings, &isCard<MacAwakeSettingsPopover>},
        {P::desktopIconVisibilitySettings, &isCard<DesktopIconVisibilitySettingsPopover>},
        {P::soundEQSettings, &isCard<SoundEQSettingsPopover>},
        {P::ocr, nullptr},
    };
    // With equal sizes and one lookup per expected id, all 11 rows are covered. Their order is
    // checked by the next test.
    ASSERT_EQ(rows.size(), cards.size());
    for (const auto& [popover, isExpectedCard] : rows) {
        SCOPED_TRACE(std::string(popover.name()));
        auto card = make(popover);
        if (isExpectedCard == nullptr) {
            EXPECT_EQ(card, nullptr);
        } else {
            ASSERT_NE(card, nullptr);
            EXPECT_TRUE(isExpectedCard(card.get()));
        }
    }
    EXPECT_EQ(closeAllCalls, 0) << "making a card closes nothing";
    // The loop makes the keep-awake card exactly once, and that card sends one request to the
    // helper. The colour and typing cards below are made only after this count.
    EXPECT_EQ(tools->connection.deferred.size(), 1u) << "the keep-awake card asked the service it was given";

    auto colour = make(P::colorEyedropperSettings);
    // The stored "rgb" format shows up as the format button at index 1 being active.
    EXPECT_TRUE(dynamic_cast<ColorEyedropperSettingsPopover&>(*colour).formatButton(1).get_active());
    auto typing = make(P::typingSoundSettings);
    // The stored volume of 0.35 is shown rounded to a percentage, 0.35 × 100 = "35%", and making
    // the card sets the sounds service to that same volume.
    EXPECT_EQ(dynamic_cast<TypingSoundSettingsPopover&>(*typing).volumePercentLabel().get_text(), "35%");
    EXPECT_DOUBLE_EQ(sounds.volume(), 0.35) << "the typing-sound card drives the service it was given";
}

// The header's menus list the rows in the table's order, and each card hangs
// where its menu's rows put it.
TEST_F(SettingsCardFactoryTest, EachCardHangsFromItsMenuRowUnderItsTitle)
{
    using P = HeaderPopoverState::Popover;
    struct Row {
        P id;
        std::optional<P> menu;
        std::string title;
        HeaderCard::Offset offset;
    };
    // Cards under the settings menu hang at x −150 and cards under the other-settings menu at
    // −300. Down that second menu, y grows by 36 per row: 156, 192, 228, 264. Top-level cards sit
    // at {0, 38}.
    const std::vector<Row> expected = {
        {P::windowSize, std::nullopt, "", {0, 38}},
        {P::settings, std::nullopt, "", {0, 38}},
        {P::clipboardSettings, P::settings, "クリップボード", {-150, 38}},
        {P::instantSearchSettings, P::settings, "AI即時検索", {-150, 38}},
        {P::typingSoundSettings, P::settings, "タイピング音", {-150, 38}},
        {P::otherSettings, P::settings, "その他", {-150, 156}},
        {P::colorEyedropperSettings, P::otherSettings, "カラーピッカー", {-300, 156}},
        {P::macAwakeSettings, P::otherSettings, "PC覚醒", {-300, 192}},
        {P::desktopIconVisibilitySettings, P::otherSettings, "デスクトップ非表示", {-300, 228}},
        {P::soundEQSettings, P::otherSettings, "サウンドEQ", {-300, 264}},
        {P::ocr, std::nullopt, "", {0, 38}},
    };
    // HeaderCards keeps the factory's order, so index i of all() must match row i of the expected
    // list.
    const HeaderCards table(cards());
    ASSERT_EQ(table.all().size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const HeaderCard& card = table.all()[index];
        const Row& row = expected[index];
        SCOPED_TRACE(std::string(row.id.name()));
        EXPECT_EQ(card.id, row.id);
        EXPECT_EQ(card.menu, row.menu);
        // A card without a title has a null title, which is compared as "".
        EXPECT_EQ(card.title ? card.title : "", row.title);
        // Only the other-settings row shows a disclosure indicator, because it opens a menu of its
        // own.
        EXPECT_EQ(card.showsDisclosureIndicator, row.id == P::otherSettings);
        EXPECT_EQ(table.offset(card.id), row.offset);
    }
}

}  // namespace
