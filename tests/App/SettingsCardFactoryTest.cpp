// The application's card table: each header card made on the services it is
// given.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/SettingsCardFactory.h"
#include "Core/Audio/SoundEQPreference.h"
#include "Core/Audio/SystemAudioEqualizerService.h"
#include "Core/Power/DesktopIconVisibilityService.h"
#include "Core/Power/MacAwakePowerService.h"
#include "Core/Power/PowerHelperClient.h"
#include "Core/Settings/SettingsSchema.h"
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

class SettingsCardFactoryTest : public TestSupport::SettingsCardFixture {};

template <typename Card>
bool isCard(Gtk::Widget* widget)
{
    return dynamic_cast<Card*>(widget) != nullptr;
}

TEST_F(SettingsCardFactoryTest, TheCardFactoryMakesEachToolCardOnTheServicesItIsGiven)
{
    using P = HeaderPopoverState::Popover;
    Settings::registerDefaults(preferences);
    preferences.setString(Settings::colorEyedropperFormat.key, "rgb");
    preferences.setDouble(Settings::typingSoundVolume.key, 0.35);
    ScriptedHelperConnection connection;
    connection.defers = true;
    PowerHelperClient client(connection);
    MacAwakePowerService keepAwake(client, preferences);
    SystemAudioEqualizerService equalizer(preferences);
    DesktopIconVisibilityService desktopIcons({preferences, client, clock}, "GNOME");
    const SettingsCardFactory factory(
        {preferences, clock, shortcuts, permission, store, sounds, equalizer, keepAwake, desktopIcons});
    int closeAllCalls = 0;
    auto make = [&](P popover) { return factory.makeCard(popover, [&] { ++closeAllCalls; }); };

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
    ASSERT_EQ(rows.size(), HeaderPopoverState::allPopovers().size());
    for (const auto& [popover, isExpectedCard] : rows) {
        SCOPED_TRACE(static_cast<int>(popover));
        auto card = make(popover);
        if (isExpectedCard == nullptr) {
            EXPECT_EQ(card, nullptr);
        } else {
            ASSERT_NE(card, nullptr);
            EXPECT_TRUE(isExpectedCard(card.get()));
        }
    }
    EXPECT_EQ(closeAllCalls, 0) << "making a card closes nothing";
    EXPECT_EQ(connection.deferred.size(), 1u) << "the keep-awake card asked the service it was given";

    auto colour = make(P::colorEyedropperSettings);
    EXPECT_TRUE(dynamic_cast<ColorEyedropperSettingsPopover&>(*colour).formatButton(1).get_active());
    auto typing = make(P::typingSoundSettings);
    EXPECT_EQ(dynamic_cast<TypingSoundSettingsPopover&>(*typing).volumePercentLabel().get_text(), "35%");
    EXPECT_DOUBLE_EQ(sounds.volume(), 0.35) << "the typing-sound card drives the service it was given";
}


}  // namespace
