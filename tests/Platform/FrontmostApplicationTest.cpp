// The application of the active window, on a private X server with openbox
// (which maintains _NET_ACTIVE_WINDOW) and on the shared one without a window
// manager (the X input focus). The windows are another client's, made with
// raw Xlib; desktop entries and a themed icon come from a data folder of this
// test program.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <unistd.h>

#include "OpenedDisplay.h"
#include "Platform/FrontmostApplication.h"
#include "PrivateXServer.h"
#include "TestFiles.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "X11Client.h"

namespace {

using namespace std::chrono_literals;
using Platform::ApplicationInfo;
using Platform::FrontmostApplication;
using TestSupport::PrivateXServer;

// ---------------------------------------------------------------------------
// Desktop entries and icons. GLib reads XDG_DATA_DIRS once, so the folder is
// put in front of it before main; its files are written before the first
// lookup of any test and removed when the program ends.
// ---------------------------------------------------------------------------

std::filesystem::path dataFolder()
{
    const char* base = std::getenv("TMPDIR");
    return std::filesystem::path(base != nullptr && *base != '\0' ? base : "/tmp") /
           ("quorvelai-frontmost-" + std::to_string(getpid()));
}

[[maybe_unused]] const bool dataFolderInSearchPath = [] {
    const char* old = std::getenv("XDG_DATA_DIRS");
    const std::string rest = old != nullptr && *old != '\0' ? old : "/usr/local/share:/usr/share";
    setenv("XDG_DATA_DIRS", (dataFolder().string() + ":" + rest).c_str(), 1);
    return true;
}();

class DesktopData {
public:
    DesktopData() : folder_(dataFolder())
    {
        std::filesystem::create_directories(folder_ / "applications");
        std::filesystem::create_directories(folder_ / "icons/hicolor/scalable/apps");
        // Found by its StartupWMClass.
        write("applications/org.example.QuorvelFixtureViewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Quorvel Fixture Viewer\nExec=true\n"
              "Icon=quorvelai-test-magenta\nStartupWMClass=QuorvelViewer\n");
        // Found by its id, which is the window class in other letters.
        write("applications/quorvel-themed-tool.desktop",
              "[Desktop Entry]\nType=Application\nName=Themed Tool\nExec=true\nIcon=quorvelai-test-magenta\n");
        write("icons/hicolor/scalable/apps/quorvelai-test-magenta.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
              "<rect width=\"16\" height=\"16\" fill=\"#ff00ff\"/></svg>\n");
    }
    ~DesktopData()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    void write(const std::string& name, const std::string& text) const { TestSupport::writeFile(folder_ / name, text); }

    std::filesystem::path folder_;
};

void prepareDesktopData()
{
    static DesktopData data;
}

// ---------------------------------------------------------------------------

struct Colour {
    std::uint8_t red, green, blue, alpha;
    bool operator==(const Colour&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Colour& c)
{
    return out << "rgba(" << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ", " << int(c.alpha) << ")";
}

// One image of _NET_WM_ICON, a single colour.
struct IconImage {
    unsigned long width;
    unsigned long height;
    Colour colour;
};

// The width and height a PNG's header states, and a few of its pixels.
struct DecodedIcon {
    std::uint32_t headerWidth = 0;
    std::uint32_t headerHeight = 0;
    Colour centre{};
    Colour corner{};
};

std::optional<DecodedIcon> decodeIcon(const std::string& png)
{
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return std::nullopt;
    }
    const auto bigEndian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<std::uint8_t>(png[at + i]);
        }
        return value;
    };
    DecodedIcon icon{bigEndian(16), bigEndian(20)};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<DecodedIcon> result;
    // An icon without a transparent pixel may be written without alpha.
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const auto at = [&](int x, int y) {
            const guint8* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * channels;
            return Colour{p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t(255)};
        };
        icon.centre = at(gdk_pixbuf_get_width(pixbuf) / 2, gdk_pixbuf_get_height(pixbuf) / 2);
        icon.corner = at(0, 0);
        result = icon;
    }
    g_object_unref(loader);
    return result;
}

// Another application: its own connection and its windows.
class OtherClient {
public:
    explicit OtherClient(const std::string& displayName) : display_(TestSupport::openXConnection(displayName)) {}
    ~OtherClient() { XCloseDisplay(display_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    Window createWindow(Window parent, const char* instanceName, const char* className,
                        const std::vector<IconImage>& icon, std::optional<long> pid)
    {
        const Window window = XCreateSimpleWindow(display_, parent, 100, 100, 320, 200, 0, 0, 0xffffff);
        if (className != nullptr) {
            XClassHint hint{const_cast<char*>(instanceName), const_cast<char*>(className)};
            XSetClassHint(display_, window, &hint);
        }
        if (!icon.empty()) {
            // Format-32 items are longs on the Xlib side.
            std::vector<long> items;
            for (const auto& image : icon) {
                items.push_back(static_cast<long>(image.width));
                items.push_back(static_cast<long>(image.height));
                const unsigned long argb = (static_cast<unsigned long>(image.colour.alpha) << 24) |
                                           (static_cast<unsigned long>(image.colour.red) << 16) |
                                           (static_cast<unsigned long>(image.colour.green) << 8) | image.colour.blue;
                items.insert(items.end(), image.width * image.height, static_cast<long>(argb));
            }
            XChangeProperty(display_, window, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
        }
        if (pid) {
            const long value = *pid;
            XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XMapWindow(display_, window);
        XSync(display_, False);
        if (!TestSupport::pollUntil(
                [&] {
                    XWindowAttributes attributes{};
                    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
                },
                20s, 20ms)) {
            throw std::runtime_error("a window never showed");
        }
        return window;
    }

    // As a pager asks the window manager to activate a window; answers once
    // the window manager says it is active.
    bool activate(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
        return TestSupport::pollUntil([&] { return activeWindow() == window; }, 20s, 20ms);
    }

    std::optional<Window> activeWindow() const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<Window> value;
        if (XGetWindowProperty(display_, root(), atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &remaining, &data) == Success &&
            data != nullptr && format == 32 && count == 1) {
            value = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    }

    void focus(Window window) const
    {
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

private:
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    Display* display_;
};

using TestSupport::OpenedDisplay;

std::string programNameOfThisProcess()
{
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

constexpr Colour red{255, 0, 0, 255};
constexpr Colour blue{0, 0, 255, 255};
constexpr Colour green{0, 255, 0, 255};
constexpr Colour yellow{255, 255, 0, 255};
constexpr Colour magenta{255, 0, 255, 255};
constexpr Colour transparent{0, 0, 0, 0};

struct ExpectedApplication {
    std::string name;
    std::string identifier;
    // The icon's centre and top-left corner; nothing for no icon.
    std::optional<std::pair<Colour, Colour>> icon;
};

void expectApplication(const std::optional<ApplicationInfo>& info, const ExpectedApplication& expected)
{
    ASSERT_TRUE(info);
    EXPECT_EQ(info->localizedName, expected.name);
    EXPECT_EQ(info->bundleIdentifier, expected.identifier);
    if (!expected.icon) {
        EXPECT_EQ(info->iconPNG, std::nullopt);
        return;
    }
    ASSERT_TRUE(info->iconPNG);
    const auto icon = decodeIcon(*info->iconPNG);
    ASSERT_TRUE(icon) << "not a PNG";
    EXPECT_EQ(icon->headerWidth, 48u);
    EXPECT_EQ(icon->headerHeight, 48u);
    EXPECT_EQ(icon->centre, expected.icon->first);
    EXPECT_EQ(icon->corner, expected.icon->second);
}

// openbox maintains _NET_ACTIVE_WINDOW. It also gives a window without an
// icon a default one of its own, so the windows here bring their icons.
TEST(FrontmostApplicationTest, WindowManagersActiveWindowGivesNameIdentifierAndIcon)
{
    prepareDesktopData();
    PrivateXServer server(PrivateXServer::Options{.windowManager = true});
    OpenedDisplay display(server.display());
    const auto frontmost = FrontmostApplication::forDisplay(display.get());
    OtherClient client(server.display());
    // openbox still names the fixture's probe window, which is gone; its id
    // may already belong to a window of another client.
    EXPECT_EQ(frontmost->current(), std::nullopt) << "no window has been active yet";

    const struct {
        const char* name;
        const char* instanceName;
        const char* className;
        std::vector<IconImage> icon;
        ExpectedApplication expected;
    } cases[] = {
        {"a desktop entry naming the window class, the window's icon nearest 48 px",
         "quorvel-viewer",
         "QuorvelViewer",
         {{16, 16, red}, {40, 40, blue}, {128, 128, green}},
         {"Quorvel Fixture Viewer", "org.example.QuorvelFixtureViewer", std::pair{blue, blue}}},
        {"no desktop entry: the class; a flat icon centred",
         "quorvel-unlisted",
         "QuorvelUnlisted",
         {{64, 32, yellow}},
         {"QuorvelUnlisted", "QuorvelUnlisted", std::pair{yellow, transparent}}},
    };
    std::vector<Window> windows;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.push_back(client.createWindow(client.root(), c.instanceName, c.className, c.icon, getpid()));
        ASSERT_TRUE(client.activate(windows.back()));
        expectApplication(frontmost->current(), c.expected);
    }

    // With every window gone there is nothing active, though openbox goes on
    // naming the last one.
    for (const Window window : windows) {
        XDestroyWindow(client.display(), window);
    }
    XSync(client.display(), False);
    EXPECT_EQ(frontmost->current(), std::nullopt);
}

// Without a window manager the X input focus tells, usually on a child of
// the application's top-level window.
TEST(FrontmostApplicationTest, WithoutWindowManagerTheFocusedWindowsApplicationIsFound)
{
    prepareDesktopData();
    const char* name = std::getenv("DISPLAY");
    ASSERT_NE(name, nullptr);
    OtherClient client(name);
    const Window unlisted = client.createWindow(client.root(), "quorvel-focused", "QuorvelFocused", {}, getpid());
    const Window child = client.createWindow(unlisted, nullptr, nullptr, {}, std::nullopt);
    const Window themed = client.createWindow(client.root(), "themed", "Quorvel-Themed-Tool", {}, getpid());
    const Window classless = client.createWindow(client.root(), nullptr, nullptr, {}, getpid());

    const struct {
        const char* name;
        Window focus;
        std::optional<ExpectedApplication> expected;
    } cases[] = {
        {"a window without desktop entry or icon", unlisted,
         ExpectedApplication{"QuorvelFocused", "QuorvelFocused", std::nullopt}},
        {"a child of it", child, ExpectedApplication{"QuorvelFocused", "QuorvelFocused", std::nullopt}},
        {"a desktop entry whose id is the class in other letters, its themed icon", themed,
         ExpectedApplication{"Themed Tool", "quorvel-themed-tool", std::pair{magenta, magenta}}},
        {"no class: the program of _NET_WM_PID", classless,
         ExpectedApplication{programNameOfThisProcess(), programNameOfThisProcess(), std::nullopt}},
        {"the focus following the pointer", PointerRoot, std::nullopt},
        {"no focus", None, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.focus(c.focus);
        const auto info = FrontmostApplication::system().current();
        if (c.expected) {
            expectApplication(info, *c.expected);
        } else {
            EXPECT_EQ(info, std::nullopt);
        }
    }
    client.focus(PointerRoot);
}

}  // namespace
