/*
 * Builds a fixed map from virtual key codes to press and release sound ids, plus the two mouse
 * buttons. Each id is made from a stem in a table with _down and _up appended; the constructor
 * fills the map and later calls only read it. allSoundIds gathers every distinct id, and
 * fallbackSoundIds names substitutes from a second fixed table for ids a pack may lack.
 */
#include "Core/TypingSound/TypingSoundMapper.h"

#include <set>
#include <utility>

namespace {

// One row of the key table: a key code and the stem its two sound ids are built from.
struct KeyStem {
    int keyCode;
    const char* stem;
};

// Virtual key codes (US layout names; 93, 94, 102 and 104 only on Japanese
// keyboards) and the stems of their samples. Right Option, right Control and
// the JIS underscore key borrow the stems of left Option, left Control and
// semicolon.
constexpr KeyStem defaultKeyTable[] = {
    {53, "escape"},
    {18, "1"},
    {19, "2"},
    {20, "3"},
    {21, "4"},
    {23, "5"},
    {22, "6"},
    {26, "7"},
    {28, "8"},
    {25, "9"},
    {29, "0"},
    {27, "minus"},
    {24, "equal"},
    {93, "yen"},
    {51, "delete"},
    {48, "tab"},
    {12, "q"},
    {13, "w"},
    {14, "e"},
    {15, "r"},
    {17, "t"},
    {16, "y"},
    {32, "u"},
    {34, "i"},
    {31, "o"},
    {35, "p"},
    {33, "leftBracket"},
    {30, "rightBracket"},
    {36, "enter"},
    {59, "leftControl"},
    {0, "a"},
    {1, "s"},
    {2, "d"},
    {3, "f"},
    {5, "g"},
    {4, "h"},
    {38, "j"},
    {40, "k"},
    {37, "l"},
    {41, "semicolon"},
    {39, "quote"},
    {42, "backslash"},
    {56, "leftShift"},
    {6, "z"},
    {7, "x"},
    {8, "c"},
    {9, "v"},
    {11, "b"},
    {45, "n"},
    {46, "m"},
    {43, "comma"},
    {47, "period"},
    {44, "slash"},
    {94, "semicolon"},
    {60, "rightShift"},
    {57, "capsLock"},
    {58, "leftOption"},
    {61, "leftOption"},
    {55, "leftCommand"},
    {102, "eisu"},
    {49, "space"},
    {104, "kana"},
    {54, "rightCommand"},
    {62, "leftControl"},
    {TypingSoundMapper::functionKeyCode, "fn"},
    {123, "leftArrow"},
    {126, "upArrow"},
    {125, "downArrow"},
    {124, "rightArrow"},
};

// Built on first use (thread-safe), kept for the life of the process.
const std::map<std::string, std::vector<std::string>>& fallbackSoundIdsBySoundId()
{
    // The table is keyed by full sound id rather than stem, so a key's press and release can fall
    // back to different ids; an id absent here has no substitute.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"yen_down", {"semicolon_down"}},
        {"yen_up", {"semicolon_up"}},
        {"capsLock_down", {"leftArrow_down"}},
        {"capsLock_up", {"leftArrow_down"}},
        {"eisu_down", {"semicolon_down"}},
        {"eisu_up", {"semicolon_up"}},
        {"kana_down", {"leftArrow_down"}},
        {"kana_up", {"leftArrow_up"}},
        {"fn_down", {"x_down"}},
        {"fn_up", {"x_up"}},
    };
    return table;
}

}  // namespace

TypingSoundMapper::TypingSoundMapper()
{
    applyDefaultKeyOverrides();
}

void TypingSoundMapper::applyDefaultKeyOverrides()
{
    // For example, the row 12, "q" maps key 12 to q_down and q_up. A code listed twice would keep
    // its later row, since setKey overwrites.
    for (const auto& [keyCode, stem] : defaultKeyTable) {
        setKey(keyCode, std::string(stem) + "_down", std::string(stem) + "_up");
    }
    // Re-sets the click pairs to the same ids their member initialisers already give.
    setMouseButton(MouseButton::left, "leftMouse_down", "leftMouse_up");
    setMouseButton(MouseButton::right, "rightMouse_down", "rightMouse_up");
}

void TypingSoundMapper::setKey(int keyCode, std::string down, std::string up)
{
    keyMap_[keyCode] = {std::move(down), std::move(up)};
}

void TypingSoundMapper::setMouseButton(MouseButton button, std::string down, std::string up)
{
    (button == MouseButton::left ? leftClick_ : rightClick_) = {std::move(down), std::move(up)};
}

std::optional<std::string> TypingSoundMapper::soundForKeyDown(int keyCode) const
{
    const auto found = keyMap_.find(keyCode);
    // A code with no row gives nothing rather than a default sound.
    return found == keyMap_.end() ? std::nullopt : std::optional(found->second.down);
}

std::optional<std::string> TypingSoundMapper::soundForKeyUp(int keyCode) const
{
    const auto found = keyMap_.find(keyCode);
    return found == keyMap_.end() ? std::nullopt : std::optional(found->second.up);
}

std::vector<std::string> TypingSoundMapper::allSoundIds() const
{
    // The set drops repeats: keys 41 and 94 both give semicolon_down, which is listed once.
    std::set<std::string> ids;
    for (const auto& [keyCode, pair] : keyMap_) {
        ids.insert(pair.down);
        ids.insert(pair.up);
    }
    for (const auto* pair : {&leftClick_, &rightClick_}) {
        ids.insert(pair->down);
        ids.insert(pair->up);
    }
    return {ids.begin(), ids.end()};
}

std::vector<std::string> TypingSoundMapper::fallbackSoundIds(const std::string& soundId) const
{
    const auto& table = fallbackSoundIdsBySoundId();
    const auto found = table.find(soundId);
    // Returns a copy of the table's list, or an empty list when the id has none.
    return found == table.end() ? std::vector<std::string>{} : found->second;
}
