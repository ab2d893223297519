#pragma once

#include <compare>
#include <string_view>

// What names a row of a table that grows by rows (a header card, an
// annotation kind, an editor tool): the name the row gives it. `Self` is the
// naming type, so the names of two tables never compare with each other.
// Names compare by their text, which must outlive them (a literal).
template <class Self>
class RowName {
public:
    constexpr explicit RowName(std::string_view name) : name_(name) {}

    constexpr std::string_view name() const { return name_; }

    constexpr bool operator==(const RowName&) const = default;
    constexpr auto operator<=>(const RowName&) const = default;

    // Writes the name to a stream (test messages and logs).
    template <class Stream>
    friend Stream& operator<<(Stream& stream, const RowName& id)
    {
        stream << id.name_;
        return stream;
    }

private:
    std::string_view name_;
};
