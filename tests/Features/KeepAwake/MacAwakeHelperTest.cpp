// Keep-awake against the real privileged helper on a private system bus, with
// `systemctl --root` on a scratch tree. Run by check-keep-awake-with-helper,
// which starts the bus, polkitd and the helper serving this program (or the
// application), and names the scratch tree in QUORVELAI_TEST_SYSTEMD_ROOT.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/KeepAwake/MacAwakeBorderController.h"
#include "Features/KeepAwake/MacAwakeSettingsPopover.h"
#include "MainLoopSpin.h"
#include "Platform/HelperConnection.h"
#include "Platform/Screens.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::spinMainLoopUntil;

const std::vector<std::string> sleepTargets = {"sleep.target", "suspend.target", "hibernate.target",
                                               "hybrid-sleep.target", "suspend-then-hibernate.target"};

fs::path systemdRoot()
{
    const char* root = std::getenv("QUORVELAI_TEST_SYSTEMD_ROOT");
    return root != nullptr ? fs::path(root) : fs::path();
}

// The targets masked at runtime in the scratch tree.
std::vector<std::string> runtimeMasks()
{
    std::vector<std::string> masked;
    for (const auto& target : sleepTargets) {
        std::error_code error;
        if (fs::read_symlink(systemdRoot() / "run/systemd/system" / target, error) == "/dev/null") {
            masked.push_back(target);
        }
    }
    return masked;
}

// What another tool (or an administrator) does: systemctl on the scratch tree.
void systemctlOnScratchTree(const std::string& verb)
{
    std::vector<std::string> command{"systemctl", "--root=" + systemdRoot().string(), verb, "--runtime"};
    command.insert(command.end(), sleepTargets.begin(), sleepTargets.end());
    const auto result = TestSupport::runCommand(command);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
}

class MacAwakeHelperTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(systemdRoot().empty()) << "runs only under check-keep-awake-with-helper";
        service.signalAwakeBorderVisibilityChanged().connect(
            sigc::mem_fun(border, &MacAwakeBorderController::setVisible));
    }

    void TearDown() override { systemctlOnScratchTree("unmask"); }

    // Opens the card and waits for its first read.
    std::unique_ptr<MacAwakeSettingsPopover> openCard()
    {
        int visibilityChanges = 0;
        sigc::connection connection =
            service.signalAwakeBorderVisibilityChanged().connect([&](bool) { ++visibilityChanges; });
        auto card = std::make_unique<MacAwakeSettingsPopover>(service, preferences);
        EXPECT_TRUE(spinMainLoopUntil([&] { return visibilityChanges > 0 || card->statusMessage(); }, 40s));
        connection.disconnect();
        return card;
    }

    bool switchTo(MacAwakeSettingsPopover& card, bool enabled)
    {
        card.switchRow().toggle().set_active(enabled);
        return spinMainLoopUntil([&] { return !card.isApplyingKeepAwake(); }, 60s);
    }

    // Existing files stand for the installed helper.
    PowerHelperInstallation installation{systemdRoot(), systemdRoot(), systemdRoot()};
    PowerHelperClient client{Platform::HelperConnection::system(), installation};
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    MacAwakePowerService service{client, preferences};
    MacAwakeBorderController border{Platform::Screens::system()};
};

TEST_F(MacAwakeHelperTest, SwitchingOnMasksTheSleepTargetsWithTheBorderAndOffUnmasksThem)
{
    auto card = openCard();
    ASSERT_FALSE(card->statusMessage().has_value()) << *card->statusMessage();
    EXPECT_FALSE(card->isKeepAwakeEnabled());
    EXPECT_FALSE(border.isShowing());

    ASSERT_TRUE(switchTo(*card, true));
    EXPECT_EQ(card->statusMessage(), "常時起動を有効にしました。");
    EXPECT_EQ(runtimeMasks(), sleepTargets);
    EXPECT_TRUE(card->isKeepAwakeEnabled());
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key));
    EXPECT_TRUE(border.isShowing());
    EXPECT_EQ(border.panels().size(), Platform::Screens::system().all().size());

    ASSERT_TRUE(switchTo(*card, false));
    EXPECT_EQ(card->statusMessage(), "常時起動を解除しました。");
    EXPECT_TRUE(runtimeMasks().empty());
    EXPECT_FALSE(card->isKeepAwakeEnabled());
    EXPECT_FALSE(preferences.getBool(Settings::keepAwakeEnabled.key, true));
    EXPECT_FALSE(border.isShowing());
    EXPECT_TRUE(border.panels().empty());
}

// Another tool's masks are the truth the card shows; the helper lifts only
// its own, so switching off fails and the read after it keeps the border.
TEST_F(MacAwakeHelperTest, SleepMaskedByAnotherToolShowsOnWithTheBorderAndStaysOn)
{
    systemctlOnScratchTree("mask");
    auto card = openCard();
    EXPECT_TRUE(card->isKeepAwakeEnabled());
    EXPECT_TRUE(card->switchRow().toggle().get_active());
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key));
    EXPECT_TRUE(border.isShowing());
    EXPECT_FALSE(border.panels().empty());

    ASSERT_TRUE(switchTo(*card, false));
    EXPECT_EQ(card->statusMessage(), "常時起動を解除できませんでした。スリープ設定の実際の状態がOFFになっていません。");
    EXPECT_TRUE(card->isKeepAwakeEnabled()) << "the switch shows the state read after the failure";
    EXPECT_EQ(runtimeMasks(), sleepTargets);
    EXPECT_TRUE(border.isShowing());
}

// The application itself, served by the helper: with sleep already masked,
// its launch shows the border without any card being opened.
TEST(MacAwakeLaunchTest, TheBorderShowsAtLaunchWhenSleepIsAlreadyMasked)
{
    ASSERT_FALSE(systemdRoot().empty()) << "runs only under check-keep-awake-with-helper";
    systemctlOnScratchTree("mask");
    TestSupport::TestHome home;
    TestSupport::AppUnderTest app(home, std::getenv("DISPLAY"));
    app.start();
    const TestSupport::WindowGeometry wholeScreen{0, 0, 1440, 900};
    const bool shown = TestSupport::pollUntil(
        [&] {
            for (const auto& child : app.rootChildren()) {
                if (child.state.viewable && child.overrideRedirect && child.geometry == wholeScreen) {
                    return true;
                }
            }
            return false;
        },
        60s, 200ms);
    EXPECT_TRUE(shown) << app.describeShownWindows();
    std::ifstream stored(home.configHome() / "quorvelai/quorvelai.conf");
    const std::string preferences{std::istreambuf_iterator<char>(stored), {}};
    EXPECT_NE(preferences.find("MacAwakePreference.keepAwakeEnabled=true"), std::string::npos) << preferences;
    systemctlOnScratchTree("unmask");
}

}  // namespace
