/*
 * Arms a watcher thread that, if the test program is still running shortly before its time limit,
 * attaches gdb to the program and prints every thread's backtrace to standard error. reportAfter
 * turns the limit into a delay, or zero when reports are off. The constructor starts the thread,
 * which sleeps until the delay passes or the object is destroyed.
 */
#include "HangReport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

namespace {

constexpr const char* debugger = "/usr/bin/gdb";

// Zero means no report: the variable is unset, gdb is not executable, the value is not a whole
// number, or it is at most twice the margin; e.g. 300 gives 285 seconds.
std::chrono::seconds reportAfter()
{
    const char* limit = std::getenv("QUORVELAI_TEST_TIMEOUT");
    if (limit == nullptr || access(debugger, X_OK) != 0) {
        return std::chrono::seconds::zero();
    }
    char* end = nullptr;
    const long seconds = std::strtol(limit, &end, 10);
    if (end == limit || *end != '\0' || seconds <= 2 * HangReport::margin.count()) {
        return std::chrono::seconds::zero();
    }
    return std::chrono::seconds(seconds) - HangReport::margin;
}

}  // namespace

HangReport::HangReport()
{
    const std::chrono::seconds after = reportAfter();
    if (after == std::chrono::seconds::zero()) {
        return;
    }
    // The debugger is a child of a thread of this program, not its parent:
    // Yama's ptrace scope would refuse it otherwise.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    watch_ = std::jthread([this, after](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The predicate is always false, so the wait ends only at the timeout or when the
        // jthread's destructor requests stop, which wakes condition_variable_any; stacks are
        // written only in the first case.
        if (!ended_.wait_for(lock, stop, after, [] { return false; }) && !stop.stop_requested()) {
            writeStacks(after);
        }
    });
}

HangReport::~HangReport() = default;

void HangReport::writeStacks(std::chrono::seconds after)
{
    std::fprintf(stderr, "\n*** still running after %lld s: the stacks of every thread follow\n",
                 static_cast<long long>(after.count()));
    // Both streams are flushed so that the program's buffered output appears before gdb's.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string pid = std::to_string(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gdb's standard output goes to standard error, and its input is /dev/null so it cannot wait
    // on a terminal.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* arguments[] = {debugger, "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, debugger, &actions, nullptr, const_cast<char* const*>(arguments), environ) == 0) {
        int status = 0;
        // Waits for gdb to finish, retrying whenever a signal interrupts the wait.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace TestSupport
