// The application as a user installs it: `cmake --install` of this build into
// a temporary prefix. Moved with its prefix to another folder, the installed
// program starts under Xvfb and its memo pad's editor page, which only the
// installed tree holds there, takes what is typed; the installed capture
// program then takes the screenshot the AppStream metadata shows. On a private
// session bus whose service folder is the installed share/dbus-1/services,
// org.freedesktop.Application.Activate starts the application, and every later
// activation (another Activate, or the activation file's own command line)
// reaches that one process as a second launch.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::readFile;
using TestSupport::TestHome;
using TestSupport::WindowId;

namespace fs = std::filesystem;

constexpr const char* applicationId = "com.norbleck.quorvelai";
constexpr const char* applicationPath = "/com/norbleck/quorvelai";

fs::path buildFolder()
{
    return AppUnderTest::program().parent_path().parent_path();
}

// `cmake --install` of this build; DESTDIR only when `destination` is given.
void install(const fs::path& prefix, const std::optional<fs::path>& destination = std::nullopt)
{
    TestSupport::Environment environment;
    if (destination) {
        environment.emplace_back("DESTDIR", destination->string());
    }
    const auto installed = TestSupport::runCommand(
        {QUORVELAI_CMAKE_COMMAND, "--install", buildFolder().string(), "--prefix", prefix.string()}, environment, 120s);
    ASSERT_TRUE(installed.succeeded()) << installed.standardOutput << installed.standardError;
}

// The value of `key` in a desktop entry or D-Bus activation file.
std::string keyFileValue(const fs::path& file, const std::string& key)
{
    std::istringstream lines(readFile(file));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// The processes running `program` (by their executable, not their name).
pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto afterName = line.rfind(')');
    std::istringstream fields(afterName == std::string::npos ? "" : line.substr(afterName + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The instances of the program: processes running it whose parent does not.
// A child of an instance still runs the program between its fork and its
// exec (as the application starts WebKit's processes) and is no instance.
std::vector<pid_t> processesRunning(const fs::path& program)
{
    std::vector<pid_t> running;
    const auto wanted = fs::canonical(program);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == wanted) {
            running.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    std::vector<pid_t> instances;
    std::ranges::copy_if(running, std::back_inserter(instances),
                         [&](pid_t pid) { return std::ranges::find(running, parentOf(pid)) == running.end(); });
    return instances;
}

// The first window of `pid` on screen, if any.
std::optional<WindowId> visibleWindowOf(const AppUnderTest& app, pid_t pid)
{
    const auto found = app.runOnDisplay({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::istringstream lines(found.standardOutput);
    std::string line;
    if (std::getline(lines, line) && !line.empty()) {
        return std::stoul(line);
    }
    return std::nullopt;
}

bool viewable(const AppUnderTest& app, WindowId window)
{
    return TestSupport::pollUntil([&] { return app.windowState(window).viewable; });
}

// The private session bus as a desktop session's launcher uses it.
class SessionBus {
public:
    explicit SessionBus(const std::string& address)
    {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("cannot connect to the session bus: " + message);
        }
    }
    ~SessionBus() { g_object_unref(connection_); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // What a session's startup does with dbus-update-activation-environment:
    // services the bus starts get the display, home and folders of the session.
    bool updateActivationEnvironment(const TestSupport::Environment& environment)
    {
        GVariantBuilder variables;
        g_variant_builder_init(&variables, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [name, value] : environment) {
            g_variant_builder_add(&variables, "{ss}", name.c_str(), value.c_str());
        }
        return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "UpdateActivationEnvironment", g_variant_new("(a{ss})", &variables));
    }

    // What a launcher does for a D-Bus activatable desktop entry.
    bool activate()
    {
        return call(applicationId, applicationPath, "org.freedesktop.Application", "Activate",
                    g_variant_new_parsed("(@a{sv} {},)"));
    }

    // The process that owns the application's name; nullopt while none does.
    std::optional<pid_t> applicationProcess()
    {
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                      g_variant_new("(s)", applicationId), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr) {
            return std::nullopt;
        }
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return static_cast<pid_t>(pid);
    }

private:
    bool call(const char* destination, const char* path, const char* interface, const char* method,
              GVariant* parameters)
    {
        GError* error = nullptr;
        // An activation waits for the started process to take its name.
        GVariant* reply = g_dbus_connection_call_sync(connection_, destination, path, interface, method, parameters,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << method << " failed: " << error->message;
            g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    GDBusConnection* connection_ = nullptr;
};

// Ends the process the bus started, which no fixture owns.
struct ActivatedProcess {
    std::optional<pid_t> pid;
    ~ActivatedProcess()
    {
        if (pid) {
            ::kill(*pid, SIGTERM);
            TestSupport::pollUntil([this] { return ::kill(*pid, 0) != 0; }, 10s);
            ::kill(*pid, SIGKILL);
        }
    }
};

class InstalledAppTest : public ::testing::Test {
protected:
    TestHome home;
    TestSupport::PrivateXServer xserver;
};

// Opens the memo pad and types `text` once, at once: the pad keeps what is
// typed while the web engine and its page load, and saves it.
void typeIntoTheMemoPad(const TestHome& home, AppUnderTest& app, WindowId window, const std::string& text)
{
    const fs::path memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    ASSERT_TRUE(app.openMemoPad(window)) << "a right click did not open the memo pad";
    app.runOnDisplay({"xdotool", "type", "--delay", "40", text});
    ASSERT_TRUE(TestSupport::pollUntil([&] { return readFile(memoFile).find(text) != std::string::npos; }, 30s))
        << "the memo pad did not save what was typed: " << readFile(memoFile);
}

// The screen as the installed capture program takes it, cut to `window`,
// kept in the build folder as the AppStream screenshot.
void keepScreenshot(const fs::path& capturer, AppUnderTest& app, WindowId window)
{
    const auto captured = TestSupport::runCommand({capturer.string(), "-c"}, {{"DISPLAY", app.display()}}, 30s);
    ASSERT_TRUE(captured.succeeded()) << captured.standardError;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool decoded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(captured.standardOutput.data()),
                                captured.standardOutput.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> owner(loader, g_object_unref);
    ASSERT_TRUE(decoded) << "the capture program wrote no PNG";
    GdkPixbuf* screen = gdk_pixbuf_loader_get_pixbuf(loader);
    const auto info = app.windowInfo(window);
    ASSERT_TRUE(info);
    const auto& frame = info->geometry;
    ASSERT_TRUE(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= gdk_pixbuf_get_width(screen) &&
                frame.y + frame.height <= gdk_pixbuf_get_height(screen))
        << frame;
    GdkPixbuf* shot = gdk_pixbuf_new_subpixbuf(screen, frame.x, frame.y, frame.width, frame.height);
    const fs::path folder = buildFolder() / "screenshots";
    fs::create_directories(folder);
    const bool written = gdk_pixbuf_save(shot, (folder / "main-window.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    EXPECT_TRUE(written);
}

TEST_F(InstalledAppTest, MovedWithItsPrefixItStartsAndLoadsItsMemoPageFromTheInstalledTree)
{
    const fs::path staging = home.root() / "staging";
    const fs::path prefix = "/opt/quorvelai";
    ASSERT_NO_FATAL_FAILURE(install(prefix, staging));
    const fs::path moved = home.root() / "moved";
    fs::rename(staging / prefix.relative_path(), moved);
    fs::remove_all(staging);

    AppUnderTest app(home, xserver.display());
    app.setProgram(moved / "bin/quorvelai");
    app.start();
    const auto window = app.waitForWindow();
    ASSERT_TRUE(window) << "the installed program showed no window";
    // The desktop entry's StartupWMClass names the window's class.
    const std::string windowClass =
        keyFileValue(moved / "share/applications/com.norbleck.quorvelai.desktop", "StartupWMClass");
    ASSERT_FALSE(windowClass.empty());
    EXPECT_NE(app.windowProperty(*window, "WM_CLASS").find("\"" + windowClass + "\""), std::string::npos)
        << app.windowProperty(*window, "WM_CLASS");

    ASSERT_NO_FATAL_FAILURE(typeIntoTheMemoPad(home, app, *window, "installed memo"));
    ASSERT_NO_FATAL_FAILURE(keepScreenshot(moved / "bin/quorvelai-screencapture", app, *window));

    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), TestSupport::ProcessExit{0});
}

TEST_F(InstalledAppTest, DBusActivationStartsOneProcessThatLaterActivationsReach)
{
    const fs::path prefix = home.root() / "prefix";
    ASSERT_NO_FATAL_FAILURE(install(prefix));
    const fs::path program = prefix / "bin/quorvelai";
    const fs::path services = prefix / "share/dbus-1/services";
    EXPECT_EQ(keyFileValue(services / "com.norbleck.quorvelai.service", "Exec"),
              program.string() + " --gapplication-service");

    AppUnderTest app(home, xserver.display(), services);
    app.setProgram(program);
    SessionBus bus(app.sessionBusAddress());
    ASSERT_TRUE(bus.updateActivationEnvironment(app.environment()));
    ASSERT_TRUE(processesRunning(program).empty());

    ActivatedProcess activated;
    ASSERT_TRUE(bus.activate());
    activated.pid = bus.applicationProcess();
    ASSERT_TRUE(activated.pid) << "nobody owns the application's name after its activation";
    EXPECT_EQ(processesRunning(program), std::vector<pid_t>{*activated.pid});
    std::optional<WindowId> window;
    ASSERT_TRUE(
        TestSupport::pollUntil([&] { return (window = visibleWindowOf(app, *activated.pid)).has_value(); }, 30s))
        << "the activated application showed no window";

    // A second Activate is a second launch: the window comes back, and no
    // process is started for it.
    ASSERT_TRUE(app.runOnDisplay({"xdotool", "windowunmap", "--sync", std::to_string(*window)}).succeeded());
    ASSERT_TRUE(bus.activate());
    EXPECT_TRUE(viewable(app, *window)) << "a second activation did not show the window again";
    EXPECT_EQ(processesRunning(program), std::vector<pid_t>{*activated.pid});

    // So is the activation file's command line run while the application runs.
    ASSERT_TRUE(app.runOnDisplay({"xdotool", "windowunmap", "--sync", std::to_string(*window)}).succeeded());
    EXPECT_EQ(app.launchSecondInstance({"--gapplication-service"}), TestSupport::ProcessExit{0});
    EXPECT_TRUE(viewable(app, *window)) << "a service start did not show the running window again";
    EXPECT_EQ(processesRunning(program), std::vector<pid_t>{*activated.pid});
}

}  // namespace
