// The tests' own player on the test sound server: it tells when its stream
// ran dry, which the listening tests use to tell a silence of the player's
// from one of the equaliser's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "MainLoopSpin.h"
#include "SoundServerTools.h"

namespace {

namespace Sound = TestSupport::SoundServer;
using namespace std::chrono_literals;

TEST(TonePlayerTest, APlayerHeldBackLongerThanItsQueueIsReportedAsRunningDry)
{
    const auto tone =
        std::filesystem::temp_directory_path() / ("tone-player-test-" + std::to_string(getpid()) + ".raw");
    Sound::writeTone(tone, 1000, 0.1, 20);
    constexpr const char* application = "tone-player-test";
    {
        // Half a second in its own queue.
        Sound::TonePlayer player(tone, application, 1000);
        ASSERT_TRUE(
            TestSupport::spinMainLoopUntil([&] { return Sound::streamOfApplication(application).has_value(); }, 10s));
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(player.underruns().empty()) << "playing on, it never ran dry";

        kill(player.pid(), SIGSTOP);
        std::this_thread::sleep_for(1500ms);
        kill(player.pid(), SIGCONT);
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return !player.underruns().empty(); }, 10s));
    }
    std::filesystem::remove(tone);
}

}  // namespace
