#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PrivateXServer.h"
#include "TestHome.h"

namespace TestSupport {

// An X window id, as xdotool prints it.
using WindowId = unsigned long;

struct WindowState {
    bool exists = false;
    bool mapped = false;    // mapped, whether or not its ancestors are
    bool viewable = false;  // mapped and all its ancestors too: on screen
};

// A window's place on the root window and its size, in X11 coordinates
// (origin at the top left of the screen, y downwards).
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowGeometry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const WindowGeometry& geometry);

// One window as xwininfo describes it.
struct WindowInfo {
    WindowId id = 0;
    WindowState state;
    WindowGeometry geometry;
    bool inputOnly = false;  // class InputOnly: takes pointer events, draws nothing
    bool overrideRedirect = false;
};
std::ostream& operator<<(std::ostream& out, const WindowInfo& info);

// The numbers of an xprop line: "NAME(TYPE) = a, b, c" or
// "NAME(WINDOW): window id # a, b"; empty when it has none.
std::vector<unsigned long> propertyNumbers(const std::string& line);

// The real quorvelai program (built beside the test programs) started for an
// end-to-end test: on a given X display, with HOME and the XDG folders of a
// TestHome, and with a session bus of its own, since the application is
// unique per session bus and parallel tests must not find each other. Chat
// and search pages point at a closed loopback port unless the test gives
// others. Whatever is still running when the object goes is stopped; when the
// test has failed, the program's output is printed.
class AppUnderTest {
public:
    // With a `serviceFolder`, the session bus also starts services from the
    // activation files in it, as a desktop session does from share/dbus-1/services.
    AppUnderTest(const TestHome& home, std::string display,
                 std::optional<std::filesystem::path> serviceFolder = std::nullopt);
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest&) = delete;
    AppUnderTest& operator=(const AppUnderTest&) = delete;

    static std::filesystem::path program();
    // Installs the built program in a prefix of its own: a hard link to it
    // (or a copy) in bin/, and in share/quorvelai and lib/quorvelai/engines a
    // link to each of the build's resources and engines but the one named
    // `leftOut`. Returns the installed program, for setProgram().
    static std::filesystem::path installIn(const std::filesystem::path& prefix, const std::string& leftOut = {});
    // Runs another copy of the program (an installed one) from now on.
    void setProgram(std::filesystem::path program) { programOverride_ = std::move(program); }

    // Starts the first instance. `environment` adds to or replaces what the
    // fixture sets, for this and for later launches.
    void start(const std::vector<std::string>& arguments = {}, const Environment& environment = {});
    pid_t pid() const { return process_.pid(); }
    bool running() { return process_.running(); }
    const std::string& display() const { return display_; }
    const std::string& sessionBusAddress() const { return busAddress_; }

    // The program's top-level windows that are on screen (found by _NET_WM_PID).
    std::vector<WindowId> visibleWindows() const;
    // Polls until the program has a top-level window on screen and answers
    // it; nullopt when none appears within `limit` or the program exits.
    std::optional<WindowId> waitForWindow(std::chrono::milliseconds limit = std::chrono::seconds(30));
    WindowState windowState(WindowId window) const;
    // nullopt when the window does not exist (any more).
    std::optional<WindowInfo> windowInfo(WindowId window) const;
    // Every window directly on the root window, whoever made it, top-most
    // first; the ones gone while they were read are left out.
    std::vector<WindowInfo> rootChildren() const;
    // The window carries this app's process id (_NET_WM_PID).
    bool ownsWindow(WindowId window) const;
    // The app's windows on screen and whether it still runs, for failure messages.
    std::string describeShownWindows();
    // One property as xprop prints it ("NAME(TYPE) = ..."), or empty.
    std::string windowProperty(WindowId window, const std::string& name) const;
    // The title the desktop shows for `window` (_NET_WM_NAME, UTF-8), or
    // empty. Unlike WM_NAME, which xdotool's --name matches and GTK leaves
    // out when the locale's character set cannot hold the title (Japanese
    // under LANG unset), it is there whatever the locale.
    std::string windowTitle(WindowId window) const;
    std::string rootProperty(const std::string& name) const;

    // Launches the program again with the same environment and waits for it
    // to end; nullopt (and the launch is stopped) when it is still running
    // after `limit`.
    std::optional<ProcessExit> launchSecondInstance(const std::vector<std::string>& arguments = {},
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

    void sendSignal(int signal) { process_.sendSignal(signal); }
    // How the first instance ended; nullopt when it still runs after `limit`.
    std::optional<ProcessExit> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    enum class Focus {
        activate,  // _NET_ACTIVE_WINDOW through the window manager (xdotool windowactivate)
        focus,     // X input focus set directly, for a display without a window manager
    };
    // Gives `window` the keyboard focus, then types `keys` (xdotool key
    // syntax, e.g. "ctrl+q") through XTest, as a user would. False when the
    // window could not be focused or xdotool failed.
    bool sendKeys(WindowId window, const std::string& keys, Focus focus);
    // Asks the window manager to close `window` (_NET_CLOSE_WINDOW, what a
    // task bar's close does); the manager then sends WM_DELETE_WINDOW. False
    // when the display cannot be opened.
    bool askWindowManagerToClose(WindowId window) const;

    // The window slides into place after it maps: its place once it has come
    // to rest (the same twice, a quarter of a second apart); nullopt when it
    // does not within 20 s.
    std::optional<WindowGeometry> waitForWindowAtRest(WindowId window);
    // The pixels of a rectangle of the screen (root coordinates), row by row,
    // as 0xRRGGBB; empty when they cannot be read.
    using Picture = std::vector<std::uint32_t>;
    Picture screenPicture(const WindowGeometry& area) const;
    // What a click opened is on screen: polls until the picture of `area`
    // holds still (the same twice, 0.15 s apart) and differs from `before`
    // (when given); nullopt when it does not within `limit`.
    std::optional<Picture> waitForPictureAtRest(const WindowGeometry& area, const std::optional<Picture>& before = {},
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Opens the memo pad with one right click in the middle of `window`, once
    // it has come to rest; true once the settings file says the pad was opened.
    bool openMemoPad(WindowId window);

    // An X client command (xdotool, xprop, xwininfo, ...) on the app's display.
    CommandResult runOnDisplay(const std::vector<std::string>& arguments) const;

    // Everything the first instance and later launches wrote to stdout and stderr.
    std::string output() const;

    // What every launch of the program gets in its environment.
    Environment environment() const;

private:
    void startSessionBus(const std::optional<std::filesystem::path>& serviceFolder);

    const TestHome& home_;
    std::string display_;
    std::filesystem::path folder_;
    Environment extraEnvironment_;
    std::string busAddress_;
    ChildProcess bus_;
    ChildProcess process_;
    int launches_ = 0;
    std::optional<std::filesystem::path> programOverride_;

    std::filesystem::path programToRun() const { return programOverride_.value_or(program()); }
};

}  // namespace TestSupport
