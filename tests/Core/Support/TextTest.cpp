// The shared text helpers where their rules are not GLib's own.
#include <string>

#include <gtest/gtest.h>

#include "Core/Support/Text.h"

namespace {

TEST(TextTest, TrimmingRemovesUnicodeWhiteSpaceAndEveryLineBreakAtBothEndsOnly)
{
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    // Only the ends are trimmed: the inner vertical tab and line break survive. Text that is not
    // valid UTF-8 comes back unchanged, even though its ends are ASCII spaces.
    const Case cases[] = {
        {"ASCII", " \t\r\n9.0\n ", "9.0"},
        {"vertical tab and form feed", "\v\f9.0\v", "9.0"},
        {"NEL, line and paragraph separators", "\u0085\u20289.0\u2029", "9.0"},
        {"ideographic and no-break spaces", "\u3000\u00A0テスト Hello\u3000", "テスト Hello"},
        {"inner white space stays", "a \v\n b", "a \v\n b"},
        {"only white space", " \v\u3000\n", ""},
        {"empty", "", ""},
        {"invalid UTF-8 is left alone", " \xFF ", " \xFF "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.name;
    }
}

}  // namespace
