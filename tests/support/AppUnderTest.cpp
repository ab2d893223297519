/*
 * Launches the app against a throwaway home, its own session bus and a given X display, then
 * inspects and drives its windows with xdotool, xwininfo, xprop and direct Xlib calls. The
 * constructor makes a per-instance folder and starts dbus-daemon, and the bus address it reports
 * goes into the environment of every launch. start runs the main process once,
 * launchSecondInstance runs short extra launches, and each launch writes its own numbered output
 * log. Window queries parse the text these tools print, and several waiting helpers repeat a
 * sample until two readings agree. The destructor stops the app and then the bus, and prints every
 * launch log when the current test has failed.
 */
#include "AppUnderTest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include "TestFiles.h"

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

// Chat and search pages load from here unless a test says otherwise: a
// loopback port nobody listens on, so nothing leaves the machine.
constexpr const char* closedLoopbackAddress = "http://127.0.0.1:9/";

// One window id per line; base 0 parses both "0x…" and decimal, empty lines are skipped, and a
// line that is no number makes stoul throw.
std::vector<WindowId> parseWindowIds(const std::string& text)
{
    std::vector<WindowId> ids;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            ids.push_back(std::stoul(line, nullptr, 0));
        }
    }
    return ids;
}

}  // namespace

// Takes the comma-separated numbers after " = ", or else after " # ": "_NET_WM_PID(CARDINAL) =
// 4242" gives {4242}, and a line with neither marker gives none.
std::vector<unsigned long> propertyNumbers(const std::string& line)
{
    std::vector<unsigned long> numbers;
    auto start = line.find(" = ");
    if (start != std::string::npos) {
        start += 3;
    } else if (start = line.find(" # "); start != std::string::npos) {
        start += 3;
    } else {
        return numbers;
    }
    std::istringstream values(line.substr(start));
    std::string value;
    while (std::getline(values, value, ',')) {
        numbers.push_back(std::stoul(value, nullptr, 0));
    }
    return numbers;
}

// Prints width x height + x + y, so 800, 600, 10, 20 prints 800x600+10+20.
std::ostream& operator<<(std::ostream& out, const WindowGeometry& geometry)
{
    return out << geometry.width << "x" << geometry.height << "+" << geometry.x << "+" << geometry.y;
}

std::ostream& operator<<(std::ostream& out, const WindowInfo& info)
{
    // The id is printed in hex, and the stream is set back to decimal so that later numbers do not
    // come out in hex.
    return out << "window 0x" << std::hex << info.id << std::dec << " " << info.geometry
               << (info.inputOnly ? " InputOnly" : " InputOutput")
               << (info.overrideRedirect ? " override-redirect" : "")
               << (info.state.viewable ? " viewable"
                   : info.state.mapped ? " mapped"
                                       : " unmapped");
}

AppUnderTest::AppUnderTest(const TestHome& home, std::string display,
                           std::optional<std::filesystem::path> serviceFolder)
    : home_(home), display_(std::move(display))
{
    folder_ = makeUniqueFolder(home_.root(), "app-");
    std::filesystem::create_directories(folder_ / "runtime");
    // XDG_RUNTIME_DIR must be owned by the user and closed to others, hence owner-only
    // permissions.
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    // The bus starts here, so busAddress_ is set before any launch reads environment().
    startSessionBus(serviceFolder);
}

AppUnderTest::~AppUnderTest()
{
    // The app stops before the bus it is connected to.
    process_.stop();
    bus_.stop();
    if (::testing::Test::HasFailure()) {
        std::cerr << "---- output of " << program().filename().string() << " (" << launches_ << " launch(es)) ----\n"
                  << output() << "---- end of output ----\n";
    }
}

std::filesystem::path AppUnderTest::program()
{
    // The app binary is looked for next to the test binary itself, found through /proc/self/exe.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorvelai";
}

std::filesystem::path AppUnderTest::installIn(const std::filesystem::path& prefix, const std::string& leftOut)
{
    namespace fs = std::filesystem;
    const fs::path built = program();
    fs::create_directories(prefix / "bin");
    const fs::path installed = prefix / "bin" / built.filename();
    std::error_code error;
    // A hard link is tried first; if linking fails, for example across filesystems, the binary is
    // copied.
    fs::create_hard_link(built, installed, error);
    if (error) {
        fs::copy_file(built, installed);
    }
    for (const char* folder : {"share/quorvelai", "lib/quorvelai/engines"}) {
        fs::create_directories(prefix / folder);
        for (const auto& entry : fs::directory_iterator(built.parent_path().parent_path() / folder)) {
            // Every data and engine entry is linked except the one named leftOut, so a test can
            // run an install that lacks that file.
            if (entry.path().filename() != leftOut) {
                fs::create_symlink(fs::absolute(entry.path()), prefix / folder / entry.path().filename());
            }
        }
    }
    return installed;
}

void AppUnderTest::startSessionBus(const std::optional<std::filesystem::path>& serviceFolder)
{
    const auto config = folder_ / "session-bus.conf";
    // The private bus listens on a socket in this instance's folder, may activate services from
    // serviceFolder, and lets any client own names, send and eavesdrop.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (folder_ / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                          << (serviceFolder ? "  <servicedir>" + serviceFolder->string() + "</servicedir>\n" : "")
                          << "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    // dbus-daemon prints its address on this descriptor, and readReadyLine waits up to 20 s for
    // that line.
    constexpr int readyDescriptor = 3;
    bus_ = ChildProcess({.arguments = {"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                       "--print-address=" + std::to_string(readyDescriptor)},
                         .outputFile = folder_ / "session-bus.log",
                         .readyDescriptor = readyDescriptor});
    const auto address = bus_.readReadyLine(20s);
    // A missing or empty address throws with the bus log attached.
    if (!address || address->empty()) {
        throw std::runtime_error("the private session bus did not start:\n" + readFile(folder_ / "session-bus.log"));
    }
    busAddress_ = *address;
}

Environment AppUnderTest::environment() const
{
    Environment environment{
        {"DISPLAY", display_},
        {"GDK_BACKEND", "x11"},
        {"HOME", home_.home().string()},
        {"XDG_DATA_HOME", home_.dataHome().string()},
        {"XDG_CACHE_HOME", home_.cacheHome().string()},
        {"XDG_CONFIG_HOME", home_.configHome().string()},
        {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
        {"TMPDIR", home_.temporary().string()},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        // No accessibility bus and no dconf: nothing else is started on the private bus.
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        {"QUORVELAI_CHAT_URL_GPT", closedLoopbackAddress},
        {"QUORVELAI_CHAT_URL_CLAUDE", closedLoopbackAddress},
        {"QUORVELAI_CHAT_URL_GEMINI", closedLoopbackAddress},
        {"QUORVELAI_SEARCH_BASE_URL", closedLoopbackAddress},
    };
    // Each extra variable replaces a default of the same name: the old entry is erased before the
    // new one is added, so passing HOME overrides the test home.
    for (const auto& [name, value] : extraEnvironment_) {
        std::erase_if(environment, [&name](const auto& entry) { return entry.first == name; });
        environment.emplace_back(name, value);
    }
    return environment;
}

void AppUnderTest::start(const std::vector<std::string>& arguments, const Environment& environment)
{
    if (process_.started()) {
        throw std::logic_error("AppUnderTest::start called twice");
    }
    // Kept so that later calls to environment(), such as those made by launchSecondInstance, pass
    // the same extra variables.
    extraEnvironment_ = environment;
    std::vector<std::string> command{programToRun().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ++launches_;
    // The main launch always writes output-1.log.
    process_ = ChildProcess(
        {.arguments = command, .environment = this->environment(), .outputFile = folder_ / "output-1.log"});
}

std::vector<WindowId> AppUnderTest::visibleWindows() const
{
    if (!process_.started()) {
        return {};
    }
    // Only this process's visible windows are listed; an empty result gives an empty list.
    const auto found = runOnDisplay({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid())});
    // xdotool exits 1 when nothing matches.
    return parseWindowIds(found.standardOutput);
}

std::optional<WindowId> AppUnderTest::waitForWindow(std::chrono::milliseconds limit)
{
    std::optional<WindowId> window;
    // Polls every 100 ms up to limit, and also stops early when the app has ended, in which case
    // no window is returned.
    pollUntil(
        [&] {
            if (!running()) {
                return true;
            }
            const auto windows = visibleWindows();
            if (!windows.empty()) {
                // The first window in the order xdotool prints them.
                window = windows.front();
            }
            return window.has_value();
        },
        limit, 100ms);
    return window;
}

WindowState AppUnderTest::windowState(WindowId window) const
{
    const auto info = windowInfo(window);
    // A window that xwininfo cannot describe gives a default-constructed state.
    return info ? info->state : WindowState{};
}

std::optional<WindowInfo> AppUnderTest::windowInfo(WindowId window) const
{
    // xwininfo fails for a window that no longer exists, and that gives nullopt.
    const auto result = runOnDisplay({"xwininfo", "-id", std::to_string(window)});
    if (!result.succeeded()) {
        return std::nullopt;
    }
    const auto& text = result.standardOutput;
    WindowInfo info;
    info.id = window;
    info.state.exists = true;
    info.state.viewable = text.find("Map State: IsViewable") != std::string::npos;
    // An unviewable window still counts as mapped; only IsUnmapped leaves both flags false.
    info.state.mapped = info.state.viewable || text.find("Map State: IsUnviewable") != std::string::npos;
    info.inputOnly = text.find("\n  Class: InputOnly") != std::string::npos;
    info.overrideRedirect = text.find("Override Redirect State: yes") != std::string::npos;
    // Finds "  Label:" and reads the integer after it: the offset skips the two spaces and the
    // colon, and stoi skips the blank, so "  Width: 640" gives 640. A missing label throws with
    // the whole output.
    const auto field = [&text](const std::string& label) {
        const auto at = text.find("  " + label + ":");
        if (at == std::string::npos) {
            throw std::runtime_error("xwininfo printed no " + label + ":\n" + text);
        }
        return std::stoi(text.substr(at + label.size() + 3));
    };
    info.geometry = {.x = field("Absolute upper-left X"),
                     .y = field("Absolute upper-left Y"),
                     .width = field("Width"),
                     .height = field("Height")};
    return info;
}

std::vector<WindowInfo> AppUnderTest::rootChildren() const
{
    const auto result = runOnDisplay({"xwininfo", "-root", "-children"});
    std::vector<WindowInfo> children;
    if (!result.succeeded()) {
        return children;
    }
    // After the "N children:" line, one window a line: "     0x20002b "name": ...".
    std::istringstream lines(
        result.standardOutput.substr(std::min(result.standardOutput.find(" child"), result.standardOutput.size())));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(' ');
        // Only indented lines beginning "0x" name a window; any other line is skipped.
        if (start == std::string::npos || line.compare(start, 2, "0x") != 0) {
            continue;
        }
        // Each id is read in hex, and a window that vanishes between the listing and its own query
        // is left out.
        if (auto info = windowInfo(std::stoul(line.substr(start), nullptr, 16))) {
            children.push_back(*info);
        }
    }
    return children;
}

namespace {

// Gives an empty string for a failed run, an unset property or an unknown atom, and otherwise the
// output with trailing newlines removed.
std::string propertyLine(const CommandResult& result)
{
    if (!result.succeeded() || result.standardOutput.find("not found") != std::string::npos ||
        result.standardOutput.find("no such atom") != std::string::npos) {
        return {};
    }
    auto text = result.standardOutput;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string AppUnderTest::windowProperty(WindowId window, const std::string& name) const
{
    return propertyLine(runOnDisplay({"xprop", "-id", std::to_string(window), name}));
}

std::string AppUnderTest::windowTitle(WindowId window) const
{
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) {
        return {};
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // A window gone meanwhile answers BadWindow: no title, not the end of the test.
    const auto previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Length is counted in 32-bit units, so at most 4096 bytes of a UTF8_STRING title are read;
    // format 8 means count is a byte count.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    // Syncing before the old handler returns makes any error from the request above reach the
    // quiet handler.
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    return title;
}

std::string AppUnderTest::rootProperty(const std::string& name) const
{
    return propertyLine(runOnDisplay({"xprop", "-root", name}));
}

std::optional<ProcessExit> AppUnderTest::launchSecondInstance(const std::vector<std::string>& arguments,
                                                              std::chrono::milliseconds limit)
{
    std::vector<std::string> command{programToRun().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ++launches_;
    // The second launch gets the same environment and its own log, numbered by the updated launch
    // count.
    ChildProcess launch({.arguments = command,
                         .environment = environment(),
                         .outputFile = folder_ / ("output-" + std::to_string(launches_) + ".log")});
    auto exit = launch.waitForExit(limit);
    // Stopped after the wait, so a launch still running at the limit does not outlive the call.
    launch.stop();
    return exit;
}

std::optional<ProcessExit> AppUnderTest::waitForExit(std::chrono::milliseconds limit)
{
    return process_.waitForExit(limit);
}

bool AppUnderTest::sendKeys(WindowId window, const std::string& keys, Focus focus)
{
    const auto id = std::to_string(window);
    // activate raises and focuses the window through the window manager, while focus only sets
    // input focus; both wait until it is done.
    const auto focused =
        runOnDisplay(focus == Focus::activate ? std::vector<std::string>{"xdotool", "windowactivate", "--sync", id}
                                              : std::vector<std::string>{"xdotool", "windowfocus", "--sync", id});
    if (!focused.succeeded()) {
        std::cerr << "xdotool could not focus window " << id << ": " << focused.standardError;
        return false;
    }
    const auto typed = runOnDisplay({"xdotool", "key", keys});
    if (!typed.succeeded()) {
        std::cerr << "xdotool key " << keys << " failed: " << typed.standardError;
        return false;
    }
    return true;
}

std::optional<WindowGeometry> AppUnderTest::waitForWindowAtRest(WindowId window)
{
    std::optional<WindowGeometry> settled;
    // Two readings 250 ms apart must be viewable with the same geometry before the window counts
    // as at rest.
    pollUntil([&] {
        const auto before = windowInfo(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto after = windowInfo(window);
        if (before && after && after->state.viewable && before->geometry == after->geometry) {
            settled = after->geometry;
        }
        return settled.has_value();
    });
    return settled;
}

AppUnderTest::Picture AppUnderTest::screenPicture(const WindowGeometry& area) const
{
    Picture picture;
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) {
        return picture;
    }
    if (XImage* image =
            XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), AllPlanes, ZPixmap)) {
        picture.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                // Only the low 24 bits of each pixel value are kept, one value per pixel in row
                // order.
                picture.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffffu));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return picture;
}

std::optional<AppUnderTest::Picture> AppUnderTest::waitForPictureAtRest(const WindowGeometry& area,
                                                                        const std::optional<Picture>& before,
                                                                        std::chrono::milliseconds limit) const
{
    std::optional<Picture> settled;
    pollUntil(
        [&] {
            const Picture first = screenPicture(area);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const Picture second = screenPicture(area);
            // Settled means not empty, unchanged across 150 ms and, when before is given,
            // different from it, so the wait lasts until a change has finished drawing.
            if (!first.empty() && first == second && (!before || first != *before)) {
                settled = first;
            }
            return settled.has_value();
        },
        limit, std::chrono::milliseconds(10));
    return settled;
}

bool AppUnderTest::openMemoPad(WindowId window)
{
    // Right-clicks the middle of the window at rest; opening is confirmed when the app writes the
    // memo setting to its settings file within 5 s.
    const auto frame = waitForWindowAtRest(window);
    if (!frame) {
        return false;
    }
    runOnDisplay({"xdotool", "mousemove", std::to_string(frame->x + frame->width / 2),
                  std::to_string(frame->y + frame->height / 2), "click", "3"});
    const auto settings = home_.configHome() / "quorvelai/quorvelai.conf";
    return pollUntil(
        [&] { return readFile(settings).find("MemoOnboardingPreference.didOpenMemo=true") != std::string::npos; },
        std::chrono::seconds(5));
}

bool AppUnderTest::askWindowManagerToClose(WindowId window) const
{
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or task bar
    // The request goes to the root window with the substructure masks, where the window manager
    // listens for such client messages.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

CommandResult AppUnderTest::runOnDisplay(const std::vector<std::string>& arguments) const
{
    // Each tool runs on this display with a 30 s limit.
    return runCommand(arguments, {{"DISPLAY", display_}}, 30s);
}

std::string AppUnderTest::output() const
{
    std::string text;
    // Logs of every launch, each under a "[launch N]" header.
    for (int launch = 1; launch <= launches_; ++launch) {
        const auto log = folder_ / ("output-" + std::to_string(launch) + ".log");
        text += "[launch " + std::to_string(launch) + "]\n" + readFile(log);
    }
    return text;
}

bool AppUnderTest::ownsWindow(WindowId window) const
{
    const auto pid = propertyNumbers(windowProperty(window, "_NET_WM_PID"));
    // The window is the app's only when its _NET_WM_PID holds exactly one number equal to this
    // process's id.
    return pid.size() == 1 && pid[0] == static_cast<unsigned long>(this->pid());
}

std::string AppUnderTest::describeShownWindows()
{
    std::ostringstream text;
    text << "\n  the app's windows on screen:";
    for (const auto& child : rootChildren()) {
        // Only viewable top-level windows that this app owns are listed.
        if (child.state.viewable && ownsWindow(child.id)) {
            text << "\n    " << child;
        }
    }
    text << "\n  the app " << (running() ? "runs" : "has ended");
    return text.str();
}

}  // namespace TestSupport
