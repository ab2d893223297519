// The first launch in a session whose desktop portal is installed but not
// running yet: from the process start to the docked window mapped and its
// first frame drawn (seen through DAMAGE, as chat_startup_bench sees it).
// Every launch gets a session bus of its own, so the portal is cold each time:
//   Xvfb, portal cold     a private Xvfb and a session bus that starts the
//                         machine's own services (/usr/share/dbus-1/services):
//                         the real portal and its backends start when asked
//   Xvfb, portal running  the same, with the portal started and answering
//                         before the launch
//   GNOME, portal cold    the headless GNOME session of the Wayland tests
//                         (XWayland), whose bus starts the portal on demand:
//                         the map only, polled; left out where gnome-shell
//                         cannot run
// Figures only; nothing here fails.
//
//   cold_portal_startup_bench [--rounds N]
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppUnderTest.h"
#include "ChatBenchSupport.h"
#include "LoopbackHttpServer.h"
#include "TestHome.h"
#include "WaylandSession.h"

namespace {

using namespace std::chrono_literals;
using ChatBench::Clock;

constexpr auto windowLimit = 90s;
constexpr auto settleTime = 1s;
constexpr const char* machineServices = "/usr/share/dbus-1/services";

struct Launch {
    double mapped = 0;
    double drawn = 0;
};

std::optional<Launch> measure(TestSupport::AppUnderTest& app, const std::string& display,
                              const TestSupport::Environment& environment)
{
    ChatBench::TopLevelWindowWatcher watcher(display);
    const auto started = Clock::now();
    app.start({}, environment);
    const auto running = [&] { return app.running(); };
    const auto shown = watcher.waitForViewableWindow(app.pid(), running, windowLimit);
    if (!shown) {
        std::printf("  no window; the program's output:\n%s\n", app.output().c_str());
        return std::nullopt;
    }
    const auto drawn = watcher.waitForFirstFrame(*shown, running, windowLimit);
    if (!drawn) {
        return std::nullopt;
    }
    return Launch{.mapped = ChatBench::seconds(shown->at - started), .drawn = ChatBench::seconds(*drawn - started)};
}

bool startPortal(const std::string& busAddress)
{
    const auto started = TestSupport::runCommand(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.StartServiceByName", "org.freedesktop.portal.Desktop", "0"},
        {{"DBUS_SESSION_BUS_ADDRESS", busAddress}}, 60s);
    return started.succeeded();
}

std::optional<Launch> launchOnXvfb(const std::string& display, const TestSupport::Environment& pages,
                                   bool portalRunning)
{
    TestSupport::TestHome home;
    TestSupport::AppUnderTest app(home, display, machineServices);
    if (portalRunning) {
        if (!startPortal(app.sessionBusAddress())) {
            std::printf("  the portal did not start\n");
            return std::nullopt;
        }
        std::this_thread::sleep_for(settleTime);
    }
    return measure(app, display, pages);
}

std::optional<Launch> launchInGnome(const TestSupport::Environment& pages)
{
    TestSupport::TestHome home;
    TestSupport::WaylandSession session(home, TestSupport::WaylandSession::Desktop::gnome);
    auto environment = session.environment();
    for (const auto& [variable, value] : environment) {
        if (variable == "XAUTHORITY" && value != TestSupport::unsetVariable) {
            ::setenv("XAUTHORITY", value.c_str(), 1);
        }
    }
    environment.insert(environment.end(), pages.begin(), pages.end());
    std::this_thread::sleep_for(settleTime);
    // Mutter frames the window (its frame, not the window, is the root's
    // child), so the window is found as the tests find it, by its process,
    // polled every 0.1 s: the map only.
    TestSupport::AppUnderTest app(home, session.display());
    const auto started = Clock::now();
    app.start({}, environment);
    const auto window = app.waitForWindow(windowLimit);
    const auto seen = Clock::now();
    ::unsetenv("XAUTHORITY");
    if (!window) {
        std::printf("  no window in GNOME; the program's output:\n%s\n", app.output().c_str());
        return std::nullopt;
    }
    const double mapped = ChatBench::seconds(seen - started);
    return Launch{.mapped = mapped, .drawn = mapped};
}

void printRow(const char* name, const std::vector<std::optional<Launch>>& rounds, double Launch::*figure)
{
    std::printf("%-30s", name);
    std::vector<double> values;
    for (const auto& round : rounds) {
        if (round) {
            std::printf(" %7.3f", (*round).*figure);
            values.push_back((*round).*figure);
        } else {
            std::printf(" %7s", "none");
        }
    }
    if (!values.empty()) {
        std::printf("   median %.3f", ChatBench::median(values));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = ChatBench::parseOptions(argc, argv);
    try {
        ChatBench::BenchXServer xserver(options.displayNumber);
        ChatBench::TemporaryFolder pages("quorvelai-bench-pages");
        TestSupport::LoopbackHttpServer server(pages.path());
        ChatBench::writeChatPages(server);
        const auto pageEnvironment = ChatBench::chatPageEnvironment(server);
        std::printf("docked window start-up with the desktop portal cold: process start to the window mapped and "
                    "drawn, seconds, %d round(s)\n",
                    options.rounds);
        std::printf("load average at the start: %s", ChatBench::loadAverage().c_str());

        std::vector<std::optional<Launch>> cold, running, gnome;
        const bool gnomeRuns =
            TestSupport::WaylandSession::missingPrograms(TestSupport::WaylandSession::Desktop::gnome).empty();
        for (int round = 0; round < options.rounds; ++round) {
            cold.push_back(launchOnXvfb(xserver.display(), pageEnvironment, false));
            std::this_thread::sleep_for(settleTime);
            running.push_back(launchOnXvfb(xserver.display(), pageEnvironment, true));
            std::this_thread::sleep_for(settleTime);
            if (gnomeRuns) {
                gnome.push_back(launchInGnome(pageEnvironment));
                std::this_thread::sleep_for(settleTime);
            }
        }
        printRow("Xvfb, portal cold: drawn", cold, &Launch::drawn);
        printRow("Xvfb, portal running: drawn", running, &Launch::drawn);
        printRow("Xvfb, portal cold: mapped", cold, &Launch::mapped);
        printRow("Xvfb, portal running: mapped", running, &Launch::mapped);
        printRow("GNOME, portal cold: mapped*", gnome, &Launch::mapped);
        std::printf("* found by its process every 0.1 s (mutter frames the window): no first-frame figure\n");
        if (!gnomeRuns) {
            std::printf("GNOME's headless session cannot run here; left out\n");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cold_portal_startup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
