#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

// One of the memo pad's eight fixed tabs. A tab is known only by its id (and
// its place in the row); none is ever added or removed, only reordered.
struct MemoTab {
    std::int64_t id = 0;

    bool operator==(const MemoTab&) const = default;

    // The eight tabs with ids 0 to 7, in this order.
    static const std::array<MemoTab, 8>& fixedTabs();
    static bool isFixedID(std::int64_t id);

    // {"id": <id>}; the memo file does not use this form.
    nlohmann::json toJson() const;
    static std::optional<MemoTab> fromJson(const nlohmann::json& json);
    // The tab whose id is `number`: a JSON number with a whole value that
    // fits in 64 signed bits (3 and 3.0 alike); nothing otherwise.
    static std::optional<MemoTab> fromJsonNumber(const nlohmann::json& number);
};

template <>
struct std::hash<MemoTab> {
    std::size_t operator()(const MemoTab& tab) const noexcept { return std::hash<std::int64_t>{}(tab.id); }
};
