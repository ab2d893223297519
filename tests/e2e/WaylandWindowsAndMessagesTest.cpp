// In headless Wayland desktops (GNOME's gnome-shell, KDE's kwin_wayland),
// driven with the compositor's own pointer and keyboard and looked at in the
// compositor's own screenshot: our windows over the docked window, what the
// user is told when the desktop refuses the screen, and a launch that finds
// no X display.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "CompositorInput.h"
#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WaylandAppTest.h"
#include "WaylandSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::Environment;
using TestSupport::TestHome;
using TestSupport::WaylandSession;
using TestSupport::WindowGeometry;
using Desktop = WaylandSession::Desktop;

// An RGB picture of a screen area, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

std::optional<Picture> decodePng(const std::string& bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Picture> picture;
    if (image != nullptr) {
        picture = Picture{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), {}};
        for (int y = 0; y < picture->height; ++y) {
            const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
            for (int x = 0; x < picture->width; ++x) {
                const guchar* pixel = row + x * gdk_pixbuf_get_n_channels(image);
                picture->pixels.push_back((std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2]);
            }
        }
    }
    g_object_unref(loader);
    return picture;
}

// What an X11 window of ours drew (XWayland reads a window, never its
// rootless root).
std::optional<Picture> windowPicture(const std::string& displayName, unsigned long window)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    std::optional<Picture> picture;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            picture = Picture{attributes.width, attributes.height, {}};
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    picture->pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return picture;
}

bool near(std::uint32_t a, std::uint32_t b)
{
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 3) {
            return false;
        }
    }
    return true;
}

class WaylandWindowsAndMessagesTest : public TestSupport::WaylandAppTest {
protected:
    // The desktop's own record of what the user answered in its screenshot
    // dialog, for every application outside a sandbox.
    void setScreenshotPermission(const std::string& answer)
    {
        const auto set = TestSupport::runCommand({"gdbus", "call", "--session", "--dest",
                                                  "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                                                  "/org/freedesktop/impl/portal/PermissionStore", "--method",
                                                  "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                                                  "screenshot", "true", "screenshot", "", "['" + answer + "']"},
                                                 session->environment());
        ASSERT_TRUE(set.succeeded()) << set.standardError;
    }

    // The whole screen as the compositor shows it: GNOME's through its
    // portal, KWin's through its own screenshot interface.
    std::optional<Picture> compositorScreenshot(std::string* png = nullptr)
    {
        if (GetParam() == Desktop::kde) {
            const auto file = home.root() / "kwin-screenshot.png";
            std::filesystem::remove(file);
            const auto shot = TestSupport::runCommand({"/usr/bin/python3", QUORVELAI_KWIN_SCREENSHOT, file.string()},
                                                      session->environment(), 120s);
            if (!shot.succeeded()) {
                std::fprintf(stderr, "kwin screenshot: %s\n", shot.standardError.c_str());
                return std::nullopt;
            }
            const std::string bytes = TestSupport::readFile(file);
            if (png != nullptr) {
                *png = bytes;
            }
            return decodePng(bytes);
        }
        const auto shot =
            TestSupport::runCommand({QUORVELAI_PORTAL_ROUND_TRIP, "screenshot"}, session->environment(), 120s);
        if (!shot.succeeded()) {
            return std::nullopt;
        }
        if (png != nullptr) {
            *png = shot.standardOutput;
        }
        return decodePng(shot.standardOutput);
    }

    void keepScreenshot(const std::string& png, const std::string& fileName)
    {
        if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
            std::ofstream(std::filesystem::path(folder) / fileName, std::ios::binary) << png;
        }
    }

    // The compositor's pointer to a point over a window of ours, once
    // XWayland reports it there: the compositor has then given that window's
    // surface the pointer, and a press goes to it (on a loaded machine the
    // compositor's next frame, which moves the pointer's focus, can come
    // well after the move). False when it never does within 20 s.
    bool pointOverOurWindow(int x, int y)
    {
        input->moveTo(x, y);
        const std::string expected = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
        return TestSupport::pollUntil(
            [&] {
                return app->runOnDisplay({"xdotool", "getmouselocation"}).standardOutput.starts_with(expected);
            },
            20s);
    }

    void clickOverOurWindow(int x, int y)
    {
        ASSERT_TRUE(pointOverOurWindow(x, y))
            << "the pointer never reached our window at " << x << "," << y << ": "
            << app->runOnDisplay({"xdotool", "getmouselocation"}).standardOutput << describe();
        input->click();
    }

    // Started with the fn-key panel on and the first launch's notice seen
    // (that one is a window of its own that takes the focus), docked and at
    // rest, out of GNOME's overview (the compositor's input closes it).
    void startDocked(const Environment& extra = {})
    {
        home.writePreferences(
            "GlobalShortcutPreference.functionKeyPanelEnabled=true\nWaylandSessionNoticeShown=true\n");
        Environment environment = session->environment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        app->start({}, environment);
        window = app->waitForWindow(60s);
        ASSERT_TRUE(window) << "no window; " << describe();
        dock = app->waitForWindowAtRest(*window);
        ASSERT_TRUE(dock) << describe();
        input.emplace(*session);
    }

    // A shown window of ours of this size, other than the docked one.
    std::optional<TestSupport::WindowId> window;
    std::optional<WindowGeometry> dock;
    std::optional<TestSupport::CompositorInput> input;
};

// --- Our windows over the docked window ------------------------------------

class OverTheDockTest : public WaylandWindowsAndMessagesTest {
protected:
    // A click into the docked window gives it the keyboard, and the fn key
    // then opens the panel at the pointer, over the docked window; answers
    // the panel's window and its place once at rest.
    std::pair<TestSupport::WindowId, WindowGeometry> openPanelOverTheFocusedDock()
    {
        // The pointer stays over the docked window, where the panel opens.
        clickOverOurWindow(dock->x + 60, 300);
        if (HasFatalFailure()) {
            throw std::runtime_error("the docked window never had the pointer");
        }
        EXPECT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 10s)) << describe();
        // The key once the desktop has given the docked window the keyboard:
        // on a busy machine the click's focus can take longer than any fixed
        // wait.
        if (!TestSupport::pollUntil(
                [&] {
                    const auto active = TestSupport::propertyNumbers(app->rootProperty("_NET_ACTIVE_WINDOW"));
                    return !active.empty() && active.front() == *window;
                },
                20s)) {
            throw std::runtime_error("the docked window never became the active window: " +
                                     app->rootProperty("_NET_ACTIVE_WINDOW") + "\n" + describe());
        }
        input->tapKey(KEY_SCROLLLOCK);
        std::optional<TestSupport::WindowInfo> panel;
        if (!TestSupport::pollUntil([&] { return (panel = shownWindowSized(380, 420)).has_value(); }, 30s)) {
            throw std::runtime_error("no clipboard panel after Scroll Lock; " + describe());
        }
        const auto frame = app->waitForWindowAtRest(panel->id);
        if (!frame) {
            throw std::runtime_error("the panel never came to rest; " + describe());
        }
        return {panel->id, *frame};
    }

    // Where `shown` (at `frame`) covers the docked window's place, inside
    // both by `inset`, the compositor's screen shows the pixels `shown`
    // drew, within 20 s; the screenshot is kept as `screenshotName`.
    void expectShownOverTheDock(TestSupport::WindowId shown, const WindowGeometry& frame, int inset,
                                const std::string& screenshotName)
    {
        const int left = std::max(frame.x, dock->x) + inset;
        const int right = std::min(frame.x + frame.width, dock->x + dock->width) - inset;
        const int top = std::max(frame.y, dock->y) + inset;
        const int bottom = std::min(frame.y + frame.height, dock->y + dock->height) - inset;
        ASSERT_LT(left + 40, right) << "the window does not cover the docked window: " << frame << " " << *dock;
        ASSERT_LT(top + 40, bottom) << frame << " " << *dock;
        expectShown(shown, frame, {left, top, right - left, bottom - top}, screenshotName);
    }

    // Within `area` (screen coordinates, inside `frame`), the compositor's
    // screen shows the pixels `shown` drew, within 20 s; the screenshot is
    // kept as `screenshotName`.
    void expectShown(TestSupport::WindowId shown, const WindowGeometry& frame, const WindowGeometry& area,
                     const std::string& screenshotName)
    {
        const int left = area.x;
        const int right = area.x + area.width;
        const int top = area.y;
        const int bottom = area.y + area.height;
        int sampled = 0;
        int windowShown = 0;
        std::string png;
        const bool settled = TestSupport::pollUntil(
            [&] {
                const auto drawn = windowPicture(app->display(), shown);
                const auto screen = compositorScreenshot(&png);
                if (!drawn || !screen) {
                    return false;
                }
                sampled = 0;
                windowShown = 0;
                for (int y = top; y < bottom; y += 9) {
                    for (int x = left; x < right; x += 9) {
                        ++sampled;
                        windowShown += near(screen->at(x, y), drawn->at(x - frame.x, y - frame.y)) ? 1 : 0;
                    }
                }
                return windowShown == sampled;
            },
            20s, 1s);
        keepScreenshot(png, std::string("wayland-") + (GetParam() == Desktop::gnome ? "gnome" : "kde") + "-" +
                                screenshotName + ".png");
        EXPECT_TRUE(settled) << windowShown << " of " << sampled
                             << " sampled points show the window, the rest what lies beneath; " << describe();
    }
};

// The fn key pressed while the docked window has the keyboard: the panel
// opens at the pointer, over the docked window, and the compositor shows it
// there, not the docked window beneath.
TEST_P(OverTheDockTest, TheFunctionKeyPanelOpenedFromTheFocusedDockIsShownAboveIt)
{
    if (GetParam() == Desktop::gnome) {
        ASSERT_NO_FATAL_FAILURE(setScreenshotPermission("yes"));
    }
    ASSERT_NO_FATAL_FAILURE(startDocked());
    const auto [panel, frame] = openPanelOverTheFocusedDock();
    ASSERT_TRUE(app->windowState(*window).viewable) << "the docked window went away; " << describe();
    // Where the panel covers the docked window (inside its rounded corners),
    // the screen shows the panel's pixels.
    expectShownOverTheDock(panel, frame, 24, "panel-over-dock");
}

// With GNOME's overview closed, as a user's Escape closes it, the
// compositor's input still reaches our window: it never pushes the pointer
// into the hot corner at the screen's top left, which would open the
// overview again over every window.
TEST_P(OverTheDockTest, InputAfterTheOverviewClosedReachesOurWindow)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());
    if (GetParam() == Desktop::gnome) {
        const auto overviewActive = [&] {
            return TestSupport::runCommand({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                            "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                                            "org.gnome.Shell", "OverviewActive"},
                                           session->environment())
                .standardOutput;
        };
        TestSupport::runCommand({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                 "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Set",
                                 "org.gnome.Shell", "OverviewActive", "<false>"},
                                session->environment());
        ASSERT_TRUE(TestSupport::pollUntil([&] { return overviewActive().find("false") != std::string::npos; }, 60s))
            << overviewActive();
    }
    ASSERT_NO_FATAL_FAILURE(clickOverOurWindow(dock->x + 60, 300));
}

// A file opened from the shelf of the panel over the focused docked window:
// the window it opens in (the editor for an image, the preview for other
// files) is a window of its own, and the compositor shows it whole where it
// lies over the docked window's place.
class ShelfWindowOverTheDockTest : public OverTheDockTest {
protected:
    ShelfWindowOverTheDockTest() : server(home.root() / "www") {}

    // The app started with `name` on its shelf (the chat page's address is
    // the file's download: a load the app asks for is the user's), the panel
    // opened over the focused docked window, its shelf tab chosen and the
    // file's tile double-clicked; answers the window titled `name` and its
    // place once at rest.
    std::pair<TestSupport::WindowId, WindowGeometry> openFromTheShelf(const std::string& name,
                                                                      const std::string& contentType,
                                                                      const std::string& body)
    {
        server.setAnswer("/" + name, {.status = 200,
                                      .contentType = contentType,
                                      .body = body,
                                      .contentDisposition = "attachment; filename=\"" + name + "\""});
        if (GetParam() == Desktop::gnome) {
            setScreenshotPermission("yes");
        }
        startDocked({{"QUORVELAI_CHAT_URL_GPT", server.url("/" + name)}});
        if (HasFatalFailure()) {
            throw std::runtime_error("not docked");
        }
        // The click that gives the docked window the keyboard comes first,
        // as a user's hand does while a chat page's download arrives.
        clickOverOurWindow(dock->x + 60, 300);
        if (!TestSupport::pollUntil([&] { return home.shelfFile(name).has_value(); }, 90s)) {
            throw std::runtime_error("the chat page's download never reached the shelf; " + describe());
        }
        const auto [panel, frame] = openPanelOverTheFocusedDock();
        // The shelf's tab, at the right of the panel's tab row; its list
        // once the panel has drawn it.
        const auto before = windowPicture(app->display(), panel);
        clickOverOurWindow(frame.x + 306, frame.y + 62);
        std::optional<Picture> previous;
        const bool drawn = TestSupport::pollUntil(
            [&] {
                auto now = windowPicture(app->display(), panel);
                const bool settled =
                    now && previous && now->pixels == previous->pixels && (!before || now->pixels != before->pixels);
                previous = std::move(now);
                return settled;
            },
            20s, 300ms);
        if (!drawn) {
            throw std::runtime_error("the shelf tab never showed; " + describe());
        }
        // The file's tile, the first row of the shelf.
        if (!pointOverOurWindow(frame.x + 64, frame.y + 125)) {
            throw std::runtime_error("the pointer never reached the shelf's tile; " + describe());
        }
        input->doubleClick();
        std::optional<TestSupport::WindowId> opened;
        if (!TestSupport::pollUntil(
                [&] {
                    for (const auto shown : app->visibleWindows()) {
                        if (app->windowTitle(shown) == name && app->windowState(shown).viewable) {
                            opened = shown;
                        }
                    }
                    return opened.has_value();
                },
                60s)) {
            throw std::runtime_error("a double click on the shelf's tile opened no window titled " + name + "; " +
                                     describe());
        }
        const auto openedFrame = app->waitForWindowAtRest(*opened);
        if (!openedFrame) {
            throw std::runtime_error("the window never came to rest; " + describe());
        }
        // The pointer leaves it (the desktop's screenshot draws the cursor,
        // and what it hovers is drawn hovered), to the screen's left, away
        // from the docked window's edge and hot strip.
        input->moveTo(std::max(10, openedFrame->x - 60), 540);
        return {*opened, *openedFrame};
    }

    TestSupport::LoopbackHttpServer server;
};

TEST_P(ShelfWindowOverTheDockTest, ThePreviewOfAShelfFileIsShownAboveTheDock)
{
    std::string text;
    for (int line = 1; line <= 60; ++line) {
        text += "preview line " + std::to_string(line) + " of a text file on the shelf\n";
    }
    const auto [preview, frame] = openFromTheShelf("notes.txt", "text/plain", text);
    // Whole, inside its frame's shadow and its scroll bars, wherever the
    // desktop placed it.
    expectShown(preview, frame, {frame.x + 40, frame.y + 40, frame.width - 80, frame.height - 80}, "preview-over-dock");
}

TEST_P(ShelfWindowOverTheDockTest, TheEditorOfAShelfImageIsShownAboveTheDock)
{
    const auto [editor, frame] =
        openFromTheShelf("photo.png", "image/png", TestSupport::pngOf(400, 300, {220, 220, 220, 255}));
    // Whole, inside the shadow around its own title bar.
    expectShown(editor, frame, {frame.x + 40, frame.y + 40, frame.width - 80, frame.height - 80}, "editor-over-dock");
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverTheDockTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, ShelfWindowOverTheDockTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });

// --- The desktop's refusal of the screen --------------------------------------

class DesktopRefusalTest : public WaylandWindowsAndMessagesTest {
protected:
    // The header's buttons, from the docked window's top left corner.
    WindowGeometry fullScreenButton() const { return {dock->x + 88, dock->y + 8, 28, 28}; }

    void clickCentre(const WindowGeometry& area)
    {
        clickOverOurWindow(area.x + area.width / 2, area.y + area.height / 2);
    }

    // Nothing of the desktop's (its start-up banner) lies over the header's
    // screenshot buttons: the screen there shows what the docked window drew.
    bool headerUncovered()
    {
        const auto drawn = windowPicture(app->display(), *window);
        const auto screen = compositorScreenshot();
        if (!drawn || !screen) {
            return false;
        }
        for (int y = dock->y + 8; y < dock->y + 36; y += 3) {
            for (int x = dock->x + 52; x < dock->x + 120; x += 3) {
                if (!near(screen->at(x, y), drawn->at(x - dock->x, y - dock->y))) {
                    return false;
                }
            }
        }
        return true;
    }

    std::optional<TestSupport::WindowId> shownWindowTitled(const std::string& title)
    {
        for (const auto shown : app->visibleWindows()) {
            if (app->windowTitle(shown) == title) {
                return shown;
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> shownTitles()
    {
        std::vector<std::string> titles;
        for (const auto shown : app->visibleWindows()) {
            titles.push_back(app->windowTitle(shown));
        }
        return titles;
    }

    std::string clipboard(const std::string& target)
    {
        return app->runOnDisplay({"xclip", "-o", "-selection", "clipboard", "-t", target}).standardOutput;
    }
};

// One "Deny" in the desktop's dialog is kept, and the desktop stops asking:
// a screenshot then tells why and how to allow it again, and stays until
// closed; the command copied from it, run as the user would, makes the next
// screenshot work.
// Every click waits for the pointer to reach our window first: a press the
// compositor sends before its next frame goes to the surface the pointer
// left, and on a loaded machine that frame can come late.
// The session's GNOME shows no banners (see WaylandSession): its own
// start-up messages for a session run as root and without a display manager
// would otherwise lie over the header, kept while the user is idle.
TEST_P(DesktopRefusalTest, ARefusedScreenshotSaysWhyAndTheWayBackMakesTheNextOneWork)
{
    ASSERT_NO_FATAL_FAILURE(setScreenshotPermission("yes"));
    ASSERT_NO_FATAL_FAILURE(startDocked());
    // Nothing of the desktop's covers the header. The pointer moves as a
    // user's hand would meanwhile: XWayland learns where it is from motion.
    int step = 0;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            input->moveTo(400 + 20 * (++step % 2), 600);
            return headerUncovered();
        },
        60s, 1s))
        << "the header stays covered; " << describe();
    ASSERT_NO_FATAL_FAILURE(setScreenshotPermission("no"));

    ASSERT_NO_FATAL_FAILURE(clickCentre(fullScreenButton()));
    const std::string title = "デスクトップがスクリーンショットを拒否しています";
    std::optional<TestSupport::WindowId> notice;
    ASSERT_TRUE(TestSupport::pollUntil([&] { return (notice = shownWindowTitled(title)).has_value(); }, 60s))
        << "no notice; windows shown: " << ::testing::PrintToString(shownTitles()) << "\n"
        << describe();
    const auto frame = app->waitForWindowAtRest(*notice);
    ASSERT_TRUE(frame) << describe();

    // "コマンドをコピー", the first of the two buttons along its bottom.
    ASSERT_NO_FATAL_FAILURE(clickOverOurWindow(frame->x + frame->width / 4, frame->y + frame->height - 24));
    std::string command;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            command = clipboard("UTF8_STRING");
            return command.starts_with("gdbus call");
        },
        20s))
        << "copied: \"" << command << "\"; " << describe();
    const auto ran = TestSupport::runCommand({"sh", "-c", command}, session->environment());
    ASSERT_TRUE(ran.succeeded()) << command << "\n" << ran.standardError;

    // Still shown after all that, over the docked window. The pointer leaves
    // the notice first: the desktop's screenshot draws the cursor, and the
    // button under it is drawn hovered.
    input->moveTo(frame->x - 40, frame->y + frame->height / 2);
    std::string png;
    int shown = 0;
    int sampled = 0;
    bool screenshotTaken = false;
    const bool whole = TestSupport::pollUntil(
        [&] {
            const auto screen = compositorScreenshot(&png);
            const auto drawn = windowPicture(app->display(), *notice);
            screenshotTaken = screenshotTaken || screen.has_value();
            if (!screen || !drawn) {
                return false;
            }
            shown = 0;
            sampled = 0;
            for (int y = 16; y < frame->height - 16; y += 7) {
                for (int x = 16; x < frame->width - 16; x += 7) {
                    ++sampled;
                    shown += near(screen->at(frame->x + x, frame->y + y), drawn->at(x, y)) ? 1 : 0;
                }
            }
            return shown == sampled;
        },
        20s);
    ASSERT_TRUE(screenshotTaken) << "the desktop still refuses after the way back; " << describe();
    EXPECT_TRUE(whole) << "the notice is covered: " << shown << " of " << sampled << " points shown; " << describe();
    keepScreenshot(png, "wayland-gnome-screenshot-refused-notice.png");

    // Closed ("閉じる", the second button), the next screenshot works: the
    // clipboard holds the picture.
    ASSERT_NO_FATAL_FAILURE(clickOverOurWindow(frame->x + frame->width * 3 / 4, frame->y + frame->height - 24));
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !shownWindowTitled(title); }, 20s)) << describe();
    ASSERT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 20s)) << describe();
    ASSERT_NO_FATAL_FAILURE(clickCentre(fullScreenButton()));
    EXPECT_TRUE(
        TestSupport::pollUntil([&] { return clipboard("TARGETS").find("image/png") != std::string::npos; }, 60s))
        << "no picture on the clipboard; targets: " << clipboard("TARGETS") << "\n"
        << describe();
    EXPECT_FALSE(shownWindowTitled(title)) << describe();
}

// KDE's portal without Plasma's own dialogs declines a screenshot without
// asking anyone, or (without their Qt Quick modules, as here) its backend
// leaves the bus and the portal reports a failure: either way the user is
// told, until they close it.
class DesktopDeclineTest : public DesktopRefusalTest {};

TEST_P(DesktopDeclineTest, AScreenshotTheDesktopDoesNotTakeIsToldUntilClosed)
{
    ASSERT_NO_FATAL_FAILURE(startDocked());
    ASSERT_NO_FATAL_FAILURE(clickCentre(fullScreenButton()));
    std::optional<TestSupport::WindowId> notice;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            for (const std::string title :
                 {"デスクトップがスクリーンショットを取り消しました", "スクリーンショットを撮影できませんでした"}) {
                if ((notice = shownWindowTitled(title))) {
                    return true;
                }
            }
            return false;
        },
        90s))
        << "no notice; windows shown: " << ::testing::PrintToString(shownTitles()) << "\n"
        << describe();
    const auto frame = app->waitForWindowAtRest(*notice);
    ASSERT_TRUE(frame) << describe();
    // It stays while the user reads it, over the docked window, as KWin
    // shows the screen.
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(app->windowState(*notice).viewable) << describe();
    std::string png;
    const auto screen = compositorScreenshot(&png);
    ASSERT_TRUE(screen) << describe();
    keepScreenshot(png, "wayland-kde-screenshot-not-taken-notice.png");
    const auto drawn = windowPicture(app->display(), *notice);
    ASSERT_TRUE(drawn);
    int shown = 0;
    int sampled = 0;
    for (int y = 16; y < frame->height - 16; y += 7) {
        for (int x = 16; x < frame->width - 16; x += 7) {
            ++sampled;
            shown += near(screen->at(frame->x + x, frame->y + y), drawn->at(x, y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(shown, sampled) << "the notice is covered; " << describe();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopDeclineTest, ::testing::Values(Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopRefusalTest, ::testing::Values(Desktop::gnome),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });

// --- A launch without any X display -----------------------------------------

class NoXWaylandTest : public WaylandWindowsAndMessagesTest {};

// Started from the desktop's menu, the program's standard error goes to a
// log: the reason reaches the user as the desktop's notification.
TEST_P(NoXWaylandTest, TheDesktopShowsWhyTheProgramCannotStart)
{
    const auto monitorLog = home.root() / "notifications.log";
    TestSupport::ChildProcess monitor(
        {.arguments = {"dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications'",
                       "type='method_return'", "type='error'"},
         .environment = session->environment(),
         .outputFile = monitorLog});
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] { return TestSupport::readFile(monitorLog).find("NameAcquired") != std::string::npos; }, 20s))
        << TestSupport::readFile(monitorLog);

    Environment environment = session->environment();
    std::erase_if(environment, [](const auto& entry) { return entry.first == "DISPLAY"; });
    environment.emplace_back("DISPLAY", TestSupport::unsetVariable);
    app->start({}, environment);
    const auto exit = app->waitForExit(30s);
    ASSERT_TRUE(exit) << "still running; " << describe();
    EXPECT_TRUE(exit->exitedWith(1)) << *exit << "\n" << describe();

    // The desktop's notification server took it: a Notify call naming the
    // reason, answered with the notification's number.
    std::smatch call;
    std::string log;
    const bool answered = TestSupport::pollUntil(
        [&] {
            log = TestSupport::readFile(monitorLog);
            const std::regex notify(R"(method call [^\n]*sender=(:[0-9.]+)[^\n]* serial=([0-9]+)[^\n]*member=Notify)");
            for (auto it = std::sregex_iterator(log.begin(), log.end(), notify); it != std::sregex_iterator(); ++it) {
                const auto rest = log.substr(static_cast<std::size_t>(it->position()));
                const auto next = rest.find("\nmethod ", 1);
                const auto body = rest.substr(0, next);
                if (body.find("quorvelaiを起動できません") == std::string::npos ||
                    body.find("XWaylandがありません") == std::string::npos) {
                    continue;
                }
                const std::regex reply("method return [^\\n]*destination=" + std::string((*it)[1]) +
                                       " serial=[0-9]+ reply_serial=" + std::string((*it)[2]) + "\\s+uint32 [1-9]");
                if (std::regex_search(log, reply)) {
                    return true;
                }
            }
            return false;
        },
        20s);
    EXPECT_TRUE(answered) << "no notification the desktop took:\n" << log << "\n" << describe();
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoXWaylandTest, ::testing::Values(Desktop::gnome),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });

}  // namespace
