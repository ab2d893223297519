#pragma once

// What the chat window benchmarks share: a 1440x900 X server of their own,
// three small chat pages on a loopback HTTP server, the process tree of a
// running program with its memory, and the moment a program's first window
// appears on screen.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LoopbackHttpServer.h"
#include "PrivateXServer.h"

namespace ChatBench {

using Clock = std::chrono::steady_clock;

// The benchmarks' command line:
//   --display N   start the X server on display :N (default: a free one)
//   --rounds N    launches of each program (start-up benchmark)
//   --idle S      seconds of quiet before memory is read (memory benchmark)
//   --keep-compositing-setting
//                 leave WEBKIT_DISABLE_COMPOSITING_MODE as the environment has
//                 it (start-up benchmark; it otherwise runs both programs as
//                 on a desktop, compositing)
//   --stress      after the rounds on the machine as it is, the same rounds
//                 again beside `stress-ng --cpu 16` on every processor
//                 (start-up benchmark)
//   --cpus N      the benchmark, its X server and both programs on the first
//                 N processors this process may use (start-up benchmark;
//                 stress-ng still loads them all)
struct Options {
    std::optional<int> displayNumber;
    int rounds = 5;
    int idleSeconds = 5;
    bool keepCompositingSetting = false;
    bool stress = false;
    int cpus = 0;  // 0: the processors this process was given
};
// Exits with a usage message on anything it does not know.
Options parseOptions(int argc, char* argv[]);

// bare_webview_window, the plain program the chat window is measured
// against: beside the benchmark's own program.
std::filesystem::path bareWindowProgram();
// Its environment on `display`, as the benchmarks start it.
TestSupport::Environment bareWindowEnvironment(const std::string& display);

// A private Xvfb with one 1440x900x24 screen, stopped when the object goes.
class BenchXServer {
public:
    explicit BenchXServer(std::optional<int> displayNumber);
    ~BenchXServer();
    BenchXServer(const BenchXServer&) = delete;
    BenchXServer& operator=(const BenchXServer&) = delete;

    // ":N"
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<TestSupport::PrivateXServer> chosen_;
    TestSupport::ChildProcess fixed_;
    std::filesystem::path folder_;
    std::string display_;
};

// A fresh temporary folder, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One of the three chat services as the fixture server shows it.
struct ChatPage {
    std::string service;          // "gpt", "claude", "gemini"
    std::string variable;         // the app's environment variable for its address
    std::string path;             // the page, e.g. "/gpt/index.html"
    std::string readyBeaconPath;  // fetched by the page's script once it has run
};
const std::vector<ChatPage>& chatPages();

// Words every chat page's script holds (as a string of the page's own):
// found in the memory of the web process that runs the page.
inline constexpr std::string_view chatPageMarker = "quorvelai-bench-chat-page";

// Three small but complete chat pages (markup, a style sheet and a script
// each, Japanese and English text, a message list and a text area) written to
// the server's folder.
void writeChatPages(const TestSupport::LoopbackHttpServer& server);
// QUORVELAI_CHAT_URL_* pointing at the pages.
TestSupport::Environment chatPageEnvironment(const TestSupport::LoopbackHttpServer& server);
// How many requests the server has answered for `path`; -1 when it cannot be asked.
int requestCount(const TestSupport::LoopbackHttpServer& server, const std::string& path);

// One process of a program's tree with its memory, from /proc.
struct ProcessMemory {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;  // the executable's file name
    double pssMiB = 0;
    double rssMiB = 0;
    double privateMiB = 0;  // USS: pages no other process maps
};
// `root` and all its descendants, parents before children; processes that
// end while they are read are left out.
std::vector<ProcessMemory> processTreeMemory(pid_t root);

// Processes outside `tree` that have WebKitGTK loaded (other programs'
// web views, test programs). They share library pages with the tree.
std::vector<pid_t> otherWebKitProcesses(const std::vector<pid_t>& tree);

// Whether the resident memory of process `pid` holds `text` (as bytes).
// Needs the right to read the process's memory (ptrace access).
bool processMemoryHolds(pid_t pid, std::string_view text);

// A top-level window as it was when it came on screen.
struct ShownWindow {
    Clock::time_point at;
    unsigned long id = 0;  // the X window
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Watches an X display for windows being mapped. Made before the program
// starts, it sees the map of the program's first window however early.
class TopLevelWindowWatcher {
public:
    explicit TopLevelWindowWatcher(const std::string& display);
    ~TopLevelWindowWatcher();
    TopLevelWindowWatcher(const TopLevelWindowWatcher&) = delete;
    TopLevelWindowWatcher& operator=(const TopLevelWindowWatcher&) = delete;

    // Waits until process `pid` has a top-level window on screen (a viewable
    // child of the root window, not override-redirect, whose _NET_WM_PID is
    // `pid`) and answers when it was seen and where; nullopt when
    // `stillRunning` answers false or `limit` passes first.
    std::optional<ShownWindow> waitForViewableWindow(pid_t pid, const std::function<bool()>& stillRunning,
                                                     std::chrono::milliseconds limit);

    // After waitForViewableWindow found `window`: waits until the program
    // has drawn into it (the first damage of the screen inside its frame
    // after the map; a window of GTK's has no background the server would
    // paint) and answers when that was seen; nullopt when `stillRunning`
    // answers false or `limit` passes first. Throws where the X server lacks
    // the DAMAGE extension.
    std::optional<Clock::time_point> waitForFirstFrame(const ShownWindow& window,
                                                       const std::function<bool()>& stillRunning,
                                                       std::chrono::milliseconds limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The machine's load averages as /proc/loadavg gives them, with its line end.
std::string loadAverage();

// The processors this process may use, as a list taskset reads ("0-2,5").
std::string allowedProcessors();
// Keeps this process, and so every program it starts, on its first `count`
// allowed processors (all of them for 0); answers those, as allowedProcessors().
std::string pinToProcessors(int count);

// `stress-ng --cpu 16` on `processors` (a taskset list) while the object
// lives: every processor busy, as on a desktop that builds or renders.
// Stopped, with its workers, when the object goes.
class StressLoad {
public:
    explicit StressLoad(const std::string& processors);
    ~StressLoad();
    StressLoad(const StressLoad&) = delete;
    StressLoad& operator=(const StressLoad&) = delete;

    static constexpr int workers = 16;
    bool running() { return process_.running(); }

private:
    TestSupport::ChildProcess process_;
};

double seconds(Clock::duration duration);
double median(std::vector<double> values);

}  // namespace ChatBench
