#include "WaylandSession.h"

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "TestFiles.h"

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

constexpr const char* gnomeShell = "/usr/bin/gnome-shell";
constexpr const char* kwinWayland = "/usr/bin/kwin_wayland";
constexpr const char* xwayland = "/usr/bin/Xwayland";

}  // namespace

std::string WaylandSession::missingPrograms(Desktop desktop)
{
    std::string missing;
    const char* compositor = desktop == Desktop::gnome ? gnomeShell : kwinWayland;
    for (const char* program : {compositor, xwayland}) {
        if (::access(program, X_OK) != 0) {
            missing += std::string(program) + "\n";
        }
    }
    return missing;
}

WaylandSession::WaylandSession(const TestHome& home, Desktop desktop) : desktop_(desktop)
{
    folder_ = makeUniqueFolder(home.root(), "wayland-");
    runtime_ = folder_ / "runtime";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_ / "home");
    startSessionBus();
    startCompositor();
    waitUntilReady();
    announceToActivatedServices();
}

WaylandSession::~WaylandSession()
{
    compositor_.stop();
    bus_.stop();
}

void WaylandSession::startSessionBus()
{
    const auto address = TestSupport::startSessionBus(bus_, folder_ / "bus", folder_ / "bus.log",
                                                      {{"XDG_RUNTIME_DIR", runtime_.string()}});
    if (!address) {
        throw std::runtime_error("the Wayland session's bus did not start");
    }
    busAddress_ = *address;
}

void WaylandSession::startCompositor()
{
    Environment environment{
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"HOME", (folder_ / "home").string()},
        {"XDG_CONFIG_HOME", (folder_ / "home/.config").string()},
        {"XDG_DATA_HOME", (folder_ / "home/.local/share").string()},
        {"XDG_CACHE_HOME", (folder_ / "home/.cache").string()},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
        {"DISPLAY", unsetVariable},
        {"WAYLAND_DISPLAY", unsetVariable},
        {"GDK_BACKEND", unsetVariable},
        {"XDG_SESSION_TYPE", "wayland"},
    };
    if (desktop_ == Desktop::gnome) {
        environment.emplace_back("XDG_CURRENT_DESKTOP", "GNOME");
        useGnomeSettings(environment);
        compositor_ = ChildProcess({.arguments = {gnomeShell, "--headless", "--wayland", "--virtual-monitor",
                                                  std::to_string(screenWidth) + "x" + std::to_string(screenHeight)},
                                    .environment = environment,
                                    .outputFile = folder_ / "compositor.log"});
        return;
    }
    // The packaged kwin_wayland carries a file capability that a container
    // refuses to execute; a copy has none. Its first program reports the
    // X display and authority it gives its clients.
    const auto kwin = folder_ / "kwin_wayland";
    std::filesystem::copy_file(kwinWayland, kwin);
    environment.emplace_back("XDG_CURRENT_DESKTOP", "KDE");
    environment.emplace_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1");
    // The tests' own look at the screen (KWin's ScreenShot2), which KWin
    // otherwise grants only to programs its desktop files name.
    environment.emplace_back("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1");
    const auto report = folder_ / "clients.env";
    compositor_ =
        ChildProcess({.arguments = {kwin.string(), "--virtual", "--xwayland", "--width", std::to_string(screenWidth),
                                    "--height", std::to_string(screenHeight), "--no-lockscreen",
                                    "sh -c 'printf \"%s\\n%s\\n\" \"$DISPLAY\" \"$XAUTHORITY\" > " + report.string() +
                                        ".part && mv " + report.string() + ".part " + report.string() + "'"},
                      .environment = environment,
                      .outputFile = folder_ / "compositor.log"});
}

// The session's user has turned GNOME's banners off, as in its notification
// settings: gnome-shell then posts its start-up messages for a session run as
// root ("Logged in as a privileged user") and without a display manager
// ("Screen Lock disabled") to its message list only, never as banners over
// the top of the screen, which a user's own session does not show either.
// Notifications still reach the desktop's notification server. The settings
// live in a key file in the session's home, read as gnome-shell starts.
void WaylandSession::useGnomeSettings(Environment& environment) const
{
    const auto settings = folder_ / "home/.config/glib-2.0/settings";
    std::filesystem::create_directories(settings);
    std::ofstream keyfile(settings / "keyfile");
    keyfile << "[org/gnome/desktop/notifications]\nshow-banners=false\n";
    keyfile.close();
    if (!keyfile) {
        throw std::runtime_error("the GNOME session's settings could not be written in " + settings.string());
    }
    std::erase_if(environment, [](const auto& entry) { return entry.first == "GSETTINGS_BACKEND"; });
    environment.emplace_back("GSETTINGS_BACKEND", "keyfile");
}

void WaylandSession::waitUntilReady()
{
    const auto socket = runtime_ / "wayland-0";
    const bool ready = pollUntil(
        [&] {
            if (!compositor_.running() || !std::filesystem::exists(socket)) {
                return !compositor_.running();
            }
            if (desktop_ == Desktop::gnome) {
                // mutter starts XWayland when the first X client connects; it
                // names the display once it listens, and the authority file
                // lies in the runtime folder.
                std::smatch match;
                const std::string text = log();
                if (!std::regex_search(text, match, std::regex("public X11 display (:[0-9]+)"))) {
                    return false;
                }
                for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
                    if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth")) {
                        display_ = match[1];
                        xauthority_ = entry.path().string();
                    }
                }
                // gnome-shell is ready for clients once its UI has started.
                return !display_.empty() && text.find("GNOME Shell started") != std::string::npos;
            }
            std::istringstream report(readFile(folder_ / "clients.env"));
            std::getline(report, display_);
            std::getline(report, xauthority_);
            return !display_.empty();
        },
        // gnome-shell starts its UI in about a second on a quiet machine; with
        // other desktops and tests beside it, it has taken over a minute.
        150s);
    if (!ready || !compositor_.running() || display_.empty()) {
        throw std::runtime_error("the Wayland session did not start:\n" + log());
    }
}

Environment WaylandSession::environment() const
{
    return {
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", display_},
        {"XAUTHORITY", xauthority_.empty() ? unsetVariable : xauthority_},
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", desktop_ == Desktop::gnome ? "GNOME" : "KDE"},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        {"GDK_BACKEND", unsetVariable},
    };
}

// What a desktop's session manager does once its compositor runs: the
// services the bus starts (the desktop portal and its backends) learn the
// displays and the desktop, so they pick the desktop's backend and show
// their dialogs on its screen.
void WaylandSession::announceToActivatedServices()
{
    Environment environment = this->environment();
    for (const auto& [variable, value] : std::initializer_list<std::pair<const char*, std::filesystem::path>>{
             {"HOME", folder_ / "home"},
             {"XDG_CONFIG_HOME", folder_ / "home/.config"},
             {"XDG_DATA_HOME", folder_ / "home/.local/share"},
             {"XDG_CACHE_HOME", folder_ / "home/.cache"}}) {
        environment.emplace_back(variable, value.string());
    }
    std::vector<std::string> command{"dbus-update-activation-environment"};
    for (const auto& [variable, value] : environment) {
        if (value != unsetVariable && variable != "DBUS_SESSION_BUS_ADDRESS" && variable != "GDK_BACKEND") {
            command.push_back(variable + "=" + value);
        }
    }
    const auto result = runCommand(command, {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}}, 20s);
    if (!result.succeeded()) {
        throw std::runtime_error("the session bus did not take the session's environment: " + result.standardError);
    }
}

std::string WaylandSession::log() const
{
    return readFile(folder_ / "compositor.log");
}

}  // namespace TestSupport

namespace TestSupport {

std::string WaylandSession::busLog() const
{
    return readFile(folder_ / "bus.log");
}

}  // namespace TestSupport
