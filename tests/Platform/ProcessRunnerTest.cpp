/*
 * Exercises ProcessRunner::run, which starts a program from a ProcessRequest, feeds its standard
 * input and collects both outputs. It returns either a ProcessResult or a ProcessError whose
 * partial result holds what was captured before a failure, timeout or cancellation. Helpers build
 * /bin/sh requests, check whether a pid still exists, read a pid a child printed and request a
 * stop once a child creates a marker file. The tests cover output capture, large and concurrent
 * output, start failures, environment and working directory, deadlines and signal escalation,
 * resource limits, output caps and children that die with their parent.
 */
#include "Platform/ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Platform::ProcessError;
using Platform::ProcessRequest;
using Platform::ProcessResult;
namespace ProcessRunner = Platform::ProcessRunner;

// Every stopped child in these tests would otherwise sleep for 30 s; returning
// well before that shows the runner did not wait for it.
constexpr auto promptly = 15s;

// Runs script through sh -c; the sh after it becomes $0, so extraArguments reach the script as $1,
// $2 and so on.
ProcessRequest shell(const std::string& script, std::vector<std::string> extraArguments = {})
{
    ProcessRequest request;
    request.arguments = {"/bin/sh", "-c", script, "sh"};
    request.arguments.insert(request.arguments.end(), extraArguments.begin(), extraArguments.end());
    return request;
}

// kill with signal 0 only probes, and success or any error other than ESRCH (EPERM, for example)
// means a process with that pid still exists.
bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The first line a child printed, read as a process id.
pid_t pidFromFirstLine(const std::string& output)
{
    // atol stops at the first non-digit, so a first line with no leading number gives 0, which
    // callers reject with ASSERT_GT.
    return static_cast<pid_t>(std::atol(output.substr(0, output.find('\n')).c_str()));
}

// A repeatable pattern that includes NUL bytes, so any dropped, reordered or cut byte breaks the
// comparison; byte i is (7i + i/251) mod 256, so i=1 gives 7 and i=251 gives 1758 mod 256 = 222.
std::string patternedBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

// A thread that requests the stop once the file exists (a child's sign of life).
std::jthread stopOnceExists(const std::filesystem::path& file, std::stop_source& stopSource)
{
    return std::jthread([file, &stopSource] {
        // Polls every 10 ms for at most 1000 tries, about 10 s, and requests the stop even if the
        // file never appears, so the run under test cannot wait forever. stopSource is captured by
        // reference, so the returned jthread must be joined before the source is destroyed, which
        // declaring it after the source ensures.
        for (int attempt = 0; attempt < 1000 && !std::filesystem::exists(file); ++attempt) {
            std::this_thread::sleep_for(10ms);
        }
        stopSource.request_stop();
    });
}

TEST(ProcessRunnerTest, CapturesBothOutputsAndTheExitStatus)
{
    auto request = shell("printf out; printf err >&2; exit 3");
    request.timeout = 60s;  // a deadline that is never reached changes nothing

    const auto result = ProcessRunner::run(request);

    // The streamed detail is evaluated only when the assertion fails, so error() is called only
    // when there is an error to read.
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(result->exitStatus, 3);
    EXPECT_EQ(result->terminatingSignal, 0);
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->standardOutput, "out");
    EXPECT_EQ(result->standardError, "err");
}

TEST(ProcessRunnerTest, LargeOutputOnBothPipesArrivesComplete)
{
    // Standard error fills first: a runner that drained standard output to its
    // end before looking at standard error would hang here.
    const auto result = ProcessRunner::run(shell("head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero"));

    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(result->standardOutput.size(), 5000000u);
    EXPECT_EQ(result->standardError.size(), 3000000u);
    // Counting zero bytes checks the content as well as the length of each stream.
    EXPECT_EQ(std::ranges::count(result->standardOutput, '\0'), 5000000);
    EXPECT_EQ(std::ranges::count(result->standardError, '\0'), 3000000);
}

TEST(ProcessRunnerTest, SignalTerminatedChildReportsItsSignal)
{
    // $$ is the shell's own pid, so the shell kills itself after printing; output written before
    // the kill must still be returned.
    const auto result = ProcessRunner::run(shell("printf before; kill -KILL $$"));

    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(result->terminatingSignal, SIGKILL);
    EXPECT_EQ(result->exitStatus, -1);
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->standardOutput, "before");
}

// An empty input passes nothing to the child; expectedOutput is what cat echoes back, or nothing
// for a child that never reads.
struct InputCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::string expectedOutput;
};

TEST(ProcessRunnerTest, StandardInputReachesTheChild)
{
    // 4 MiB is far beyond a Linux pipe's default 64 KiB buffer, so writing and reading have to
    // interleave.
    const std::string large = patternedBytes(4 * 1024 * 1024);
    const std::vector<InputCase> cases = {
        {"small text", {"cat"}, "hello\nworld\n", "hello\nworld\n"},
        // Written while the echo comes back: writing all of it before reading
        // would leave both sides waiting on full pipes.
        {"several megabytes with NUL bytes", {"cat"}, large, large},
        // An inherited standard input would leave cat waiting for a terminal.
        {"no input is an empty closed pipe", {"cat"}, std::nullopt, ""},
        // The child never reads: the writes fail with EPIPE and SIGPIPE must
        // not end the test program.
        {"child that ignores its input", {"/bin/true"}, large, ""},
    };

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProcessRequest request;
        request.arguments = testCase.arguments;
        request.standardInput = testCase.input;
        request.timeout = 60s;

        const auto result = ProcessRunner::run(request);

        ASSERT_TRUE(result.has_value()) << result.error().detail;
        EXPECT_TRUE(result->succeeded()) << "exit " << result->exitStatus << ", signal " << result->terminatingSignal;
        // Sizes are compared on their own and the contents through EXPECT_TRUE, so a failure
        // prints two numbers rather than megabytes of bytes.
        EXPECT_EQ(result->standardOutput.size(), testCase.expectedOutput.size());
        EXPECT_TRUE(result->standardOutput == testCase.expectedOutput);
    }
}

// Tests that need files, folders or a known HOME take them from the test home fixture.
class ProcessRunnerHomeTest : public TestSupport::TestHomeFixture {};

TEST_F(ProcessRunnerHomeTest, ProgramsThatCannotStartAreReported)
{
    // A script with read and write permission but no execute permission must be refused, not run
    // through a shell.
    const auto notExecutable = home.temporary() / "not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\necho never\n";
    std::filesystem::permissions(notExecutable,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto missingFolder = home.temporary() / "missing-folder";

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> workingDirectory;
        std::string mentioned;
    };
    // Each case must fail as couldNotStart with a detail naming the program or folder; for the
    // empty argument vector the expected substring is empty, which every detail contains, so only
    // a non-empty detail is checked there.
    const std::vector<Case> cases = {
        {"missing absolute path", {"/nonexistent/quorvelai-probe", "-v"}, std::nullopt, "/nonexistent/quorvelai-probe"},
        {"name not found in PATH", {"quorvelai-no-such-program"}, std::nullopt, "quorvelai-no-such-program"},
        {"file without execute permission", {notExecutable.string()}, std::nullopt, notExecutable.string()},
        {"missing working directory", {"/bin/true"}, missingFolder, missingFolder.string()},
        {"empty argument vector", {}, std::nullopt, ""},
    };

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProcessRequest request;
        request.arguments = testCase.arguments;
        request.workingDirectory = testCase.workingDirectory;

        const auto result = ProcessRunner::run(request);

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ProcessError::Kind::couldNotStart);
        EXPECT_FALSE(result.error().detail.empty());
        EXPECT_THAT(result.error().detail, testing::HasSubstr(testCase.mentioned));
    }
}

TEST_F(ProcessRunnerHomeTest, ChildSeesTheRequestedEnvironment)
{
    struct Case {
        const char* name;
        bool parsesOutput;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string expected;
    };
    // No request sets HOME, so every case expects the home this process already has.
    const std::string inheritedHome = home.home().string();
    // With parsesOutput the child's LC_ALL is C whatever the caller asked for; without it the
    // caller's LC_ALL passes through, and any extra variable the request names reaches the child
    // as given.
    const std::vector<Case> cases = {
        {"parsed output runs in the C locale", true, {{"QUORVELAI_PROBE", "値"}}, "C|値|" + inheritedHome},
        {"parsed output wins over a caller's locale", true, {{"LC_ALL", "C.UTF-8"}}, "C||" + inheritedHome},
        {"otherwise the caller's locale is kept",
         false,
         {{"LC_ALL", "C.UTF-8"}, {"QUORVELAI_PROBE", "x"}},
         "C.UTF-8|x|" + inheritedHome},
    };

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // ${VAR-} expands to nothing for an unset variable, so each line keeps exactly three
        // fields.
        auto request = shell(R"(printf '%s|%s|%s' "${LC_ALL-}" "${QUORVELAI_PROBE-}" "$HOME")");
        request.parsesOutput = testCase.parsesOutput;
        request.environment = testCase.environment;

        const auto result = ProcessRunner::run(request);

        ASSERT_TRUE(result.has_value()) << result.error().detail;
        EXPECT_EQ(result->standardOutput, testCase.expected);
    }
}

TEST_F(ProcessRunnerHomeTest, WorkingDirectoryIsHonoured)
{
    // canonical resolves symbolic links, so the expected path matches what pwd -P prints, the
    // physical directory.
    const auto folder = std::filesystem::canonical(home.temporary());
    ProcessRequest request;
    request.arguments = {"/bin/pwd", "-P"};
    request.workingDirectory = folder;

    const auto result = ProcessRunner::run(request);

    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(result->standardOutput, folder.string() + "\n");
}

// terminateSignal is sent when the deadline passes; expectedSignal is what actually ended the
// child, SIGKILL when the child ignores the first signal past killGrace.
struct DeadlineCase {
    const char* name;
    std::string script;
    int terminateSignal;
    int expectedSignal;
    // The printed pid belongs to a grandchild that outlives the child and
    // keeps its pipes open.
    bool grandchildHoldsPipes;
};

TEST(ProcessRunnerTest, DeadlineStopsTheChild)
{
    // exec lets sleep keep the pid that echo $$ printed; in the last case $! is the background
    // sleep, a grandchild that keeps the pipes open while its parent waits.
    const std::vector<DeadlineCase> cases = {
        {"a sleeping child gets SIGTERM", "echo $$; exec sleep 30", SIGTERM, SIGTERM, false},
        {"the requested signal is sent", "echo $$; exec sleep 30", SIGUSR2, SIGUSR2, false},
        {"a child that ignores SIGTERM is killed", "trap '' TERM; echo $$; exec sleep 30", SIGTERM, SIGKILL, false},
        {"a grandchild holding the pipes is not waited for", "sleep 30 & echo $!; wait", SIGTERM, SIGTERM, true},
    };

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto request = shell(testCase.script);
        // With a 300 ms deadline and 300 ms grace the run must end well inside promptly, although
        // every sleep lasts 30 s.
        request.timeout = 300ms;
        request.terminateSignal = testCase.terminateSignal;
        request.killGrace = 300ms;

        const auto started = std::chrono::steady_clock::now();
        const auto result = ProcessRunner::run(request);
        const auto elapsed = std::chrono::steady_clock::now() - started;

        ASSERT_FALSE(result.has_value());
        const ProcessError& error = result.error();
        EXPECT_EQ(error.kind, ProcessError::Kind::timedOut);
        EXPECT_LT(elapsed, promptly);
        EXPECT_EQ(error.partial.terminatingSignal, testCase.expectedSignal);

        const pid_t pid = pidFromFirstLine(error.partial.standardOutput);
        ASSERT_GT(pid, 0) << "output before the stop: " << error.partial.standardOutput;
        // The grandchild may outlive the run, so the test kills it itself; every other child must
        // already be gone.
        if (testCase.grandchildHoldsPipes) {
            ::kill(pid, SIGKILL);
        } else {
            EXPECT_FALSE(processExists(pid));
        }
    }
}

// A child under limits: its allocations fail past its address space, and it
// is ended past its processor time; without limits the same work succeeds.
TEST(ProcessRunnerTest, ChildrenRunUnderTheirLimits)
{
    // 512 MiB can be allocated without a limit; under a 256 MiB address-space limit Python raises
    // MemoryError and exits nonzero.
    ProcessRequest allocation;
    allocation.arguments = {"/usr/bin/python3", "-c", "b = bytearray(512 << 20); print(len(b))"};
    const auto unbounded = ProcessRunner::run(allocation);
    ASSERT_TRUE(unbounded);
    EXPECT_EQ(unbounded->exitStatus, 0);

    allocation.addressSpaceLimitBytes = std::uint64_t(256) << 20;
    const auto bounded = ProcessRunner::run(allocation);
    ASSERT_TRUE(bounded);
    EXPECT_NE(bounded->exitStatus, 0);
    EXPECT_NE(bounded->standardError.find("MemoryError"), std::string::npos) << bounded->standardError;

    // ulimit -t prints the processor-time limit in seconds, 1 here, before the busy loop; passing
    // it raises SIGXCPU, which ends the shell long before the 30 s deadline.
    auto spin = shell("ulimit -t; while :; do :; done");
    spin.processorTimeLimit = 1s;
    spin.timeout = 30s;
    const auto spun = ProcessRunner::run(spin);
    ASSERT_TRUE(spun) << "ended by its processor time, long before the deadline";
    EXPECT_EQ(spun->standardOutput, "1\n");
    EXPECT_EQ(spun->terminatingSignal, SIGXCPU);
}

// A child that dies with its parent: an application killed with SIGKILL
// leaves no encoder running under init. The "application" here is a forked
// copy of this test that runs one child and is then killed.
TEST_F(ProcessRunnerHomeTest, ChildrenDieWithTheApplication)
{
    // Writing to a temporary name and then renaming means the parent never reads a half-written
    // pid, and exec keeps that pid for sleep. The forked copy leaves through _exit, skipping the
    // exit handlers of the test program it was copied from.
    const auto pidFile = home.root() / "child.pid";
    const pid_t application = ::fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        auto request = shell("echo $$ >\"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 60", {pidFile.string()});
        request.diesWithParent = true;
        (void)ProcessRunner::run(request);
        _exit(0);
    }
    // Waits about 10 s at most for the pid file.
    for (int i = 0; i < 1000 && !std::filesystem::exists(pidFile); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream file(pidFile);
    pid_t child = 0;
    file >> child;
    ASSERT_GT(child, 0);
    EXPECT_EQ(::getpgid(child), child) << "a process group of its own";

    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    // Polls up to 500 times at 10 ms, about 5 s, for the child to vanish once the application has
    // been killed and reaped.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !processExists(child);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the child outlived the application";
    // A surviving child is killed here so it does not outlast the test.
    if (!gone) {
        ::kill(child, SIGKILL);
    }
}

TEST_F(ProcessRunnerHomeTest, StopRequestFromAnotherThreadCancelsTheChild)
{
    const auto ready = home.temporary() / "ready";
    std::stop_source stopSource;
    // Stop only once the child has written its first output, so that output
    // must come back in the partial result.
    const std::jthread stopper = stopOnceExists(ready, stopSource);
    // The marker is created only after echo, so the stop always comes after started has been
    // written and must appear in the partial output.
    auto request = shell(R"(echo started; : > "$1"; exec sleep 30)", {ready.string()});

    const auto started = std::chrono::steady_clock::now();
    const auto result = ProcessRunner::run(request, stopSource.get_token());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProcessError::Kind::cancelled);
    EXPECT_EQ(result.error().partial.standardOutput, "started\n");
    EXPECT_EQ(result.error().partial.terminatingSignal, SIGTERM);
    EXPECT_LT(elapsed, promptly);
}

// Without a clock the escalation is timed by the runner itself: a child that
// ignores the interrupt is terminated at the next step, here after 200 ms.
TEST_F(ProcessRunnerHomeTest, CancellationEscalatesThroughItsSignals)
{
    const auto ready = home.temporary() / "ready";
    std::stop_source stopSource;
    const std::jthread stopper = stopOnceExists(ready, stopSource);
    auto request = shell(R"(trap 'echo interrupted' INT; : > "$1"; while :; do sleep 0.05; done)", {ready.string()});
    // The trap turns SIGINT into a printed line while the loop goes on; SIGTERM at 200 ms ends the
    // shell, so the 10 s SIGKILL step is never reached and the run stays under 5 s.
    request.cancellationSignals = {{0ms, SIGINT}, {200ms, SIGTERM}, {10s, SIGKILL}};

    const auto started = std::chrono::steady_clock::now();
    const auto result = ProcessRunner::run(request, stopSource.get_token());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProcessError::Kind::cancelled);
    EXPECT_EQ(result.error().partial.standardOutput, "interrupted\n");
    EXPECT_EQ(result.error().partial.terminatingSignal, SIGTERM);
    EXPECT_LT(elapsed, 5s);
}

TEST(ProcessRunnerTest, KeptOutputIsCappedAndInputIsTheNullDevice)
{
    // readlink on descriptor 0 shows what standard input is when none is requested. 300000 bytes
    // of output are cut to the 1000 kept bytes, while standard error stays whole.
    auto request = shell("head -c 300000 /dev/zero; head -c 5 /dev/zero >&2; readlink /proc/self/fd/0 >&2");
    request.keptOutputBytes = 1000;

    const auto result = ProcessRunner::run(request);

    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(result->standardOutput, std::string(1000, '\0'));
    EXPECT_EQ(result->standardError, std::string(5, '\0') + "/dev/null\n");
    EXPECT_TRUE(result->outputTruncated);
}

TEST_F(ProcessRunnerHomeTest, AlreadyStoppedTokenStartsNothing)
{
    const auto marker = home.temporary() / "ran";
    std::stop_source stopSource;
    // The stop is requested before run, so the marker must never appear: nothing is started at
    // all.
    stopSource.request_stop();

    const auto result = ProcessRunner::run(shell(R"(: > "$1")", {marker.string()}), stopSource.get_token());

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProcessError::Kind::cancelled);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunnerTest, ConcurrentRunsKeepTheirOwnOutputs)
{
    constexpr int workers = 4;
    // Each slot starts as a cancelled placeholder, so a worker that never ran shows up as an
    // error.
    std::vector<std::expected<ProcessResult, ProcessError>> results(
        workers, std::unexpected(ProcessError{ProcessError::Kind::cancelled, "not run", {}}));
    {
        // The jthreads join when this block ends, so every result is written before any is read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < workers; ++i) {
            threads.emplace_back([&results, i] {
                // Each worker prints its own word 20000 times, so output crossing between
                // concurrent runs would show up as a wrong line or a wrong length.
                results[i] = ProcessRunner::run(shell(R"(yes "$1" | head -n 20000)", {"worker" + std::to_string(i)}));
            });
        }
    }

    for (int i = 0; i < workers; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i].has_value()) << results[i].error().detail;
        std::string expected;
        for (int line = 0; line < 20000; ++line) {
            expected += "worker" + std::to_string(i) + "\n";
        }
        EXPECT_TRUE(results[i]->standardOutput == expected);
    }
}

}  // namespace
