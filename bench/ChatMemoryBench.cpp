// Memory of the chat window, measured alone: the real quorvelai program on a
// private Xvfb with its three chat views on loopback pages and its memo
// editor, next to bare_webview_window holding three plain WebKitGTK views of
// the same pages, in the same run. Each is read once its pages have loaded
// and it has been idle for a while: the proportional (PSS), unique (USS) and
// resident (RSS) set size of every process of its tree, and the sums; for
// quorvelai also the sums without the memo editor's web process (the web
// process whose memory does not hold the chat pages' script).
//
// PSS splits every shared page among all the processes that map it, so any
// other WebKitGTK program running meanwhile (a test, a browser) lowers the
// figures: the benchmark refuses to measure, saying which processes, while
// one runs. Figures only; nothing here fails.
//
//   chat_memory_bench [--display N] [--idle SECONDS]

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AppUnderTest.h"
#include "ChatBenchSupport.h"
#include "LoopbackHttpServer.h"
#include "Platform/WebView.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using ChatBench::Clock;
using ChatBench::ProcessMemory;

constexpr double targetPssMiB = 240;
constexpr auto pageLimit = 90s;

// Other WebKitGTK processes on the machine, as a sentence; empty when none runs.
std::string otherWebKitPrograms(const std::vector<pid_t>& ours)
{
    const auto others = ChatBench::otherWebKitProcesses(ours);
    if (others.empty()) {
        return {};
    }
    std::string list;
    for (const pid_t pid : others) {
        list += (list.empty() ? "" : ", ") + std::to_string(pid);
    }
    return std::to_string(others.size()) + " other WebKitGTK process(es) run on this machine (pid " + list +
           "): they share library pages with the measured programs and would lower their PSS. Measure on a quiet "
           "machine.";
}

// How often each chat page's ready beacon has been fetched so far.
std::map<std::string, int> readyBeaconCounts(const TestSupport::LoopbackHttpServer& server)
{
    std::map<std::string, int> counts;
    for (const auto& page : ChatBench::chatPages()) {
        counts[page.service] = ChatBench::requestCount(server, page.readyBeaconPath);
    }
    return counts;
}

// Waits until every chat page has fetched its ready beacon once more than
// `before`; prints when each did and answers whether all did.
bool waitForChatPages(const TestSupport::LoopbackHttpServer& server, const std::map<std::string, int>& before,
                      Clock::time_point started, const std::function<bool()>& running)
{
    std::vector<ChatBench::ChatPage> waiting = ChatBench::chatPages();
    while (!waiting.empty() && Clock::now() - started < pageLimit && running()) {
        std::erase_if(waiting, [&](const ChatBench::ChatPage& page) {
            if (ChatBench::requestCount(server, page.readyBeaconPath) <= before.at(page.service)) {
                return false;
            }
            std::printf("page %-6s loaded after %.2f s\n", page.service.c_str(),
                        ChatBench::seconds(Clock::now() - started));
            return true;
        });
        std::this_thread::sleep_for(100ms);
    }
    for (const auto& page : waiting) {
        std::printf("page %-6s NOT loaded (page requested %d time(s))\n", page.service.c_str(),
                    ChatBench::requestCount(server, page.path));
    }
    return waiting.empty();
}

bool isWebProcess(const ProcessMemory& process)
{
    return process.name.find("WebProcess") != std::string::npos;
}

// Whether a web process runs a chat page: its script's words are in its
// memory, as Latin-1 or as UTF-16 (the script holds Japanese text).
bool runsAChatPage(pid_t pid)
{
    std::string wide;
    for (const char c : ChatBench::chatPageMarker) {
        wide += c;
        wide += '\0';
    }
    return ChatBench::processMemoryHolds(pid, ChatBench::chatPageMarker) || ChatBench::processMemoryHolds(pid, wide);
}

struct Sums {
    double pss = 0;
    double uss = 0;
    double rss = 0;
};

Sums sums(const std::vector<ProcessMemory>& tree, const std::function<bool(const ProcessMemory&)>& counted)
{
    Sums total;
    for (const auto& process : tree) {
        if (counted(process)) {
            total.pss += process.pssMiB;
            total.uss += process.privateMiB;
            total.rss += process.rssMiB;
        }
    }
    return total;
}

void printRow(const std::string& pid, const std::string& process, const std::string& role, const Sums& figures)
{
    std::printf("%-8s %-22s %-18s %9.1f %9.1f %9.1f\n", pid.c_str(), process.c_str(), role.c_str(), figures.pss,
                figures.uss, figures.rss);
}

void printTree(const std::vector<ProcessMemory>& tree, const std::function<std::string(const ProcessMemory&)>& role)
{
    std::printf("%-8s %-22s %-18s %9s %9s %9s\n", "pid", "process", "runs", "PSS MiB", "USS MiB", "RSS MiB");
    for (const auto& process : tree) {
        printRow(std::to_string(process.pid), process.name, role(process),
                 {process.pssMiB, process.privateMiB, process.rssMiB});
    }
}

// The plain program's figures: three views of the chat pages, nothing else.
std::optional<Sums> measurePlainProgram(const std::string& display, const TestSupport::LoopbackHttpServer& server,
                                        int idleSeconds)
{
    std::printf("\n== bare_webview_window: three plain WebKitGTK views of the chat pages ==\n");
    TestSupport::TestHome home;
    std::vector<std::string> arguments{ChatBench::bareWindowProgram().string()};
    if (Platform::WebView::rendersInSoftware()) {
        arguments.emplace_back("--software-rendering");  // as the chat window's views in this environment
    }
    for (const auto& page : ChatBench::chatPages()) {
        arguments.push_back(server.url(page.path));
    }
    const auto before = readyBeaconCounts(server);
    const auto started = Clock::now();
    TestSupport::ChildProcess program({.arguments = arguments,
                                       .environment = ChatBench::bareWindowEnvironment(display),
                                       .outputFile = home.root() / "bare-window.log"});
    if (!waitForChatPages(server, before, started, [&] { return program.running(); })) {
        std::printf("not measured: the plain program did not load the three pages\n");
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto tree = ChatBench::processTreeMemory(program.pid());
    printTree(tree, [](const ProcessMemory& process) { return isWebProcess(process) ? "chat pages" : ""; });
    const auto total = sums(tree, [](const ProcessMemory&) { return true; });
    printRow("total", std::to_string(tree.size()) + " processes", "", total);
    program.stop();
    return total;
}

struct AppFigures {
    Sums all;
    Sums withoutMemoEditor;
};

std::optional<AppFigures> measureApp(const std::string& display, const TestSupport::LoopbackHttpServer& server,
                                     int idleSeconds)
{
    std::printf("\n== quorvelai: three chat views and the memo editor ==\n");
    TestSupport::TestHome home;
    TestSupport::AppUnderTest app(home, display);
    const auto before = readyBeaconCounts(server);
    const auto started = Clock::now();
    app.start({}, ChatBench::chatPageEnvironment(server));
    if (!waitForChatPages(server, before, started, [&] { return app.running(); })) {
        std::printf("not measured: the program did not load the three pages; its output:\n%s\n", app.output().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto tree = ChatBench::processTreeMemory(app.pid());
    std::vector<pid_t> memoEditor;
    for (const auto& process : tree) {
        if (isWebProcess(process) && !runsAChatPage(process.pid)) {
            memoEditor.push_back(process.pid);
        }
    }
    auto isMemoEditor = [&](const ProcessMemory& process) {
        return std::ranges::find(memoEditor, process.pid) != memoEditor.end();
    };
    printTree(tree, [&](const ProcessMemory& process) {
        return isMemoEditor(process) ? "memo editor" : isWebProcess(process) ? "chat pages" : "";
    });
    AppFigures figures{.all = sums(tree, [](const ProcessMemory&) { return true; }),
                       .withoutMemoEditor = sums(tree, [&](const ProcessMemory& p) { return !isMemoEditor(p); })};
    printRow("total", std::to_string(tree.size()) + " processes", "", figures.all);
    printRow("total", "without the memo editor", "", figures.withoutMemoEditor);
    if (memoEditor.size() != 1) {
        std::printf("note: %zu web process(es) without the chat pages' script, where one (the memo editor's) was "
                    "expected\n",
                    memoEditor.size());
    }
    return figures;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Progress shows as it happens, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = ChatBench::parseOptions(argc, argv);
    if (const auto others = otherWebKitPrograms({}); !others.empty()) {
        std::fprintf(stderr, "chat_memory_bench: not measuring: %s\n", others.c_str());
        return 2;
    }
    try {
        ChatBench::BenchXServer xserver(options.displayNumber);
        std::printf("chat window memory, measured alone: Xvfb %s (1440x900), %d s idle after the pages loaded; "
                    "hardware acceleration %s\n",
                    xserver.display().c_str(), options.idleSeconds,
                    Platform::WebView::rendersInSoftware() ? "\"never\" (no GPU render node here)"
                                                           : "as the machine allows");
        ChatBench::TemporaryFolder pages("quorvelai-bench-pages");
        TestSupport::LoopbackHttpServer server(pages.path());
        ChatBench::writeChatPages(server);

        const auto plain = measurePlainProgram(xserver.display(), server, options.idleSeconds);
        const auto app = measureApp(xserver.display(), server, options.idleSeconds);
        // Anything that started meanwhile spoiled the figures.
        if (const auto others = otherWebKitPrograms({}); !others.empty()) {
            std::fprintf(stderr, "chat_memory_bench: figures not valid: %s\n", others.c_str());
            return 2;
        }
        if (!plain || !app) {
            return 1;
        }
        std::printf("\nPSS: quorvelai %.1f MiB (without the memo editor %.1f), three plain views %.1f MiB: %.2f x "
                    "(%.2f x without the memo editor)\n",
                    app->all.pss, app->withoutMemoEditor.pss, plain->pss, app->all.pss / plain->pss,
                    app->withoutMemoEditor.pss / plain->pss);
        std::printf("USS: quorvelai %.1f MiB (without the memo editor %.1f), three plain views %.1f MiB\n",
                    app->all.uss, app->withoutMemoEditor.uss, plain->uss);
        std::printf("PSS of quorvelai against the target of at most %.0f MiB: %s (%.2f x the target)\n", targetPssMiB,
                    app->all.pss <= targetPssMiB ? "met" : "NOT met", app->all.pss / targetPssMiB);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chat_memory_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
