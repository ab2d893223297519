// How long a message stays: its usual time, or its reading time when longer.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Core/Support/ReadingTime.h"

namespace {

using namespace std::chrono_literals;

TEST(ReadingTimeTest, ALongTextStaysForItsReadingTimeAndAShortOneForTheUsualTime)
{
    struct Case {
        const char* name;
        std::string text;
        std::chrono::milliseconds shown;
    };
    // Every expected time is at least the 1400 ms usual time passed in. Twenty characters give
    // 2000 ms and fifteen bytes give 1500 ms, which fits 100 ms per counted unit. So the
    // seven-kanji text falls back to 1400 ms, and so does the empty one.
    const Case cases[] = {
        {"short", "コピーしました", 1400ms},
        {"empty", "", 1400ms},
        {"counts characters, not bytes", std::string(20, 'a'), 2000ms},
        {"twenty kanji are twenty characters, not sixty bytes", "一二三四五六七八九十一二三四五六七八九十", 2000ms},
        {"spaces and line breaks are not read", "一二三四五六七八九十 \n\u3000一二三四五六七八九十\n", 2000ms},
        {"not UTF-8: its bytes", std::string(15, '\xFF'), 1500ms},
    };
    for (const Case& c : cases) {
        // The second argument is the usual time. The case name is streamed into the failure
        // message so that a failing row can be told apart.
        EXPECT_EQ(ReadingTime::shownDuration(c.text, 1400ms), c.shown) << c.name;
    }
}

}  // namespace
