/*
 * Turns the helper's argument strings into a typed request: parseHelperRequest compares the whole
 * vector against fixed exact forms, and reads the second string of the restart form with
 * parseUserID.
 */
#include "Programs/PowerHelper/HelperRequest.h"

namespace PowerHelper {

std::optional<std::uint32_t> parseUserID(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // value is at most UINT32_MAX before each step, so value * 10 + 9 never overflows 64 bits;
    // "4294967296" passes nine digits and fails on the tenth.
    std::uint64_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    // A sign is kept only for zero: "-000" gives 0, "-5" gives nothing.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<HelperRequest> parseHelperRequest(const std::vector<std::string>& arguments)
{
    using Vector = std::vector<std::string>;
    if (arguments == Vector{readSleepDisabledOperation}) {
        return ReadSleepDisabled{};
    }
    if (arguments.size() == 2 && arguments[0] == restartDesktopOperation) {
        const auto userID = parseUserID(arguments[1]);
        // Id 0 is refused, so "0", "+0" and "-0" all reject the restart request.
        if (userID && *userID != 0) {
            return RestartDesktop{*userID};
        }
        return std::nullopt;
    }
    if (arguments == Vector{"-g", "everything"}) {
        return ReportSettings{};
    }
    if (arguments == Vector{"-a", "disablesleep", "1"}) {
        return SetSleepDisabled{true};
    }
    if (arguments == Vector{"-a", "disablesleep", "0"}) {
        return SetSleepDisabled{false};
    }
    return std::nullopt;
}

}  // namespace PowerHelper
