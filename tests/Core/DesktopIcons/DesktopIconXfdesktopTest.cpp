// Desktop icon hiding on a real Xfce desktop: xfdesktop drawing a solid
// wallpaper and its file icons on a private X server with a window manager,
// its settings in an xfconfd of the test's own. After hiding and after
// showing, the desktop is still drawn (read back from the screen) and the
// icons are gone or back. Runs in a PID namespace of its own (see
// in-own-pid-namespace), so the real pgrep and pkill see only the processes
// of this test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "MainLoopSpin.h"
#include "PrivateXServer.h"
#include "PrivateXfconfDaemon.h"
#include "TestHome.h"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Service = DesktopIconVisibilityService;
using TestSupport::spinMainLoopUntil;

constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;
// The wallpaper: a solid colour, (0.8, 0.2, 0.4) as xfconf stores it.
constexpr unsigned long wallpaper = 0xcc3366;
// xfdesktop lays its icons out in columns from the top left.
constexpr int iconAreaWidth = 150;
constexpr int iconAreaHeight = 320;

class UnusedHelperConnection : public Platform::HelperConnection {
public:
    void send(std::vector<std::string>, std::chrono::milliseconds, Completion completion) override
    {
        ADD_FAILURE() << "the desktop's own ways work: the helper is not asked";
        completion(std::unexpected(Platform::HelperConnectionError{false, {}}));
    }
};

// What the screen shows: the wallpaper's colour far from the icons, and how
// many pixels of the icon area differ from the wallpaper.
struct Screen {
    bool wallpaperDrawn = false;
    int iconPixels = 0;
};

bool near(unsigned long pixel, unsigned long colour)
{
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff)) > 3) {
            return false;
        }
    }
    return true;
}

class XfdesktopTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) << "needs the session bus of scripts/test";
        const char* display = std::getenv("DISPLAY");
        savedDisplay = display != nullptr ? std::optional<std::string>(display) : std::nullopt;
        setenv("DISPLAY", server.display().c_str(), 1);
        std::filesystem::create_directories(home.home() / "Desktop");
        std::ofstream(home.home() / "Desktop/memo.txt") << "memo\n";
        daemon.emplace();
        const std::string workspace = "/backdrop/screen0/monitorscreen/workspace0/";
        xfconf({"-p", workspace + "image-style", "-n", "-t", "int", "-s", "0"});
        xfconf({"-p", workspace + "color-style", "-n", "-t", "int", "-s", "0"});
        xfconf({"-p", workspace + "rgba1", "-n", "-t", "double", "-t", "double", "-t", "double", "-t", "double", "-s",
                "0.8", "-s", "0.2", "-s", "0.4", "-s", "1"});
        xfconf({"-p", "/desktop-icons/style", "-n", "-t", "int", "-s", "2"});
        desktop = TestSupport::ChildProcess({.arguments = {"xfdesktop"}, .outputFile = home.root() / "xfdesktop.log"});
        ASSERT_TRUE(pollScreen([](const Screen& screen) { return screen.wallpaperDrawn && screen.iconPixels > 500; }))
            << "xfdesktop did not draw its wallpaper and icons: " << server.logs();
    }

    void TearDown() override
    {
        desktop.stop();
        if (savedDisplay) {
            setenv("DISPLAY", savedDisplay->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    void xfconf(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"-c", "xfce4-desktop"});
        const auto result = Service::runCommandResult("/usr/bin/xfconf-query", arguments);
        ASSERT_EQ(result.status, 0) << result.output;
    }

    Screen screen() const
    {
        Screen seen;
        Display* display = XOpenDisplay(server.display().c_str());
        if (display == nullptr) {
            return seen;
        }
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), 0, 0, screenWidth, screenHeight, AllPlanes, ZPixmap);
        if (image != nullptr) {
            seen.wallpaperDrawn = near(XGetPixel(image, screenWidth - 40, screenHeight - 40), wallpaper) &&
                                  near(XGetPixel(image, screenWidth / 2, screenHeight / 3), wallpaper);
            for (int y = 0; y < iconAreaHeight; ++y) {
                for (int x = 0; x < iconAreaWidth; ++x) {
                    seen.iconPixels += near(XGetPixel(image, x, y), wallpaper) ? 0 : 1;
                }
            }
            savedScreens.push_back(seen);
            saveForALook(image);
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        return seen;
    }

    // With QUORVELAI_TEST_SCREENSHOTS set to a folder, the latest screen of
    // each test is kept there (binary PPM) for a person to look at.
    void saveForALook(XImage* image) const
    {
        const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS");
        if (folder == nullptr) {
            return;
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::ofstream file(std::filesystem::path(folder) / (std::string(test->name()) + ".ppm"), std::ios::binary);
        file << "P6\n" << screenWidth << " " << screenHeight << "\n255\n";
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                const auto pixel = XGetPixel(image, x, y);
                file.put(static_cast<char>((pixel >> 16) & 0xff));
                file.put(static_cast<char>((pixel >> 8) & 0xff));
                file.put(static_cast<char>(pixel & 0xff));
            }
        }
    }

    template <typename Condition>
    bool pollScreen(Condition condition)
    {
        return spinMainLoopUntil([&] { return condition(screen()); }, 30s);
    }

    void change(bool hidden)
    {
        std::optional<Service::ChangeResult> finished;
        service.setDesktopIconsHidden(hidden, [&](Service::ChangeResult r) { finished = std::move(r); });
        ASSERT_TRUE(spinMainLoopUntil([&] { return finished.has_value(); }, 30s));
        ASSERT_TRUE(finished->has_value()) << finished->error().description();
    }

    TestSupport::PrivateXServer server{{.windowManager = true, .screen = "1024x768x24"}};
    std::optional<TestSupport::PrivateXfconfDaemon> daemon;
    TestSupport::ChildProcess desktop;
    UnusedHelperConnection connection;
    PowerHelperClient helper{connection};
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    DesktopIconVisibilityTools tools{.fileManagerDirectory = "/usr/bin"};
    Service service{{preferences, helper, Platform::Clock::system()}, "XFCE", tools};
    mutable std::vector<Screen> savedScreens;
    std::optional<std::string> savedDisplay;
};

const auto desktopDrawnWithoutIcons = [](const Screen& screen) {
    return screen.wallpaperDrawn && screen.iconPixels == 0;
};
const auto desktopDrawnWithIcons = [](const Screen& screen) {
    return screen.wallpaperDrawn && screen.iconPixels > 500;
};

TEST_F(XfdesktopTest, ARunningDesktopReloadsAndKeepsItsWallpaper)
{
    change(true);
    EXPECT_TRUE(pollScreen(desktopDrawnWithoutIcons)) << "icon pixels: " << savedScreens.back().iconPixels;
    EXPECT_TRUE(desktop.running()) << "the desktop that was running still runs";

    change(false);
    EXPECT_TRUE(pollScreen(desktopDrawnWithIcons)) << "icon pixels: " << savedScreens.back().iconPixels;
    EXPECT_TRUE(desktop.running());
}

// The way that ends the process: it is started again, so the wallpaper and the
// icons come back without a session manager.
TEST_F(XfdesktopTest, ADesktopThatIsEndedIsStartedAgain)
{
    // No reload: as if the running desktop could not be found. Once it is
    // started again, the look for it finds it.
    const auto pgrep = home.root() / "pgrep-misses-once";
    std::ofstream(pgrep) << "#!/bin/sh\n[ -e \"$0.asked\" ] || { : > \"$0.asked\"; exit 1; }\nexec pgrep \"$@\"\n";
    std::filesystem::permissions(pgrep, std::filesystem::perms::owner_all);
    Service ending{{preferences, helper, Platform::Clock::system()},
                   "XFCE",
                   {.pgrepPath = pgrep, .fileManagerDirectory = "/usr/bin"}};
    std::optional<Service::ChangeResult> finished;
    ending.setDesktopIconsHidden(true, [&](Service::ChangeResult r) { finished = std::move(r); });
    ASSERT_TRUE(spinMainLoopUntil([&] { return finished.has_value(); }, 30s));
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    EXPECT_TRUE(desktop.waitForExit(10s).has_value()) << "pkill ended the first desktop";
    EXPECT_TRUE(pollScreen(desktopDrawnWithoutIcons)) << "icon pixels: " << savedScreens.back().iconPixels;

    finished.reset();
    ending.setDesktopIconsHidden(false, [&](Service::ChangeResult r) { finished = std::move(r); });
    ASSERT_TRUE(spinMainLoopUntil([&] { return finished.has_value(); }, 30s));
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    EXPECT_TRUE(pollScreen(desktopDrawnWithIcons)) << "icon pixels: " << savedScreens.back().iconPixels;
}

}  // namespace
