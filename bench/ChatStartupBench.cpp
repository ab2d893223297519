// Start-up time of the chat window against a bare web view window: from the
// moment the process is started to the moment its first top-level window is
// visible on screen, on a private Xvfb: mapped (not override-redirect, found
// by _NET_WM_PID), and its first frame drawn into it (seen through the DAMAGE
// extension). The ratio is taken on the visible window; the map alone is
// shown beside it. Each round launches bare_webview_window (one web view on
// one chat page) and the real quorvelai program (three chat views, a fresh
// home each time), alternating which goes first; one launch of each before
// the rounds warms the file cache and is not counted. With --stress the same
// rounds run a second time beside `stress-ng --cpu 16` on every processor, a
// desktop that builds or renders, and the closing note sets both tables side
// by side; --cpus N keeps both programs (and their X server) on N processors,
// as a user's program shares them with the load. Figures only; nothing here
// fails.
//
//   chat_startup_bench [--display N] [--rounds N] [--keep-compositing-setting] [--stress] [--cpus N]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppUnderTest.h"
#include "ChatBenchSupport.h"
#include "LoopbackHttpServer.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using ChatBench::Clock;

constexpr double targetRatio = 0.85;
// The docked window should be on screen within this, loaded or not.
constexpr double targetSeconds = 1.0;
constexpr auto windowLimit = 60s;
// Between launches, so the previous program's processes are gone and the
// machine is quiet again.
constexpr auto settleTime = 1s;

// One launch: seconds from the start to the first window's first frame
// drawn, to its map, and that window.
struct Launch {
    double seconds = 0;
    double mappedSeconds = 0;
    ChatBench::ShownWindow window;
};

std::optional<Launch> measured(ChatBench::TopLevelWindowWatcher& watcher,
                               const std::optional<ChatBench::ShownWindow>& shown, Clock::time_point started,
                               const std::function<bool()>& stillRunning)
{
    if (!shown) {
        return std::nullopt;
    }
    const auto drawn = watcher.waitForFirstFrame(*shown, stillRunning, windowLimit);
    if (!drawn) {
        return std::nullopt;
    }
    return Launch{.seconds = ChatBench::seconds(*drawn - started),
                  .mappedSeconds = ChatBench::seconds(shown->at - started),
                  .window = *shown};
}

std::optional<Launch> launchBareWindow(const std::string& display, const std::string& url)
{
    TestSupport::TestHome home;
    ChatBench::TopLevelWindowWatcher watcher(display);
    const auto started = Clock::now();
    TestSupport::ChildProcess process({.arguments = {ChatBench::bareWindowProgram().string(), url},
                                       .environment = ChatBench::bareWindowEnvironment(display),
                                       .outputFile = home.root() / "bare-window.log"});
    const auto running = [&] { return process.running(); };
    const auto shown = watcher.waitForViewableWindow(process.pid(), running, windowLimit);
    auto launch = measured(watcher, shown, started, running);
    process.stop();
    return launch;
}

std::optional<Launch> launchApp(const std::string& display, const TestSupport::LoopbackHttpServer& server)
{
    TestSupport::TestHome home;
    TestSupport::AppUnderTest app(home, display);
    ChatBench::TopLevelWindowWatcher watcher(display);
    const auto started = Clock::now();
    app.start({}, ChatBench::chatPageEnvironment(server));
    const auto running = [&] { return app.running(); };
    const auto shown = watcher.waitForViewableWindow(app.pid(), running, windowLimit);
    auto launch = measured(watcher, shown, started, running);
    if (!launch && !app.running()) {
        std::printf("  quorvelai ended without a window; its output:\n%s\n", app.output().c_str());
    }
    return launch;
}

void printRow(const char* name, const std::vector<std::optional<Launch>>& rounds, double Launch::*figure)
{
    std::printf("%-26s", name);
    for (const auto& round : rounds) {
        if (round) {
            std::printf(" %7.3f", (*round).*figure);
        } else {
            std::printf(" %7s", "none");
        }
    }
    std::printf("\n");
}

std::vector<double> shownOnly(const std::vector<std::optional<Launch>>& rounds, double Launch::*figure)
{
    std::vector<double> values;
    for (const auto& round : rounds) {
        if (round) {
            values.push_back((*round).*figure);
        }
    }
    return values;
}

// The windows the rounds measured, e.g. "648x810+792+45" (several when they differed).
std::string measuredWindows(const std::vector<std::optional<Launch>>& rounds)
{
    std::vector<std::string> frames;
    for (const auto& round : rounds) {
        if (!round) {
            continue;
        }
        const auto& window = round->window;
        auto frame = std::to_string(window.width) + "x" + std::to_string(window.height) + "+" +
                     std::to_string(window.x) + "+" + std::to_string(window.y);
        if (std::ranges::find(frames, frame) == frames.end()) {
            frames.push_back(std::move(frame));
        }
    }
    std::string text;
    for (const auto& frame : frames) {
        text += (text.empty() ? "" : ", ") + frame;
    }
    return text.empty() ? "none" : text;
}

// What one table measured, for the closing note.
struct Table {
    std::string name{};
    std::string loadAtStart{};
    std::string loadAtEnd{};
    std::optional<double> bareMedian{};
    std::optional<double> appMedian{};
    std::optional<double> roundsRatio{};
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The three load averages of a /proc/loadavg line.
std::string loadAverages(const std::string& line)
{
    std::size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
        end = line.find(' ', end == 0 ? 0 : end + 1);
    }
    return line.substr(0, end);
}

// Warms up, runs the rounds and prints their table.
Table runTable(const std::string& name, const std::string& display, const TestSupport::LoopbackHttpServer& server,
               const std::string& bareUrl, int rounds)
{
    Table table{.name = name, .loadAtStart = trimmed(ChatBench::loadAverage())};
    std::printf("\n-- %s --\nload average at the start: %s\n", name.c_str(), table.loadAtStart.c_str());

    // Warm-up, not counted.
    launchBareWindow(display, bareUrl);
    std::this_thread::sleep_for(settleTime);
    launchApp(display, server);
    std::this_thread::sleep_for(settleTime);

    std::vector<std::optional<Launch>> bare, app;
    for (int round = 0; round < rounds; ++round) {
        const bool bareFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == bareFirst) {
                bare.push_back(launchBareWindow(display, bareUrl));
            } else {
                app.push_back(launchApp(display, server));
            }
            std::this_thread::sleep_for(settleTime);
        }
    }
    table.loadAtEnd = trimmed(ChatBench::loadAverage());

    std::printf("%-26s", "seconds, round");
    for (int round = 1; round <= rounds; ++round) {
        std::printf(" %7d", round);
    }
    std::printf("\n");
    printRow("bare_webview_window drawn", bare, &Launch::seconds);
    printRow("quorvelai drawn", app, &Launch::seconds);
    printRow("bare_webview_window mapped", bare, &Launch::mappedSeconds);
    printRow("quorvelai mapped", app, &Launch::mappedSeconds);

    std::printf("windows measured: bare_webview_window %s; quorvelai %s\n", measuredWindows(bare).c_str(),
                measuredWindows(app).c_str());
    std::printf("load average at the end: %s\n", table.loadAtEnd.c_str());
    const auto bareShown = shownOnly(bare, &Launch::seconds);
    const auto appShown = shownOnly(app, &Launch::seconds);
    if (bareShown.empty() || appShown.empty()) {
        std::printf("no ratio: %s showed no window in any round\n",
                    bareShown.empty() ? "the bare window" : "quorvelai");
        return table;
    }
    const double bareMedian = ChatBench::median(bareShown), appMedian = ChatBench::median(appShown);
    const double bareMin = *std::ranges::min_element(bareShown), appMin = *std::ranges::min_element(appShown);
    const double bareMapped = ChatBench::median(shownOnly(bare, &Launch::mappedSeconds));
    const double appMapped = ChatBench::median(shownOnly(app, &Launch::mappedSeconds));
    std::printf("bare_webview_window  drawn: median %.3f s, min %.3f s (%zu of %d shown); mapped: median %.3f s\n",
                bareMedian, bareMin, bareShown.size(), rounds, bareMapped);
    std::printf("quorvelai            drawn: median %.3f s, min %.3f s (%zu of %d shown); mapped: median %.3f s\n",
                appMedian, appMin, appShown.size(), rounds, appMapped);
    // Each round's pair ran back to back, so its ratio is less exposed
    // to the machine's load changing between rounds.
    std::vector<double> pairRatios;
    for (std::size_t round = 0; round < bare.size() && round < app.size(); ++round) {
        if (bare[round] && app[round]) {
            pairRatios.push_back(app[round]->seconds / bare[round]->seconds);
        }
    }
    const double ratio = appMedian / bareMedian;
    std::printf("ratio of medians %.2f (of minimums %.2f, median of the rounds' ratios %.2f) against the target "
                "of at most %.2f x the bare window: %s\n",
                ratio, appMin / bareMin, ChatBench::median(pairRatios), targetRatio,
                ratio <= targetRatio ? "met" : "NOT met");
    std::printf("mapped only: ratio of medians %.2f\n", appMapped / bareMapped);
    table.bareMedian = bareMedian;
    table.appMedian = appMedian;
    if (!pairRatios.empty()) {
        table.roundsRatio = ChatBench::median(pairRatios);
    }
    return table;
}

void printClosingNote(const std::vector<Table>& tables)
{
    std::printf("\nclosing note: drawn, median seconds; target at most %.2f x the bare window and quorvelai on screen "
                "within %.1f s\n",
                targetRatio, targetSeconds);
    std::printf("%-22s %-34s %8s %9s %6s %7s  %s\n", "table", "load average (start / end)", "bare", "quorvelai",
                "ratio", "rounds", "goals");
    for (const auto& table : tables) {
        const std::string load = loadAverages(table.loadAtStart) + " / " + loadAverages(table.loadAtEnd);
        if (!table.bareMedian || !table.appMedian) {
            std::printf("%-22s %-34s %8s %9s %6s %7s  no ratio\n", table.name.c_str(), load.c_str(), "-", "-", "-",
                        "-");
            continue;
        }
        const double ratio = *table.appMedian / *table.bareMedian;
        std::printf("%-22s %-34s %8.3f %9.3f %6.2f %7.2f  ratio %s, within %.1f s %s\n", table.name.c_str(),
                    load.c_str(), *table.bareMedian, *table.appMedian, ratio, table.roundsRatio.value_or(0),
                    ratio <= targetRatio ? "met" : "NOT met", targetSeconds,
                    *table.appMedian <= targetSeconds ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    // Progress shows as it happens, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = ChatBench::parseOptions(argc, argv);
    try {
        // The load goes on every processor the benchmark was given; the
        // programs measured, their X server included, on the chosen ones.
        const auto everyProcessor = ChatBench::allowedProcessors();
        const auto measuredOn = ChatBench::pinToProcessors(options.cpus);
        ChatBench::BenchXServer xserver(options.displayNumber);
        ChatBench::TemporaryFolder pages("quorvelai-bench-pages");
        TestSupport::LoopbackHttpServer server(pages.path());
        ChatBench::writeChatPages(server);
        const auto bareUrl = server.url(ChatBench::chatPages().front().path);
        // Both programs run as on a desktop, where WebKit composites: the
        // test session's WEBKIT_DISABLE_COMPOSITING_MODE (which saves the
        // tests' memory) hides what a web view in the first frame costs.
        // --keep-compositing-setting leaves the variable as it was.
        if (!options.keepCompositingSetting) {
            ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        }
        const char* compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        std::printf("chat window start-up: process start to first top-level window visible (mapped and its first "
                    "frame drawn), Xvfb %s (1440x900), "
                    "%d round(s), WEBKIT_DISABLE_COMPOSITING_MODE %s, processors for both programs %s\n",
                    xserver.display().c_str(), options.rounds, compositing ? compositing : "unset", measuredOn.c_str());

        std::vector<Table> tables;
        tables.push_back(runTable("as the machine is", xserver.display(), server, bareUrl, options.rounds));
        if (options.stress) {
            const std::string name = "stress-ng --cpu " + std::to_string(ChatBench::StressLoad::workers);
            ChatBench::StressLoad load(everyProcessor);
            // Its workers take the processors before the first launch.
            std::this_thread::sleep_for(3s);
            if (!load.running()) {
                std::printf("\n%s did not start: no loaded table\n", name.c_str());
            } else {
                std::printf("\n%s on processors %s\n", name.c_str(), everyProcessor.c_str());
                tables.push_back(runTable(name, xserver.display(), server, bareUrl, options.rounds));
            }
        }
        printClosingNote(tables);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chat_startup_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
