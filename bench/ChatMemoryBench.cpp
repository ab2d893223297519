// Memory of the running chat window: the real quorvelai program on a private
// Xvfb, its three chat views on loopback pages, read once the pages have
// loaded and the program has been idle for a while. Prints the proportional
// (PSS) and resident (RSS) set size of every process of the program's tree,
// and the total against the target, once with compositing left to the
// machine and once with WEBKIT_DISABLE_COMPOSITING_MODE=1. Figures only;
// nothing here fails.
//
//   chat_memory_bench [--display N] [--idle SECONDS]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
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

constexpr double targetPssMiB = 260;
constexpr auto pageLimit = 90s;

struct Mode {
    std::string title;
    bool disableCompositing = false;
};

void runMode(const Mode& mode, const std::string& display, int idleSeconds)
{
    if (mode.disableCompositing) {
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    } else {
        unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    }
    std::printf("\n== %s ==\n", mode.title.c_str());
    // The program's own rule, worked out here in the environment it gets.
    std::printf("hardware acceleration policy \"never\" (the program's rule in this environment): %s\n",
                Platform::WebView::rendersInSoftware() ? "yes, it renders in software"
                                                       : "no, a GPU render node is there");

    TestSupport::TestHome home;
    ChatBench::TemporaryFolder pages("quorvelai-bench-pages");
    TestSupport::LoopbackHttpServer server(pages.path());
    ChatBench::writeChatPages(server);

    TestSupport::AppUnderTest app(home, display);
    const auto started = Clock::now();
    app.start({}, ChatBench::chatPageEnvironment(server));

    // Each page's script fetches its beacon once the page has loaded.
    std::vector<std::string> waiting;
    for (const auto& page : ChatBench::chatPages()) {
        waiting.push_back(page.service);
    }
    while (!waiting.empty() && Clock::now() - started < pageLimit && app.running()) {
        std::erase_if(waiting, [&](const std::string& service) {
            for (const auto& page : ChatBench::chatPages()) {
                if (page.service == service && ChatBench::requestCount(server, page.readyBeaconPath) > 0) {
                    std::printf("page %-6s loaded after %.2f s\n", service.c_str(),
                                ChatBench::seconds(Clock::now() - started));
                    return true;
                }
            }
            return false;
        });
        std::this_thread::sleep_for(100ms);
    }
    if (!app.running()) {
        std::printf("the program ended early; its output:\n%s\n", app.output().c_str());
        return;
    }
    for (const auto& service : waiting) {
        const auto& page = *std::ranges::find(ChatBench::chatPages(), service, &ChatBench::ChatPage::service);
        std::printf("page %-6s NOT loaded within %lld s (page requested %d time(s))\n", service.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(pageLimit).count()),
                    ChatBench::requestCount(server, page.path));
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));

    const auto tree = ChatBench::processTreeMemory(app.pid());
    double pss = 0, rss = 0, uss = 0;
    int webProcesses = 0;
    std::vector<pid_t> pids;
    std::printf("%-8s %-8s %-24s %10s %10s %10s\n", "pid", "parent", "process", "PSS MiB", "RSS MiB", "USS MiB");
    for (const auto& process : tree) {
        std::printf("%-8d %-8d %-24s %10.1f %10.1f %10.1f\n", process.pid, process.parent, process.name.c_str(),
                    process.pssMiB, process.rssMiB, process.privateMiB);
        pss += process.pssMiB;
        rss += process.rssMiB;
        uss += process.privateMiB;
        pids.push_back(process.pid);
        webProcesses += process.name.find("WebProcess") != std::string::npos ? 1 : 0;
    }
    const auto count = std::to_string(tree.size()) + " processes";
    std::printf("%-8s %-8s %-24s %10.1f %10.1f %10.1f\n", "total", "", count.c_str(), pss, rss, uss);
    std::printf("PSS total %.1f MiB against the target of at most %.0f MiB: %s (%.2f x the target)\n", pss,
                targetPssMiB, pss <= targetPssMiB ? "met" : "NOT met", pss / targetPssMiB);
    // Other WebKitGTK programs on the machine (other test runs) share
    // library pages with the tree and lower its PSS: the page by page
    // figures show it as on a machine without them.
    const auto others = ChatBench::otherWebKitProcesses(pids);
    if (const auto figures = ChatBench::treePageFigures(pids, others)) {
        std::printf("PSS total without the %zu other WebKitGTK process(es) on this machine: %.1f MiB (%.2f x the "
                    "target); the tree's resident pages counted once: %.1f MiB\n",
                    others.size(), figures->pssWithoutOthersMiB, figures->pssWithoutOthersMiB / targetPssMiB,
                    figures->distinctMiB);
    } else {
        std::printf("%zu other WebKitGTK process(es) on this machine lower the PSS; page frame numbers (which need "
                    "CAP_SYS_ADMIN) are unreadable, so the PSS without them is unknown\n",
                    others.size());
    }
    if (webProcesses < 3 || !waiting.empty()) {
        std::printf("note: %d web process(es) and %zu page(s) not loaded: the program did not show all three chat "
                    "views, so these figures do not describe the chat window\n",
                    webProcesses, waiting.size());
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    // Progress shows as it happens, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = ChatBench::parseOptions(argc, argv);
    try {
        ChatBench::BenchXServer xserver(options.displayNumber);
        std::printf("chat window memory: %s on Xvfb %s (1440x900), %d s idle after the pages loaded\n",
                    TestSupport::AppUnderTest::program().c_str(), xserver.display().c_str(), options.idleSeconds);
        runMode({"compositing as the machine allows (WEBKIT_DISABLE_COMPOSITING_MODE unset)", false}, xserver.display(),
                options.idleSeconds);
        runMode({"WEBKIT_DISABLE_COMPOSITING_MODE=1", true}, xserver.display(), options.idleSeconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chat_memory_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
