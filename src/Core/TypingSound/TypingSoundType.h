#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Core/Support/EnumTable.h"

// The twelve typing-sound packs, in the order of the pack grid.
enum class TypingSoundType {
    kata,
    cream,
    flux,
    wavelo,
    crystal,
    crispy,
    candy,
    japanese,
    violet,
    cat,
    creamy,
    blue,
};

namespace TypingSoundTypes {

// Raw value (the pack's id and the prefix of its sample files), and the
// text on the pack's button.
inline constexpr auto table = enumTable<EnumRow<TypingSoundType>>({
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
});

inline constexpr auto allCases = table.allCases();

// The raw value ("Kata", "Crystal", …).
constexpr std::string_view rawValue(TypingSoundType type)
{
    return table.rawValue(type);
}
// An exact, case-sensitive match of a raw value; labels name no pack.
constexpr std::optional<TypingSoundType> fromRawValue(std::string_view raw)
{
    return table.fromRawValue(raw);
}
// The text on the pack's button ("Cocoa" for `cream`).
constexpr std::string_view displayLabel(TypingSoundType type)
{
    return table.displayName(type);
}

}  // namespace TypingSoundTypes
