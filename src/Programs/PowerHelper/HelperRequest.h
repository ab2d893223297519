#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace PowerHelper {

// The five argument vectors the helper serves; everything else is refused
// before anything runs.
struct ReadSleepDisabled {};
struct RestartDesktop {
    std::uint32_t userID;
};
struct ReportSettings {};
struct SetSleepDisabled {
    bool disabled;
};
using HelperRequest = std::variant<ReadSleepDisabled, RestartDesktop, ReportSettings, SetSleepDisabled>;

inline constexpr const char* readSleepDisabledOperation = "__quorvelai_read_sleep_disabled";
inline constexpr const char* restartDesktopOperation = "__quorvelai_restart_finder";
inline constexpr const char* refusedOperationText = "許可されていない補助ツール操作です。";

// A decimal user id of 0 to 4294967295: ASCII digits with one optional leading
// "+" or "-", leading zeros allowed; "-" only in front of zeros.
std::optional<std::uint32_t> parseUserID(std::string_view text);

// The request an argument vector stands for, or nothing when it is not one of
// the five allowed vectors.
std::optional<HelperRequest> parseHelperRequest(const std::vector<std::string>& arguments);

}  // namespace PowerHelper
