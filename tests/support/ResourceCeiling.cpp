/*
 * Runs work in a forked child under address-space, CPU and wall-clock limits and reports how it
 * ended; it also runs fixture generator scripts in a folder. runUnderCeiling sets the rlimits
 * inside the child before calling the body. The parent polls wait4 every 20 ms, so it can enforce
 * the wall-clock limit itself and take peak memory from the child's usage. generateHostileFixtures
 * picks an interpreter from the script's extension and waits on a plain fork and exec.
 */
#include "ResourceCeiling.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Posix/ResourceLimits.h"

namespace TestSupport {

namespace ResourceLimits = Platform::ResourceLimits;

std::string CeilingOutcome::describe() const
{
    std::string text = signal != 0 ? "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                                   : "exited " + std::to_string(exitStatus);
    // Shifting by 20 gives whole MiB, rounded down, so 3,500,000 bytes reads as 3 MiB.
    return text + ", peak " + std::to_string(peakResidentBytes >> 20) + " MiB, " + std::to_string(elapsed.count()) +
           " ms";
}

CeilingOutcome runUnderCeiling(const ResourceCeiling& ceiling, const std::function<int()>& body)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // A group of its own, so that what it starts ends with it.
        ::setpgid(0, 0);
        if (ceiling.addressSpaceBytes != 0 && !ResourceLimits::addressSanitized) {
            ResourceLimits::limit(RLIMIT_AS, ceiling.addressSpaceBytes);
        }
        if (ceiling.cpuSeconds != 0) {
            ResourceLimits::limit(RLIMIT_CPU, rlim_t(ceiling.cpuSeconds));
        }
        int status = 111;
        try {
            status = body();
        } catch (...) {
            status = 112;
        }
        // _Exit skips the atexit handlers and static destructors copied from the test process, so
        // they run only in the parent.
        std::_Exit(status);
    }
    CeilingOutcome outcome;
    // A failed fork answers an outcome with exitStatus -1 and no signal.
    if (child < 0) {
        return outcome;
    }
    // The wall-clock ceiling is kept here: whatever the child does with its
    // signals, its group is killed when the time is up.
    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG lets the loop check the wall clock between polls; usage is filled in only when
        // the child is reaped, and that gives ru_maxrss.
        const pid_t ended = ::wait4(child, &status, WNOHANG, &usage);
        if (ended == child) {
            break;
        }
        // EINTR just polls again; any other wait error answers the default outcome.
        if (ended < 0 && errno != EINTR) {
            return outcome;
        }
        // The pid is also killed directly, which reaches the child even if it has not yet moved
        // into its own group.
        if (ceiling.wallSeconds != 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(ceiling.wallSeconds)) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            break;
        }
        ::usleep(20'000);
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // ru_maxrss comes in kilobytes, hence the factor of 1024.
    outcome.peakResidentBytes = std::int64_t(usage.ru_maxrss) * 1024;
    if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

std::filesystem::path hostileFixtureGenerators()
{
    return QUORVELAI_HOSTILE_FIXTURES_DIR;
}

bool generateHostileFixtures(const std::string& generator, const std::filesystem::path& folder,
                             const std::vector<std::string>& arguments)
{
    const auto script = hostileFixtureGenerators() / generator;
    std::vector<std::string> command;
    // Scripts ending in .py run under python3, everything else under bash.
    if (generator.ends_with(".py")) {
        command = {"/usr/bin/python3", "-B", script.string()};  // no bytecode cache in the source tree
    } else {
        command = {"/bin/bash", script.string()};
    }
    // With no extra arguments the command ends in the folder, e.g. {"/bin/bash", script, folder}.
    if (arguments.empty()) {
        command.push_back(folder.string());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    // A plain fork and exec: the children runUnderCeiling forks later must not
    // inherit a GLib child-watch worker that exists only in this process.
    const pid_t child = ::fork();
    if (child == 0) {
        // Standard output is discarded but standard error still reaches the test log; 126 marks a
        // failed chdir or redirect and 127 a failed exec, and the caller reads both as failure.
        if (::chdir(folder.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) {
            std::_Exit(126);
        }
        std::vector<char*> argv;
        for (auto& argument : command) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    // Retries only on EINTR; a failed fork skips the wait and answers false.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace TestSupport
