// The encoder runner with stub encoders (shell scripts named after the real
// ones) in folders of the test's own, on a clock the test moves by hand. Each
// stub writes what happened to it into a log the test reads.
#include "Core/Transforms/ExternalImageEncoderRunner.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Error = ClipboardDropTransformError;
using Runner = ExternalImageEncoderRunner;
using TestSupport::readFile;
using TestSupport::writeFile;

// Writes the script and sets its mode; the default 0755 makes it runnable, while 0644 leaves a
// file that exists under the encoder's name but cannot be executed.
void writeExecutable(const fs::path& file, const std::string& script, mode_t mode = 0755)
{
    writeFile(file, script);
    ::chmod(file.c_str(), mode);
}

// Waits (in real time) until the file holds `text`.
bool logShows(const fs::path& log, const std::string& text, std::chrono::milliseconds within = 10s)
{
    // Polls every 10ms against the real clock, since the stub writes its log on its own schedule
    // and not on the fake clock; the whole file is searched on each round, so an earlier entry
    // also matches.
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(log).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A stub that logs "ready", then each interrupt and terminate it gets. It
// survives SIGINT; SIGTERM ends it unless it ignores both.
constexpr const char* stubbornEncoder = R"(#!/bin/sh
log=$1
on_int() { echo INT >>"$log"; }
on_term() {
    echo TERM >>"$log"
    [ "$2" = ignore-both ] && return
    trap - TERM
    kill -TERM $$
}
trap on_int INT
trap 'on_term "$log" "$mode"' TERM
mode=$2
echo ready >>"$log"
while :; do sleep 0.05 >/dev/null 2>&1; done
)";

// The members are built in declaration order, so the folders and the fake clock exist before the
// runner that takes them. The bundle folder is listed before the local one, and grace periods move
// only when a test calls clock.advance.
class ExternalImageEncoderRunnerTest : public TestSupport::TestHomeFixture {
protected:
    fs::path bundle = home.root() / "bundle-bin";
    fs::path local = home.root() / "local-bin";
    fs::path log = home.root() / "encoder.log";
    TestSupport::FakeClock clock;
    Runner runner{{bundle, local}, clock};

    // The runner is built before these folders exist; later lookups still find files written into
    // them.
    void SetUp() override
    {
        fs::create_directories(bundle);
        fs::create_directories(local);
    }

    // Runs the encoder on another thread so the test can request a stop and move the clock while
    // run blocks; the lambda captures this, and the future's destructor waits for the run, which
    // keeps the fixture alive until it returns.
    std::future<Runner::Result> start(std::vector<std::string> arguments, std::stop_token stopToken)
    {
        return std::async(std::launch::async, [this, arguments = std::move(arguments), stopToken] {
            return runner.run(ExternalImageEncoder::pngquant, arguments, {0}, stopToken);
        });
    }

    // A timeout after 300ms of real time means run has not returned yet, for example right after
    // the clock has reached 599ms.
    static bool stillRunning(std::future<Runner::Result>& run)
    {
        return run.wait_for(300ms) == std::future_status::timeout;
    }

    // The run ends cancelled, the stub having seen the interrupt and then the terminate signal.
    void expectCancelledAfterTerminate(std::future<Runner::Result>& run)
    {
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
        const auto result = run.get();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().isCancelled());
        // The exact log proves a single interrupt came first, then terminate, and that nothing was
        // logged after terminate.
        EXPECT_EQ(readFile(log), "ready\nINT\nTERM\n");
    }
};

TEST_F(ExternalImageEncoderRunnerTest, ExecutablesAreFoundInTheirFoldersInOrder)
{
    EXPECT_EQ(ExternalImageEncoders::executableName(ExternalImageEncoder::cjpegli), "cjpegli");
    EXPECT_EQ(ExternalImageEncoders::executableName(ExternalImageEncoder::gifsicle), "gifsicle");
    EXPECT_EQ(ExternalImageEncoders::executableName(ExternalImageEncoder::oxipng), "oxipng");
    EXPECT_EQ(ExternalImageEncoders::executableName(ExternalImageEncoder::pngquant), "pngquant");
    EXPECT_EQ(ExternalImageEncoders::executableName(ExternalImageEncoder::optipng), "optipng");

    // Neither folder holds the file yet.
    EXPECT_EQ(runner.executableURL(ExternalImageEncoder::pngquant), std::nullopt);
    writeExecutable(local / "pngquant", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(runner.executableURL(ExternalImageEncoder::pngquant), local / "pngquant");
    // A file of that name in the bundle that cannot be executed is passed over.
    writeExecutable(bundle / "pngquant", "#!/bin/sh\nexit 0\n", 0644);
    // The bundle copy has mode 0644, so the lookup falls through to the local folder.
    EXPECT_EQ(runner.executableURL(ExternalImageEncoder::pngquant), local / "pngquant");
    ::chmod((bundle / "pngquant").c_str(), 0755);
    // Once the bundle copy is executable it wins, which shows the folders are searched in the
    // order they were given.
    EXPECT_EQ(runner.executableURL(ExternalImageEncoder::pngquant), bundle / "pngquant");

    // A relative folder (the working directory's) never counts.
    const Runner relative({"relative-bin"}, clock);
    // The file really exists at that relative path, yet the lookup finds nothing; it lies outside
    // the test home, so it is removed afterwards.
    writeExecutable(fs::current_path() / "relative-bin" / "oxipng", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(relative.executableURL(ExternalImageEncoder::oxipng), std::nullopt);
    fs::remove_all(fs::current_path() / "relative-bin");
}

TEST_F(ExternalImageEncoderRunnerTest, AMissingEncoderFailsWithItsNameAndStartsNothing)
{
    // Both folders are empty, so the error carries the executable's name.
    const auto result = runner.run(ExternalImageEncoder::pngquant, {"--force"}, {0}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::externalImageToolUnavailable("pngquant"));
    EXPECT_EQ(result.error().description(),
              "pngquantが見つかりません。画像を圧縮するには pngquant パッケージをインストールしてください。");
}

TEST_F(ExternalImageEncoderRunnerTest, EndsAreJudgedByStatusAndByWhoSentTheSignal)
{
    struct Row {
        std::string name;
        std::string script;
        std::optional<Error> failure;
    };
    // The crash row expects 139, which is 128 plus SIGSEGV (11 on Linux), the shell's convention
    // for a death by signal. The input row passes only if the final test finds standard input
    // linked to /dev/null.
    const std::vector<Row> rows = {
        {"success", "#!/bin/sh\nprintf 'out'\nprintf 'err' >&2\nexit 0\n", std::nullopt},
        {"exit 99", "#!/bin/sh\nexit 99\n", Error::processFailed(99)},
        // A crash of its own is the encoder's failure, not a cancellation.
        {"crash", "#!/bin/sh\nkill -SEGV $$\n", Error::processFailed(139)},
        // Reading standard input ends at once: it is /dev/null.
        {"reads input", "#!/bin/sh\ncat >/dev/null\n[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the same bundle file before its run.
        writeExecutable(bundle / "pngquant", row.script);
        const auto result = runner.run(ExternalImageEncoder::pngquant, {}, {0}, {});
        if (row.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *row.failure);
        } else {
            // If the run fails, the error's description is printed with the failure.
            ASSERT_TRUE(result) << result.error().description();
        }
    }
    // The success script runs again to check that the two streams are kept apart.
    writeExecutable(bundle / "pngquant", rows[0].script);
    const auto result = runner.run(ExternalImageEncoder::pngquant, {}, {0}, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput, "out");
    EXPECT_EQ(result->standardError, "err");

    // Arguments arrive one by one, spaces and all, never through a shell.
    writeExecutable(bundle / "pngquant", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
    // A space, a semicolon and $(x) come back unchanged between the separators, so no shell ever
    // parsed them.
    const auto echoed = runner.run(ExternalImageEncoder::pngquant, {"--output", "/a b/c;d", "$(x)"}, {0}, {});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->standardOutput, "--output|/a b/c;d|$(x)|");
}

// Every encoder runs within its bounds of memory, processor time and wall
// clock; one past a bound is a failed run, never a result.
TEST_F(ExternalImageEncoderRunnerTest, EncodersRunWithinTheirLimits)
{
    // ulimit -v reports kilobytes, hence the division of the byte limit by 1024; with 256 MiB it
    // would print 262144.
    writeExecutable(bundle / "pngquant", "#!/bin/sh\nulimit -v\nulimit -t\n");
    const auto shown = runner.run(ExternalImageEncoder::pngquant, {}, {0}, {});
    ASSERT_TRUE(shown);
    const Runner::Limits limits;
    EXPECT_EQ(shown->standardOutput, std::to_string(limits.addressSpaceBytes / 1024) + "\n" +
                                         std::to_string(limits.processorTime.count()) + "\n");

    // A busy machine gives the spinning child its second of processor time
    // late: its deadline is far, and only the sleeping child meets its own.
    const Runner tight({bundle}, clock,
                       {.addressSpaceBytes = std::uint64_t(256) << 20,
                        .processorTime = std::chrono::seconds{1},
                        .deadline = std::chrono::milliseconds{60'000}});
    // soon keeps the default memory and processor limits and shortens only the deadline, to 1.5
    // seconds.
    const Runner soon({bundle}, clock, {.deadline = std::chrono::milliseconds{1500}});
    // Each row refers to one of the two runners, both of which outlive the loop.
    struct Row {
        std::string name;
        std::string script;
        Error failure;
        const Runner& runner;
    };
    // Under tight's 256 MiB, a 512 MiB bytearray raises MemoryError and the script exits with 1.
    // The endless loop uses up its one second of processor time and is ended by SIGXCPU. sleep 30
    // outlasts soon's 1.5 seconds and is killed, giving 128 + SIGKILL.
    const std::vector<Row> rows = {
        {"memory",
         "#!/usr/bin/python3\nimport sys\ntry:\n    b = bytearray(512 << 20)\nexcept MemoryError:\n    sys.exit(1)\n",
         Error::processFailed(1), tight},
        {"processor time", "#!/bin/sh\nwhile :; do :; done\n", Error::processFailed(128 + SIGXCPU), tight},
        {"deadline", "#!/bin/sh\nexec sleep 30\n", Error::processFailed(128 + SIGKILL), soon},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeExecutable(bundle / "pngquant", row.script);
        const auto started = std::chrono::steady_clock::now();
        const auto result = row.runner.run(ExternalImageEncoder::pngquant, {}, {0}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description(), row.failure.description());
        // An unenforced deadline would let sleep 30 run its full 30 seconds and break this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
}

TEST_F(ExternalImageEncoderRunnerTest, AChattyEncoderCompletesWithItsOutputCapped)
{
    // Each stream receives 1 MiB. The script fills standard error first, so a runner that read
    // standard output to its end before standard error would leave the child blocked on a full
    // pipe.
    writeExecutable(bundle / "pngquant", "#!/bin/sh\nyes | head -c 1048576 >&2\nyes | head -c 1048576\nexit 0\n");
    const auto result = runner.run(ExternalImageEncoder::pngquant, {}, {0}, {});
    ASSERT_TRUE(result) << result.error().description();
    // Both sizes equal keptOutputBytes, which must be under 1 MiB for this check to hold.
    EXPECT_EQ(result->standardError.size(), Runner::keptOutputBytes);
    EXPECT_EQ(result->standardOutput.size(), Runner::keptOutputBytes);
}

TEST_F(ExternalImageEncoderRunnerTest, ACancelledEncoderIsInterruptedThenTerminatedAtSixTenths)
{
    // In ignore-int mode the stub logs SIGINT and carries on, but on SIGTERM it restores the
    // default action and signals itself, so it dies.
    writeExecutable(bundle / "pngquant", stubbornEncoder);
    std::stop_source stop;
    auto run = start({log.string(), "ignore-int"}, stop.get_token());
    // The stop waits for "ready" so that both traps are installed before any signal arrives.
    ASSERT_TRUE(logShows(log, "ready"));

    // The interrupt follows the stop at once, with no clock movement needed.
    stop.request_stop();
    ASSERT_TRUE(logShows(log, "INT"));
    // 599ms is one short of the 600ms at which terminate is due, and the exact log shows it has
    // not been sent; the last millisecond sends it.
    clock.advance(599ms);
    EXPECT_TRUE(stillRunning(run));
    EXPECT_EQ(readFile(log), "ready\nINT\n");
    clock.advance(1ms);

    expectCancelledAfterTerminate(run);
}

TEST_F(ExternalImageEncoderRunnerTest, AnEncoderIgnoringInterruptAndTerminateIsKilledAtOnePointSix)
{
    // In ignore-both mode the TERM handler only logs and returns, so the stub survives terminate
    // too.
    writeExecutable(bundle / "pngquant", stubbornEncoder);
    std::stop_source stop;
    auto run = start({log.string(), "ignore-both"}, stop.get_token());
    ASSERT_TRUE(logShows(log, "ready"));

    stop.request_stop();
    ASSERT_TRUE(logShows(log, "INT"));
    clock.advance(600ms);
    ASSERT_TRUE(logShows(log, "TERM"));
    // That brings the clock to 1599ms, one short of the kill at 1.6 seconds. SIGKILL cannot be
    // trapped, so the log stays ready, INT, TERM.
    clock.advance(999ms);
    EXPECT_TRUE(stillRunning(run));
    clock.advance(1ms);

    // A kill sent by the runner still counts as a cancellation, unlike the crash row, where the
    // script's own signal counted as a failure.
    expectCancelledAfterTerminate(run);
}

TEST_F(ExternalImageEncoderRunnerTest, ACancellationBeforeTheStartKeepsTheEncoderFromStarting)
{
    writeExecutable(bundle / "pngquant", stubbornEncoder);
    std::stop_source stop;
    stop.request_stop();
    // The run is called directly on this thread, with a stop requested beforehand.
    const auto result = runner.run(ExternalImageEncoder::pngquant, {log.string(), "ignore-int"}, {0}, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    // The stub's first act is to write "ready", so the missing log shows it never ran.
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
