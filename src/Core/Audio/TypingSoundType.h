#pragma once

#include <array>
#include <optional>
#include <string_view>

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

inline constexpr std::array<TypingSoundType, 12> allCases = {
    TypingSoundType::kata,   TypingSoundType::cream,    TypingSoundType::flux,   TypingSoundType::wavelo,
    TypingSoundType::crystal, TypingSoundType::crispy,  TypingSoundType::candy,  TypingSoundType::japanese,
    TypingSoundType::violet, TypingSoundType::cat,      TypingSoundType::creamy, TypingSoundType::blue,
};

// The raw value ("Kata", "Crystal", …): the pack's id and the prefix of its
// sample files.
std::string_view rawValue(TypingSoundType type);
// An exact, case-sensitive match of a raw value; labels name no pack.
std::optional<TypingSoundType> fromRawValue(std::string_view raw);
// The text on the pack's button ("Cocoa" for `cream`).
std::string_view displayLabel(TypingSoundType type);

}  // namespace TypingSoundTypes
