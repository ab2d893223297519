// The real program started in headless Wayland desktops (GNOME's gnome-shell
// and KDE's kwin_wayland, each with XWayland) the way a launcher starts it:
// WAYLAND_DISPLAY, DISPLAY and the session's bus set, no GDK_BACKEND.
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppUnderTest.h"
#include "CompositorInput.h"
#include "ImageFixtures.h"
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
using Desktop = WaylandSession::Desktop;

using WaylandSessionTest = TestSupport::WaylandAppTest;

TEST_P(WaylandSessionTest, StartsOnXWaylandAndDocksAtTheRightEdge)
{
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    const auto geometry = app->waitForWindowAtRest(*window);
    ASSERT_TRUE(geometry) << describe();
    // The virtual monitor is 1920 wide: the docked window ends at its right edge.
    EXPECT_EQ(geometry->x + geometry->width, 1920) << *geometry;
    EXPECT_GT(geometry->height, 500) << *geometry;
    EXPECT_TRUE(app->running()) << describe();

    // Once, at the first launch in the session: what works there and what
    // cannot. Found by the title the desktop shows, whatever the locale.
    std::vector<std::string> titles;
    const bool noticeShown = TestSupport::pollUntil(
        [&] {
            titles.clear();
            for (const auto shown : app->visibleWindows()) {
                titles.push_back(app->windowTitle(shown));
            }
            return std::ranges::find(titles, "Waylandセッションで起動しました") != titles.end();
        },
        30s);
    EXPECT_TRUE(noticeShown) << "titles of the app's windows on screen:" << ::testing::PrintToString(titles) << "\n"
                             << describe();
    std::ifstream settings(home.configHome() / "quorvelai/quorvelai.conf");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("WaylandSessionNoticeShown=true"), std::string::npos) << text.str();
}

TEST_P(WaylandSessionTest, WithoutAnXDisplayEndsWithStatusOneAndSaysWhy)
{
    Environment environment = session->environment();
    environment.emplace_back("DISPLAY", TestSupport::unsetVariable);
    std::erase_if(environment, [](const auto& entry) {
        return entry.first == "DISPLAY" && entry.second != TestSupport::unsetVariable;
    });
    app->start({}, environment);
    const auto exit = app->waitForExit(30s);
    ASSERT_TRUE(exit) << "still running; " << describe();
    EXPECT_TRUE(exit->exitedWith(1)) << *exit << "\n" << describe();
    EXPECT_NE(app->output().find("XWaylandがありません"), std::string::npos) << describe();
}

// Collapsed, the dock leaves a strip along the bottom edge. A compositor gives
// the pointer only to windows it draws, so there the strip is a drawn,
// transparent override-redirect window, not an input-only one.
TEST_P(WaylandSessionTest, TheBottomStripIsADrawnWindowThatThePointerRestoresTheDockFrom)
{
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    ASSERT_TRUE(app->waitForWindowAtRest(*window)) << describe();

    // A second launch (the launcher's icon) collapses the shown window.
    const auto second = app->launchSecondInstance();
    ASSERT_TRUE(second && second->exitedWith(0)) << describe();
    std::optional<TestSupport::WindowInfo> strip;
    const bool collapsed = TestSupport::pollUntil(
        [&] {
            for (const auto& info : app->rootChildren()) {
                if (info.overrideRedirect && info.state.viewable && info.geometry.height == 2 &&
                    info.geometry.y == 1078) {
                    strip = info;
                }
            }
            return strip.has_value() && !app->windowState(*window).viewable;
        },
        30s);
    ASSERT_TRUE(collapsed) << "the dock did not collapse with its strip; " << describe();
    EXPECT_FALSE(strip->inputOnly) << *strip;
    EXPECT_EQ(strip->geometry, (TestSupport::WindowGeometry{192, 1078, 1536, 2})) << *strip;

    // The compositor's own pointer into the strip brings the window back.
    TestSupport::CompositorInput pointer(*session);
    pointer.moveTo(960, 900);
    pointer.moveTo(960, 1079);
    EXPECT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 20s)) << describe();
}

// One item of the clipboard history as the index lists it: its text, or the
// types of its payloads where it has none.
struct HistoryItem {
    std::string text;
    std::vector<std::string> types;
};

std::vector<HistoryItem> historyItems(const TestHome& home)
{
    std::ifstream file(home.dataHome() / "quorvelai/ClipboardHistory/index.json");
    const auto index = nlohmann::json::parse(file, nullptr, false);
    std::vector<HistoryItem> items;
    if (!index.is_array()) {
        return items;
    }
    for (const auto& entry : index) {
        HistoryItem item{.text = entry.value("previewText", ""), .types = {}};
        for (const auto& payload : entry.value("payloads", nlohmann::json::array())) {
            item.types.push_back(payload.value("pasteboardType", ""));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The pixels of an X11 window as the app drew them (XWayland reads a
// window, never its rootless root), row by row; empty when it cannot be read.
using Picture = std::vector<unsigned long>;
Picture windowPicture(const std::string& displayName, unsigned long window)
{
    Picture picture;
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return picture;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    picture.push_back(XGetPixel(image, x, y));
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return picture;
}

// The history's item identifiers, newest first.
std::vector<std::string> historyIds(const TestHome& home)
{
    std::ifstream file(home.dataHome() / "quorvelai/ClipboardHistory/index.json");
    const auto index = nlohmann::json::parse(file, nullptr, false);
    std::vector<std::string> ids;
    for (const auto& entry : index.is_array() ? index : nlohmann::json::array()) {
        ids.push_back(entry.value("id", ""));
    }
    return ids;
}

std::string describeHistory(const TestHome& home)
{
    std::string text = "history:";
    for (const auto& item : historyItems(home)) {
        text += "\n  \"" + item.text + "\"";
        for (const auto& type : item.types) {
            text += " " + type;
        }
    }
    return text;
}

class NativeCopyTest : public WaylandSessionTest {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/wl-copy", X_OK) != 0) {
            GTEST_SKIP() << "wl-copy (wl-clipboard) is not installed";
        }
        WaylandSessionTest::SetUp();
    }

    // Starts the app with its clipboard history on, docked and at rest.
    void startWithHistory()
    {
        // The first launch's notice is a window of its own that takes the focus.
        home.writePreferences(
            "GlobalShortcutPreference.functionKeyPanelEnabled=true\nWaylandSessionNoticeShown=true\n");
        app->start({}, session->environment());
        window = app->waitForWindow(60s);
        ASSERT_TRUE(window) << "no window; " << describe();
        ASSERT_TRUE(app->waitForWindowAtRest(*window)) << describe();
    }

    // A copy in the desktop's own (native Wayland) client: wl-copy stays in
    // the foreground as the clipboard's owner until the next copy replaces it.
    void copyInNativeClient(const std::vector<std::string>& arguments, const std::string& shellInput = "")
    {
        std::string command = "exec wl-copy --foreground";
        for (const auto& argument : arguments) {
            command += " '" + argument + "'";
        }
        owners.emplace_back(TestSupport::ChildLaunch{.arguments = {"sh", "-c", command + shellInput},
                                                     .environment = session->environment()});
    }

    // A native application takes the focus, as when the user copies in it:
    // the dock slides out.
    void focusNativeWindow()
    {
        owners.emplace_back(
            TestSupport::ChildLaunch{.arguments = {QUORVELAI_NATIVE_WAYLAND_WINDOW, "ネイティブのアプリ"},
                                     .environment = session->environment()});
        ASSERT_TRUE(TestSupport::pollUntil([&] { return !app->windowState(*window).viewable; }, 30s))
            << "the native window did not take the focus; " << describe();
    }

    bool listed(const std::string& text)
    {
        return std::ranges::any_of(historyItems(home), [&](const HistoryItem& item) { return item.text == text; });
    }

    std::optional<TestSupport::WindowId> window;
    std::vector<TestSupport::ChildProcess> owners;
};

// On GNOME mutter hands every native copy on to X11 at once.
TEST_P(NativeCopyTest, ACopyInANativeClientReachesTheHistory)
{
    // The headless seat gets its keyboard and pointer from the remote desktop
    // session; wl-copy sets the clipboard once its window has the keyboard,
    // which mutter gives it after a click on the desktop.
    TestSupport::CompositorInput input(*session);
    startWithHistory();
    input.moveTo(200, 200);
    input.click();

    const std::string text = "ネイティブのコピー";
    copyInNativeClient({text});
    EXPECT_TRUE(TestSupport::pollUntil([&] { return listed(text); }, 30s))
        << "\"" << text << "\" is not in the history; " << describeHistory(home) << "\n"
        << describe();
}

// KWin hands a native copy on to X11 only while or when an X11 window has
// the focus, and then only the last one: there every copy made while a
// native window has the focus comes through the compositor's data-control
// protocol, at once and once, with the history's rules.
// (mutter offers no data-control protocol: there its copies come through X11.)
class DataControlCopyTest : public NativeCopyTest {};

TEST_P(DataControlCopyTest, EveryCopyInANativeClientReachesTheHistoryOnce)
{
    startWithHistory();
    ASSERT_NO_FATAL_FAILURE(focusNativeWindow());
    // Several copies in a row, each captured before the next, none by a
    // focus change.
    for (const std::string text : {"ネイティブのコピー 1", "ネイティブのコピー 2", "ネイティブのコピー 3"}) {
        copyInNativeClient({text});
        ASSERT_TRUE(TestSupport::pollUntil([&] { return listed(text); }, 30s))
            << "\"" << text << "\" is not in the history; " << describeHistory(home) << "\n"
            << describe();
    }

    // A password manager's copy is left out, then a picture is kept once.
    copyInNativeClient({"--type", "x-kde-passwordManagerHint", "secret"});
    // Long enough for the history to look at it on its own, not as part of a
    // burst with the next copy.
    std::this_thread::sleep_for(2s);
    const auto picture = home.root() / "copied.png";
    {
        std::ofstream(picture, std::ios::binary) << TestSupport::pngOf(16, 8, {250, 10, 10, 255});
    }
    copyInNativeClient({"--type", "image/png"}, " < '" + picture.string() + "'");
    const auto pictures = [&] {
        return std::ranges::count_if(historyItems(home), [](const HistoryItem& item) {
            return std::ranges::find(item.types, "image/png") != item.types.end();
        });
    };
    ASSERT_TRUE(TestSupport::pollUntil([&] { return pictures() == 1; }, 30s))
        << "the picture is not in the history; " << describeHistory(home) << "\n"
        << describe();

    // The dock back in front (a second launch) lets KWin hand the copy to
    // X11 as well: still one picture, and nothing of the password's.
    const auto second = app->launchSecondInstance();
    ASSERT_TRUE(second && second->exitedWith(0)) << describe();
    ASSERT_TRUE(TestSupport::pollUntil([&] { return app->windowState(*window).viewable; }, 30s)) << describe();
    std::this_thread::sleep_for(3s);  // time for a second capture to show, were there one
    EXPECT_EQ(pictures(), 1) << describeHistory(home);
    EXPECT_EQ(historyItems(home).size(), 4u) << describeHistory(home);
    for (const auto& item : historyItems(home)) {
        EXPECT_EQ(std::ranges::find(item.types, "x-kde-passwordManagerHint"), item.types.end())
            << describeHistory(home);
    }
}

// The clipboard panel opened with the fn key while a native window has the
// focus, a history row copied with the compositor's pointer: native clients
// paste the row, and neither the compositor's copy of our X11 write nor our
// own offer to the seat comes back as a new history item.
TEST_P(DataControlCopyTest, AHistoryRowCopiedInThePanelReachesNativeClientsAndIsNoNewItem)
{
    startWithHistory();
    ASSERT_NO_FATAL_FAILURE(focusNativeWindow());
    for (const std::string text : {"ネイティブのコピー 1", "ネイティブのコピー 2"}) {
        copyInNativeClient({text});
        ASSERT_TRUE(TestSupport::pollUntil([&] { return listed(text); }, 30s))
            << "\"" << text << "\" is not in the history; " << describeHistory(home) << "\n"
            << describe();
    }
    const auto listedBefore = historyIds(home);

    // The fn key's substitute through XWayland's XTest, which the app's key
    // tap hears; the panel opens at the dock's edge.
    TestSupport::CompositorInput pointer(*session);
    ASSERT_TRUE(app->runOnDisplay({"xdotool", "key", "Scroll_Lock"}).succeeded());
    std::optional<TestSupport::WindowInfo> panel;
    ASSERT_TRUE(TestSupport::pollUntil([&] { return (panel = shownWindowSized(380, 420)).has_value(); }, 30s))
        << "no clipboard panel after Scroll_Lock; " << describe();
    const auto frame = app->waitForWindowAtRest(panel->id);
    ASSERT_TRUE(frame) << describe();

    // The history tab (the middle one of the three), then the older row.
    const auto shown = [&] { return windowPicture(app->display(), panel->id); };
    const auto before = TestSupport::pollUntil([&] { return !shown().empty(); }, 10s) ? shown() : Picture{};
    pointer.moveTo(frame->x + 190, frame->y + 63);
    pointer.click();
    std::optional<Picture> history;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            const auto first = shown();
            std::this_thread::sleep_for(200ms);
            if (!first.empty() && first == shown() && first != before) {
                history = first;
            }
            return history.has_value();
        },
        20s))
        << "the history tab did not show; " << describe();
    pointer.moveTo(frame->x + 170, frame->y + 178);
    pointer.click();

    // A native client pastes the row.
    std::string pasted;
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] {
            pasted = TestSupport::runCommand({"wl-paste", "--no-newline"}, session->environment()).standardOutput;
            return pasted == "ネイティブのコピー 1";
        },
        30s))
        << "a native client pastes \"" << pasted << "\"; " << describeHistory(home) << "\n"
        << describe();
    std::this_thread::sleep_for(3s);  // time for an echo to be captured, were it taken for a copy
    EXPECT_EQ(historyIds(home), listedBefore) << describeHistory(home) << "\n" << describe();
}

// A copy the application makes is the seat's clipboard at once, whatever
// window has the keyboard and whether or not clipboard history is on: KWin
// hands X11's clipboard to native clients only while an X11 window has the
// focus, so the application offers it to the seat itself. Here the seat has
// held nothing yet, as in a session where nobody copied anything.
class SeatClipboardTest : public NativeCopyTest {};

TEST_P(SeatClipboardTest, ACopyOfOursReachesNativeClientsWhileANativeWindowHasTheKeyboard)
{
    owners.emplace_back(TestSupport::ChildLaunch{.arguments = {QUORVELAI_NATIVE_WAYLAND_WINDOW, "ネイティブのアプリ"},
                                                 .environment = session->environment()});
    const auto log = home.root() / "pasteboard-write.log";
    TestSupport::ChildProcess writer({.arguments = {QUORVELAI_PASTEBOARD_WRITE, "3000", "#3366CC"},
                                      .environment = session->environment(),
                                      .outputFile = log});
    ASSERT_TRUE(
        TestSupport::pollUntil([&] { return TestSupport::readFile(log).find("written") != std::string::npos; }, 30s))
        << TestSupport::readFile(log) << describe();
    std::string pasted;
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] {
            pasted = TestSupport::runCommand({"wl-paste", "--no-newline"}, session->environment()).standardOutput;
            return pasted == "#3366CC";
        },
        20s))
        << "a native client pastes \"" << pasted << "\"; " << TestSupport::readFile(log) << describe();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandSessionTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, NativeCopyTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, DataControlCopyTest, ::testing::Values(Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, SeatClipboardTest, ::testing::Values(Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });

// --- The desktop portal ----------------------------------------------------
// The application reads the screen through org.freedesktop.portal.Screenshot
// there. Its calls (the portal_round_trip tool runs the application's own
// portal code) go to the real xdg-desktop-portal with the desktop's backend,
// and the pixels come from a native Wayland window of a known colour.

constexpr const char* nativeColour = "3366cc";
constexpr guint32 nativePixel = 0x3366cc;

// A native Wayland window filling the screen with `colour`, or (with
// "--text") white with that text in black.
class NativeWindow {
public:
    NativeWindow(const WaylandSession& session, const std::filesystem::path& log, const std::string& colour,
                 const std::string& mode = "--fill")
        : log_(log)
    {
        process_ = TestSupport::ChildProcess({.arguments = {QUORVELAI_NATIVE_WAYLAND_WINDOW, mode, colour},
                                              .environment = session.environment(),
                                              .outputFile = log});
    }
    ~NativeWindow() { process_.stop(); }

    bool waitUntilShown()
    {
        return TestSupport::pollUntil(
            [&] {
                std::ifstream in(log_);
                std::stringstream text;
                text << in.rdbuf();
                return text.str().find("shown") != std::string::npos;
            },
            30s);
    }

private:
    std::filesystem::path log_;
    TestSupport::ChildProcess process_;
};

std::vector<std::string> pngFilesUnder(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file() && entry.path().extension() == ".png") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::optional<guint32> pixelAt(GdkPixbuf* image, int x, int y)
{
    if (x >= gdk_pixbuf_get_width(image) || y >= gdk_pixbuf_get_height(image)) {
        return std::nullopt;
    }
    const guchar* pixel =
        gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    return (guint32{pixel[0]} << 16) | (guint32{pixel[1]} << 8) | pixel[2];
}

GdkPixbuf* decodePng(const std::string& bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (image != nullptr) {
        g_object_ref(image);
    }
    g_object_unref(loader);
    return image;
}

class WaylandPortalTest : public WaylandSessionTest {
protected:
    // GNOME starts in its overview, which covers the windows; the
    // compositor's input closes it as it starts.
    void leaveOverview()
    {
        if (GetParam() == Desktop::gnome) {
            TestSupport::CompositorInput input(*session);
        }
    }

    // As a user's earlier "Allow" in the desktop's one-time dialog left it:
    // screenshots granted to unsandboxed applications (app id "").
    void grantScreenshots()
    {
        const auto granted = TestSupport::runCommand({"gdbus", "call", "--session", "--dest",
                                                      "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                                                      "/org/freedesktop/impl/portal/PermissionStore", "--method",
                                                      "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                                                      "screenshot", "true", "screenshot", "", "['yes']"},
                                                     session->environment());
        ASSERT_TRUE(granted.succeeded()) << granted.standardError;
    }

    std::string describePortal() { return describe() + "\nportal output:\n" + session->busLog(); }

    // The range overlay, mapped on X11, takes the compositor's pointer once
    // the compositor shows it, which on a busy machine can be a second
    // later; a press before then goes to the window beneath. Puts the
    // pointer at (x, y) until X11 sees it there (a move alone does nothing
    // in the overlay). False, with what X11 saw last in `seen`, if it never
    // does.
    bool overlayHasPointerAt(TestSupport::CompositorInput& input, int x, int y, std::string& seen)
    {
        int nudge = 0;
        const bool reached = TestSupport::pollUntil(
            [&] {
                input.moveTo(x + (++nudge % 2), y);
                std::this_thread::sleep_for(200ms);
                seen = app->runOnDisplay({"xdotool", "getmouselocation"}).standardOutput;
                return seen.starts_with("x:" + std::to_string(x + nudge % 2) + " y:" + std::to_string(y) + " ");
            },
            60s);
        input.moveTo(x, y);
        return reached;
    }

    TestSupport::CommandResult portal(const std::string& what)
    {
        return TestSupport::runCommand({QUORVELAI_PORTAL_ROUND_TRIP, what}, session->environment(), 120s);
    }
};

// The screenshot runs in GNOME alone. Tried in KDE: its backend builds its
// screenshot dialog from QML even for a call that shows none, and without the
// Kirigami and Qt Quick modules (recommended packages, not installed here) it
// leaves the bus without answering; the portal then reports a failure.
class WaylandPortalScreenshotTest : public WaylandPortalTest {};

TEST_P(WaylandPortalScreenshotTest, TheScreenshotHoldsANativeWindowsExactPixelsAndLeavesNoFileBehind)
{
    ASSERT_NO_FATAL_FAILURE(grantScreenshots());
    NativeWindow window(*session, home.root() / "native-window.log", nativeColour);
    ASSERT_TRUE(window.waitUntilShown()) << describe();
    ASSERT_NO_FATAL_FAILURE(leaveOverview());

    // The window may take a few frames to reach the screen after the
    // overview closes, and may still be growing from the middle as mutter
    // makes it full screen: the first screenshot holding its colour at every
    // sampled point, centre and corners, is checked.
    const std::initializer_list<std::pair<int, int>> sampled{{960, 540}, {100, 100}, {1500, 900}, {10, 1070}};
    GdkPixbuf* image = nullptr;
    std::string failure;
    TestSupport::pollUntil(
        [&] {
            const auto shot = portal("screenshot");
            if (!shot.succeeded()) {
                failure = shot.standardError;
                return true;
            }
            if (image != nullptr) {
                g_object_unref(image);
            }
            image = decodePng(shot.standardOutput);
            return image != nullptr && std::ranges::all_of(sampled, [&](const auto& point) {
                       return pixelAt(image, point.first, point.second) == nativePixel;
                   });
        },
        60s, 1s);
    ASSERT_NE(image, nullptr) << failure << describePortal();
    EXPECT_EQ(gdk_pixbuf_get_width(image), 1920);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 1080);
    for (const auto& [x, y] : sampled) {
        const auto pixel = pixelAt(image, x, y);
        ASSERT_TRUE(pixel.has_value()) << x << "," << y;
        EXPECT_EQ(*pixel, nativePixel) << std::hex << "at " << std::dec << x << "," << y << ": " << std::hex << *pixel;
    }
    // The portal wrote the screen into the user's folders; the application
    // took it and removed it at once.
    EXPECT_EQ(pngFilesUnder(session->homeFolder()), std::vector<std::string>{});

    // The range capture freezes that picture in the range overlay (an X11
    // window on XWayland); a drag with the compositor's pointer crops it.
    const auto frozen = home.root() / "frozen-screen.png";
    gdk_pixbuf_save(image, frozen.c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
    const auto cropped = home.root() / "range.png";
    TestSupport::ChildProcess overlay(
        {.arguments = {"sh", "-c", std::string("exec \"$0\" -i -c -s < \"$1\" > \"$2\""),
                       QUORVELAI_SCREENCAPTURE_PROGRAM, frozen.string(), cropped.string()},
         .environment = session->environment()});
    const bool shown = TestSupport::pollUntil(
        [&] {
            return !app->runOnDisplay({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(overlay.pid())})
                        .standardOutput.empty();
        },
        30s);
    ASSERT_TRUE(shown) << "the range overlay did not show; " << describe();

    TestSupport::CompositorInput input(*session);
    std::string pointerSeen;
    ASSERT_TRUE(overlayHasPointerAt(input, 300, 300, pointerSeen))
        << "the overlay never had the pointer: X11 sees it at " << pointerSeen << "; " << describePortal();
    input.press();
    input.glideTo(500, 400);
    // While the button is held the overlay tints the range over the frozen
    // picture (the desktop's screenshot shows it).
    std::string selection;
    const bool tinted = TestSupport::pollUntil(
        [&] {
            const auto shot = portal("screenshot");
            GdkPixbuf* screen = shot.succeeded() ? decodePng(shot.standardOutput) : nullptr;
            if (screen == nullptr) {
                return false;
            }
            const auto inside = pixelAt(screen, 400, 350);
            const auto outside = pixelAt(screen, 1000, 700);
            g_object_unref(screen);
            if (inside != nativePixel && outside == nativePixel) {
                selection = shot.standardOutput;
                return true;
            }
            return false;
        },
        30s, 500ms);
    input.release();
    ASSERT_TRUE(tinted) << "no range drawn over the frozen picture; " << describePortal();
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
        std::ofstream(std::filesystem::path(folder) / "wayland-gnome-range-on-portal-screenshot.png", std::ios::binary)
            << selection;
    }
    const auto ended = overlay.waitForExit(30s);
    ASSERT_TRUE(ended && ended->exitedWith(0)) << (ended ? "ended otherwise" : "still open");
    std::ifstream in(cropped, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    GdkPixbuf* range = decodePng(bytes.str());
    ASSERT_NE(range, nullptr) << "the range overlay wrote no PNG";
    EXPECT_NEAR(gdk_pixbuf_get_width(range), 200, 2);
    EXPECT_NEAR(gdk_pixbuf_get_height(range), 100, 2);
    for (int y = 0; y < gdk_pixbuf_get_height(range); y += 7) {
        for (int x = 0; x < gdk_pixbuf_get_width(range); x += 7) {
            ASSERT_EQ(pixelAt(range, x, y), nativePixel) << "at " << x << "," << y;
        }
    }
    g_object_unref(range);
}

// Where a picture's dark pixels (text in black on white) lie within `area`.
struct InkBox {
    int left = 0;
    int top = 0;
    int right = 0;   // one past the last dark column
    int bottom = 0;  // one past the last dark row
};

std::optional<InkBox> inkIn(GdkPixbuf* image, const TestSupport::WindowGeometry& area)
{
    std::optional<InkBox> box;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const auto pixel = pixelAt(image, x, y);
            if (!pixel || ((*pixel >> 16) & 0xff) >= 128 || ((*pixel >> 8) & 0xff) >= 128 || (*pixel & 0xff) >= 128) {
                continue;
            }
            if (!box) {
                box = InkBox{x, y, x + 1, y + 1};
            }
            box->left = std::min(box->left, x);
            box->top = std::min(box->top, y);
            box->right = std::max(box->right, x + 1);
            box->bottom = std::max(box->bottom, y + 1);
        }
    }
    return box;
}

// How many pixels of `part` differ (by more than `tolerance` in a channel)
// from `whole`'s pixels under it when its top left corner lies at (x, y).
int differingPixels(GdkPixbuf* part, GdkPixbuf* whole, int x, int y, int tolerance = 2)
{
    int differing = 0;
    for (int row = 0; row < gdk_pixbuf_get_height(part); ++row) {
        for (int column = 0; column < gdk_pixbuf_get_width(part); ++column) {
            const auto mine = pixelAt(part, column, row);
            const auto theirs = x + column >= 0 && y + row >= 0 ? pixelAt(whole, x + column, y + row) : std::nullopt;
            bool same = mine && theirs;
            for (int shift : {0, 8, 16}) {
                same = same && std::abs(static_cast<int>((*mine >> shift) & 0xff) -
                                        static_cast<int>((*theirs >> shift) & 0xff)) <= tolerance;
            }
            differing += same ? 0 : 1;
        }
    }
    return differing;
}

// A range screenshot of a native window's Japanese text, dragged with the
// compositor's pointer from 8 px left of its first kanji: the picture the
// application takes is exactly the compositor's pixels of that rectangle, and
// its recognised text begins with that kanji.
// GNOME alone: KDE's screenshot portal does not answer here (above).
class RangeTextRecognitionTest : public WaylandPortalTest {
protected:
    std::string clipboard(const std::string& target)
    {
        return app->runOnDisplay({"xclip", "-o", "-selection", "clipboard", "-t", target}).standardOutput;
    }
};

TEST_P(RangeTextRecognitionTest, TheRangeIsTheCompositorsPixelsAndItsTextKeepsTheFirstKanji)
{
    const std::string text = "日本語のテキスト";
    ASSERT_NO_FATAL_FAILURE(grantScreenshots());
    NativeWindow native(*session, home.root() / "native-window.log", text, "--text");
    ASSERT_TRUE(native.waitUntilShown()) << describe();
    ASSERT_NO_FATAL_FAILURE(leaveOverview());

    // The text as the compositor shows it, once the window fills the screen
    // (white in every corner) and its text no longer moves.
    const TestSupport::WindowGeometry textArea{100, 200, 1000, 700};
    GdkPixbuf* reference = nullptr;
    std::optional<InkBox> ink;
    std::optional<InkBox> previous;
    const bool settled = TestSupport::pollUntil(
        [&] {
            const auto shot = portal("screenshot");
            GdkPixbuf* screen = shot.succeeded() ? decodePng(shot.standardOutput) : nullptr;
            if (screen == nullptr) {
                return false;
            }
            if (reference != nullptr) {
                g_object_unref(reference);
            }
            reference = screen;
            previous = ink;
            ink = inkIn(screen, textArea);
            const bool white = std::ranges::all_of(
                std::initializer_list<std::pair<int, int>>{{5, 5}, {1914, 5}, {5, 1074}, {1914, 1074}},
                [&](const auto& point) { return pixelAt(screen, point.first, point.second) == 0xffffffu; });
            return white && ink && previous && ink->left == previous->left && ink->top == previous->top &&
                   ink->right == previous->right && ink->bottom == previous->bottom;
        },
        60s, 1s);
    ASSERT_TRUE(settled && reference != nullptr) << "the native window's text never settled; " << describePortal();

    home.writePreferences("WaylandSessionNoticeShown=true\n");
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    const auto dock = app->waitForWindowAtRest(*window);
    ASSERT_TRUE(dock) << describe();
    ASSERT_GT(dock->x, ink->right + 40) << "the docked window covers the text: " << *dock;

    // "範囲スクショ", the header's second button.
    TestSupport::CompositorInput input(*session);
    input.moveTo(dock->x + 70, dock->y + 22);
    input.click();
    std::string overlay;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            overlay = app->runOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^quorvelai-screencapture$"})
                          .standardOutput;
            return !overlay.empty();
        },
        60s))
        << "the range overlay did not show; " << describePortal();

    // From 8 px left of the first kanji and above the text, to past its end.
    const TestSupport::WindowGeometry selected{ink->left - 8, ink->top - 8, ink->right - ink->left + 16,
                                               ink->bottom - ink->top + 16};
    std::string pointerSeen;
    ASSERT_TRUE(overlayHasPointerAt(input, selected.x, selected.y, pointerSeen))
        << "the overlay never had the pointer: X11 sees it at " << pointerSeen << "; " << describePortal();
    input.press();
    input.glideTo(selected.x + selected.width, selected.y + selected.height);
    input.release();

    std::string png;
    ASSERT_TRUE(
        TestSupport::pollUntil([&] { return clipboard("TARGETS").find("image/png") != std::string::npos; }, 60s))
        << "no picture on the clipboard after a drag over " << selected << "; overlay "
        << app->runOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^quorvelai-screencapture$"})
               .standardOutput
        << "; clipboard targets: " << clipboard("TARGETS") << "; " << describePortal();
    png = clipboard("image/png");
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
        std::ofstream(std::filesystem::path(folder) / "wayland-gnome-range-of-text.png", std::ios::binary) << png;
    }
    GdkPixbuf* range = decodePng(png);
    ASSERT_NE(range, nullptr) << "the clipboard's picture does not decode";
    const int width = gdk_pixbuf_get_width(range);
    const int height = gdk_pixbuf_get_height(range);
    const int differing = differingPixels(range, reference, selected.x, selected.y);
    // Where the picture would match, were it off, for the failure message.
    std::string bestMatch;
    if (differing != 0) {
        int fewest = differing;
        for (int dy = -16; dy <= 16; ++dy) {
            for (int dx = -16; dx <= 16; ++dx) {
                if (const int count = differingPixels(range, reference, selected.x + dx, selected.y + dy);
                    count < fewest) {
                    fewest = count;
                    bestMatch = "; it matches best at an offset of " + std::to_string(dx) + "," + std::to_string(dy) +
                                " (" + std::to_string(count) + " pixels differ)";
                }
            }
        }
    }
    EXPECT_EQ(width, selected.width) << "selected " << selected;
    EXPECT_EQ(height, selected.height) << "selected " << selected;
    EXPECT_EQ(differing, 0) << "of the " << width << " × " << height << " picture, against the compositor's pixels of "
                            << selected << bestMatch;
    g_object_unref(range);
    g_object_unref(reference);

    // The recognised text: "OCR結果", the third button, shows once it is
    // known; it opens its card, whose "コピー" copies the text.
    ASSERT_TRUE(app->waitForWindowAtRest(*window)) << describe();
    const TestSupport::WindowGeometry ocrButton{120, 8, 28, 28};
    const auto buttonPixels = [&] {
        Picture pixels;
        const auto drawn = windowPicture(app->display(), *window);
        for (int y = ocrButton.y; y < ocrButton.y + ocrButton.height && !drawn.empty(); ++y) {
            for (int x = ocrButton.x; x < ocrButton.x + ocrButton.width; ++x) {
                pixels.push_back(drawn[static_cast<std::size_t>(y * dock->width + x)]);
            }
        }
        return pixels;
    };
    Picture lastPixels = buttonPixels();
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            // Drawn with the accent colour: some of it clearly blue.
            const auto pixels = buttonPixels();
            const bool steady = pixels == lastPixels;
            lastPixels = pixels;
            return steady && std::ranges::any_of(pixels, [](unsigned long pixel) {
                       return (pixel & 0xff) > 180 && ((pixel >> 16) & 0xff) < 120;
                   });
        },
        60s, 300ms))
        << "no recognised-text button; " << describe();
    input.moveTo(dock->x + ocrButton.x + ocrButton.width / 2, dock->y + ocrButton.y + ocrButton.height / 2);
    // The card hangs 38 px below the button's top left corner: its text
    // field (220 high, 12 px in), then "コピー" at its right end, where the
    // window showed the chat view before. It fades in: the place changes,
    // then stays.
    const int copyX = dock->x + ocrButton.x + 384 - 12 - 35;
    const int copyY = dock->y + ocrButton.y + 38 + 12 + 220 + 10 + 16;
    const auto copyButtonPixels = [&] {
        Picture pixels;
        const auto drawn = windowPicture(app->display(), *window);
        for (int y = copyY - dock->y - 12; y < copyY - dock->y + 12 && !drawn.empty(); ++y) {
            for (int x = copyX - dock->x - 30; x < copyX - dock->x + 30; ++x) {
                pixels.push_back(drawn[static_cast<std::size_t>(y * dock->width + x)]);
            }
        }
        return pixels;
    };
    const Picture beforeCard = copyButtonPixels();
    input.click();
    Picture lastDrawn = beforeCard;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            const auto drawn = copyButtonPixels();
            const bool steady = drawn == lastDrawn;
            lastDrawn = drawn;
            return steady && !drawn.empty() && drawn != beforeCard;
        },
        20s, 300ms))
        << "no recognised-text card; " << describe();
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
        std::ofstream(std::filesystem::path(folder) / "wayland-gnome-recognised-text-card.png", std::ios::binary)
            << portal("screenshot").standardOutput;
    }
    input.moveTo(copyX, copyY);
    input.click();
    std::string recognised;
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] {
            recognised = clipboard("UTF8_STRING");
            return !recognised.empty();
        },
        20s))
        << "the recognised text was not copied; " << describe();
    EXPECT_TRUE(recognised.starts_with("日")) << "recognised \"" << recognised << "\"";
    EXPECT_EQ(recognised, text);
}

TEST_P(WaylandPortalTest, TheColourPickIsANativeWindowsExactColour)
{
    NativeWindow window(*session, home.root() / "native-window.log", nativeColour);
    ASSERT_TRUE(window.waitUntilShown()) << describe();
    ASSERT_NO_FATAL_FAILURE(leaveOverview());

    const auto output = home.root() / "pick.txt";
    TestSupport::ChildProcess pick({.arguments = {QUORVELAI_PORTAL_ROUND_TRIP, "pick"},
                                    .environment = session->environment(),
                                    .outputFile = output});
    // The desktop's picker takes the next click of the compositor's pointer.
    // Nothing says when it is ready: a click before lands in the native
    // window and changes nothing, so the click is repeated until it answers.
    TestSupport::CompositorInput input(*session);
    input.moveTo(700, 500);
    std::optional<TestSupport::ProcessExit> exit;
    TestSupport::pollUntil(
        [&] {
            input.click();
            exit = pick.waitForExit(3s);
            return exit.has_value();
        },
        60s, 0ms);
    ASSERT_TRUE(exit) << "the picker never answered; " << describePortal();
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(exit->exitedWith(0)) << *exit << "\n" << text.str() << describePortal();
    EXPECT_NE(text.str().find("51 102 204\n"), std::string::npos) << text.str();
}

// KDE Plasma 5.27's portal (xdg-desktop-portal 1.16, version 1 of the
// global shortcuts) answers a bind by opening the desktop's settings and
// binds nothing: the application, started with the clipboard panel on, asks
// what the desktop keeps and never asks it to bind.
class DesktopShortcutsSessionTest : public WaylandSessionTest {};

TEST_P(DesktopShortcutsSessionTest, APortalThatBindsNothingIsNeverAskedToBind)
{
    const auto calls = home.root() / "shortcut-calls.log";
    TestSupport::ChildProcess monitor(
        {.arguments = {"dbus-monitor", "--session",
                       "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"},
         .environment = session->environment(),
         .outputFile = calls});
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !TestSupport::readFile(calls).empty(); }, 20s))
        << "dbus-monitor did not start";
    home.writePreferences("GlobalShortcutPreference.functionKeyPanelEnabled=true\nWaylandSessionNoticeShown=true\n");
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] { return TestSupport::readFile(calls).find("member=ListShortcuts") != std::string::npos; }, 60s))
        << "the application never asked the desktop:\n"
        << TestSupport::readFile(calls) << describe() << "\nportal output:\n"
        << session->busLog();
    // A bind would follow the list at once.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(TestSupport::readFile(calls).find("member=BindShortcuts"), std::string::npos)
        << TestSupport::readFile(calls);
    EXPECT_TRUE(app->running()) << describe();
}

// The fn-key panel open over the dock, a click of the compositor's pointer
// into a native window: the panel closes, and the dock slides out as for any
// other focus change; KWin's own screenshot shows the native window where
// the dock was.
class PanelFocusSessionTest : public WaylandSessionTest {
protected:
    std::optional<guint32> compositorPixelAt(int x, int y)
    {
        const auto file = home.root() / "kwin-screenshot.png";
        std::filesystem::remove(file);
        const auto shot = TestSupport::runCommand({"/usr/bin/python3", QUORVELAI_KWIN_SCREENSHOT, file.string()},
                                                  session->environment(), 120s);
        if (!shot.succeeded()) {
            return std::nullopt;
        }
        GdkPixbuf* screen = decodePng(TestSupport::readFile(file));
        if (screen == nullptr) {
            return std::nullopt;
        }
        const auto pixel = pixelAt(screen, x, y);
        g_object_unref(screen);
        return pixel;
    }
};

// The panel is a transient window of the docked one: KWin takes it down on
// that click by itself, before the panel's own outside-click handling.
TEST_P(PanelFocusSessionTest, AClickIntoANativeWindowClosesThePanelAndSlidesTheDockOut)
{
    home.writePreferences("GlobalShortcutPreference.functionKeyPanelEnabled=true\nWaylandSessionNoticeShown=true\n");
    NativeWindow native(*session, home.root() / "native-window.log", nativeColour);
    ASSERT_TRUE(native.waitUntilShown()) << describe();
    app->start({}, session->environment());
    const auto window = app->waitForWindow(60s);
    ASSERT_TRUE(window) << "no window; " << describe();
    const auto docked = app->waitForWindowAtRest(*window);
    ASSERT_TRUE(docked) << describe();
    // A point of the dock the panel does not cover: the dock's own pixels.
    const int dockX = docked->x + docked->width - 20;
    const int dockY = docked->y + docked->height - 20;
    std::optional<guint32> shown;
    ASSERT_TRUE(TestSupport::pollUntil(
        [&] {
            shown = compositorPixelAt(dockX, dockY);
            return shown && *shown != nativePixel;
        },
        30s))
        << "KWin's screenshot does not show the dock; " << describe();

    ASSERT_TRUE(app->runOnDisplay({"xdotool", "key", "Scroll_Lock"}).succeeded());
    std::optional<TestSupport::WindowInfo> panel;
    ASSERT_TRUE(TestSupport::pollUntil([&] { return (panel = shownWindowSized(380, 420)).has_value(); }, 30s))
        << "no clipboard panel after Scroll_Lock; " << describe();
    ASSERT_TRUE(app->waitForWindowAtRest(panel->id)) << describe();
    ASSERT_TRUE(app->windowState(*window).viewable);

    TestSupport::CompositorInput pointer(*session);
    pointer.moveTo(300, 500);
    pointer.click();
    EXPECT_TRUE(TestSupport::pollUntil([&] { return !app->windowState(panel->id).viewable; }, 20s))
        << "the panel stayed open; " << describe();
    EXPECT_TRUE(TestSupport::pollUntil([&] { return !app->windowState(*window).viewable; }, 20s))
        << "the dock stayed over the native window; " << describe();
    EXPECT_TRUE(TestSupport::pollUntil(
        [&] {
            shown = compositorPixelAt(dockX, dockY);
            return shown == nativePixel;
        },
        30s))
        << "KWin still shows the dock where the native window is: " << std::hex << shown.value_or(0) << std::dec << "; "
        << describe();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopShortcutsSessionTest, ::testing::Values(Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, PanelFocusSessionTest, ::testing::Values(Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, WaylandPortalTest, ::testing::Values(Desktop::gnome, Desktop::kde),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, WaylandPortalScreenshotTest, ::testing::Values(Desktop::gnome),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Desktops, RangeTextRecognitionTest, ::testing::Values(Desktop::gnome),
                         [](const auto& info) { return std::string(TestSupport::desktopName(info.param)); });

}  // namespace
