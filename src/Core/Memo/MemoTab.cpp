/*
 * Defines the fixed tab set and reads tabs from JSON. fixedTabs builds the eight tabs 0 to 7 once,
 * and isFixedID tests an id against that range. fromJson reads an object's "id" through
 * fromJsonNumber, which accepts any whole 64-bit value, not only a fixed id.
 */
#include "Core/Memo/MemoTab.h"

#include <cmath>
#include <limits>

const std::array<MemoTab, 8>& MemoTab::fixedTabs()
{
    static const std::array<MemoTab, 8> tabs{MemoTab{0}, MemoTab{1}, MemoTab{2}, MemoTab{3},
                                             MemoTab{4}, MemoTab{5}, MemoTab{6}, MemoTab{7}};
    return tabs;
}

bool MemoTab::isFixedID(std::int64_t id)
{
    return id >= 0 && id < static_cast<std::int64_t>(fixedTabs().size());
}

nlohmann::json MemoTab::toJson() const
{
    return nlohmann::json{{"id", id}};
}

std::optional<MemoTab> MemoTab::fromJson(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto found = json.find("id");
    if (found == json.end()) {
        return std::nullopt;
    }
    return fromJsonNumber(*found);
}

std::optional<MemoTab> MemoTab::fromJsonNumber(const nlohmann::json& number)
{
    if (number.is_number_unsigned()) {
        // Values above the signed maximum would wrap negative when cast, so they are refused.
        if (number.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return MemoTab{static_cast<std::int64_t>(number.get<std::uint64_t>())};
    }
    if (number.is_number_integer()) {
        return MemoTab{number.get<std::int64_t>()};
    }
    if (!number.is_number_float()) {
        return std::nullopt;
    }
    const double value = number.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    // For example 3.0 gives tab 3, while 3.5, NaN, infinity and 2^63 give nothing; -2^63 itself
    // passes, since only values below it are refused.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -limit || value >= limit) {
        return std::nullopt;
    }
    return MemoTab{static_cast<std::int64_t>(value)};
}
