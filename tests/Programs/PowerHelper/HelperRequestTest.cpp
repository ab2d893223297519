/*
 * Checks parseHelperRequest against a table of argument vectors, each paired with the word
 * describe gives for its result. describe turns a refused vector into "refused" and each accepted
 * operation into a short word, adding the user ID for a restart, so a failed expectation shows
 * both sides as text. The table holds the accepted forms (read, report, disable, enable, restart
 * with a positive decimal ID) beside near misses that must be refused. Each row's arguments are
 * printed with its failure.
 */
#include <gtest/gtest.h>

#include "Programs/PowerHelper/HelperRequest.h"

namespace {

using namespace PowerHelper;
using Vector = std::vector<std::string>;

// What a vector stands for, in words a failure message can show.
std::string describe(const std::optional<HelperRequest>& request)
{
    if (!request) {
        return "refused";
    }
    return std::visit(
        [](const auto& operation) -> std::string {
            using Operation = std::decay_t<decltype(operation)>;
            // The final else covers every alternative not named above and reads its disabled
            // field, so std::visit instantiating it for a new alternative without that field fails
            // to compile.
            if constexpr (std::is_same_v<Operation, ReadSleepDisabled>) {
                return "read";
            } else if constexpr (std::is_same_v<Operation, RestartDesktop>) {
                return "restart " + std::to_string(operation.userID);
            } else if constexpr (std::is_same_v<Operation, ReportSettings>) {
                return "report";
            } else {
                return operation.disabled ? "disable" : "enable";
            }
        },
        *request);
}

TEST(HelperRequestTest, AcceptsExactlyTheFiveVectors)
{
    // The rows fix the ID rules: a leading plus sign and leading zeros are accepted, so "+501" and
    // "0501" both give 501. 4294967295 is the largest ID accepted and 4294967296 is refused. Zero
    // in any form, a minus sign, spaces, trailing text, hex and full-width digits are all refused.
    const std::vector<std::pair<Vector, std::string>> rows = {
        {{"__quorvelai_read_sleep_disabled"}, "read"},
        {{"-g", "everything"}, "report"},
        {{"-a", "disablesleep", "1"}, "disable"},
        {{"-a", "disablesleep", "0"}, "enable"},
        {{"__quorvelai_restart_finder", "501"}, "restart 501"},
        {{"__quorvelai_restart_finder", "+501"}, "restart 501"},
        {{"__quorvelai_restart_finder", "0501"}, "restart 501"},
        {{"__quorvelai_restart_finder", "4294967295"}, "restart 4294967295"},
        {{"-a", "disablesleep", "2"}, "refused"},
        {{"-a", "disablesleep", "1", "x"}, "refused"},
        {{"-g", "everything", "x"}, "refused"},
        {{"-g"}, "refused"},
        {{"-G", "everything"}, "refused"},
        {{}, "refused"},
        {{""}, "refused"},
        {{"__quorvelai_read_sleep_disabled", "x"}, "refused"},
        {{"__QUORVELAI_READ_SLEEP_DISABLED"}, "refused"},
        {{"__quorvelai_restart_finder"}, "refused"},
        {{"__quorvelai_restart_finder", "501", "502"}, "refused"},
        {{"__quorvelai_restart_finder", "0"}, "refused"},
        {{"__quorvelai_restart_finder", "-0"}, "refused"},
        {{"__quorvelai_restart_finder", "-000"}, "refused"},
        {{"__quorvelai_restart_finder", "-501"}, "refused"},
        {{"__quorvelai_restart_finder", ""}, "refused"},
        {{"__quorvelai_restart_finder", "+"}, "refused"},
        {{"__quorvelai_restart_finder", "-"}, "refused"},
        {{"__quorvelai_restart_finder", "+-501"}, "refused"},
        {{"__quorvelai_restart_finder", " 501"}, "refused"},
        {{"__quorvelai_restart_finder", "501 "}, "refused"},
        {{"__quorvelai_restart_finder", "501;id"}, "refused"},
        {{"__quorvelai_restart_finder", "５０１"}, "refused"},
        {{"__quorvelai_restart_finder", "4294967296"}, "refused"},
        {{"__quorvelai_restart_finder", "99999999999999999999999"}, "refused"},
        {{"__quorvelai_restart_finder", "0x1f5"}, "refused"},
    };
    for (const auto& [arguments, expected] : rows) {
        std::string shown;
        for (const auto& argument : arguments) {
            // The brackets keep empty and blank arguments visible: {""} shows as "[]", while {}
            // shows nothing at all.
            shown += "[" + argument + "]";
        }
        EXPECT_EQ(describe(parseHelperRequest(arguments)), expected) << shown;
    }
}

}  // namespace
