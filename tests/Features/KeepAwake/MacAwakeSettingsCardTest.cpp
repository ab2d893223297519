// The keep-awake card as a real widget on the display, over the keep-awake
// service and a scripted helper.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Power/PowerHelperClient.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "ScriptedHelperConnection.h"
#include "SettingsCardFixture.h"

namespace {

using TestSupport::spinMainLoopUntil;

using TestSupport::ScriptedHelperConnection;

// Adds nothing to SettingsCardFixture; the tests here use its `preferences` and `show`.
class KeepAwakeCardTest : public TestSupport::SettingsCardFixture {};

TEST_F(KeepAwakeCardTest, KeepAwakeCardShowsTheSystemStateAndSwitchesIt)
{
    ScriptedHelperConnection connection;
    PowerHelperClient client(connection);
    MacAwakePowerService service(client, preferences);
    // The reply is queued before the card is built because the card reads the state while it is
    // constructed. The padded, tab-separated listing is still read as on, as the checks below
    // expect.
    connection.replies = {Platform::HelperReply{true, " SleepDisabled\t\t1\n"}};

    MacAwakeSettingsPopover card(service, preferences);
    show(card);
    EXPECT_EQ(card.header().titleLabel().get_text(), "PC覚醒");
    EXPECT_EQ(card.switchRow().titleLabel().get_text(), "常時起動");
    EXPECT_TRUE(card.isKeepAwakeEnabled());
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key));
    // A successful read leaves no status message, so the status label stays hidden.
    EXPECT_FALSE(card.statusMessage().has_value());
    EXPECT_FALSE(card.statusLabel().get_visible());

    // Confirmed on the first read, then read again by the card.
    connection.replies = {Platform::HelperReply{true, std::nullopt}, Platform::HelperReply{true, "SleepDisabled 0"},
                          Platform::HelperReply{true, "SleepDisabled 0"}};
    // The scripted connection answers at once, so the change finishes inside set_active: the state
    // and message are checked right away, and only the label's mapping needs the main loop.
    card.switchRow().toggle().set_active(false);
    EXPECT_FALSE(card.isKeepAwakeEnabled());
    EXPECT_EQ(card.statusMessage(), "常時起動を解除しました。");
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
    EXPECT_FALSE(preferences.getBool(Settings::keepAwakeEnabled.key));
}

TEST_F(KeepAwakeCardTest, KeepAwakeCardShowsAFailedReadAndStoresOff)
{
    // Stored as on first, so the checks show that a failed read overwrites the key with off.
    preferences.setBool(Settings::keepAwakeEnabled.key, true);
    ScriptedHelperConnection connection;
    PowerHelperClient client(connection);
    MacAwakePowerService service(client, preferences);
    // The failed reply carries text, and the card shows that text unchanged as its status.
    connection.replies = {Platform::HelperReply{false, std::string("pmset を実行できません")}};

    // The card is never shown here, so the label's text is checked without waiting for it to be
    // mapped.
    MacAwakeSettingsPopover card(service, preferences);
    EXPECT_FALSE(card.isKeepAwakeEnabled());
    EXPECT_FALSE(preferences.getBool(Settings::keepAwakeEnabled.key));
    EXPECT_EQ(card.statusMessage(), "pmset を実行できません");
    EXPECT_EQ(card.statusLabel().get_text(), "pmset を実行できません");
}

TEST_F(KeepAwakeCardTest, AnAnswerArrivingAfterTheKeepAwakeCardClosedIsDropped)
{
    ScriptedHelperConnection connection;
    // With `defers`, requests are kept in `deferred` with their callbacks instead of being
    // answered.
    connection.defers = true;
    PowerHelperClient client(connection);
    MacAwakePowerService service(client, preferences);
    auto card = std::make_unique<MacAwakeSettingsPopover>(service, preferences);
    // Building the card sends exactly one request, the opening read.
    ASSERT_EQ(connection.deferred.size(), 1u);
    card.reset();
    // The reply runs the stored callback after the card is gone; it must not reach the destroyed
    // card, yet the service still records the state it read.
    connection.deferred.front()(Platform::HelperReply{true, std::string("SleepDisabled 1")});
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key)) << "the service still stores it";
}

}  // namespace
