#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Clock.h"

namespace Platform {

// One signal of a cancellation's escalation, sent `after` the stop request
// when the child is still running then.
struct StopSignal {
    std::chrono::milliseconds after{0};
    int signal = SIGTERM;
};

// One child process to run: an argument vector (never a shell command line).
// arguments[0] is the program, an absolute path or a name looked up in PATH.
struct ProcessRequest {
    std::vector<std::string> arguments;
    // Bytes written to the child's standard input, which is then closed.
    // Without them the child's standard input is /dev/null.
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
    // When not empty, a cancellation sends these signals in place of
    // terminateSignal and killGrace (a deadline still uses those). The delays
    // are timed on cancellationClock when one is given (scheduled from the
    // thread that requests the stop; its actions only flag the run, so a late
    // one does nothing), and by the runner itself otherwise.
    std::vector<StopSignal> cancellationSignals;
    Clock* cancellationClock = nullptr;
    // Bounds the child runs under, set in the child before the program
    // starts; zero leaves a bound as this process has it. Past its address
    // space the child's allocations fail; past its processor time it gets
    // SIGXCPU, one second later SIGKILL.
    std::uint64_t addressSpaceLimitBytes = 0;
    std::chrono::seconds processorTimeLimit{0};
    // The child runs in a process group of its own and is killed when this
    // process ends, however it ends, so that no encoder outlives the
    // application.
    bool diesWithParent = false;
    // The bytes of each output stream that are kept; the rest is still read
    // (the child never blocks on a full pipe) and dropped. Zero keeps all.
    std::size_t keptOutputBytes = 0;
};

struct ProcessResult {
    // Exit status when the child exited normally; -1 otherwise.
    int exitStatus = -1;
    // The signal that ended the child, 0 when it exited normally.
    int terminatingSignal = 0;
    std::string standardOutput;
    std::string standardError;
    // Whether either stream wrote more than keptOutputBytes.
    bool outputTruncated = false;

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
std::expected<ProcessResult, ProcessError> run(const ProcessRequest& request, std::stop_token stopToken = {});

}  // namespace ProcessRunner

}  // namespace Platform
