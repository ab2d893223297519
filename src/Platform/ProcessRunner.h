#pragma once

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// One child process to run: an argument vector (never a shell command line).
// arguments[0] is the program, an absolute path or a name looked up in PATH.
struct ProcessRequest {
    std::vector<std::string> arguments;
    // Bytes written to the child's standard input, which is then closed.
    // Without them the child reads an empty, closed standard input.
    std::optional<std::string> standardInput;
    std::optional<std::filesystem::path> workingDirectory;
    // Extra environment variables set for the child only.
    std::vector<std::pair<std::string, std::string>> environment;
    // The caller parses the output: the child runs with LC_ALL=C.
    bool parsesOutput = false;
    // Zero means no deadline.
    std::chrono::milliseconds timeout{0};
    // On timeout or cancellation the child first gets this signal, then
    // SIGKILL when it is still running after killGrace.
    int terminateSignal = SIGTERM;
    std::chrono::milliseconds killGrace{2000};
};

struct ProcessResult {
    // Exit status when the child exited normally; -1 otherwise.
    int exitStatus = -1;
    // The signal that ended the child, 0 when it exited normally.
    int terminatingSignal = 0;
    std::string standardOutput;
    std::string standardError;

    bool succeeded() const { return terminatingSignal == 0 && exitStatus == 0; }
};

struct ProcessError {
    enum class Kind {
        couldNotStart,  // the program is missing or cannot be executed
        timedOut,       // the deadline passed; the child was stopped
        cancelled,      // the stop token was triggered; the child was stopped
    };
    Kind kind;
    std::string detail;
    // Whatever the child wrote before it was stopped (timedOut, cancelled).
    ProcessResult partial;
};

namespace ProcessRunner {

// Runs the child to its end, reading standard output and standard error while
// it runs, so a chatty child never blocks on a full pipe. Blocks the calling
// thread: call it from a worker (Platform::runInBackground), never from the
// main thread.
std::expected<ProcessResult, ProcessError> run(const ProcessRequest& request,
                                               std::stop_token stopToken = {});

}  // namespace ProcessRunner

}  // namespace Platform
