#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// Limits a forked child runs under. Zero leaves a limit unset.
struct ResourceCeiling {
    // RLIMIT_AS. Left unset in sanitized builds, whose shadow memory reserves
    // terabytes of address space.
    std::uint64_t addressSpaceBytes = 0;
    // RLIMIT_CPU: the kernel sends SIGXCPU past it.
    int cpuSeconds = 0;
    // Wall-clock time: the child's process group is killed past it (the
    // outcome then names SIGKILL).
    int wallSeconds = 0;
};

// How the child ended.
struct CeilingOutcome {
    // Exit status when the child exited, -1 otherwise.
    int exitStatus = -1;
    // The signal that ended it (SIGXCPU, SIGKILL, SIGSEGV...), 0 when it exited.
    int signal = 0;
    // The child's peak resident memory, from wait4's usage.
    std::int64_t peakResidentBytes = 0;
    std::chrono::milliseconds elapsed{0};

    bool exitedWith(int status) const { return signal == 0 && exitStatus == status; }
    std::string describe() const;
};

// Runs `body` in a forked child (in a process group of its own) under
// `ceiling` and waits for it; the child exits with what `body` answers. The child must not use anything of the
// parent's that needs another thread (the parent's worker pools are not in
// the child), and it must start GTK itself if it needs it.
CeilingOutcome runUnderCeiling(const ResourceCeiling& ceiling, const std::function<int()>& body);

// The folder holding the hostile-file generators (gen_images.py, ...):
// tests/hostile-files of the source tree.
std::filesystem::path hostileFixtureGenerators();

// Runs one generator in `folder`, given the folder as its one argument or,
// when there are any, `arguments` instead; answers whether it succeeded.
bool generateHostileFixtures(const std::string& generator, const std::filesystem::path& folder,
                             const std::vector<std::string>& arguments = {});

}  // namespace TestSupport
