/*
 * Supplies the chat benchmarks with their helpers: command-line parsing, an X server on a chosen
 * or private display, temporary folders, three generated chat pages for a loopback HTTP server,
 * memory figures and memory searches read from /proc, an X watcher that reports when a program's
 * window is mapped and first drawn, processor pinning with an optional stress load, and figure
 * helpers. The watcher records screen damage from its construction onward, so it should exist
 * before the measured program starts. Its two waits go in order: waitForViewableWindow clears the
 * recorded drawing when it finds the window, and waitForFirstFrame then scans only what was drawn
 * from that point on.
 */
#include "ChatBenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

// After everything else: Xlib's macros clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace ChatBench {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Prints the problem and the usage line, then exits with status 2. Because it never returns,
// positiveNumber may end with this call and return nothing after it.
[[noreturn]] void usage(const char* program, const std::string& problem)
{
    std::cerr << program << ": " << problem << "\n"
              << "usage: " << program
              << " [--display N] [--rounds N] [--idle SECONDS] [--keep-compositing-setting] [--stress] [--cpus N]\n";
    std::exit(2);
}

// Accepts only a whole, non-negative decimal number, zero included. For --display one leading
// colon is dropped first, so ":99" and "99" both give 99.
int positiveNumber(const char* program, const std::string& option, std::string text)
{
    if (option == "--display" && text.starts_with(":")) {
        text.erase(0, 1);
    }
    // std::stoi throws on empty text, on text with no leading digits and on overflow. Each of
    // these ends up in usage below, as does trailing text: "12x" stops with used = 2 against a
    // size of 3.
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0) {
            return value;
        }
    } catch (const std::exception&) {
    }
    usage(program, option + " needs a number, not \"" + text + "\"");
}

// If the file cannot be opened, nothing is streamed and the result is empty. rollupMiB then finds
// no line and reports nullopt.
std::string readWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Flags stand alone and every other option takes the next argument as its value. When an option is
// repeated, the last value wins. --rounds is raised to at least 1, while --cpus and --idle may be
// 0.
Options parseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--keep-compositing-setting") {
            options.keepCompositingSetting = true;
            continue;
        }
        if (option == "--stress") {
            options.stress = true;
            continue;
        }
        // The check runs before the value is looked at, so an unknown word fails as unknown even
        // when it is the last argument.
        if (option != "--display" && option != "--rounds" && option != "--idle" && option != "--cpus") {
            usage(argv[0], "unknown argument " + option);
        }
        if (i + 1 >= argc) {
            usage(argv[0], option + " needs a value");
        }
        // The pre-increment consumes the value, so the loop resumes after it.
        const int value = positiveNumber(argv[0], option, argv[++i]);
        if (option == "--display") {
            options.displayNumber = value;
        } else if (option == "--rounds") {
            options.rounds = std::max(1, value);
        } else if (option == "--cpus") {
            options.cpus = value;
        } else {
            options.idleSeconds = value;
        }
    }
    return options;
}

// --- BenchXServer ----------------------------------------------------------

BenchXServer::BenchXServer(std::optional<int> displayNumber)
{
    // Without a display number a private server picks its own display, and its name is taken from
    // it; folder_ stays empty, so the destructor removes nothing.
    if (!displayNumber) {
        chosen_ = std::make_unique<TestSupport::PrivateXServer>();
        display_ = chosen_->display();
        return;
    }
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvelai-bench-x-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    folder_ = pattern;
    // With an explicit display Xvfb still writes its number to -displayfd,
    // once it accepts clients; it exits at once when the display is taken.
    constexpr int readyDescriptor = 3;
    const auto display = ":" + std::to_string(*displayNumber);
    // Xvfb gets a 1440x900 screen at 24 bits with TCP listening off, and -noreset keeps it from
    // resetting when its last client leaves. Its output goes to server.log in the folder, and
    // descriptor 3 is passed for its ready line.
    fixed_ = TestSupport::ChildProcess({.arguments = {"Xvfb", display, "-screen", "0", "1440x900x24", "-displayfd",
                                                      std::to_string(readyDescriptor), "-nolisten", "tcp", "-noreset"},
                                        .outputFile = folder_ / "server.log",
                                        .readyDescriptor = readyDescriptor});
    // The ready line must arrive within 30 seconds and must echo the requested number. Otherwise
    // the log is read before the folder goes, and the server is stopped here by hand, because a
    // constructor that throws gets no destructor call.
    const auto number = fixed_.readReadyLine(30s);
    if (!number || *number != std::to_string(*displayNumber)) {
        const auto log = readWhole(folder_ / "server.log");
        fixed_.stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw std::runtime_error("Xvfb did not start on " + display + ":\n" + log);
    }
    display_ = display;
}

BenchXServer::~BenchXServer()
{
    // The private server and Xvfb are stopped before the folder is removed, since the folder holds
    // Xvfb's log.
    chosen_.reset();
    fixed_.stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// --- TemporaryFolder -------------------------------------------------------

TemporaryFolder::TemporaryFolder(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // Same pattern as the server folder, with the caller's prefix; the folder and everything in it
    // are removed, errors ignored, when the object is destroyed.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// --- Chat pages ------------------------------------------------------------

std::filesystem::path bareWindowProgram()
{
    // The program is looked for next to the running executable, found through the /proc/self/exe
    // link.
    return fs::read_symlink("/proc/self/exe").parent_path() / "bare_webview_window";
}

TestSupport::Environment bareWindowEnvironment(const std::string& display)
{
    // Forces GTK's X11 backend on the given display, turns off the accessibility bridge, and keeps
    // GSettings in memory so that runs neither read nor change stored settings.
    return {{"DISPLAY", display}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}, {"GSETTINGS_BACKEND", "memory"}};
}

const std::vector<ChatPage>& chatPages()
{
    // Built once on first call. Each entry holds a service folder name, the environment variable
    // that carries its address, the page path and the path the page fetches once loaded.
    static const std::vector<ChatPage> pages{
        {"gpt", "QUORVELAI_CHAT_URL_GPT", "/gpt/index.html", "/gpt/ready.txt"},
        {"claude", "QUORVELAI_CHAT_URL_CLAUDE", "/claude/index.html", "/claude/ready.txt"},
        {"gemini", "QUORVELAI_CHAT_URL_GEMINI", "/gemini/index.html", "/gemini/ready.txt"},
    };
    return pages;
}

namespace {

std::string chatPageMarkup(const std::string& title)
{
    // The title is inserted twice, into the document title and the top bar, as raw HTML.
    return R"(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + title +
           R"(</title>
<link rel="stylesheet" href="app.css">
</head>
<body>
<div class="shell">
  <nav class="sidebar">
    <button class="new-chat">新しいチャット</button>
    <ul class="history">
      <li class="current">旅行の持ち物リスト</li>
      <li>Refactoring a C++ parser</li>
      <li>週末の献立を考える</li>
      <li>Explain HTTP caching headers</li>
      <li>メールの下書きを丁寧に</li>
    </ul>
  </nav>
  <main class="conversation">
    <header class="top-bar"><span class="model">)" +
           title + R"(</span></header>
    <section class="messages" id="messages">
      <article class="message user"><p>来週の京都旅行に持っていくものを整理したいです。</p></article>
      <article class="message assistant">
        <p>いいですね。季節と日数によって変わりますが、基本のリストはこちらです。</p>
        <ul><li>着替え(三泊分)</li><li>歩きやすい靴</li><li>折りたたみ傘</li><li>モバイルバッテリー</li></ul>
        <p>If you plan to visit temples, bring socks: many ask you to take your shoes off.</p>
        <pre><code>const items = ["passport", "charger", "umbrella"];
items.forEach(item =&gt; console.log(item));</code></pre>
      </article>
      <article class="message user"><p>Thanks! 雨の日のおすすめはありますか?</p></article>
      <article class="message assistant">
        <p>雨の日なら、博物館や老舗の喫茶店めぐりがおすすめです。</p>
      </article>
    </section>
    <form class="composer" id="composer">
      <textarea id="prompt" rows="1" placeholder="メッセージを入力"></textarea>
      <button type="submit" id="send">送信</button>
    </form>
    <footer class="notice">回答は正確でない場合があります。</footer>
  </main>
</div>
<script src="app.js"></script>
</body>
</html>
)";
}

std::string chatPageStyle(const std::string& accent)
{
    // The accent becomes the --accent custom property, used by the prompt's focus border and the
    // send button.
    return R"(:root { --accent: )" + accent + R"(; --surface: #ffffff; --muted: #6b6f76; --line: #e3e5e8; }
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; }
body { font: 15px/1.6 "Noto Sans CJK JP", system-ui, sans-serif; color: #1f2328; background: #f7f7f8; }
.shell { display: flex; height: 100vh; }
.sidebar { width: 220px; padding: 12px; background: #202123; color: #ececf1; overflow-y: auto; }
.sidebar .new-chat { width: 100%; padding: 8px; border: 1px solid #565869; border-radius: 6px;
  background: transparent; color: inherit; cursor: pointer; }
.history { list-style: none; margin: 12px 0 0; padding: 0; }
.history li { padding: 6px 8px; border-radius: 6px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.history li.current, .history li:hover { background: #343541; }
.conversation { flex: 1; display: flex; flex-direction: column; min-width: 0; }
.top-bar { padding: 10px 16px; border-bottom: 1px solid var(--line); background: var(--surface); font-weight: 600; }
.messages { flex: 1; overflow-y: auto; padding: 16px; }
.message { max-width: 720px; margin: 0 auto 14px; padding: 10px 14px; border-radius: 12px; }
.message.user { background: #eef2ff; }
.message.assistant { background: var(--surface); box-shadow: 0 1px 3px rgba(0, 0, 0, .08); }
pre { padding: 10px; border-radius: 8px; background: #0d1117; color: #e6edf3; overflow-x: auto; }
.composer { display: flex; gap: 8px; max-width: 760px; width: 100%; margin: 0 auto; padding: 12px 16px; }
#prompt { flex: 1; resize: none; min-height: 44px; max-height: 200px; padding: 10px 12px; font: inherit;
  border: 1px solid var(--line); border-radius: 12px; outline: none; }
#prompt:focus { border-color: var(--accent); box-shadow: 0 0 0 3px rgba(0, 0, 0, .06); }
#send { padding: 0 16px; border: 0; border-radius: 10px; background: var(--accent); color: #fff; cursor: pointer; }
.notice { padding: 4px 16px 10px; text-align: center; color: var(--muted); font-size: 12px; }
@media (max-width: 700px) { .sidebar { display: none; } }
)";
}

// Enter without Shift, and outside input-method composition, submits. A submitted prompt is added
// as a user message, and 400 ms later an assistant line follows. On load the page fetches
// ready.txt with a timestamp query and no-store caching, so every load makes a fresh request that
// requestCount can count.
constexpr const char* chatPageScript = R"(
(function () {
  const prompt = document.getElementById('prompt');
  const messages = document.getElementById('messages');
  const composer = document.getElementById('composer');
  function autosize() {
    prompt.style.height = 'auto';
    prompt.style.height = Math.min(prompt.scrollHeight, 200) + 'px';
  }
  function append(role, text) {
    const article = document.createElement('article');
    article.className = 'message ' + role;
    const paragraph = document.createElement('p');
    paragraph.textContent = text;
    article.appendChild(paragraph);
    messages.appendChild(article);
    messages.scrollTop = messages.scrollHeight;
  }
  prompt.addEventListener('input', autosize);
  prompt.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      composer.requestSubmit();
    }
  });
  composer.addEventListener('submit', function (event) {
    event.preventDefault();
    const text = prompt.value.trim();
    if (!text) { return; }
    append('user', text);
    prompt.value = '';
    autosize();
    setTimeout(function () { append('assistant', '考えています…'); }, 400);
  });
  try { localStorage.setItem('draft', ''); } catch (e) {}
  // The page's own words, for chatPageMarker: they stay in the web process
  // that runs this script.
  window.benchPageMarker = 'quorvelai-bench-chat-page';
  window.addEventListener('load', function () {
    messages.scrollTop = messages.scrollHeight;
    fetch('ready.txt?t=' + Date.now(), { cache: 'no-store' });
  });
})();
)";

}  // namespace

void writeChatPages(const TestSupport::LoopbackHttpServer& server)
{
    // Keyed by service, so looks.at throws if chatPages gains a service that has no entry here.
    const std::map<std::string, std::pair<std::string, std::string>> looks{
        {"gpt", {"GPT", "#10a37f"}}, {"claude", {"Claude", "#c96442"}}, {"gemini", {"Gemini", "#1a73e8"}}};
    for (const auto& page : chatPages()) {
        const auto& [title, accent] = looks.at(page.service);
        // The service folder is created first, so the four files written below land in it.
        fs::create_directories(server.folder() / page.service);
        server.writeFile(page.service + "/index.html", chatPageMarkup(title));
        server.writeFile(page.service + "/app.css", chatPageStyle(accent));
        server.writeFile(page.service + "/app.js", chatPageScript);
        server.writeFile(page.service + "/ready.txt", "ready\n");
    }
}

TestSupport::Environment chatPageEnvironment(const TestSupport::LoopbackHttpServer& server)
{
    TestSupport::Environment environment;
    for (const auto& page : chatPages()) {
        // Each page's variable points at the server's address for that page's index.html.
        environment.emplace_back(page.variable, server.url(page.path));
    }
    return environment;
}

// Asks the server's /hits endpoint over HTTP/1.0 on loopback how many times `path` was requested.
// The path goes into the query unencoded. Every failure gives -1: no socket, no connection, a
// short send, a status other than "HTTP/1.0 200", a missing header end or a body that is not a
// number.
int requestCount(const TestSupport::LoopbackHttpServer& server, const std::string& path)
{
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /hits?path=" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(connection, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[1024];
            pollfd watch{connection, POLLIN, 0};
            // An HTTP/1.0 answer ends when the server closes, which makes recv return 0; poll
            // gives up after 5 seconds without data.
            while (poll(&watch, 1, 5000) > 0) {
                const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    break;
                }
                answer.append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
    close(connection);
    const auto body = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.0 200") || body == std::string::npos) {
        return -1;
    }
    try {
        // std::stoi skips leading whitespace and stops at the first non-digit, so a body of "3\n"
        // gives 3.
        return std::stoi(answer.substr(body + 4));
    } catch (const std::exception&) {
        return -1;
    }
}

// --- Process tree ----------------------------------------------------------

namespace {

// Only /proc entries named wholly with digits are processes; "self" and "sys" are skipped.
bool isProcessFolder(const fs::path& folder)
{
    const auto name = folder.filename().string();
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Nullopt when the process has gone and its status can no longer be read.
std::optional<pid_t> parentOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("PPid:")) {
            return static_cast<pid_t>(std::stol(line.substr(5)));
        }
    }
    return std::nullopt;
}

// The "Name: 1234 kB" line of smaps_rollup in MiB; nullopt when unreadable.
std::optional<double> rollupMiB(const std::string& rollup, const std::string& name)
{
    // Matching "Pss:" with the colon keeps "Pss_Anon:" and similar lines from matching. The kB
    // figure is divided by 1024: "Pss:   2048 kB" parses as 2048 and gives 2.0.
    std::istringstream lines(rollup);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(name + ":")) {
            return std::stod(line.substr(name.size() + 1)) / 1024.0;
        }
    }
    return std::nullopt;
}

// Nullopt when the exe link cannot be read (a process of another user, or one already gone) or
// when any of the four rollup figures is missing. Private memory is the sum of the clean and dirty
// parts.
std::optional<ProcessMemory> readProcess(pid_t pid, pid_t parent)
{
    const fs::path folder = "/proc/" + std::to_string(pid);
    std::error_code error;
    const auto executable = fs::read_symlink(folder / "exe", error);
    const auto rollup = readWhole(folder / "smaps_rollup");
    const auto pss = rollupMiB(rollup, "Pss");
    const auto rss = rollupMiB(rollup, "Rss");
    const auto privateClean = rollupMiB(rollup, "Private_Clean");
    const auto privateDirty = rollupMiB(rollup, "Private_Dirty");
    if (error || !pss || !rss || !privateClean || !privateDirty) {
        return std::nullopt;
    }
    return ProcessMemory{.pid = pid,
                         .parent = parent,
                         .name = executable.filename().string(),
                         .pssMiB = *pss,
                         .rssMiB = *rss,
                         .privateMiB = *privateClean + *privateDirty};
}

}  // namespace

// Takes one snapshot of every parent link first, then walks breadth-first from the root, so the
// root comes first and its descendants follow level by level. A process that cannot be read is
// left out, but its children are still visited, because the links come from the snapshot.
// Processes started after the snapshot are not seen.
std::vector<ProcessMemory> processTreeMemory(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        if (!isProcessFolder(entry.path())) {
            continue;
        }
        const pid_t pid = std::stoi(entry.path().filename().string());
        if (const auto parent = parentOf(pid)) {
            children.emplace(*parent, pid);
        }
    }
    std::vector<ProcessMemory> tree;
    // The root's parent is recorded as 0 when it cannot be read.
    std::vector<std::pair<pid_t, pid_t>> pending{{root, parentOf(root).value_or(0)}};
    while (!pending.empty()) {
        const auto [pid, parent] = pending.front();
        pending.erase(pending.begin());
        if (auto process = readProcess(pid, parent)) {
            tree.push_back(*process);
        }
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child) {
            pending.emplace_back(child->second, pid);
        }
    }
    return tree;
}

namespace {

// The address ranges of a process's mappings that have resident pages.
std::vector<std::pair<std::uint64_t, std::uint64_t>> residentRanges(pid_t pid)
{
    // In smaps every mapping's header line comes before its Rss line, so `current` is always the
    // header of the mapping whose Rss is being read.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    std::pair<std::uint64_t, std::uint64_t> current{0, 0};
    while (std::getline(smaps, line)) {
        if (line.starts_with("Rss:")) {
            // std::stoull skips the spaces before the number and stops at " kB".
            if (std::stoull(line.substr(4)) > 0) {
                ranges.push_back(current);
            }
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode path".
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        // Only a header has hex digits before a dash that precedes the first space; field lines
        // such as "Size:" fail the hex test.
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            std::all_of(line.begin(), line.begin() + static_cast<long>(dash),
                        [](unsigned char c) { return std::isxdigit(c) != 0; })) {
            current = {std::stoull(line.substr(0, dash), nullptr, 16),
                       std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16)};
        }
    }
    return ranges;
}

}  // namespace

namespace {

// Calls `visit` with the address and pagemap entry of every resident page
// of a process (its frame number is zero without CAP_SYS_ADMIN).
void forEachResidentPage(pid_t pid, const std::function<void(std::uint64_t address, std::uint64_t entry)>& visit)
{
    // pagemap holds one 64-bit entry per virtual page, at offset page index times 8, and bit 63
    // marks a page that is present in memory.
    const auto pageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    constexpr std::uint64_t present = 1ULL << 63;
    const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) {
        return;
    }
    // 65536 entries make a 512 KiB buffer. Each pread covers up to 65536 pages, which is 256 MiB
    // of address space with 4 KiB pages.
    std::vector<std::uint64_t> entries(1 << 16);
    // Most of a web process's address space is reserved, not resident:
    // only mappings with resident pages are read, in chunks.
    for (const auto& [start, end] : residentRanges(pid)) {
        // Page indices run from start/pageSize up to, but not including, end/pageSize. With
        // 4096-byte pages, the range 0x1000-0x5000 is pages 1 to 4, read from offset 8.
        for (std::uint64_t page = start / pageSize; page < end / pageSize;) {
            const auto count = std::min<std::uint64_t>(entries.size(), end / pageSize - page);
            const ssize_t got = pread(pagemap, entries.data(), count * sizeof(std::uint64_t),
                                      static_cast<off_t>(page * sizeof(std::uint64_t)));
            // A failed or empty read abandons only this range; the loop goes on with the next one.
            if (got <= 0) {
                break;
            }
            const auto read = static_cast<std::uint64_t>(got) / sizeof(std::uint64_t);
            for (std::uint64_t i = 0; i < read; ++i) {
                if ((entries[i] & present) != 0) {
                    visit((page + i) * pageSize, entries[i]);
                }
            }
            // Advancing by the entries actually read lets a short read carry on from where it
            // stopped.
            page += read;
        }
    }
    close(pagemap);
}

}  // namespace

// Opening /proc/pid/mem needs ptrace-level access to the process. A failed open, or an empty text,
// gives false, with the descriptor closed if it was opened.
bool processMemoryHolds(pid_t pid, std::string_view text)
{
    const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0 || text.empty()) {
        if (memory >= 0) {
            close(memory);
        }
        return false;
    }
    const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // A page with the tail of the page before it when the two are adjacent,
    // so words across a page boundary are found too.
    std::string window;
    std::uint64_t next = 0;
    std::vector<char> page(pageSize);
    bool found = false;
    forEachResidentPage(pid, [&](std::uint64_t address, std::uint64_t) {
        // After a match every later page is ignored. A page that cannot be read whole is skipped
        // and `next` is left alone, so the page after it starts a fresh window.
        if (found ||
            pread(memory, page.data(), pageSize, static_cast<off_t>(address)) != static_cast<ssize_t>(pageSize)) {
            return;
        }
        // When pages are adjacent, the last text.size() - 1 bytes of the window are kept. For a
        // 10-byte text, 9 bytes stay and 4096 are added, so a match that starts in the previous
        // page's last 9 bytes is still found. The size test keeps the erase count from going below
        // zero.
        if (address != next || window.size() < text.size()) {
            window.clear();
        } else {
            window.erase(0, window.size() - (text.size() - 1));
        }
        window.append(page.data(), pageSize);
        found = window.find(text) != std::string::npos;
        next = address + pageSize;
    });
    close(memory);
    return found;
}

std::vector<pid_t> otherWebKitProcesses(const std::vector<pid_t>& tree)
{
    std::vector<pid_t> others;
    const auto self = getpid();
    // Lists every process, other than this one and those in `tree`, that maps a WebKitGTK library.
    // A process whose maps cannot be read yields no lines and is not listed.
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        if (!isProcessFolder(entry.path())) {
            continue;
        }
        const pid_t pid = std::stoi(entry.path().filename().string());
        if (pid == self || std::ranges::find(tree, pid) != tree.end()) {
            continue;
        }
        std::ifstream maps(entry.path() / "maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find("libwebkit2gtk-") != std::string::npos) {
                others.push_back(pid);
                break;
            }
        }
    }
    return others;
}

// --- TopLevelWindowWatcher -------------------------------------------------

namespace {

// A window read while it goes away is not an error here.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

struct TopLevelWindowWatcher::Impl {
    // All X state of the watcher sits behind one Xlib connection, so the X headers stay out of the
    // public header.
    Display* display = nullptr;
    Atom pidAtom = 0;
    // Everything drawn on the screen, windows included (nothing composites
    // on the benchmark's server), when the server has the extension.
    int damageEvent = 0;
    Damage screenDamage = 0;

    struct Drawn {
        Clock::time_point at;
        XRectangle area;
    };
    // Drawing seen since the last wait for a window began.
    std::vector<Drawn> drawn;

    // Reads one event; maps are answered, drawing is kept for later.
    void read(XEvent& event)
    {
        // XNextEvent blocks when no event is queued, so callers only call read after XPending
        // reports one. The time stamp is when the event was read here, not the server's time.
        XNextEvent(display, &event);
        if (screenDamage != 0 && event.type == damageEvent + XDamageNotify) {
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            drawn.push_back({.at = Clock::now(), .area = damage.area});
        }
    }

    // Waits up to `limit` for the next event, or until `deadline`, whichever is first.
    void waitForEvents(Clock::time_point deadline) const
    {
        pollfd watch{ConnectionNumber(display), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The poll timeout is clamped to 0 to 50 ms, so a wait never lasts longer than 50 ms and
        // returns at once past the deadline, which lets callers check the process again.
        poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 0, 50)));
    }

    std::optional<unsigned long> windowPid(Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> pid;
        // Only a single 32-bit CARDINAL is accepted. Xlib hands back 32-bit items as C longs,
        // hence the read through unsigned long. The returned data is freed whether or not it
        // matched.
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                               &data) == Success &&
            data != nullptr && type == XA_CARDINAL && format == 32 && count == 1) {
            pid = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return pid;
    }

    std::optional<ShownWindow> shownWindowOf(Window window, pid_t pid) const
    {
        // The time is taken before the round trips, so it marks when this check began.
        const auto now = Clock::now();
        XWindowAttributes attributes{};
        // Unmapped or unviewable windows, override-redirect windows such as menus and tooltips,
        // and windows without a matching _NET_WM_PID all give nullopt. Because only children of
        // the root are passed in, x and y are screen coordinates, which is what the damage overlap
        // test needs.
        if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
            !attributes.override_redirect && windowPid(window) == static_cast<unsigned long>(pid)) {
            return ShownWindow{.at = now,
                               .id = window,
                               .x = attributes.x,
                               .y = attributes.y,
                               .width = attributes.width,
                               .height = attributes.height};
        }
        return std::nullopt;
    }

    std::optional<ShownWindow> anyShownWindowOf(pid_t pid) const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<ShownWindow> found;
        // Only direct children of the root are checked, in the order XQueryTree returns them, and
        // the first match wins.
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                found = shownWindowOf(children[i], pid);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }
};

TopLevelWindowWatcher::TopLevelWindowWatcher(const std::string& display) : impl_(std::make_unique<Impl>())
{
    // The error handler is process-wide in Xlib and is installed before the display is opened.
    XSetErrorHandler(ignoreXErrors);
    impl_->display = XOpenDisplay(display.c_str());
    if (impl_->display == nullptr) {
        throw std::runtime_error("cannot open the display " + display);
    }
    impl_->pidAtom = XInternAtom(impl_->display, "_NET_WM_PID", False);
    // SubstructureNotify on the root reports MapNotify for the root's children, the top-level
    // windows. Raw-rectangle damage on the root reports each drawn rectangle as its own event. The
    // XSync makes sure both are in effect before the constructor returns, so no map or drawing
    // after construction is missed.
    XSelectInput(impl_->display, DefaultRootWindow(impl_->display), SubstructureNotifyMask);
    int damageError = 0;
    // Without the DAMAGE extension screenDamage stays 0: maps can still be watched, but
    // waitForFirstFrame throws.
    if (XDamageQueryExtension(impl_->display, &impl_->damageEvent, &damageError) != 0) {
        impl_->screenDamage =
            XDamageCreate(impl_->display, DefaultRootWindow(impl_->display), XDamageReportRawRectangles);
    }
    XSync(impl_->display, False);
}

TopLevelWindowWatcher::~TopLevelWindowWatcher()
{
    // Closing the connection also releases the damage object on the server side.
    XCloseDisplay(impl_->display);
}

std::optional<ShownWindow> TopLevelWindowWatcher::waitForViewableWindow(pid_t pid,
                                                                        const std::function<bool()>& stillRunning,
                                                                        std::chrono::milliseconds limit)
{
    Display* display = impl_->display;
    const auto deadline = Clock::now() + limit;
    // Drawing before the program's window was mapped was not the program's.
    impl_->drawn.clear();
    // Maps reported before the program started belong to others; its own
    // windows are recognised by their pid, so nothing needs to be dropped.
    if (auto shown = impl_->anyShownWindowOf(pid)) {
        return shown;
    }
    while (true) {
        while (XPending(display) > 0) {
            XEvent event;
            impl_->read(event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                if (auto shown = impl_->shownWindowOf(event.xmap.window, pid)) {
                    // Events queued after this map stay unread. waitForFirstFrame reads them, so
                    // drawing that follows the map is kept.
                    impl_->drawn.clear();
                    return shown;
                }
            }
        }
        // Checked only after the queue is drained, so a map already queued is still found after
        // the deadline has passed.
        if (Clock::now() >= deadline || !stillRunning()) {
            return std::nullopt;
        }
        // Woken by the next event; the timeout only rechecks the process.
        impl_->waitForEvents(deadline);
    }
}

std::optional<Clock::time_point> TopLevelWindowWatcher::waitForFirstFrame(const ShownWindow& window,
                                                                          const std::function<bool()>& stillRunning,
                                                                          std::chrono::milliseconds limit)
{
    // Must be called after waitForViewableWindow on the same watcher, since only the drawing
    // recorded from the map onward is scanned.
    if (impl_->screenDamage == 0) {
        throw std::runtime_error("the X server has no DAMAGE extension: drawing cannot be seen");
    }
    // The overlap test is strict: for a window at x = 0 with width 648, an area starting at x =
    // 648 does not overlap.
    const auto inside = [&window](const XRectangle& area) {
        return area.x < window.x + window.width && window.x < area.x + area.width &&
               area.y < window.y + window.height && window.y < area.y + area.height;
    };
    const auto deadline = Clock::now() + limit;
    std::size_t looked = 0;
    while (true) {
        // The drawing since the map, in the order the server reported it.
        for (; looked < impl_->drawn.size(); ++looked) {
            if (inside(impl_->drawn[looked].area)) {
                // The result is when the first overlapping rectangle was read, which may come some
                // time after it was drawn if events piled up.
                return impl_->drawn[looked].at;
            }
        }
        if (XPending(impl_->display) > 0) {
            XEvent event;
            impl_->read(event);
            continue;
        }
        if (Clock::now() >= deadline || !stillRunning()) {
            return std::nullopt;
        }
        impl_->waitForEvents(deadline);
    }
}

// --- Figures ---------------------------------------------------------------

std::string loadAverage()
{
    // The raw text of /proc/loadavg, trailing newline included.
    return readWhole("/proc/loadavg");
}

namespace {

// "0-2,5" for processors 0, 1, 2 and 5.
std::string processorList(const cpu_set_t& set)
{
    // For {0, 1, 2, 5}, processor 0 runs `last` up to 2 and adds "0-2", then 3 and 4 are skipped
    // and 5 adds ",5". A lone processor gets no dash, and an empty set gives "".
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) {
            continue;
        }
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) {
            ++last;
        }
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        if (last > cpu) {
            list += "-" + std::to_string(last);
        }
        cpu = last;
    }
    return list;
}

}  // namespace

std::string allowedProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A pid of 0 means the calling thread.
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        throw std::system_error(errno, std::generic_category(), "sched_getaffinity");
    }
    return processorList(allowed);
}

// A count of 0 or less leaves the affinity as it is and reports it. Otherwise the lowest-numbered
// allowed processors are taken, and a count above the allowed number takes them all. With {2, 3,
// 6, 7} allowed and a count of 2, the thread is pinned to "2-3". Threads and child processes
// created afterwards inherit the pinning.
std::string pinToProcessors(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        throw std::system_error(errno, std::generic_category(), "sched_getaffinity");
    }
    if (count <= 0) {
        return processorList(allowed);
    }
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) {
        throw std::system_error(errno, std::generic_category(), "sched_setaffinity");
    }
    return processorList(chosen);
}

// A time-out of its own as well: should the benchmark be killed, the load
// does not stay behind for long.
StressLoad::StressLoad(const std::string& processors)
    : process_({.arguments = {"taskset", "--cpu-list", processors, "stress-ng", "--quiet", "--cpu",
                              std::to_string(workers), "--timeout", "3600s"}})
{
}

StressLoad::~StressLoad()
{
    // The stress load lives exactly as long as this object.
    process_.stop();
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// An even count averages the two middle values: {1, 3, 4, 10} gives (3 + 4) / 2 = 3.5, and an
// empty list gives 0. BenchTiming::median, in contrast, takes the upper middle value.
double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace ChatBench
