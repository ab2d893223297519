#include "AppUnderTest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

// Chat and search pages load from here unless a test says otherwise: a
// loopback port nobody listens on, so nothing leaves the machine.
constexpr const char* closedLoopbackAddress = "http://127.0.0.1:9/";

std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

AppUnderTest::AppUnderTest(const TestHome& home, std::string display) : home_(home), display_(std::move(display))
{
    std::string pattern = (home_.root() / "app-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    startSessionBus();
}

AppUnderTest::~AppUnderTest()
{
    process_.stop();
    bus_.stop();
    if (::testing::Test::HasFailure()) {
        std::cerr << "---- output of " << program().filename().string() << " (" << launches_
                  << " launch(es)) ----\n"
                  << output() << "---- end of output ----\n";
    }
}

std::filesystem::path AppUnderTest::program()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorvelai";
}

void AppUnderTest::startSessionBus()
{
    const auto config = folder_ / "session-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (folder_ / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    constexpr int readyDescriptor = 3;
    bus_ = ChildProcess({.arguments = {"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                       "--print-address=" + std::to_string(readyDescriptor)},
                         .outputFile = folder_ / "session-bus.log",
                         .readyDescriptor = readyDescriptor});
    const auto address = bus_.readReadyLine(20s);
    if (!address || address->empty()) {
        throw std::runtime_error("the private session bus did not start:\n" + readWhole(folder_ / "session-bus.log"));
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
    extraEnvironment_ = environment;
    std::vector<std::string> command{program().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ++launches_;
    process_ = ChildProcess(
        {.arguments = command, .environment = this->environment(), .outputFile = folder_ / "output-1.log"});
}

std::vector<WindowId> AppUnderTest::visibleWindows() const
{
    if (!process_.started()) {
        return {};
    }
    const auto found = runOnDisplay({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid())});
    // xdotool exits 1 when nothing matches.
    return parseWindowIds(found.standardOutput);
}

std::optional<WindowId> AppUnderTest::waitForWindow(std::chrono::milliseconds limit)
{
    std::optional<WindowId> window;
    pollUntil(
        [&] {
            if (!running()) {
                return true;
            }
            const auto windows = visibleWindows();
            if (!windows.empty()) {
                window = windows.front();
            }
            return window.has_value();
        },
        limit, 100ms);
    return window;
}

WindowState AppUnderTest::windowState(WindowId window) const
{
    const auto info = runOnDisplay({"xwininfo", "-id", std::to_string(window)});
    WindowState state;
    if (!info.succeeded()) {
        return state;
    }
    state.exists = true;
    const auto& text = info.standardOutput;
    state.viewable = text.find("Map State: IsViewable") != std::string::npos;
    state.mapped = state.viewable || text.find("Map State: IsUnviewable") != std::string::npos;
    return state;
}

std::string AppUnderTest::windowProperty(WindowId window, const std::string& name) const
{
    const auto result = runOnDisplay({"xprop", "-id", std::to_string(window), name});
    if (!result.succeeded() || result.standardOutput.find("not found") != std::string::npos) {
        return {};
    }
    auto text = result.standardOutput;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::optional<ProcessExit> AppUnderTest::launchSecondInstance(const std::vector<std::string>& arguments,
                                                              std::chrono::milliseconds limit)
{
    std::vector<std::string> command{program().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ++launches_;
    ChildProcess launch({.arguments = command,
                         .environment = environment(),
                         .outputFile = folder_ / ("output-" + std::to_string(launches_) + ".log")});
    auto exit = launch.waitForExit(limit);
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
    const auto focused = runOnDisplay(focus == Focus::activate
                                          ? std::vector<std::string>{"xdotool", "windowactivate", "--sync", id}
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

CommandResult AppUnderTest::runOnDisplay(const std::vector<std::string>& arguments) const
{
    return runCommand(arguments, {{"DISPLAY", display_}}, 30s);
}

std::string AppUnderTest::output() const
{
    std::string text;
    for (int launch = 1; launch <= launches_; ++launch) {
        const auto log = folder_ / ("output-" + std::to_string(launch) + ".log");
        text += "[launch " + std::to_string(launch) + "]\n" + readWhole(log);
    }
    return text;
}

}  // namespace TestSupport
