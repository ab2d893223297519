/*
 * Turns clipboard text into a colour whose components run from 0 to 1. fromText trims the text and
 * tries hex notation first, then the rgb() form. Each parser yields three bytes that fromBytes
 * divides by 255, so 255 becomes 1.0 and 0 stays 0.
 */
#include "Core/Models/ClipboardColorCode.h"

#include <regex>
#include <string>

#include "Core/Support/Text.h"

std::optional<ClipboardColorCode> ClipboardColorCode::fromText(std::optional<std::string_view> text)
{
    if (!text) {
        return std::nullopt;
    }
    const std::string trimmed = Text::trimmedWhitespaceAndNewlines(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (auto color = parseHex(trimmed)) {
        return color;
    }
    return parseRGB(trimmed);
}

ClipboardColorCode ClipboardColorCode::fromBytes(int redByte, int greenByte, int blueByte)
{
    return ClipboardColorCode{redByte / 255.0, greenByte / 255.0, blueByte / 255.0};
}

std::optional<ClipboardColorCode> ClipboardColorCode::parseHex(std::string_view text)
{
    // The leading # is optional, so "1f8" and "#1f8" read alike.
    if (text.starts_with('#')) {
        text.remove_prefix(1);
    }
    const auto runLength = text.find_first_not_of("0123456789ABCDEFabcdef");
    if (runLength == 0 || runLength != std::string_view::npos) {
        // An empty run, or something left after it.
        return std::nullopt;
    }
    std::string digits(text);
    // Three digits double each one: "1f8" becomes "11ff88", read as bytes 17, 255 and 136.
    if (digits.size() == 3) {
        digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    }
    if (digits.size() != 6) {
        return std::nullopt;
    }
    // Six hex digits are at most 0xFFFFFF, so stoul cannot overflow here, and the shifts pick out
    // the red, green and blue bytes.
    const unsigned long value = std::stoul(digits, nullptr, 16);
    return fromBytes(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                     static_cast<int>(value & 255));
}

std::optional<ClipboardColorCode> ClipboardColorCode::parseRGB(std::string_view text)
{
    // ECMAScript's \d and \s are ASCII only, so full-width digits never match.
    static const std::regex pattern(R"(^rgb\s*\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$)",
                                    std::regex::ECMAScript | std::regex::icase);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, pattern) || match.size() != 4) {
        return std::nullopt;
    }
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        bytes[i] = std::stoi(match[i + 1].str());
        // The pattern allows up to three digits, so "rgb(300, 0, 0)" matches but is refused here;
        // icase also lets "RGB(1,2,3)" through.
        if (bytes[i] > 255) {
            return std::nullopt;
        }
    }
    return fromBytes(bytes[0], bytes[1], bytes[2]);
}
