#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

// ---------------------------------------------------------------------------
// Child processes of the X and application fixtures.
//
// Long-lived daemons (Xvfb, openbox, dbus-daemon, the application) are started
// with fork and exec, each in its own process group, and stopped by their PID
// (and that group) when their owner goes. They are also told to end when the
// test process dies, so a crashed or interrupted run leaves none behind.
// ---------------------------------------------------------------------------

using Environment = std::vector<std::pair<std::string, std::string>>;
// As the value of an Environment entry: the child starts without the variable.
// (No variable's value can hold a NUL.)
inline const std::string unsetVariable{'\0'};

// How a child ended: an exit status, or the signal that ended it.
struct ProcessExit {
    int exitStatus = -1;
    int signal = 0;

    bool exitedWith(int status) const { return signal == 0 && exitStatus == status; }
    bool operator==(const ProcessExit&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ProcessExit& exit);

struct ChildLaunch {
    // arguments[0] is the program: an absolute path or a name looked up in PATH.
    std::vector<std::string> arguments{};
    // Variables set (or replaced) on top of this process's environment.
    Environment environment{};
    // Standard output and standard error are appended to this file;
    // without one they go to /dev/null.
    std::optional<std::filesystem::path> outputFile{};
    // When set, the child gets the write end of a pipe under this descriptor
    // number (for Xvfb's -displayfd and dbus-daemon's --print-address), and
    // readReadyLine() reads what it writes there.
    std::optional<int> readyDescriptor{};
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const ChildLaunch& launch);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The first line the child writes to its ready descriptor, without the
    // newline; nullopt when it exits, closes it or `limit` passes first.
    std::optional<std::string> readReadyLine(std::chrono::milliseconds limit);
    // Closes our end of that pipe: the child's reader is gone from now on.
    void closeReadyDescriptor();

    // True until the child has exited (and was reaped here).
    bool running();
    // How the child ended, once it has.
    std::optional<ProcessExit> exit() const { return exit_; }
    std::optional<ProcessExit> waitForExit(std::chrono::milliseconds limit);
    void sendSignal(int signal);

    // SIGTERM, then SIGKILL when it is still running after `grace`; also
    // ends whatever is left of its process group. Safe to call twice.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    void killGroup();

    pid_t pid_ = -1;
    int readyRead_ = -1;
    std::string readyBuffer_;
    std::optional<ProcessExit> exit_;
};

struct CommandResult {
    ProcessExit exit;
    std::string standardOutput;
    std::string standardError;

    bool succeeded() const { return exit.exitedWith(0); }
};

// Runs a short command to its end, reading its output. A command still running
// after `limit` is killed and reported as ended by SIGKILL.
CommandResult runCommand(const std::vector<std::string>& arguments, const Environment& environment = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// Starts a session bus of its own into `bus`: a dbus-daemon listening on the
// socket `socket`, writing to `log`, with `environment` on top of ours. The
// address it listens on, or nullopt when it did not start within 20 seconds.
std::optional<std::string> startSessionBus(ChildProcess& bus, const std::filesystem::path& socket,
                                           const std::filesystem::path& log, const Environment& environment = {});

// Runs `work` in a forked copy of this test process, so a call that may hang
// fails its test instead of hanging the run: how the copy ended (its exit
// status is what `work` answers), or nullopt when it still ran after `limit`
// and was killed. Nothing the copy changes in memory comes back; files do.
std::optional<ProcessExit> runInChild(const std::function<int()>& work, std::chrono::milliseconds limit);

// Polls `done` every `interval` until it answers true or `limit` passes.
template <typename Condition>
bool pollUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20),
               std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// ---------------------------------------------------------------------------
// A private X server for a test that needs one of its own: with a window
// manager, with a second monitor, or without the RECORD extension. It is an
// Xvfb, or with a second monitor an X.Org server on the dummy driver (the one
// virtual X server whose second monitor GDK sees). The display is chosen by
// the server itself (-displayfd), so parallel tests never collide. Everything
// started here is stopped by PID when the object goes.
// ---------------------------------------------------------------------------
class PrivateXServer {
public:
    struct Options {
        // Starts openbox on the server and waits until it maps client windows.
        bool windowManager = false;
        // A second monitor of the same size to the right of the first.
        bool secondMonitor = false;
        // Without it the server lacks the RECORD extension.
        bool recordExtension = true;
        // WxHxD of the screen, or of each monitor.
        std::string screen = "1440x900x24";
    };

    PrivateXServer();
    explicit PrivateXServer(Options options);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    const Options& options() const { return options_; }
    pid_t serverPid() const { return server_.pid(); }
    // The window manager's PID; -1 without one.
    pid_t windowManagerPid() const { return windowManager_.pid(); }

    // Runs an X client command (xprop, xdotool, ...) against this server.
    CommandResult run(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // What the server and the window manager wrote, for a failure message.
    std::string logs() const;

private:
    void startServer();
    std::filesystem::path writeDummyDriverConfiguration() const;
    void startWindowManager();
    void waitUntilWindowManagerMapsWindows();

    Options options_;
    std::filesystem::path folder_;
    std::string display_;
    ChildProcess server_;
    ChildProcess windowManager_;
};

// ---------------------------------------------------------------------------

template <typename Condition>
bool pollUntil(Condition done, std::chrono::milliseconds limit, std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace TestSupport
