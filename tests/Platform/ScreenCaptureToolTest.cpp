// How a run of the capture program is reported, with small stand-in programs
// (shell scripts) in place of the real one.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/ScreenCaptureTool.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Platform::ScreenCaptureTool;
using Platform::ScreenCaptureToolRun;
using Ending = ScreenCaptureToolRun::Ending;

// Each test writes its scripts under home.temporary(), so the tool is always given a full path
// rather than a bare name.
class ScreenCaptureToolTest : public TestSupport::TestHomeFixture {
protected:
    // An executable script at an absolute path.
    std::filesystem::path program(const std::string& name, const std::string& body) const
    {
        const auto path = home.temporary() / name;
        // The temporary folder may not exist yet when the first script of a test is written.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before chmod runs and before the script can be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(ScreenCaptureToolTest, TheProgramGetsExactlyItsArgumentsAndTheDisplay)
{
    // Prints the argument count, each argument and then DISPLAY, each followed by '|', so any
    // split, joined or dropped argument changes the text.
    const auto echo = program("echo-arguments", R"(printf '%s|' "$#" "$@" "$DISPLAY")");
    // The third argument is shell syntax; the expected output shows it arrives verbatim, neither
    // expanded nor run.
    const auto run = ScreenCaptureTool(echo, ":42").run({"-i", "-c", "$HOME; echo injected"}, 10s);
    EXPECT_TRUE(run.exitedWith(0)) << run.detail;
    // "3" is the count of arguments, and ":42" is the display given to the constructor.
    EXPECT_EQ(run.standardOutput, "3|-i|-c|$HOME; echo injected|:42|");
}

TEST_F(ScreenCaptureToolTest, EveryEndingIsReportedWithTheOutput)
{
    struct Case {
        const char* name;
        std::string body;
        Ending ending;
        int exitStatus;
        int signal;
        std::string output;
    };
    // Signalled runs expect exitStatus -1, and exited runs expect signal 0.
    const std::vector<Case> cases = {
        {"image", R"(printf '\211PNG\r\n\032\n\000data')", Ending::exited, 0, 0,
         std::string("\x89PNG\r\n\x1a\n\0data", 13)},
        {"cancelled", "exit 1", Ending::exited, 1, 0, ""},
        {"failed", "printf partial; exit 2", Ending::exited, 2, 0, "partial"},
        {"crashed", "kill -SEGV $$", Ending::signalled, -1, SIGSEGV, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = ScreenCaptureTool(program(c.name, c.body)).run({"-c"}, 10s);
        EXPECT_EQ(run.ending, c.ending) << run.detail;
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(run.standardOutput, c.output);
    }
}

TEST_F(ScreenCaptureToolTest, AHungProgramIsStoppedAtTheTimeLimit)
{
    // exec: the shell itself becomes the sleeper, so stopping it ends the run.
    const auto hung = program("hung", "exec sleep 60");
    const auto started = std::chrono::steady_clock::now();
    const auto run = ScreenCaptureTool(hung).run({"-i", "-c"}, 300ms);
    EXPECT_EQ(run.ending, Ending::timedOut);
    // 30 s is far above the 300 ms limit but well under the 60 s sleep, so this fails only if the
    // run waited for the sleep to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the program was waited for, not stopped";
}

TEST_F(ScreenCaptureToolTest, AMissingOrRelativeProgramDoesNotStart)
{
    const auto missing = ScreenCaptureTool(home.temporary() / "no-such-program").run({"-c"}, 10s);
    EXPECT_EQ(missing.ending, Ending::couldNotStart);

    // A bare name would be looked up in PATH, where another program could stand.
    const auto relative = ScreenCaptureTool("sh").run({"-c", "exit 0"}, 10s);
    EXPECT_EQ(relative.ending, Ending::couldNotStart);
}

TEST_F(ScreenCaptureToolTest, TheProgramIsLookedForBesideTheRunningExecutable)
{
    const auto expected =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / ScreenCaptureTool::programName;
    // Reads the test binary's own path through /proc, so this test holds only on Linux.
    EXPECT_EQ(ScreenCaptureTool::beside().executable(), expected);
}

}  // namespace
