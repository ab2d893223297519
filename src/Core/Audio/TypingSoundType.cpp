/*
 * Maps each typing-sound pack to its raw id and its button label through one constant table
 * indexed by the enum's value. Reverse lookup from a raw id scans the same table.
 */
#include "Core/Audio/TypingSoundType.h"

namespace TypingSoundTypes {

namespace {

struct TypeEntry {
    TypingSoundType type;
    std::string_view raw;
    std::string_view label;
};

// Rows must stay in the enum's declaration order, because entry() indexes by the enumerator's
// value: kata (0) reads row 0 and blue (11) reads row 11.
constexpr std::array<TypeEntry, 12> entries = {{
    {TypingSoundType::kata, "Kata", "Kata"},
    {TypingSoundType::cream, "Cream", "Cocoa"},
    {TypingSoundType::flux, "Flux", "Flux"},
    {TypingSoundType::wavelo, "Wavelo", "Sea"},
    {TypingSoundType::crystal, "Crystal", "Green"},
    {TypingSoundType::crispy, "Crispy", "Crispy"},
    {TypingSoundType::candy, "Candy", "Candy"},
    {TypingSoundType::japanese, "Japanese", "Shake"},
    {TypingSoundType::violet, "Violet", "Violet"},
    {TypingSoundType::cat, "Cat", "Cat"},
    {TypingSoundType::creamy, "Creamy", "Creamy"},
    {TypingSoundType::blue, "Blue", "Blue"},
}};

const TypeEntry& entry(TypingSoundType type)
{
    return entries[static_cast<std::size_t>(type)];
}

}  // namespace

std::string_view rawValue(TypingSoundType type)
{
    return entry(type).raw;
}

// Scans all twelve rows in order and compares only raw values. "Cream" gives cream, while its
// label "Cocoa" gives nothing.
std::optional<TypingSoundType> fromRawValue(std::string_view raw)
{
    for (const auto& candidate : entries) {
        if (candidate.raw == raw) {
            return candidate.type;
        }
    }
    return std::nullopt;
}

std::string_view displayLabel(TypingSoundType type)
{
    return entry(type).label;
}

}  // namespace TypingSoundTypes
