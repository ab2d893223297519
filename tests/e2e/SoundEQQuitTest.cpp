// The real program with the equaliser left on: every way of quitting gives
// the routing back, and a launch after SIGKILL clears what the killed run left
// on the test sound server.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "Core/Audio/SoundEQPreference.h"
#include "Platform/Preferences.h"
#include "PrivateXServer.h"
#include "SoundServerTools.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;
namespace Sound = TestSupport::SoundServer;

constexpr const char* ourSinks = "quorvelai_eq_";

class SoundEQQuitTest : public ::testing::Test {
protected:
    SoundEQQuitTest() : app(home, xserver.display())
    {
        Platform::Preferences preferences(home.configHome() / "quorvelai/quorvelai.conf");
        SoundEQPreference::registerDefaults(preferences);
        SoundEQPreference::saveEnabled(true, preferences);
    }

    void startWithTheEqualiserOn()
    {
        app.start();
        ASSERT_TRUE(app.waitForWindow());
        ASSERT_TRUE(TestSupport::pollUntil([] { return Sound::hasSinkStartingWith(ourSinks); }, 20s))
            << "the stored switch starts the equaliser at launch";
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
};

TEST_F(SoundEQQuitTest, CtrlQRestoresRouting)
{
    startWithTheEqualiserOn();
    ASSERT_TRUE(app.sendKeys(*app.waitForWindow(), "ctrl+q", AppUnderTest::Focus::focus));
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
    EXPECT_FALSE(Sound::hasSinkStartingWith(ourSinks));
}

TEST_F(SoundEQQuitTest, SigtermRestoresRouting)
{
    startWithTheEqualiserOn();
    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
    EXPECT_FALSE(Sound::hasSinkStartingWith(ourSinks));
}

TEST_F(SoundEQQuitTest, TheLaunchAfterSigkillClearsTheLeftovers)
{
    startWithTheEqualiserOn();
    const auto leftover = Sound::run("pactl list short sinks | grep -o 'quorvelai_eq_[^[:space:]]*'").value_or("");
    app.sendSignal(SIGKILL);
    app.waitForExit();
    ASSERT_TRUE(Sound::hasSinkStartingWith(ourSinks)) << "a killed run cannot clean up";

    // The launch clears the leftovers before anything else, window or not.
    AppUnderTest relaunched(home, xserver.display());
    relaunched.start();
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] { return !Sound::hasSinkStartingWith(leftover.substr(0, leftover.find('\n'))); }, 20s));
    relaunched.sendSignal(SIGTERM);
    relaunched.waitForExit();
    EXPECT_FALSE(Sound::hasSinkStartingWith(ourSinks));
}

}  // namespace
