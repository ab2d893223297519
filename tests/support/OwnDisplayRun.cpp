#include "OwnDisplayRun.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace TestSupport {

bool OwnDisplayRun::isChild() const
{
    return std::getenv(variable_) != nullptr;
}

void OwnDisplayRun::run(const std::string& filter, int expectedTests, std::chrono::milliseconds limit,
                        PrivateXServer::Options options) const
{
    PrivateXServer server(std::move(options));
    const auto result = runCommand({std::filesystem::read_symlink("/proc/self/exe").string(),
                                    "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter},
                                   {{"DISPLAY", server.display()}, {variable_, "1"}}, limit);
    EXPECT_TRUE(result.succeeded()) << result.exit << "\n" << result.standardOutput << result.standardError;
    const std::string passed =
        "[  PASSED  ] " + std::to_string(expectedTests) + (expectedTests == 1 ? " test." : " tests.");
    EXPECT_NE(result.standardOutput.find(passed), std::string::npos) << result.standardOutput;
}

}  // namespace TestSupport
