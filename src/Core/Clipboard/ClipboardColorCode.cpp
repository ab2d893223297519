#include "Core/Clipboard/ClipboardColorCode.h"

#include <string>

#include <glib.h>

#include "Core/Support/Text.h"

namespace ClipboardColorCode {

namespace {

// Reads the rgb() form from left to right, one character at a time, without
// going back: "rgb", an opening parenthesis, three numbers of one to three
// digits separated by commas and a closing parenthesis, with spaces allowed
// around every number, comma and parenthesis.
class RGBScanner {
public:
    explicit RGBScanner(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }

    // The letters of `word` in any case (ASCII).
    bool scanWordIgnoringCase(std::string_view word)
    {
        if (rest_.size() < word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (g_ascii_tolower(rest_[i]) != word[i]) {
                return false;
            }
        }
        rest_.remove_prefix(word.size());
        return true;
    }

    bool scanCharacter(char character)
    {
        if (rest_.empty() || rest_.front() != character) {
            return false;
        }
        rest_.remove_prefix(1);
        return true;
    }

    // Any run of spaces, also none.
    void skipSpaces()
    {
        while (!rest_.empty()) {
            const std::size_t length = spaceLength();
            if (length == 0) {
                return;
            }
            rest_.remove_prefix(length);
        }
    }

    // One to three ASCII digits, read as a decimal number.
    std::optional<int> scanNumber()
    {
        int value = 0;
        std::size_t digits = 0;
        while (digits < rest_.size() && digits < 3 && g_ascii_isdigit(rest_[digits])) {
            value = value * 10 + (rest_[digits] - '0');
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        rest_.remove_prefix(digits);
        return value;
    }

private:
    // The byte length of the space the text starts with; 0 when it starts
    // with anything else. Spaces are tab, line feed, form feed, carriage
    // return and Unicode's space, line and paragraph separators.
    std::size_t spaceLength() const
    {
        const char first = rest_.front();
        if (first == ' ' || first == '\t' || first == '\n' || first == '\f' || first == '\r') {
            return 1;
        }
        if (static_cast<unsigned char>(first) < 0x80) {
            return 0;
        }
        const gunichar character = g_utf8_get_char_validated(rest_.data(), static_cast<gssize>(rest_.size()));
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            return 0;
        }
        const GUnicodeType type = g_unichar_type(character);
        if (type != G_UNICODE_SPACE_SEPARATOR && type != G_UNICODE_LINE_SEPARATOR &&
            type != G_UNICODE_PARAGRAPH_SEPARATOR) {
            return 0;
        }
        return static_cast<std::size_t>(g_utf8_next_char(rest_.data()) - rest_.data());
    }

    std::string_view rest_;
};

Platform::Color fromBytes(int redByte, int greenByte, int blueByte)
{
    return Platform::Color{redByte / 255.0, greenByte / 255.0, blueByte / 255.0};
}

std::optional<Platform::Color> parseHex(std::string_view text)
{
    if (text.starts_with('#')) {
        text.remove_prefix(1);
    }
    const auto runLength = text.find_first_not_of("0123456789ABCDEFabcdef");
    if (runLength == 0 || runLength != std::string_view::npos) {
        // An empty run, or something left after it.
        return std::nullopt;
    }
    std::string digits(text);
    if (digits.size() == 3) {
        digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    }
    if (digits.size() != 6) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(digits, nullptr, 16);
    return fromBytes(static_cast<int>((value >> 16) & 255), static_cast<int>((value >> 8) & 255),
                     static_cast<int>(value & 255));
}

std::optional<Platform::Color> parseRGB(std::string_view text)
{
    RGBScanner scanner(text);
    if (!scanner.scanWordIgnoringCase("rgb")) {
        return std::nullopt;
    }
    scanner.skipSpaces();
    if (!scanner.scanCharacter('(')) {
        return std::nullopt;
    }
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        scanner.skipSpaces();
        const auto number = scanner.scanNumber();
        if (!number || *number > 255) {
            return std::nullopt;
        }
        bytes[i] = *number;
        scanner.skipSpaces();
        if (!scanner.scanCharacter(i < 2 ? ',' : ')')) {
            return std::nullopt;
        }
    }
    if (!scanner.atEnd()) {
        return std::nullopt;
    }
    return fromBytes(bytes[0], bytes[1], bytes[2]);
}

}  // namespace

std::optional<Platform::Color> fromText(std::optional<std::string_view> text)
{
    if (!text || text->size() > maximumTextLength) {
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

}  // namespace ClipboardColorCode
