#include "ResourceCeiling.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "Platform/ProcessRunner.h"

namespace TestSupport {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

void limit(int resource, rlim_t value)
{
    const rlimit bound{value, value};
    ::setrlimit(resource, &bound);
}

}  // namespace

std::string CeilingOutcome::describe() const
{
    std::string text = signal != 0 ? "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                                   : "exited " + std::to_string(exitStatus);
    return text + ", peak " + std::to_string(peakResidentBytes >> 20) + " MiB, " + std::to_string(elapsed.count()) +
           " ms";
}

CeilingOutcome runUnderCeiling(const ResourceCeiling& ceiling, const std::function<int()>& body)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (ceiling.addressSpaceBytes != 0 && !sanitized) {
            limit(RLIMIT_AS, ceiling.addressSpaceBytes);
        }
        if (ceiling.cpuSeconds != 0) {
            limit(RLIMIT_CPU, rlim_t(ceiling.cpuSeconds));
        }
        if (ceiling.wallSeconds != 0) {
            ::alarm(unsigned(ceiling.wallSeconds));
        }
        int status = 111;
        try {
            status = body();
        } catch (...) {
            status = 112;
        }
        std::_Exit(status);
    }
    CeilingOutcome outcome;
    if (child < 0) {
        return outcome;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
    }
    outcome.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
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
    if (const char* given = std::getenv("QUORVELAI_HOSTILE_FIXTURES"); given != nullptr && *given != '\0') {
        return given;
    }
#ifdef QUORVELAI_HOSTILE_FIXTURES_DIR
    return QUORVELAI_HOSTILE_FIXTURES_DIR;
#else
    return {};
#endif
}

bool generateHostileFixtures(const std::string& generator, const std::filesystem::path& folder,
                             const std::vector<std::string>& arguments)
{
    const auto script = hostileFixtureGenerators() / generator;
    std::vector<std::string> command;
    if (generator.ends_with(".py")) {
        command = {"/usr/bin/python3", script.string()};
    } else {
        command = {"/bin/bash", script.string()};
    }
    if (arguments.empty()) {
        command.push_back(folder.string());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    Platform::ProcessRequest request;
    request.arguments = command;
    request.workingDirectory = folder;
    request.timeout = std::chrono::minutes(5);
    const auto result = Platform::ProcessRunner::run(request);
    return result && result->succeeded();
}

}  // namespace TestSupport
