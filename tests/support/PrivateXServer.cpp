/*
 * Starts and supervises the processes tests depend on: a private X server (Xvfb, or Xorg's dummy
 * driver when two monitors are wanted), optionally openbox, a D-Bus session bus, and one-off
 * commands whose output is collected. spawn forks and execs each child with a merged environment,
 * in its own process group and with a parent-death signal, and reports exec failures back through
 * a close-on-exec pipe. ChildProcess owns one running child, reads a readiness line the child
 * writes on a chosen descriptor, and on stop escalates from SIGTERM to SIGKILL before clearing the
 * child's process group. PrivateXServer makes a unique folder, starts the server, learns its
 * display number through -displayfd, optionally starts openbox and waits until it maps windows,
 * and tears everything down in reverse order on destruction or on a failed start.
 */
#include "PrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <X11/Xlib.h>

#include "TestFiles.h"

// Read by mergedEnvironment to copy this process's variables into each child.
extern char** environ;

namespace TestSupport {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// execve does not search PATH, so the program is found here, in the parent, where a missing one
// throws before any fork. A name with a slash is taken as given; otherwise PATH's folders are
// tried in order, an empty entry meaning the current folder, and the first executable match wins:
// "xprop" with PATH "/usr/local/bin:/usr/bin" gives /usr/bin/xprop when only that folder has it.
// An unset or empty PATH falls back to a fixed list.
std::filesystem::path resolveProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error("program not found in PATH: " + name);
}

// Copies environ, dropping each variable whose name is a key of the overrides, then appends each
// override whose value is not unsetVariable, so that value removes a variable outright. With
// DISPLAY=:0 inherited and {"DISPLAY", ":5"} given, the result holds only DISPLAY=:5, at the end.
std::vector<std::string> mergedEnvironment(const Environment& overrides)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides) {
            replaced = replaced || key == name;
        }
        if (!replaced) {
            result.emplace_back(text);
        }
    }
    for (const auto& [key, value] : overrides) {
        if (value != unsetVariable) {
            result.push_back(key + "=" + value);
        }
    }
    return result;
}

// Builds a null-terminated argv or envp whose entries point into the strings, which must stay
// alive and unresized while the pointers are used; spawn keeps both vectors in its frame across
// fork and exec.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Owns one file descriptor, -1 meaning none, and closes it on destruction or reset. Declaring the
// move operations leaves it move-only; release hands the number out without closing it.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // A self-move keeps the descriptor: the exchange empties fd_ first, so reset closes nothing
    // and stores the old number back.
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends are close-on-exec, so pipes never leak into children; a child keeps only what spawn
// dup2's onto 0 to 2 or the ready number, since dup2 clears the flag on the copy.
std::pair<Descriptor, Descriptor> makePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

// The 0600 mode only matters with O_CREAT; close-on-exec is added for the same reason as in
// makePipe.
Descriptor openFile(const std::filesystem::path& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    }
    return Descriptor(fd);
}

// What a new child gets in place of its standard descriptors.
struct SpawnPlan {
    // Every caller passes open descriptors for the three standard streams; the child gets them as
    // 0, 1 and 2. readyWrite stays -1 when no readiness pipe is wanted.
    std::vector<std::string> arguments;
    Environment environment;
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    int readyWrite = -1;   // the write end handed to the child ...
    int readyTarget = -1;  // ... under this number
};

// Starts the child in its own process group. It gets SIGTERM when this process
// dies (when the thread that started it ends, which for a test is the main
// thread), so a crashed or interrupted test leaves no daemon behind and Xvfb
// still removes its lock and socket.
pid_t spawn(const SpawnPlan& plan)
{
    // Checked first because resolveProgram reads the first argument.
    if (plan.arguments.empty()) {
        throw std::invalid_argument("no program to start");
    }
    const std::string program = resolveProgram(plan.arguments.front()).string();
    // Copied because pointers needs writable strings; argv[0] stays the name as given, not the
    // resolved path.
    std::vector<std::string> arguments = plan.arguments;
    std::vector<std::string> environment = mergedEnvironment(plan.environment);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    // The write end is close-on-exec: a successful execve closes it and the parent's read returns
    // 0, while a failed one leaves the child time to send its errno.
    auto [execStatusRead, execStatusWrite] = makePipe();
    // Recorded before fork so the child can tell whether its parent died before the death signal
    // was armed.
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    // The child sets its own process group and the parent sets it again after fork, so the group
    // exists whichever runs first, before anything sends to -pid.
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died between fork and prctl, the death signal would never come; the child
        // was then reparented and its parent id differs, so it quits.
        if (getppid() != parent) {
            _exit(127);
        }
        // Ignored signals and the signal mask survive execve, so every disposition is reset to the
        // default and every signal unblocked; sigaction on SIGKILL or SIGSTOP just fails.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            sigaction(signal, &defaults, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(plan.standardInput, 0);
        dup2(plan.standardOutput, 1);
        dup2(plan.standardError, 2);
        if (plan.readyWrite >= 0) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, closing
            // the pipe at exec; the flag is cleared directly instead. Otherwise dup2 makes a copy
            // without it under readyTarget, usually 3.
            if (plan.readyWrite == plan.readyTarget) {
                fcntl(plan.readyWrite, F_SETFD, 0);
            } else {
                dup2(plan.readyWrite, plan.readyTarget);
            }
        }
        // execve returns only on failure.
        execve(program.c_str(), argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] auto written = write(execStatusWrite.get(), &error, sizeof error);
        // _exit skips the atexit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    setpgid(pid, pid);
    // The parent's copy of the write end must close, or the read below would never see end of file
    // after a successful exec.
    execStatusWrite.reset();
    int error = 0;
    ssize_t got;
    do {
        got = read(execStatusRead.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // A whole int means exec failed: the child is reaped so it leaves no zombie, and its errno is
    // thrown. End of file means the program is running.
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status;
        waitpid(pid, &status, 0);
        throw std::system_error(error, std::generic_category(), "cannot start " + program);
    }
    return pid;
}

// A normal exit gives {status, 0}; a signal gives {-1, signal number}, e.g. {-1, 15} for SIGTERM;
// any other status gives {-1, 0}.
ProcessExit exitFromStatus(int status)
{
    if (WIFEXITED(status)) {
        return {WEXITSTATUS(status), 0};
    }
    return {-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ProcessExit& exit)
{
    // A signal is reported in preference to the status, which is -1 then.
    if (exit.signal != 0) {
        return out << "ended by signal " << exit.signal << " (" << strsignal(exit.signal) << ")";
    }
    return out << "exit status " << exit.exitStatus;
}

// --- ChildProcess ----------------------------------------------------------

ChildProcess::ChildProcess(const ChildLaunch& launch)
{
    // Standard input is /dev/null so children never read the test's terminal; output and errors
    // share one log opened for appending, so earlier contents stay, or go to /dev/null.
    Descriptor input = openFile("/dev/null", O_RDONLY);
    Descriptor output = launch.outputFile ? openFile(*launch.outputFile, O_WRONLY | O_CREAT | O_APPEND)
                                          : openFile("/dev/null", O_WRONLY);
    // The plan holds bare numbers; the Descriptors keep them open through spawn, and the parent's
    // copies close when the constructor returns, or when spawn throws.
    SpawnPlan plan{.arguments = launch.arguments,
                   .environment = launch.environment,
                   .standardInput = input.get(),
                   .standardOutput = output.get(),
                   .standardError = output.get()};
    Descriptor readyRead, readyWrite;
    if (launch.readyDescriptor) {
        std::tie(readyRead, readyWrite) = makePipe();
        plan.readyWrite = readyWrite.get();
        plan.readyTarget = *launch.readyDescriptor;
    }
    pid_ = spawn(plan);
    // Only the read end is kept; the parent's write end closes at scope end, so end of file
    // arrives once the child and anything it started close theirs.
    readyRead_ = readyRead.release();
}

// Stopping first also clears the child's process group; the readiness pipe closes after.
ChildProcess::~ChildProcess()
{
    stop();
    if (readyRead_ >= 0) {
        close(readyRead_);
    }
}

// The source is left with pid -1 and no pipe, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      readyRead_(std::exchange(other.readyRead_, -1)),
      readyBuffer_(std::move(other.readyBuffer_)),
      exit_(std::exchange(other.exit_, std::nullopt))
{
}

// The current child is stopped and reaped before another is adopted; startServer and
// startSessionBus rely on this when assigning a fresh ChildProcess.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        stop();
        if (readyRead_ >= 0) {
            close(readyRead_);
        }
        pid_ = std::exchange(other.pid_, -1);
        readyRead_ = std::exchange(other.readyRead_, -1);
        readyBuffer_ = std::move(other.readyBuffer_);
        exit_ = std::exchange(other.exit_, std::nullopt);
    }
    return *this;
}

void ChildProcess::closeReadyDescriptor()
{
    if (readyRead_ >= 0) {
        close(readyRead_);
        readyRead_ = -1;
    }
}

// Returns the first line without its newline and leaves the buffer as it is, so later calls return
// the same line; Xvfb writing "5\n" gives "5". Without a ready pipe, on end of file before a
// newline, on a poll error, on timeout or when the child has ended with nothing to read, it
// returns nothing. Polling in slices of at most 200 ms lets it notice the child's death while
// something else still holds the pipe open.
std::optional<std::string> ChildProcess::readReadyLine(std::chrono::milliseconds limit)
{
    if (readyRead_ < 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (const auto end = readyBuffer_.find('\n'); end != std::string::npos) {
            return readyBuffer_.substr(0, end);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        pollfd watch{readyRead_, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (ready > 0) {
            char chunk[256];
            const ssize_t got = read(readyRead_, chunk, sizeof chunk);
            if (got == 0) {
                return std::nullopt;  // closed without a full line
            }
            if (got > 0) {
                readyBuffer_.append(chunk, static_cast<size_t>(got));
            }
        } else if (!running()) {
            return std::nullopt;
        }
    }
}

// Reaps without blocking and caches the result in exit_, after which it never waits again. ECHILD,
// a child already reaped elsewhere, records a default ProcessExit so the child still reads as
// ended.
bool ChildProcess::running()
{
    if (pid_ <= 0 || exit_) {
        return false;
    }
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exit_ = exitFromStatus(status);
        return false;
    }
    if (done < 0 && errno == ECHILD) {
        exit_ = ProcessExit{};
        return false;
    }
    return true;
}

// Empty while the child is still running when the limit ends.
std::optional<ProcessExit> ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    pollUntil([this] { return !running(); }, limit, 20ms);
    return exit_;
}

// Only a running child is signalled, so a reaped pid that may have been reused is left alone.
void ChildProcess::sendSignal(int signal)
{
    if (running()) {
        kill(pid_, signal);
    }
}

// SIGTERM, then after the grace SIGKILL and up to 10 s more. pid_ is kept, so a later stop, such
// as the destructor's, only repeats the process-group check.
void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return;
    }
    if (running()) {
        kill(pid_, SIGTERM);
        if (!waitForExit(grace)) {
            kill(pid_, SIGKILL);
            waitForExit(10s);
        }
    }
    killGroup();
}

// A null signal probes whether any process of the group is left; stragglers get SIGTERM, then
// after up to 2 s SIGKILL, without waiting for them to go.
void ChildProcess::killGroup()
{
    // Whatever the child started and left behind shares its process group.
    if (kill(-pid_, 0) != 0) {
        return;
    }
    kill(-pid_, SIGTERM);
    if (!pollUntil([this] { return kill(-pid_, 0) != 0; }, 2s, 20ms)) {
        kill(-pid_, SIGKILL);
    }
}

// --- runCommand ------------------------------------------------------------

CommandResult runCommand(const std::vector<std::string>& arguments, const Environment& environment,
                         std::chrono::milliseconds limit)
{
    // Output and errors go to separate pipes read together with poll, so neither can fill up and
    // block the child while the other is read.
    Descriptor input = openFile("/dev/null", O_RDONLY);
    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();
    const pid_t pid = spawn({.arguments = arguments,
                             .environment = environment,
                             .standardInput = input.get(),
                             .standardOutput = outWrite.get(),
                             .standardError = errWrite.get()});
    // The parent's write ends close so that end of file arrives when the child and its descendants
    // close theirs.
    outWrite.reset();
    errWrite.reset();

    CommandResult result;
    const auto deadline = Clock::now() + limit;
    bool killed = false;
    // A closed end is reset to -1, which poll ignores, and the loop ends once both are closed.
    while (outRead.get() >= 0 || errRead.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            // The whole group is killed, so descendants still holding the pipes die too.
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd watch[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        // A poll error other than EINTR stops the reading and goes on to reaping.
        if (poll(watch, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watch[i].fd < 0 || watch[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(watch[i].fd, chunk, sizeof chunk);
            // Hang-up also wakes poll; read then returns 0 and that end is closed, as it is on a
            // read error other than EINTR.
            if (got > 0) {
                (i == 0 ? result.standardOutput : result.standardError).append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (i == 0 ? outRead : errRead).reset();
            }
        }
    }
    int status = 0;
    while (true) {
        // After a kill it blocks; otherwise it polls every 10 ms until the deadline, then kills
        // the group and blocks. A waitpid error other than EINTR leaves exit at its default.
        const pid_t done = waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid) {
            result.exit = exitFromStatus(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            break;
        }
        if (done == 0) {
            // Output closed but still running (a child kept the pipes open
            // elsewhere, or it is just finishing): wait within the limit.
            if (Clock::now() >= deadline) {
                kill(-pid, SIGKILL);
                killed = true;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
    }
    return result;
}

// --- startSessionBus -------------------------------------------------------

std::optional<std::string> startSessionBus(ChildProcess& bus, const std::filesystem::path& socket,
                                           const std::filesystem::path& log, const Environment& environment)
{
    // dbus-daemon prints its address on descriptor 3, which ChildProcess connects to the readiness
    // pipe; that first line is returned. With no line within 20 s the result is empty and the
    // daemon stays in bus, for the caller to stop.
    constexpr int readyDescriptor = 3;
    bus = ChildProcess({.arguments = {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string(),
                                      "--print-address=" + std::to_string(readyDescriptor)},
                        .environment = environment,
                        .outputFile = log,
                        .readyDescriptor = readyDescriptor});
    auto address = bus.readReadyLine(20s);
    if (!address || address->empty()) {
        return std::nullopt;
    }
    return address;
}

// Runs work in a forked copy of this process: its return value becomes the exit status (only its
// low 8 bits), 125 when it throws. The child is polled every 10 ms; past the limit it is killed
// and reaped, and the result is empty.
std::optional<ProcessExit> runInChild(const std::function<int()>& work, std::chrono::milliseconds limit)
{
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot fork");
    }
    if (pid == 0) {
        int status = 125;
        try {
            status = work();
        } catch (...) {
        }
        _exit(status);  // no exit handlers or buffers of the test run twice
    }
    std::optional<ProcessExit> ended;
    pollUntil(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = exitFromStatus(status);
            }
            return ended.has_value();
        },
        limit, 10ms);
    if (!ended) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return ended;
}

// --- PrivateXServer --------------------------------------------------------

PrivateXServer::PrivateXServer() : PrivateXServer(Options{}) {}

// The folder holds the logs, configuration and openbox's home. A throwing constructor runs no
// destructor, so on any failure this block stops what started (stopping a ChildProcess that never
// ran does nothing) and removes the folder before rethrowing.
PrivateXServer::PrivateXServer(Options options) : options_(std::move(options))
{
    folder_ = makeUniqueFolder(temporaryDirectory(), "quorvelai-x-");
    try {
        startServer();
        if (options_.windowManager) {
            startWindowManager();
        }
    } catch (...) {
        windowManager_.stop();
        server_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

// openbox, a client of the server, stops first; the folder goes last, once nothing writes into it.
PrivateXServer::~PrivateXServer()
{
    windowManager_.stop();
    server_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// With -displayfd the server picks a free display number and writes it on descriptor 3; "7" makes
// display ":7". -noreset keeps the server from resetting when its last client disconnects, and
// RECORD is disabled unless the options ask for it.
void PrivateXServer::startServer()
{
    constexpr int readyDescriptor = 3;
    std::vector<std::string> arguments;
    if (options_.secondMonitor) {
        arguments = {"Xorg",
                     "-config",
                     writeDummyDriverConfiguration().string(),
                     "-configdir",
                     (folder_ / "xorg.conf.d").string(),
                     "-logfile",
                     (folder_ / "Xorg.log").string(),
                     "-novtswitch",
                     "-sharevts"};
    } else {
        arguments = {"Xvfb", "-screen", "0", options_.screen};
    }
    arguments.insert(arguments.end(), {"-displayfd", std::to_string(readyDescriptor), "-nolisten", "tcp", "-noreset"});
    if (!options_.recordExtension) {
        arguments.insert(arguments.end(), {"-extension", "RECORD"});
    }
    server_ = ChildProcess(
        {.arguments = arguments, .outputFile = folder_ / "server.log", .readyDescriptor = readyDescriptor});
    const auto number = server_.readReadyLine(30s);
    if (!number || number->empty()) {
        throw std::runtime_error("the X server did not report a display:\n" + logs());
    }
    display_ = ":" + *number;
}

// Xvfb has a single RandR output whatever its screens, and GDK counts RandR
// outputs as monitors (Xinerama heads and output-less RandR monitors do not
// count). The X.Org dummy driver has several outputs: two of them side by
// side, each of the configured size, make the second monitor.
std::filesystem::path PrivateXServer::writeDummyDriverConfiguration() const
{
    // "1920x1080x24" gives width 1920, height 1080 and depth 24; only width and height are checked
    // to be positive.
    int width = 0, height = 0, depth = 0;
    if (std::sscanf(options_.screen.c_str(), "%dx%dx%d", &width, &height, &depth) != 3 || width <= 0 || height <= 0) {
        throw std::invalid_argument("screen size must read WxHxD: " + options_.screen);
    }
    std::filesystem::create_directories(folder_ / "xorg.conf.d");
    // Reduced-blanking timings at 60 Hz; the dummy driver only checks them
    // against the monitor ranges below.
    const int horizontalTotal = width + 160, verticalTotal = height + 34;
    // For 1920x1080 the totals are 2080 and 1114, the clock 2080 × 1114 × 60 / 10^6 = 139.03 MHz,
    // horizontal sync 1968 to 2000 and vertical sync 1083 to 1089.
    char modeline[160];
    std::snprintf(modeline, sizeof modeline, "\"%dx%d\" %.2f %d %d %d %d %d %d %d %d +hsync -vsync", width, height,
                  horizontalTotal * verticalTotal * 60 / 1e6, width, width + 48, width + 80, horizontalTotal, height,
                  height + 3, height + 9, verticalTotal);
    // Both monitors share the mode: the first at x 0 and primary, the second at x = width, right
    // of it.
    const auto monitor = [&](const char* name, int x, bool primary) {
        std::ostringstream section;
        section << "Section \"Monitor\"\n"
                << "  Identifier \"" << name << "\"\n"
                << "  HorizSync 5.0 - 1000.0\n"
                << "  VertRefresh 5.0 - 200.0\n"
                << "  Modeline " << modeline << "\n"
                << "  Option \"PreferredMode\" \"" << width << "x" << height << "\"\n"
                << "  Option \"Position\" \"" << x << " 0\"\n"
                << "  Option \"Enable\" \"true\"\n"
                << (primary ? "  Option \"Primary\" \"true\"\n" : "") << "EndSection\n";
        return section.str();
    };
    // Twice the screen at 4 bytes a pixel, in KiB, plus 4096: for 1920x1080, 16200 + 4096 = 20296
    // KiB, enough for the 3840x1080 virtual screen spanning both monitors.
    const long videoKilobytes = 2L * width * height * 4 / 1024 + 4096;
    const auto path = folder_ / "xorg.conf";
    // Device hot-plugging is off so the server takes none of the machine's input devices;
    // Monitor-DUMMY0 and Monitor-DUMMY1 tie the driver's first two outputs to the two monitor
    // sections.
    std::ofstream(path) << "Section \"ServerFlags\"\n"
                           "  Option \"AutoAddDevices\" \"false\"\n"
                           "  Option \"AutoEnableDevices\" \"false\"\n"
                           "  Option \"DontVTSwitch\" \"true\"\n"
                           "EndSection\n"
                           "Section \"Device\"\n"
                           "  Identifier \"card\"\n"
                           "  Driver \"dummy\"\n"
                           "  VideoRam "
                        << videoKilobytes
                        << "\n"
                           "  Option \"Monitor-DUMMY0\" \"first\"\n"
                           "  Option \"Monitor-DUMMY1\" \"second\"\n"
                           "EndSection\n"
                        << monitor("first", 0, true) << monitor("second", width, false)
                        << "Section \"Screen\"\n"
                           "  Identifier \"screen\"\n"
                           "  Device \"card\"\n"
                           "  Monitor \"first\"\n"
                           "  DefaultDepth "
                        << depth
                        << "\n"
                           "  SubSection \"Display\"\n"
                           "    Depth "
                        << depth
                        << "\n"
                           "    Virtual "
                        << 2 * width << " " << height
                        << "\n"
                           "  EndSubSection\n"
                           "EndSection\n";
    return path;
}

void PrivateXServer::startWindowManager()
{
    const auto home = folder_ / "home";
    std::filesystem::create_directories(home);
    // openbox gets a home and XDG folders of its own in the test folder, so no user configuration
    // applies.
    windowManager_ = ChildProcess({.arguments = {"openbox", "--sm-disable"},
                                   .environment = {{"DISPLAY", display_},
                                                   {"HOME", home.string()},
                                                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                   {"XDG_CACHE_HOME", (home / ".cache").string()}},
                                   .outputFile = folder_ / "openbox.log"});
    // The window manager has taken the screen once it announces itself on the root window.
    const bool managing = pollUntil([this] {
        // Polling ends early when openbox exits, and the check below then throws.
        if (!windowManager_.running()) {
            return true;
        }
        const auto check = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
        return check.succeeded() && check.standardOutput.find("window id #") != std::string::npos;
    });
    if (!managing || !windowManager_.running()) {
        throw std::runtime_error("openbox did not take the screen " + display_ + ":\n" + logs());
    }
    waitUntilWindowManagerMapsWindows();
}

// openbox names itself on the root window before it handles map requests, and
// drops the requests that arrive in between: a window mapped then stays
// unmapped. A probe window is mapped, and mapped again every half second,
// until openbox has managed it; then it goes.
void PrivateXServer::waitUntilWindowManagerMapsWindows()
{
    // Uses its own Xlib connection; at most 40 attempts of 500 ms each, ending sooner if openbox
    // dies.
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) {
        throw std::runtime_error("cannot open " + display_ + " to wait for openbox");
    }
    const ::Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const auto viewable = [&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, probe, &attributes) != 0 && attributes.map_state == IsViewable;
    };
    bool mapped = false;
    for (int attempt = 0; attempt < 40 && !mapped && windowManager_.running(); ++attempt) {
        XMapWindow(display, probe);
        // XSync makes the map request reach the server before viewability is polled.
        XSync(display, False);
        mapped = pollUntil(viewable, 500ms, 10ms);
        if (!mapped) {
            // Mapping an already mapped window sends nothing, so the probe is unmapped first to
            // let the next attempt send a new request.
            XUnmapWindow(display, probe);
            XSync(display, False);
        }
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    if (!mapped) {
        throw std::runtime_error("openbox on " + display_ + " never mapped a window:\n" + logs());
    }
}

// Commands get this server as DISPLAY on top of the inherited environment.
CommandResult PrivateXServer::run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) const
{
    return runCommand(arguments, {{"DISPLAY", display_}}, limit);
}

// Joins whichever of the logs exist, each under a header, for error messages.
std::string PrivateXServer::logs() const
{
    std::string text;
    for (const char* name : {"server.log", "Xorg.log", "openbox.log"}) {
        if (std::filesystem::exists(folder_ / name)) {
            text += std::string("--- ") + name + "\n" + readFile(folder_ / name);
        }
    }
    return text;
}

}  // namespace TestSupport
