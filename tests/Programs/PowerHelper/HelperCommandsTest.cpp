// The helper's commands with stub tools that record their arguments, and with
// the real systemctl on a scratch tree (`systemctl --root`).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Programs/PowerHelper/HelperCommands.h"
#include "TestFiles.h"

namespace {

using namespace PowerHelper;
namespace fs = std::filesystem;

// Same checks as above, but systemctl here keeps real masks in masks.txt, and the helper is told
// where systemd's runtime directory is.
class HelperCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        paths.systemctl = folder / "systemctl";
        paths.pkill = folder / "pkill";
        paths.stateDirectory = folder / "state";
        // The folder exists, so by default the helper takes systemd to be running;
        // RefusesToMaskWhereSystemdDoesNotRun points this at a missing directory instead.
        paths.systemdRuntimeDirectory = folder;
        // By default systemctl keeps its masks in a file, on a machine where
        // nothing is masked yet.
        stub("systemctl", maskingSystemctl());
        stub("pkill", "");
    }

    // A systemctl whose mask and unmask take effect: masks.txt lists them.
    std::string maskingSystemctl() const
    {
        // The file is touched first so grep has a file to read even before any mask. The mask and
        // unmask branches shift past "mask --runtime" to reach the unit names.
        const auto masks = "'" + (folder / "masks.txt").string() + "'";
        return "touch " + masks +
               "\n"
               "case \"$1\" in\n"
               "is-enabled) shift; for u; do if grep -qx \"$u\" " +
               masks +
               "; then echo masked-runtime; else echo static; fi; done;;\n"
               "mask) shift 2; for u; do echo \"$u\" >> " +
               masks +
               "; done;;\n"
               "unmask) shift 2; for u; do grep -vx \"$u\" " +
               masks + " > " + masks + ".new; mv " + masks + ".new " + masks +
               "; done;;\n"
               "esac";
    }

    // A file that is absent reads as no lines, just as calls does for a tool never run.
    std::vector<std::string> lines(const std::string& name) const
    {
        std::vector<std::string> result;
        std::ifstream file(folder / name);
        for (std::string line; std::getline(file, line);) {
            result.push_back(line);
        }
        return result;
    }

    // A tool that appends its arguments, one line per call, to <name>.log and
    // then runs `body`.
    void stub(const std::string& name, const std::string& body)
    {
        const auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << (folder / (name + ".log")).string() << "'\n"
                            << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    std::vector<std::string> calls(const std::string& name) const
    {
        std::vector<std::string> lines;
        std::ifstream log(folder / (name + ".log"));
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    HelperReply perform(const std::vector<std::string>& arguments, uid_t caller = 1000)
    {
        const auto request = parseHelperRequest(arguments);
        EXPECT_TRUE(request.has_value());
        return HelperCommands(paths).perform(*request, caller);
    }

    // Declared before folder on purpose: members are built in declaration order, so temporary
    // exists when folder is bound to its path.
    TestSupport::TemporaryFolder temporary{"quorvelai-helper-commands."};
    const fs::path& folder = temporary.path();
    HelperPaths paths;
};

const std::string targets = "sleep.target suspend.target hibernate.target hybrid-sleep.target "
                            "suspend-then-hibernate.target";

TEST_F(HelperCommandsTest, RunsTheFixedVectorsAndUnmasksOnlyWhatItMasked)
{
    auto reply = perform({"-a", "disablesleep", "1"});
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.text, "") << "a silent success has no text";
    reply = perform({"-a", "disablesleep", "0"});
    EXPECT_TRUE(reply.success);
    // Here off asks is-enabled again before unmasking, so the log has four calls rather than
    // three.
    EXPECT_EQ(calls("systemctl"), (std::vector<std::string>{"is-enabled " + targets, "mask --runtime " + targets,
                                                            "is-enabled " + targets, "unmask --runtime " + targets}));

    // Two targets masked by someone else stay masked.
    fs::remove(folder / "systemctl.log");
    // sleep.target and hibernate.target then answer masked-runtime, so they count as another's
    // masks; only the other three are masked and later unmasked, leaving the file as it started.
    std::ofstream(folder / "masks.txt") << "sleep.target\nhibernate.target\n";
    EXPECT_TRUE(perform({"-a", "disablesleep", "1"}).success);
    EXPECT_TRUE(perform({"-a", "disablesleep", "0"}).success);
    EXPECT_TRUE(perform({"-a", "disablesleep", "0"}).success) << "nothing left to unmask";
    const std::string ours = "suspend.target hybrid-sleep.target suspend-then-hibernate.target";
    EXPECT_EQ(calls("systemctl"), (std::vector<std::string>{"is-enabled " + targets, "mask --runtime " + ours,
                                                            "is-enabled " + targets, "unmask --runtime " + ours}));
    EXPECT_EQ(lines("masks.txt"), (std::vector<std::string>{"sleep.target", "hibernate.target"}));
}

// As on a machine whose systemd cannot be reached once masks exist: the masks
// are made, then every later call fails to find the manager.
TEST_F(HelperCommandsTest, ASwitchThatDoesNotTakeIsTakenBackWithTheToolsOwnMessage)
{
    // hibernate.target starts as another's mask. In the stub, mask leaves a masked-once marker,
    // and once that exists every is-enabled fails with a bus error on standard error. The check
    // after masking therefore fails, and the helper unmasks its four targets and replies with that
    // message.
    std::ofstream(folder / "masks.txt") << "hibernate.target\n";
    stub("systemctl", "if [ -e '" + (folder / "masked-once").string() +
                          "' ] && [ \"$1\" = is-enabled ]; then\n"
                          "  echo 'Failed to connect to bus: No such file or directory' >&2; exit 1\nfi\n"
                          "[ \"$1\" = mask ] && touch '" +
                          (folder / "masked-once").string() + "'\n" + maskingSystemctl());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Clearing the marker lets the first is-enabled of each attempt succeed. The second
        // attempt matches the first only because the failed switch left nothing noted in state.
        fs::remove(folder / "masked-once");
        fs::remove(folder / "systemctl.log");
        const auto reply = perform({"-a", "disablesleep", "1"});
        EXPECT_FALSE(reply.success) << attempt;
        EXPECT_EQ(reply.text, "Failed to connect to bus: No such file or directory") << attempt;
        const std::string masked = "sleep.target suspend.target hybrid-sleep.target suspend-then-hibernate.target";
        EXPECT_EQ(calls("systemctl"), (std::vector<std::string>{"is-enabled " + targets, "mask --runtime " + masked,
                                                                "is-enabled " + targets, "unmask --runtime " + masked}))
            << attempt;
        EXPECT_EQ(lines("masks.txt"), std::vector<std::string>{"hibernate.target"}) << "the other mask stays";
        EXPECT_TRUE(lines("state/sleep-masks").empty()) << "nothing of ours is left noted";
    }

    // A mask that systemd does not report as one is taken back too, and the
    // reply says which target is not masked.
    stub("systemctl", "verb=\"$1\"\n" + maskingSystemctl() +
                          "\nif [ \"$verb\" = mask ]; then echo 'Created symlinks.'; "
                          "sed -i '/^suspend.target$/d' '" +
                          (folder / "masks.txt").string() + "'; fi\nexit 0");
    // The stub above saves $1 as verb because the case branches shift it away. After masking it
    // prints a line and drops suspend.target from masks.txt, so the check finds that target
    // static; its closing exit 0 hides sed's status. The reply joins that output with a "target:
    // status" line.
    fs::remove(folder / "masks.txt");
    const auto reply = perform({"-a", "disablesleep", "1"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "Created symlinks.\nsuspend.target: static");
    EXPECT_TRUE(lines("masks.txt").empty()) << "every mask of the switch is lifted";
}

TEST_F(HelperCommandsTest, RefusesToMaskWhereSystemdDoesNotRun)
{
    // A runtime directory that is missing reads as systemd not running: turning on is refused
    // without calling systemctl and without creating the directory, while turning off still
    // succeeds.
    paths.systemdRuntimeDirectory = folder / "run-systemd-system";
    const auto reply = perform({"-a", "disablesleep", "1"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, systemdNotRunningText);
    EXPECT_TRUE(calls("systemctl").empty()) << "no attempt";
    EXPECT_FALSE(fs::exists(paths.systemdRuntimeDirectory)) << "never created";
    EXPECT_TRUE(perform({"-a", "disablesleep", "0"}).success) << "off still answers";
}

TEST_F(HelperCommandsTest, AppliesTheSuccessRule)
{
    stub("systemctl", "case \"$1\" in is-enabled) shift; for u; do echo static; done;; "
                      "mask) echo 'Failed to mask: Operation not permitted' >&2;; esac");
    auto reply = perform({"-a", "disablesleep", "1"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "Failed to mask: Operation not permitted") << "exit 0 with a refusal on standard error";

    // The refused mask was lifted as soon as it failed, so nothing stays noted and off succeeds.
    EXPECT_TRUE(perform({"-a", "disablesleep", "0"}).success) << "the failed mask was taken back at once";

    stub("systemctl", "exit 1");
    reply = perform({"-g", "everything"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "") << "a silent exit 1";

    stub("systemctl", "echo 'this must be run as root'; exit 0");
    reply = perform({"-g", "everything"});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "this must be run as root") << "standard output when standard error is empty";

    stub("systemctl", "echo masked; echo masked; exit 1");
    reply = perform({"-g", "everything"});
    EXPECT_FALSE(reply.success) << "an answer for two targets of five";

    paths.systemctl = folder / "missing-systemctl";
    EXPECT_FALSE(perform({"-g", "everything"}).success);
}

TEST_F(HelperCommandsTest, RestartsTheDesktopOnlyForTheCaller)
{
    EXPECT_EQ(perform({"__quorvelai_restart_finder", "0501"}, 501).success, true);
    // pkill now runs once per desktop name, each limited to uid 501.
    const std::vector<std::string> eachName{"-x -U 501 caja", "-x -U 501 nemo-desktop", "-x -U 501 xfdesktop"};
    EXPECT_EQ(calls("pkill"), eachName);

    const auto reply = perform({"__quorvelai_restart_finder", "502"}, 501);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.text, "補助ツールの呼び出し元が一致しません。");
    // Still the three calls from the first request; the refused request added none.
    EXPECT_EQ(calls("pkill").size(), 3u) << "nothing ran for another user";
}

TEST_F(HelperCommandsTest, SaysWhenNoDesktopProcessRuns)
{
    // The helper passes "-x -U uid name", so the name is the stub's fourth argument. Exit 1 is
    // pkill's answer when no process matched.
    struct Case {
        std::string pkill;  // the stub's body; $4 is the process name
        bool success;
        std::string text;
    };
    // If no name matches, the reply is the fixed no-process text; one match is enough for success.
    // Any other exit fails, with that name put in front of the tool's standard error.
    const std::vector<Case> cases = {
        {"exit 1", false, noDesktopProcessText},
        {"[ \"$4\" = xfdesktop ] || exit 1", true, ""},
        {"[ \"$4\" = caja ] && { echo 'pkill: bad user' >&2; exit 2; }; exit 1", false, "caja: pkill: bad user"},
    };
    for (const auto& [body, success, text] : cases) {
        stub("pkill", body);
        const auto reply = perform({"__quorvelai_restart_finder", "501"}, 501);
        EXPECT_EQ(reply.success, success) << body;
        EXPECT_EQ(reply.text, text) << body;
    }
}

// Same as the scratch-tree test above; the runtime directory still points at the existing folder,
// so masking is allowed.
TEST_F(HelperCommandsTest, MasksAtRuntimeOnAScratchTreeAndLeavesAnAdministratorsMask)
{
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
    // The etc mask made before switching is left in place, and with it alone present the state
    // reads as 0 after off.
    fs::create_symlink("/dev/null", root / "etc/systemd/system/hibernate.target");
    ASSERT_TRUE(perform({"-a", "disablesleep", "1"}).success);
    EXPECT_FALSE(fs::is_symlink(root / "run/systemd/system/hibernate.target"));
    EXPECT_EQ(perform({"__quorvelai_read_sleep_disabled"}).text, "1");
    ASSERT_TRUE(perform({"-a", "disablesleep", "0"}).success);
    EXPECT_EQ(fs::read_symlink(root / "etc/systemd/system/hibernate.target"), "/dev/null");
    EXPECT_EQ(perform({"-g", "everything"}).text, "SleepDisabled 0");
}

}  // namespace
