/*
 * Checks that readJson accepts text only within a nesting depth and byte length, counting objects
 * and arrays alike and ignoring brackets inside strings, and that a hundred thousand levels are
 * refused without using up the stack, while the default limits still read 64 levels.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/JsonReader.h"

using Platform::JsonLimits;
using Platform::readJson;

namespace {

// Puts `depth` openers before `depth` closers; nested(2) gives "[[]]".
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]")
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(JsonReaderTest, ReadsJsonWithinTheLimitsAndRefusesTheRest)
{
    struct Case {
        std::string name;
        std::string text;
        bool read;
    };
    // The object case is five levels deep (four named members plus the innermost empty object),
    // one past maxDepth; the quoted 70-character string is 72 bytes, past maxBytes.
    const JsonLimits limits{.maxDepth = 4, .maxBytes = 64};
    const std::vector<Case> cases = {
        {"flat object", R"({"a":1,"b":[true,null]})", true},
        {"exactly the deepest nesting", nested(4), true},
        {"one level deeper", nested(5), false},
        {"objects count like arrays", R"({"a":{"b":{"c":{"d":{}}}}})", false},
        {"brackets inside strings do not count", R"(["[[[[[[[[", "\"{{{{{{{"])", true},
        {"not JSON", "{\"a\":", false},
        {"longer than allowed", "\"" + std::string(70, 'x') + "\"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readJson(c.text, limits).has_value(), c.read) << c.name;
    }
}

TEST(JsonReaderTest, AHundredThousandLevelsAreRefusedWithoutExhaustingTheStack)
{
    EXPECT_FALSE(readJson(nested(100'000, "{\"a\":", "}")).has_value());
    EXPECT_FALSE(readJson(nested(100'000)).has_value());
    const auto value = readJson(nested(64));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->is_array());
}

}  // namespace
