// The keep-awake card switching sleep through the service, with a scripted
// or hung helper and the fake clock: the switch waits for the verification,
// and a failure shows the real state with the error.
#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Settings/SettingsSchema.h"
#include "FakeInput.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "KeepAwakeServiceFixture.h"
#include "MainLoopSpin.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::ScriptedHelperConnection;
// Pointers to ScriptedHelperConnection's builders, so that scripts read as reply(ok, text) and
// listing(n); in these tests listing(0) is read as off and listing(1) as on.
constexpr auto reply = &ScriptedHelperConnection::reply;
constexpr auto listing = &ScriptedHelperConnection::listing;

// The fixture provides connection, service, preferences, the fake clock, borderStates and
// HungHelper.
class MacAwakeSettingsPopoverTest : public TestSupport::KeepAwakeServiceFixture {};

TEST_F(MacAwakeSettingsPopoverTest, SwitchingOnWaitsForTheVerificationThenReadsTheStateAgain)
{
    // The opening read reports off.
    connection.replies = {listing(0)};
    MacAwakeSettingsPopover card(service, preferences);
    ASSERT_FALSE(card.isKeepAwakeEnabled());
    auto& toggle = card.switchRow().toggle();
    EXPECT_TRUE(toggle.is_sensitive());

    // Confirmed on the third read; the card's own read follows.
    connection.replies = {reply(true, std::nullopt), listing(0), listing(0), listing(1), listing(1)};
    // Queued in order: the switch's answer, verification reads of 0, 0 and 1, then the card's own
    // read of 1.
    toggle.set_active(true);
    EXPECT_TRUE(card.isApplyingKeepAwake());
    EXPECT_FALSE(toggle.is_sensitive()) << "no second change while the first is verified";
    EXPECT_FALSE(card.statusMessage().has_value());
    // The verification reads wait on the fake clock, which is why the change is still applying
    // above; 400 ms is enough to run all three and the card's read.
    clock.advance(400ms);
    EXPECT_FALSE(card.isApplyingKeepAwake());
    EXPECT_TRUE(toggle.is_sensitive());
    EXPECT_TRUE(toggle.get_active());
    EXPECT_TRUE(card.isKeepAwakeEnabled());
    EXPECT_EQ(card.statusMessage(), "常時起動を有効にしました。");
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key));
    // Six requests: the opening read plus the five the comment names.
    EXPECT_EQ(connection.requests.size(), 6u) << "the switch, three reads, the card's read";
    EXPECT_TRUE(connection.replies.empty());

    // Switching off is confirmed on the first verification read, so no clock advance is needed
    // before the checks.
    connection.replies = {reply(true, std::nullopt), listing(0), listing(0)};
    toggle.set_active(false);
    EXPECT_FALSE(toggle.get_active());
    EXPECT_EQ(card.statusMessage(), "常時起動を解除しました。");
    // Not every read adds an entry: the seven state reads in this test give five entries.
    EXPECT_EQ(borderStates, (std::vector<bool>{false, true, true, false, false}));
}

TEST_F(MacAwakeSettingsPopoverTest, AnUnconfirmedChangeShowsTheStateReadAfterItWithTheError)
{
    // One case: the reply to the read made after verification gives up, what the switch then
    // shows, and what the key then holds.
    struct Row {
        ScriptedHelperConnection::Result readAfterwards;
        bool switchShows;
        bool stored;
    };
    const Row rows[] = {
        // The mask landed just after the sixth read.
        {listing(1), true, true},
        {listing(0), false, false},
        // The read after it fails too: the switch goes back, the key stays.
        {reply(false, std::nullopt), false, false},
    };
    for (const auto& row : rows) {
        // Each row builds a fresh card whose opening read reports off.
        connection.replies = {listing(0)};
        MacAwakeSettingsPopover card(service, preferences);
        const auto unchanged = listing(0);
        // The switch's answer, six reads that never show the change, then the single read made
        // afterwards.
        connection.replies = {
            reply(true, std::nullopt), unchanged, unchanged, unchanged, unchanged, unchanged, unchanged,
            row.readAfterwards};
        card.switchRow().toggle().set_active(true);
        // One second of fake time is enough for all six verification reads and the read after
        // them.
        clock.advance(1s);
        EXPECT_TRUE(connection.replies.empty());
        EXPECT_EQ(card.switchRow().toggle().get_active(), row.switchShows);
        EXPECT_EQ(card.isKeepAwakeEnabled(), row.switchShows);
        EXPECT_EQ(preferences.getBool(Settings::keepAwakeEnabled.key), row.stored);
        // The error is the same whatever the read afterwards reports; only the switch and the key
        // follow that read.
        EXPECT_EQ(card.statusMessage(),
                  "常時起動を有効にできませんでした。スリープ設定の実際の状態がONになっていません。");
        EXPECT_TRUE(card.switchRow().toggle().is_sensitive());
    }
}

TEST_F(MacAwakeSettingsPopoverTest, AHungHelperLeavesTheCardResponsiveAndEndsWithTheError)
{
    // A service whose helper never answers.
    HungHelper hung(*this);
    MacAwakeSettingsPopover hungCard(hung.service, preferences);
    // 16 s of fake time lets the opening read time out and set the time-out message.
    clock.advance(16s);
    ASSERT_EQ(hungCard.statusMessage(), "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。");
    EXPECT_FALSE(hungCard.isKeepAwakeEnabled());

    hungCard.switchRow().toggle().set_active(true);
    // The main loop keeps running while the helper does not answer.
    bool idleRan = false;
    // The idle callback runs only if the main loop is not blocked by the unanswered switch
    // request.
    Glib::signal_idle().connect_once([&] { idleRan = true; });
    EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return idleRan; }, 2s));
    clock.advance(8s);
    EXPECT_FALSE(hungCard.switchRow().toggle().is_sensitive()) << "one more try after the first time-out";
    // After the first 8 s of the switch, four requests have been sent in all.
    EXPECT_EQ(hung.connection.requestCount, 4u);
    clock.advance(8s);
    EXPECT_TRUE(hungCard.switchRow().toggle().is_sensitive());
    EXPECT_FALSE(hungCard.switchRow().toggle().get_active());
    EXPECT_EQ(hungCard.statusMessage(), "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。");
    // The count stays at four over the next 8 s, so no further try is made before the switch goes
    // back to off.
    EXPECT_EQ(hung.connection.requestCount, 4u);
}

// A read made when the card opened that answers only after the switch was
// changed must not turn the switch back, nor end the change early.
TEST_F(MacAwakeSettingsPopoverTest, AReadOlderThanAChangeOfTheSwitchIsNotShown)
{
    // Every request waits for its answer, so the order of answers is set by the test.
    connection.defers = true;
    MacAwakeSettingsPopover card(service, preferences);
    auto& toggle = card.switchRow().toggle();
    toggle.set_active(true);
    ASSERT_EQ(connection.deferred.size(), 2u) << "the opening read and the switch wait";

    // The opening read answers off after the switch was turned on; it must neither turn the switch
    // back nor end the change.
    connection.answerDeferred(listing(0));
    EXPECT_TRUE(toggle.get_active());
    EXPECT_TRUE(card.isKeepAwakeEnabled());
    // The switch is answered; the verification read that follows stays deferred.
    connection.answerDeferred(reply(true, std::nullopt));
    // The verification read confirms on, but the change still waits for the card's own read of the
    // state.
    connection.answerDeferred(listing(1));
    EXPECT_TRUE(card.isApplyingKeepAwake()) << "until the state is read back";
    EXPECT_FALSE(toggle.is_sensitive());
    connection.answerDeferred(listing(1));
    EXPECT_FALSE(card.isApplyingKeepAwake());
    EXPECT_TRUE(toggle.is_sensitive());
    EXPECT_TRUE(toggle.get_active());
    EXPECT_EQ(card.statusMessage(), "常時起動を有効にしました。");
}

}  // namespace

namespace {

// Run from the build folder, the helper's installed files are missing: the
// card says first, in one sentence, where the feature works, and then names
// each missing file; nothing a user would have to type into a terminal.
TEST_F(MacAwakeSettingsPopoverTest, AHelperNotInstalledIsSaidInASentenceBeforeTheMissingFiles)
{
    // Paths under the test home that do not exist, standing for the helper's installed files.
    const PowerHelperInstallation missing{home.configHome() / "system.d/helper.conf",
                                          home.configHome() / "system-services/helper.service",
                                          home.configHome() / "libexec/QuorvelPowerHelper"};
    // The client checks this installation and times its requests on the fake clock.
    PowerHelperClient missingClient(connection, missing, PowerHelperClient::requestTimeout, clock);
    MacAwakePowerService missingService(missingClient, preferences, clock);
    // Builds the connection error the scripted helper returns for a name that cannot be activated.
    const auto notActivatable = [] {
        return ScriptedHelperConnection::Result(
            std::unexpected(Platform::HelperConnectionError{false, "The name is not activatable"}));
    };
    // The opening read fails, so the card opens with a status message.
    connection.replies = {notActivatable()};
    // A real window on the display, so that a synthetic click can reach the toggle.
    Gtk::Window window;
    window.move(40, 40);
    MacAwakeSettingsPopover card(missingService, preferences);
    window.add(card);
    window.show_all();
    auto& toggle = card.switchRow().toggle();
    // Waits until the toggle is on screen and the opening read's message has arrived.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return toggle.get_mapped() && card.statusMessage(); }, 10s));

    // The request made by the click fails the same way.
    connection.replies = {notActivatable()};
    int x = 0;
    int y = 0;
    // The toggle window's origin on the screen plus the toggle's allocation gives the toggle's
    // centre in screen coordinates.
    toggle.get_window()->get_origin(x, y);
    const auto allocation = toggle.get_allocation();
    TestSupport::FakeInput input;
    input.clickAt(x + allocation.get_x() + allocation.get_width() / 2,
                  y + allocation.get_y() + allocation.get_height() / 2);
    // An empty reply queue shows the click's request was made, and a sensitive toggle shows its
    // answer was handled.
    ASSERT_TRUE(
        TestSupport::spinMainLoopUntil([&] { return connection.replies.empty() && toggle.is_sensitive(); }, 10s))
        << "the click did not reach the switch";
    EXPECT_FALSE(toggle.get_active());
    ASSERT_TRUE(card.statusMessage());
    const std::string& message = *card.statusMessage();
    // Only the first line holds the sentence; each missing file follows on a line of its own.
    EXPECT_EQ(message.substr(0, message.find('\n')),
              "この機能は、インストールしたQuorvelで使えます（必要な補助ツールが見つかりません）。");
    for (const auto& file : {missing.busPolicy, missing.busActivation, missing.program}) {
        EXPECT_NE(message.find("\n見つからないファイル: " + file.string()), std::string::npos) << message;
    }
    // The message names no build or administrator command.
    EXPECT_EQ(message.find("cmake"), std::string::npos) << message;
    EXPECT_EQ(message.find("sudo"), std::string::npos) << message;
}

}  // namespace
