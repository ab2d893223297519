/*
 * Wraps GoogleTest cases written as DISABLED_ so that each runs in a child process of this same
 * test binary, whose DISPLAY points at a fresh private X server. disabledCases reads those names
 * from GoogleTest's registry. run starts the server, builds the child's environment (DISPLAY, the
 * marker variable and any extra variables), runs the child, and checks its exit status and its "[
 * PASSED  ]" count. runEach uses one server and one child per case; runAll puts every case in one
 * child on one server.
 */
#include "OwnDisplayRun.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace TestSupport {

// Scans every registered suite and keeps the names in registration order. An unknown suite gives
// an empty vector.
std::vector<std::string> disabledCases(const std::string& suite)
{
    std::vector<std::string> names;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const auto* cases = unit.GetTestSuite(i);
        if (cases->name() != suite) {
            continue;
        }
        for (int j = 0; j < cases->total_test_count(); ++j) {
            const std::string name = cases->GetTestInfo(j)->name();
            if (name.starts_with("DISABLED_")) {
                names.push_back(name);
            }
        }
    }
    return names;
}

bool OwnDisplayRun::isChild() const
{
    // Any value counts, including an empty one.
    return std::getenv(variable_) != nullptr;
}

void OwnDisplayRun::run(const std::string& filter, int expectedTests, std::chrono::milliseconds limit,
                        PrivateXServer::Options options) const
{
    // The server lives until run returns, so it outlasts the child.
    PrivateXServer server(std::move(options));
    // DISPLAY and the marker come first; the extra variables are appended after them.
    Environment environment{{"DISPLAY", server.display()}, {variable_, "1"}};
    environment.insert(environment.end(), environment_.begin(), environment_.end());
    // /proc/self/exe names this test binary. The disabled-tests flag is what lets the child run
    // the DISABLED_ cases the filter names.
    const auto result = runCommand({std::filesystem::read_symlink("/proc/self/exe").string(),
                                    "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter},
                                   environment, limit);
    // EXPECT rather than ASSERT, so the pass-count check below still reports. The exit status and
    // both streams are shown on failure.
    EXPECT_TRUE(result.succeeded()) << result.exit << "\n" << result.standardOutput << result.standardError;
    // A case that skipped itself in the child skips its wrapper too, visibly.
    if (result.succeeded() && result.standardOutput.find("[  SKIPPED ]") != std::string::npos) {
        // GTEST_SKIP returns from run only, so runEach still goes on to its next case.
        GTEST_SKIP() << "skipped in the child:\n" << result.standardOutput;
    }
    // An exact match is required. For 1 the text is "[  PASSED  ] 1 test."; for 3 it is "[  PASSED
    // ] 3 tests.", which a child reporting 4 or 13 passes does not contain.
    const std::string passed =
        "[  PASSED  ] " + std::to_string(expectedTests) + (expectedTests == 1 ? " test." : " tests.");
    EXPECT_NE(result.standardOutput.find(passed), std::string::npos) << result.standardOutput;
}

void OwnDisplayRun::runEach(const std::string& suite, std::chrono::milliseconds limitPerCase,
                            PrivateXServer::Options options) const
{
    const auto names = disabledCases(suite);
    ASSERT_FALSE(names.empty()) << suite << " has no DISABLED_ case to run";
    for (const auto& name : names) {
        SCOPED_TRACE(suite + "." + name);
        // run takes the options by value, so each case gets its own copy and `options` stays
        // usable for the next iteration.
        run(suite + "." + name, 1, limitPerCase, options);
    }
}

void OwnDisplayRun::runAll(const std::string& suite, std::chrono::milliseconds limit,
                           PrivateXServer::Options options) const
{
    const auto names = disabledCases(suite);
    ASSERT_FALSE(names.empty()) << suite << " has no DISABLED_ case to run";
    // The wildcard picks up every DISABLED_ case, and the count they must all pass comes from the
    // registry.
    run(suite + ".DISABLED_*", int(names.size()), limit, std::move(options));
}

}  // namespace TestSupport
