// The helper's commands with stub tools that record their arguments, and with
// the real systemctl on a scratch tree (`systemctl --root`).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "QuorvelPowerHelper/HelperCommands.h"

namespace {

using namespace PowerHelper;
namespace fs = std::filesystem;

class HelperCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so the pattern must be a writable array; on
        // success the array holds the new folder's name.
        char pattern[] = "/tmp/quorvelai-helper-commands.XXXXXX";
        // An ASSERT in SetUp ends the test before it runs, and mkdtemp returns null when it cannot
        // create the folder.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        paths.systemctl = folder / "systemctl";
        paths.pkill = folder / "pkill";
        // Each perform builds a fresh HelperCommands, so what the helper remembers between calls,
        // such as which targets it masked, can only live here; keeping it under the folder stops
        // it leaking between tests.
        paths.stateDirectory = folder / "state";
        // By default the stubs answer like a machine where nothing is masked.
        stub("systemctl", "case \"$1\" in is-enabled) shift; for u; do echo static; done;; esac");
        // An empty body still logs, so the pkill calls can be counted.
        stub("pkill", "");
    }

    // Removes the stubs, their logs and the state directory together.
    void TearDown() override { fs::remove_all(folder); }

    // A tool that appends its arguments, one line per call, to <name>.log and
    // then runs `body`.
    void stub(const std::string& name, const std::string& body)
    {
        // The log path is wrapped in single quotes inside the script, which holds only because the
        // mkdtemp name has no quote in it.
        const auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << (folder / (name + ".log")).string() << "'\n"
                            << body << "\n";
        // owner_all replaces the mode with owner read, write and execute, which the helper needs
        // in order to run the script.
        fs::permissions(path, fs::perms::owner_all);
    }

    // A tool that was never called has no log, so the stream fails and this returns an empty
    // vector.
    std::vector<std::string> calls(const std::string& name) const
    {
        std::vector<std::string> lines;
        std::ifstream log(folder / (name + ".log"));
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The caller uid defaults to 1000 unless a test passes its own; it matters only to commands
    // that check who called.
    HelperReply perform(const std::vector<std::string>& arguments, uid_t caller = 1000)
    {
        const auto request = parseHelperRequest(arguments);
        EXPECT_TRUE(request.has_value());
        return HelperCommands(paths).perform(*request, caller);
    }

    fs::path folder;
    HelperPaths paths;
};

// Stubs that answer is-enabled one line per unit rely on this order: the first line is
// sleep.target, the fifth suspend-then-hibernate.target.
const std::string targets = "sleep.target suspend.target hibernate.target hybrid-sleep.target "
                            "suspend-then-hibernate.target";

TEST_F(HelperCommandsTest, RunsTheFixedVectorsAndUnmasksOnlyWhatItMasked)
{
    // With every target static, turning sleep off masks all five.
    auto reply = perform({"-a", "disablesleep", "1"});
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.text, "") << "a silent success has no text";
    reply = perform({"-a", "disablesleep", "0"});
    EXPECT_TRUE(reply.success);
    // Turning on queries first and then masks; turning off unmasks what was noted without asking
    // systemctl again.
    EXPECT_EQ(calls("systemctl"), (std::vector<std::string>{"is-enabled " + targets, "mask --runtime " + targets,
                                                            "unmask --runtime " + targets}));

    // Two targets masked by someone else stay masked.
    fs::remove(folder / "systemctl.log");
    // The answers by position: sleep masked, suspend static, hibernate masked-runtime,
    // hybrid-sleep static, suspend-then-hibernate static. Both masked forms count as someone
    // else's. The exit 1 is still accepted as an answer, since the switch succeeds.
    stub("systemctl", "case \"$1\" in is-enabled) echo masked; echo static; echo masked-runtime; echo static; "
                      "echo static; exit 1;; esac");
    EXPECT_TRUE(perform({"-a", "disablesleep", "1"}).success);
    EXPECT_TRUE(perform({"-a", "disablesleep", "0"}).success);
    // The note was cleared by the first off, so this call runs no systemctl at all, which the log
    // below shows as a single unmask.
    EXPECT_TRUE(perform({"-a", "disablesleep", "0"}).success) << "nothing left to unmask";
    const std::string ours = "suspend.target hybrid-sleep.target suspend-then-hibernate.target";
    EXPECT_EQ(calls("systemctl"), (std::vector<std::string>{"is-enabled " + targets, "mask --runtime " + ours,
                                                            "unmask --runtime " + ours}));
}

TEST_F(HelperCommandsTest, AppliesTheSuccessRule)
{
    // The mask verb writes a refusal to standard error but exits 0, so the exit status alone would
    // read as success.
    stub("systemctl", "case \"$1\" in is-enabled) shift; for u; do echo static; done;; "
                      "mask) echo 'Failed to mask: Operation not permitted' >&2;; esac");
    auto reply = perform({"-a", "disablesleep", "1"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "Failed to mask: Operation not permitted") << "exit 0 with a refusal on standard error";

    stub("systemctl", "exit 1");
    reply = perform({"-a", "disablesleep", "0"});
    EXPECT_FALSE(reply.success) << "the failed mask above was noted, so there is something to unmask";
    EXPECT_EQ(reply.text, "") << "a silent exit 1";

    stub("systemctl", "echo 'this must be run as root'; exit 0");
    // Reading the state also goes through is-enabled, so each stub below is judged by its answer.
    reply = perform({"-g", "everything"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "this must be run as root") << "standard output when standard error is empty";

    // Two lines for five units cannot be matched to the targets.
    stub("systemctl", "echo masked; echo masked; exit 1");
    reply = perform({"-g", "everything"});
    EXPECT_FALSE(reply.success) << "an answer for two targets of five";

    // A systemctl that cannot be run at all is a failure.
    paths.systemctl = folder / "missing-systemctl";
    EXPECT_FALSE(perform({"-g", "everything"}).success);
}

TEST_F(HelperCommandsTest, RestartsTheDesktopOnlyForTheCaller)
{
    // The argument "0501" is read as the number 501, which matches the caller; one pkill then
    // covers all three desktop names as an exact-name pattern limited to that uid.
    EXPECT_EQ(perform({"__quorvelai_restart_finder", "0501"}, 501).success, true);
    EXPECT_EQ(calls("pkill"), std::vector<std::string>{"-x -U 501 caja|nemo-desktop|xfdesktop"});

    // A uid other than the caller's is refused with the helper's fixed text before pkill is run.
    const auto reply = perform({"__quorvelai_restart_finder", "502"}, 501);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "補助ツールの呼び出し元が一致しません。");
    EXPECT_EQ(calls("pkill").size(), 1u) << "nothing ran for another user";
}

TEST_F(HelperCommandsTest, MasksAtRuntimeOnAScratchTreeAndLeavesAnAdministratorsMask)
{
    // The scratch tree needs the host's own sleep unit files, copied from /usr/lib/systemd/system,
    // so the real systemctl has units to mask under it.
    const auto root = folder / "root";
    fs::create_directories(root / "usr/lib/systemd/system");
    for (const auto& target : sleepTargets) {
        fs::copy_file(fs::path("/usr/lib/systemd/system") / target, root / "usr/lib/systemd/system" / target);
    }
    paths.systemctl = "/usr/bin/systemctl";
    paths.systemdRoot = root;

    EXPECT_EQ(perform({"-g", "everything"}).text, "SleepDisabled 0");
    EXPECT_EQ(perform({"__quorvelai_read_sleep_disabled"}).text, "0");

    ASSERT_TRUE(perform({"-a", "disablesleep", "1"}).success);
    for (const auto& target : sleepTargets) {
        // A runtime mask is a symlink to /dev/null under run/systemd/system inside the root.
        EXPECT_EQ(fs::read_symlink(root / "run/systemd/system" / target), "/dev/null") << target;
    }
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system")) << "no mask outlives a reboot";
    EXPECT_EQ(perform({"-g", "everything"}).text, "SleepDisabled 1");
    EXPECT_EQ(perform({"__quorvelai_read_sleep_disabled"}).text, "1");

    ASSERT_TRUE(perform({"-a", "disablesleep", "0"}).success);
    EXPECT_EQ(perform({"-g", "everything"}).text, "SleepDisabled 0");
    EXPECT_EQ(perform({"__quorvelai_read_sleep_disabled"}).text, "0");

    // An administrator's mask, made before, stays through on and off.
    fs::create_directories(root / "etc/systemd/system");
    // The administrator's mask lives in etc, so the helper neither adds a runtime link for
    // hibernate.target nor removes the etc link on off. Once off, that single mask alone reads as
    // SleepDisabled 0.
    fs::create_symlink("/dev/null", root / "etc/systemd/system/hibernate.target");
    ASSERT_TRUE(perform({"-a", "disablesleep", "1"}).success);
    EXPECT_FALSE(fs::is_symlink(root / "run/systemd/system/hibernate.target"));
    EXPECT_EQ(perform({"__quorvelai_read_sleep_disabled"}).text, "1");
    ASSERT_TRUE(perform({"-a", "disablesleep", "0"}).success);
    EXPECT_EQ(fs::read_symlink(root / "etc/systemd/system/hibernate.target"), "/dev/null");
    EXPECT_EQ(perform({"-g", "everything"}).text, "SleepDisabled 0");
}

}  // namespace
