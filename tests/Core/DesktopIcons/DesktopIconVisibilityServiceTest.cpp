// The desktop-icon service over stand-in tools that record their arguments,
// a helper connection that answers as told, and a clock the test moves.
#include <unistd.h>

#include <gtest/gtest.h>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/Settings/SettingsSchema.h"
#include "DesktopIconStubTools.h"
#include "FakeClock.h"
#include "MainLoopSpin.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Service = DesktopIconVisibilityService;
using TestSupport::spinMainLoopUntil;

// Answers every request with `reply` at once and keeps the vectors sent.
class AnsweringHelperConnection : public Platform::HelperConnection {
public:
    // Succeeds with no message unless a test sets another reply, as the all-ways-fail test does
    // with a refusal.
    Result reply = Platform::HelperReply{true, std::nullopt};
    std::vector<std::vector<std::string>> requests;

    // The timeout is ignored and the completion runs before send returns, so a helper request is
    // answered within the same main-loop turn.
    void send(std::vector<std::string> arguments, std::chrono::milliseconds, Completion completion) override
    {
        requests.push_back(std::move(arguments));
        completion(reply);
    }
};

class DesktopIconVisibilityServiceTest : public TestSupport::TestHomeFixture {
protected:
    TestSupport::DesktopIconStubTools stubs{home.root() / "bin"};
    AnsweringHelperConnection connection;
    // Files that exist stand for an installed helper.
    PowerHelperClient helper{connection, {home.configHome(), home.configHome(), home.configHome()}};
    // The service stores the verified state here under Settings::desktopIconsHidden.key; tests
    // check that a failure leaves it untouched.
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    // Timers the service starts wait until the test advances this clock; pendingCount() tells how
    // many are waiting.
    TestSupport::FakeClock clock;
    // pkill and pgrep are limited to this user's processes by -U with this id.
    const std::string uid = std::to_string(getuid());

    std::unique_ptr<Service> serviceFor(const std::string& desktop)
    {
        // A fresh service per call, so rows share only the stubs, the connection, the clock and
        // the preferences.
        return std::make_unique<Service>(Service::Environment{preferences, helper, clock}, desktop, stubs.tools());
    }

    Service::StateResult read(Service& service)
    {
        std::optional<Service::StateResult> result;
        service.refreshStoredStateFromSystem([&](Service::StateResult r) { result = std::move(r); });
        EXPECT_TRUE(spinMainLoopUntil([&] { return result.has_value(); }));
        // If the callback never comes, the failed expectation is recorded and a default error is
        // returned instead of throwing from value().
        return result.value_or(std::unexpected(DesktopIconVisibilityServiceError{}));
    }

    // Starts a change; `finished` holds its result once it is over.
    void change(Service& service, bool hidden)
    {
        // Cleared first so a result left from an earlier change is not taken for this one's.
        finished.reset();
        service.setDesktopIconsHidden(hidden, [this](Service::ChangeResult r) { finished = std::move(r); });
    }

    // Runs the change to its end, moving the clock over every pause it takes;
    // answers the pauses, in order.
    std::vector<std::chrono::milliseconds> runChangeToItsEnd()
    {
        // Each pass waits until the change ends or a timer is pending, then moves the clock in 1
        // ms steps until no timer is pending and records the time moved, so an 800 ms pause
        // records as 800ms. The loop also stops if the wait times out.
        std::vector<std::chrono::milliseconds> pauses;
        while (spinMainLoopUntil([&] { return finished.has_value() || clock.pendingCount() > 0; }) &&
               !finished.has_value()) {
            const auto before = clock.now();
            clock.advance(1ms);
            while (clock.pendingCount() > 0) {
                clock.advance(1ms);
            }
            pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - before));
        }
        return pauses;
    }

    std::optional<Service::ChangeResult> finished;
};

// The desktop string is a colon-separated list, and any entry naming a supported desktop picks its
// backend, so ':MATE:' and 'Unity:XFCE' work. Matching is case-sensitive, so 'mate' fails, and
// GNOME has no backend.
TEST_F(DesktopIconVisibilityServiceTest, ChoosesTheBackendFromTheCurrentDesktop)
{
    struct Row {
        const char* desktop;
        const char* processName;  // nullptr: unsupported
    };
    const std::vector<Row> rows = {
        {"MATE", "caja"},
        {"X-Cinnamon", "nemo-desktop"},
        {"XFCE", "xfdesktop"},
        {"ubuntu:GNOME", nullptr},
        {"GNOME", nullptr},
        {"", nullptr},
        {"Unity:XFCE", "xfdesktop"},
        {"mate", nullptr},
        {":MATE:", "caja"},
    };
    for (const auto& row : rows) {
        const auto backend = DesktopIconBackend::forCurrentDesktop(row.desktop);
        ASSERT_EQ(backend.has_value(), row.processName != nullptr) << row.desktop;
        if (backend) {
            EXPECT_EQ(backend->processName, row.processName) << row.desktop;
        }
    }
}

// Empty and GNOME desktops fail both the read and the change with the same commandFailed
// description. It names the desktop, or contains 未設定 when the string is empty. No tool runs, no
// helper request is made and no value is stored.
TEST_F(DesktopIconVisibilityServiceTest, AnUnsupportedDesktopIsAnErrorAndRunsNothing)
{
    for (const char* desktop : {"GNOME", ""}) {
        auto service = serviceFor(desktop);
        const auto state = read(*service);
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().kind, DesktopIconVisibilityServiceError::Kind::commandFailed);
        EXPECT_NE(state.error().description().find(*desktop ? "GNOME" : "未設定"), std::string::npos)
            << state.error().description();

        change(*service, true);
        EXPECT_TRUE(spinMainLoopUntil([&] { return finished.has_value(); }));
        ASSERT_FALSE(finished->has_value());
        EXPECT_EQ(finished->error().description(), state.error().description());
    }
    EXPECT_TRUE(stubs.calls().empty());
    EXPECT_TRUE(connection.requests.empty());
    EXPECT_FALSE(preferences.hasStoredValue(Settings::desktopIconsHidden.key));
}

// MATE reads a boolean: 0, false, no and NO mean hidden, and 1, true, yes and YES mean shown; any
// other output, even empty, is invalidDefaultsValue. Cinnamon's layout must be quoted, and only
// 'false::false' means hidden. XFCE's style 0 means hidden and any other number means shown; a
// failed read of the missing property counts as shown, not as an error.
TEST_F(DesktopIconVisibilityServiceTest, ReadsEachDesktopsSettingByItsOwnRule)
{
    struct Row {
        const char* desktop;
        const char* answer;          // "<status> <output>" of the reading tool
        std::optional<bool> hidden;  // nothing: invalidDefaultsValue
    };
    const std::vector<Row> rows = {
        {"MATE", "0 0", true},
        {"MATE", "0 false", true},
        {"MATE", "0 NO", true},
        {"MATE", "0 no", true},
        {"MATE", "0 1", false},
        {"MATE", "0 true", false},
        {"MATE", "0 YES", false},
        {"MATE", "0 yes", false},
        {"MATE", "0 2", std::nullopt},
        {"MATE", "0 ", std::nullopt},
        {"X-Cinnamon", "0 'false::false'", true},
        {"X-Cinnamon", "0 'true::false'", false},
        {"X-Cinnamon", "0 'true::true'", false},
        {"X-Cinnamon", "0 false::false", std::nullopt},
        {"XFCE", "0 0", true},
        {"XFCE", "0 2", false},
        {"XFCE", "0 1", false},
        {"XFCE", "0 two", std::nullopt},
        {"XFCE", "1 Property \"/desktop-icons/style\" does not exist on channel \"xfce4-desktop\".", false},
    };
    for (const auto& row : rows) {
        auto service = serviceFor(row.desktop);
        const bool usesXfconf = std::string(row.desktop) == "XFCE";
        stubs.answer(usesXfconf ? "xfconf-query" : "gsettings-get", {row.answer});
        const auto state = read(*service);
        const std::string what = std::string(row.desktop) + " " + row.answer;
        if (row.hidden) {
            ASSERT_TRUE(state.has_value()) << what << ": " << state.error().description();
            EXPECT_EQ(*state, *row.hidden) << what;
            // The default given is the opposite of the expected value, so only a stored value can
            // pass.
            EXPECT_EQ(preferences.getBool(Settings::desktopIconsHidden.key, !*row.hidden), *row.hidden) << what;
        } else {
            ASSERT_FALSE(state.has_value()) << what;
            EXPECT_EQ(state.error().kind, DesktopIconVisibilityServiceError::Kind::invalidDefaultsValue) << what;
        }
    }
    const auto calls = stubs.calls();
    // MATE's read runs first and XFCE's last, with Cinnamon's in between: the command each desktop
    // uses to read.
    EXPECT_EQ(calls.front(), "gsettings get org.mate.background show-desktop-icons");
    EXPECT_NE(std::ranges::find(calls, "gsettings get org.nemo.desktop desktop-layout"), calls.end());
    EXPECT_EQ(calls.back(), "xfconf-query -c xfce4-desktop -p /desktop-icons/style");

    stubs.answer("gsettings-get", {"0 2"});
    const auto invalid = read(*serviceFor("MATE"));
    // The invalid output appears in parentheses after the message.
    EXPECT_EQ(invalid.error().description(), "Cajaのデスクトップ表示設定を読み取れませんでした。(2)");
}

// A failed read gives the tool's output, without its status, as the description.
TEST_F(DesktopIconVisibilityServiceTest, AReadThatFailsGivesTheToolsOutputAndStoresNothing)
{
    stubs.answer("gsettings-get", {"1 No such schema \"org.mate.background\""});
    const auto state = read(*serviceFor("MATE"));
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind, DesktopIconVisibilityServiceError::Kind::commandFailed);
    EXPECT_EQ(state.error().description(), "No such schema \"org.mate.background\"");
    EXPECT_FALSE(preferences.hasStoredValue(Settings::desktopIconsHidden.key));
}

// runCommandResult runs a tool with LC_ALL=C whatever the caller's locale and keeps its exit
// status. It trims standard output and standard error and joins them with a newline, so '
// LC_ALL=C  ' and ' to stderr ' become 'LC_ALL=C\nto stderr'.
TEST_F(DesktopIconVisibilityServiceTest, ToolsRunInTheCLocaleWithTheirOutputJoined)
{
    TestSupport::writeFile(stubs.folder() / "locale",
                           "#!/bin/sh\necho \"  LC_ALL=$LC_ALL  \"\necho ' to stderr ' >&2\nexit 3\n");
    std::filesystem::permissions(stubs.folder() / "locale", std::filesystem::perms::owner_all);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    const auto result = Service::runCommandResult(stubs.folder() / "locale", {});
    // Unset so the locale set here does not reach later tests.
    unsetenv("LC_ALL");
    EXPECT_EQ(result, (DesktopIconVisibilityCommandResult{3, "LC_ALL=C\nto stderr"}));

    // A tool that does not exist gives status 1 and non-empty output rather than failing the call.
    const auto missing = Service::runCommandResult(stubs.folder() / "missing", {});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(missing.output.empty());
}

// Hiding on MATE writes the setting, ends caja with pkill, waits, starts caja -n detached, waits,
// checks with pgrep that caja runs, then reads the setting back. pkill works here, so no other way
// runs, no helper request is made, and the verified state is stored.
TEST_F(DesktopIconVisibilityServiceTest, AProcessThatWasEndedIsStartedAgainAndNoOtherWayRuns)
{
    auto service = serviceFor("MATE");
    stubs.answer("gsettings-get", {"0 false"});
    change(*service, true);
    EXPECT_EQ(runChangeToItsEnd(), (std::vector{800ms, 800ms}))
        << "the ended process has time to go, the new one time to start";
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    // Started detached and never waited for: its own record comes when it comes.
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 5; }));
    auto calls = stubs.calls();
    EXPECT_EQ(std::ranges::count(calls, "caja -n"), 1);
    // Removed so the other four calls compare in order wherever the detached start's record fell.
    std::erase(calls, "caja -n");
    EXPECT_EQ(calls, (std::vector<std::string>{"gsettings set org.mate.background show-desktop-icons false",
                                               "pkill -x -U " + uid + " caja", "pgrep -x -U " + uid + " caja",
                                               "gsettings get org.mate.background show-desktop-icons"}));
    EXPECT_TRUE(connection.requests.empty());
    EXPECT_TRUE(preferences.getBool(Settings::desktopIconsHidden.key));
}

// While xfdesktop runs (pgrep succeeds), --reload is used instead of ending it, so no pause is
// needed.
TEST_F(DesktopIconVisibilityServiceTest, XfdesktopIsToldToReloadWhileItRunsAndEndedOnlyWhenNoneRuns)
{
    auto service = serviceFor("XFCE");
    // The first answer is the write's and the second the verification read's; style 0 reads as
    // hidden.
    stubs.answer("xfconf-query", {"0 ", "0 0"});
    change(*service, true);
    EXPECT_TRUE(runChangeToItsEnd().empty()) << "nothing ends, nothing waits";
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    EXPECT_EQ(stubs.calls(),
              (std::vector<std::string>{"xfconf-query -c xfce4-desktop -p /desktop-icons/style -n -t int -s 0",
                                        "pgrep -x -U " + uid + " xfdesktop", "xfdesktop --reload",
                                        "xfconf-query -c xfce4-desktop -p /desktop-icons/style"}));

    // Without a running xfdesktop, --reload would start one and never exit.
    stubs.clearCalls();
    // pgrep now reports none running, so after the write and that check the next call is pkill,
    // and --reload never runs.
    stubs.answer("pgrep", {"1"});
    stubs.answer("xfconf-query", {"0 ", "0 2"});
    change(*service, false);
    runChangeToItsEnd();
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    const auto calls = stubs.calls();
    EXPECT_EQ(std::ranges::count(calls, "xfdesktop --reload"), 0);
    EXPECT_EQ(calls[2], "pkill -x -U " + uid + " xfdesktop");
}

// When pkill fails, caja --quit is used, followed by the pause before the restart. 799 ms is not
// enough, and the 50 ms spin shows that real time alone starts nothing.
TEST_F(DesktopIconVisibilityServiceTest, WhenPkillFailsTheFileManagerIsQuitAndStartedAgainAfterAPause)
{
    auto service = serviceFor("MATE");
    stubs.answer("pkill", {"1 "});
    stubs.answer("gsettings-get", {"0 true"});
    change(*service, false);
    ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_EQ(stubs.calls().back(), "caja --quit");
    clock.advance(799ms);
    TestSupport::spinMainLoopFor(50ms);
    EXPECT_EQ(stubs.calls().back(), "caja --quit") << "nothing starts before the pause is over";
    clock.advance(1ms);
    // Then it has time to start before its process is looked for.
    ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
    clock.advance(Service::restartPause);
    // Started detached and never waited for: its own record comes when it comes.
    ASSERT_TRUE(spinMainLoopUntil([&] { return finished.has_value(); }));
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::ranges::count(stubs.calls(), "caja -n") == 1; }));
    const auto calls = stubs.calls();
    EXPECT_EQ(calls[0], "gsettings set org.mate.background show-desktop-icons true");
    EXPECT_EQ(calls[1], "pkill -x -U " + uid + " caja");
    EXPECT_EQ(calls[2], "caja --quit");
    EXPECT_EQ(std::ranges::count(calls, "gsettings get org.mate.background show-desktop-icons"), 1);
    EXPECT_EQ(std::ranges::count_if(calls, [](const auto& c) { return c.starts_with("systemctl"); }), 0);
    EXPECT_FALSE(preferences.getBool(Settings::desktopIconsHidden.key, true));
}

// Ways are tried in order: pkill, the file manager's --quit, systemctl --user restart of the
// process's service, then the helper. Each failure is one line of the error. XFCE first tries
// --reload, which fails because pgrep reports no xfdesktop running. A tool that prints nothing,
// like pkill here, gets the generic message.
TEST_F(DesktopIconVisibilityServiceTest, WhenEveryRestartWayFailsEachIsNamedInOrder)
{
    struct Row {
        const char* desktop;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"MATE", "Cajaの再起動に失敗しました。\n"
                 "pkill caja: デスクトップ表示設定の変更に失敗しました。\n"
                 "caja --quit: no session\n"
                 "systemctl --user: Unit not found.\n"
                 "Quorvel helper: 許可されていない補助ツール操作です。"},
        {"X-Cinnamon", "Nemoの再起動に失敗しました。\n"
                       "pkill nemo-desktop: デスクトップ表示設定の変更に失敗しました。\n"
                       "nemo --quit: no session\n"
                       "systemctl --user: Unit not found.\n"
                       "Quorvel helper: 許可されていない補助ツール操作です。"},
        {"XFCE", "xfdesktopの再起動に失敗しました。\n"
                 "xfdesktop --reload: xfdesktopが動作していません。\n"
                 "pkill xfdesktop: デスクトップ表示設定の変更に失敗しました。\n"
                 "xfdesktop --quit: no session\n"
                 "systemctl --user: Unit not found.\n"
                 "Quorvel helper: 許可されていない補助ツール操作です。"},
    };
    // The helper refuses every request; a refusal is retried once, so three desktops make six
    // requests.
    connection.reply = Platform::HelperReply{false, std::string("許可されていない補助ツール操作です。")};
    for (const auto& row : rows) {
        stubs.clearCalls();
        stubs.answer("pgrep", {"1"});
        stubs.answer("pkill", {"1"});
        stubs.answer("caja", {"1 no session"});
        stubs.answer("nemo", {"1 no session"});
        stubs.answer("xfdesktop", {"1 no session"});
        stubs.answer("systemctl", {"5 Unit not found."});
        // Only Cinnamon reads before writing, to keep the layout it replaces; this answer is that
        // read.
        stubs.answer("gsettings-get", {"0 'true::false'"});
        auto service = serviceFor(row.desktop);
        change(*service, true);
        runChangeToItsEnd();
        ASSERT_FALSE(finished->has_value()) << row.desktop;
        EXPECT_EQ(finished->error().description(), row.expected);
        const auto calls = stubs.calls();
        const auto reads = std::ranges::count_if(calls, [](const std::string& call) {
            return call.find(" get ") != std::string::npos ||
                   call == "xfconf-query -c xfce4-desktop -p /desktop-icons/style";
        });
        EXPECT_EQ(reads, std::string(row.desktop) == "X-Cinnamon" ? 1 : 0)
            << "only Nemo's write reads the layout it replaces; nothing is verified";
        // For example caja.service for MATE and nemo-desktop.service for Cinnamon.
        const auto unit = DesktopIconBackend::forCurrentDesktop(row.desktop)->processName + ".service";
        EXPECT_NE(std::ranges::find(calls, "systemctl --user restart " + unit), calls.end());
    }
    ASSERT_EQ(connection.requests.size(), 6u) << "each change asks the helper twice (a refusal is retried once)";
    EXPECT_EQ(connection.requests.front(), (std::vector<std::string>{"__quorvelai_restart_finder", uid}));
    EXPECT_FALSE(preferences.hasStoredValue(Settings::desktopIconsHidden.key));
}

// A started file manager that exits at once (another instance took over, or
// it cannot draw a desktop) is no restart: the next way is tried, and when
// none leaves an icon process running, the error says so for each.
TEST_F(DesktopIconVisibilityServiceTest, AFileManagerThatDoesNotRunAfterItsStartIsNoRestart)
{
    auto service = serviceFor("MATE");
    // pgrep fails after the pkill way's start and succeeds after the --quit way's, so the second
    // way counts and the check runs twice.
    stubs.answer("pgrep", {"1", "0"});  // none after the first start, one after the second
    stubs.answer("gsettings-get", {"0 false"});
    change(*service, true);
    runChangeToItsEnd();
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    EXPECT_EQ(std::ranges::count(stubs.calls(), "caja --quit"), 1) << "the next way was tried";
    EXPECT_EQ(std::ranges::count(stubs.calls(), "pgrep -x -U " + uid + " caja"), 2);

    stubs.clearCalls();
    // With pgrep always failing, every way that restarts the file manager, the helper's included,
    // fails as not running after the restart, while systemctl fails on its own output.
    stubs.answer("pgrep", {"1"});
    stubs.answer("systemctl", {"5 Unit not found."});
    change(*service, true);
    runChangeToItsEnd();
    ASSERT_FALSE(finished->has_value());
    EXPECT_EQ(finished->error().description(), "Cajaの再起動に失敗しました。\n"
                                               "pkill caja: cajaが再起動後に動作していません。\n"
                                               "caja --quit: cajaが再起動後に動作していません。\n"
                                               "systemctl --user: Unit not found.\n"
                                               "Quorvel helper: cajaが再起動後に動作していません。");
}

// The first three ways fail and the helper succeeds with one request. The helper only ends caja,
// so the application still starts caja -n, and the setting is read back once.
TEST_F(DesktopIconVisibilityServiceTest, TheHelperIsTheLastWay)
{
    auto service = serviceFor("MATE");
    stubs.answer("pkill", {"1"});
    stubs.answer("caja", {"1"});
    stubs.answer("systemctl", {"1"});
    stubs.answer("gsettings-get", {"0 false"});
    change(*service, true);
    runChangeToItsEnd();
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    ASSERT_EQ(connection.requests.size(), 1u);
    // The helper ends the process; the application starts the new one.
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::ranges::count(stubs.calls(), "caja -n") == 1; }));
    EXPECT_EQ(std::ranges::count(stubs.calls(), "gsettings get org.mate.background show-desktop-icons"), 1);
}

// When the write fails no restart is tried: the only call is the write, and the error is its
// output.
TEST_F(DesktopIconVisibilityServiceTest, AFailedWriteRestartsNothing)
{
    auto service = serviceFor("MATE");
    stubs.answer("gsettings-set", {"1 No such schema \"org.mate.background\""});
    change(*service, true);
    runChangeToItsEnd();
    ASSERT_FALSE(finished->has_value());
    EXPECT_EQ(finished->error().description(), "No such schema \"org.mate.background\"");
    EXPECT_EQ(stubs.calls(), (std::vector<std::string>{"gsettings set org.mate.background show-desktop-icons false"}));
    EXPECT_TRUE(connection.requests.empty());
}

// The first verification read still shows icons, so after 150 ms a second read runs and, seeing
// them hidden, completes the change.
TEST_F(DesktopIconVisibilityServiceTest, VerificationPassesOnTheSecondReadAfterOnePause)
{
    auto service = serviceFor("MATE");
    stubs.answer("gsettings-get", {"0 true", "0 false"});
    change(*service, true);
    // Caja was ended: the pause before it is started again, and the one
    // before its process is looked for.
    for (int pause = 0; pause < 2; ++pause) {
        ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
        clock.advance(Service::restartPause);
    }
    ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
    // 149 ms leaves the verification pause running, so there is one read so far and no result.
    clock.advance(149ms);
    TestSupport::spinMainLoopFor(50ms);
    EXPECT_EQ(std::ranges::count(stubs.calls(), "gsettings get org.mate.background show-desktop-icons"), 1);
    EXPECT_FALSE(finished.has_value());
    clock.advance(1ms);
    ASSERT_TRUE(spinMainLoopUntil([&] { return finished.has_value(); }));
    ASSERT_TRUE(finished->has_value()) << finished->error().description();
    EXPECT_EQ(std::ranges::count(stubs.calls(), "gsettings get org.mate.background show-desktop-icons"), 2);
    EXPECT_TRUE(preferences.getBool(Settings::desktopIconsHidden.key));
}

// Every read disagrees with the request, so verification reads four times with three 150 ms pauses
// between and fails with verificationFailed. The stored value stays as it was, and the message
// depends on whether hiding or showing was asked.
TEST_F(DesktopIconVisibilityServiceTest, VerificationFailsAfterFourReadsAndThreePauses)
{
    for (const bool hidden : {true, false}) {
        // Stored as the opposite first, so "nothing stored" can be told apart from a stored
        // result.
        preferences.setBool(Settings::desktopIconsHidden.key, !hidden);
        stubs.clearCalls();
        // Every read returns the state from before the change.
        stubs.answer("gsettings-get", {hidden ? "0 true" : "0 false"});
        auto service = serviceFor("MATE");
        change(*service, hidden);
        EXPECT_EQ(runChangeToItsEnd(), (std::vector<std::chrono::milliseconds>{800ms, 800ms, 150ms, 150ms, 150ms}))
            << "the restart's two pauses, then three between the reads";
        ASSERT_FALSE(finished->has_value());
        EXPECT_EQ(finished->error().kind, DesktopIconVisibilityServiceError::Kind::verificationFailed);
        EXPECT_EQ(finished->error().description(),
                  hidden ? "デスクトップアイコンを非表示にできませんでした。Cajaの設定が反映されていません。"
                         : "デスクトップアイコンを表示できませんでした。Cajaの設定が反映されていません。");
        EXPECT_EQ(std::ranges::count(stubs.calls(), "gsettings get org.mate.background show-desktop-icons"), 4);
        EXPECT_EQ(preferences.getBool(Settings::desktopIconsHidden.key), !hidden) << "nothing verified, nothing stored";
    }
}

// Hiding reads the current layout 'true::true' and writes 'false::false'. Showing writes the kept
// layout back, so the second change needs only the verification read's answer.
TEST_F(DesktopIconVisibilityServiceTest, NemoShowsTheLayoutThatHidingReplaced)
{
    auto service = serviceFor("X-Cinnamon");
    stubs.answer("gsettings-get", {"0 'true::true'", "0 'false::false'"});
    change(*service, true);
    runChangeToItsEnd();
    ASSERT_TRUE(finished->has_value()) << finished->error().description();

    stubs.answer("gsettings-get", {"0 'true::true'"});
    change(*service, false);
    runChangeToItsEnd();
    ASSERT_TRUE(finished->has_value()) << finished->error().description();

    const auto calls = stubs.calls();
    EXPECT_NE(std::ranges::find(calls, "gsettings set org.nemo.desktop desktop-layout 'false::false'"), calls.end());
    EXPECT_NE(std::ranges::find(calls, "gsettings set org.nemo.desktop desktop-layout 'true::true'"), calls.end());
    // Cinnamon's process to end is nemo-desktop.
    EXPECT_NE(std::ranges::find(calls, "pkill -x -U " + uid + " nemo-desktop"), calls.end());
}

}  // namespace
