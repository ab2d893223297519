#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The helpers an enumeration usually has (all cases in order, the raw value
// that is stored or sent, the display name, the case of a raw value) read
// from one table: one row per case, in the order the enumeration declares
// them. A row type may carry further columns beside `value`, `raw` and
// `name`, and may lack either of those two (a table without raw values has
// no `rawValue` or `fromRawValue`); `EnumRow` is the plain one.
template <typename Enum>
struct EnumRow {
    Enum value;
    std::string_view raw;
    std::string_view name;
};

// A row of an enumeration that has a raw value and no display name.
template <typename Enum>
struct EnumRawRow {
    Enum value;
    std::string_view raw;
};

template <typename Row, std::size_t N>
class EnumTable {
public:
    using Enum = decltype(Row::value);

    // Rows out of declaration order, or a raw value given twice, do not
    // compile.
    consteval explicit EnumTable(const std::array<Row, N>& rows) : rows_(rows)
    {
        for (std::size_t index = 0; index < N; ++index) {
            if (static_cast<std::size_t>(rows_[index].value) != index) {
                throw "enum table rows are out of declaration order";
            }
            if constexpr (requires(const Row& row) { row.raw; }) {
                for (std::size_t other = 0; other < index; ++other) {
                    if (rows_[other].raw == rows_[index].raw) {
                        throw "enum table has a raw value twice";
                    }
                }
            }
        }
    }

    constexpr std::array<Enum, N> allCases() const
    {
        std::array<Enum, N> cases{};
        for (std::size_t index = 0; index < N; ++index) {
            cases[index] = rows_[index].value;
        }
        return cases;
    }

    // A value outside the enumeration reads as the first row.
    constexpr const Row& row(Enum value) const
    {
        const auto index = static_cast<std::size_t>(value);
        return index < N ? rows_[index] : rows_[0];
    }

    constexpr std::string_view rawValue(Enum value) const { return row(value).raw; }
    constexpr std::string_view displayName(Enum value) const { return row(value).name; }

    // Exact, case-sensitive; nothing for any other string.
    constexpr std::optional<Enum> fromRawValue(std::string_view raw) const
    {
        for (const Row& candidate : rows_) {
            if (candidate.raw == raw) {
                return candidate.value;
            }
        }
        return std::nullopt;
    }

private:
    std::array<Row, N> rows_;
};

// `enumTable<EnumRow<Kind>>({{Kind::a, "a", "A"}, ...})`: the row count
// follows from the list.
template <typename Row, std::size_t N>
consteval EnumTable<Row, N> enumTable(const Row (&rows)[N])
{
    return EnumTable<Row, N>(std::to_array(rows));
}
