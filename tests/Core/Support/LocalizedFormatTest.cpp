/*
 * Pins down the Japanese text produced for relative times, grouped numbers and character counts.
 * Relative times pick the largest unit that is not zero, cut down rather than rounded, and the
 * fixture fixes both the default time zone and the reference instant so calendar units give the
 * same results on any machine. Character counts count grapheme clusters, not code points or bytes,
 * and the count label reuses the same thousands grouping.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "Core/Support/LocalizedFormat.h"

namespace {

using namespace std::chrono_literals;
using Date = std::chrono::system_clock::time_point;

class LocalizedFormatTest : public ::testing::Test {
protected:
    // Calendar units follow the local zone: pin one without daylight saving.
    static void SetUpTestSuite() { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo")); }

    // 2025-01-15 12:00:00 UTC.
    const Date reference = Date(std::chrono::seconds(1'736'942'400));
};

TEST_F(LocalizedFormatTest, RelativeTimeWritesTheLargestNonZeroUnitInShortJapanese)
{
    struct Case {
        std::chrono::system_clock::duration offset;
        const char* expected;
    };
    // Sub-second and zero offsets both read as zero seconds ahead; 5 min 59 s reads as 5 minutes
    // and 10 days as 1 week, so partial units are dropped; 15 days makes 2 weeks; from 40 days
    // months take over, and years at 400 days.
    const Case cases[] = {
        {0s, "0 秒後"},
        {-400ms, "0 秒後"},
        {-3s, "3 秒前"},
        {-59s, "59 秒前"},
        {-60s, "1 分前"},
        {-(5min + 59s), "5 分前"},
        {-(59min + 59s), "59 分前"},
        {-2h, "2 時間前"},
        {-(23h + 59min), "23 時間前"},
        {-24h, "1 日前"},
        {-(72h + 5h), "3 日前"},
        {-(24h * 7), "1 週間前"},
        {-(24h * 10), "1 週間前"},
        {-(24h * 15), "2 週間前"},
        {-(24h * 40), "1 か月前"},
        {-(24h * 400), "1 年前"},
        {3min, "3 分後"},
    };
    for (const auto& [offset, expected] : cases) {
        // The offset is printed in milliseconds so a failing case can be told apart.
        EXPECT_EQ(LocalizedFormat::relativeTimeText(reference + offset, reference), expected)
            << std::chrono::duration_cast<std::chrono::milliseconds>(offset).count() << " ms";
    }
}

TEST_F(LocalizedFormatTest, RelativeTimeCountsCalendarDaysNotOnlyElapsedHours)
{
    // 23 hours before 2025-01-15 12:00 is the previous calendar day, but less
    // than one whole day has passed: hours are written.
    EXPECT_EQ(LocalizedFormat::relativeTimeText(reference - 23h, reference), "23 時間前");
    // One month back from 15 January is 15 December, 31 days.
    EXPECT_EQ(LocalizedFormat::relativeTimeText(reference - 24h * 31, reference), "1 か月前");
    // Thirty days back from 15 January is 16 December, short of a whole calendar month, so weeks
    // are used: 30 / 7 gives 4.
    EXPECT_EQ(LocalizedFormat::relativeTimeText(reference - 24h * 30, reference), "4 週間前");
}

TEST_F(LocalizedFormatTest, GroupedNumbersUseThousandsSeparators)
{
    EXPECT_EQ(LocalizedFormat::groupedNumber(0), "0");
    EXPECT_EQ(LocalizedFormat::groupedNumber(999), "999");
    // A comma goes before every third digit from the right, and the minus sign comes before the
    // grouped digits.
    EXPECT_EQ(LocalizedFormat::groupedNumber(1234), "1,234");
    EXPECT_EQ(LocalizedFormat::groupedNumber(1'234'567), "1,234,567");
    EXPECT_EQ(LocalizedFormat::groupedNumber(-4321), "-4,321");
}

TEST_F(LocalizedFormatTest, GraphemeCountCountsUserPerceivedCharacters)
{
    struct Case {
        std::string text;
        std::size_t expected;
    };
    // A skin-tone modifier, ZWJ-joined people, a regional-indicator pair and combining marks each
    // stay in the cluster of their base, and CR LF counts once, but a lone newline is a cluster of
    // its own, so the two-line text counts 5.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本語", 3},
        {"👍", 1},
        {"👍🏽", 1},                   // skin-tone modifier
        {"👨‍👩‍👧‍👦", 1},  // family joined by ZWJ
        {"🇯🇵🇺🇸", 2},                       // two flags
        {"e\u0301", 1},                    // e + combining acute accent
        {"\u304B\u3099", 1},               // か + combining voiced mark (が)
        {"a\u0308\u0323b", 2},             // two combining marks on one base
        {"\r\n", 1},
        {"行1\n行2", 5},
        {std::string("a\xff"
                     "b"),
         3},  // an invalid byte counts once
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(LocalizedFormat::graphemeCount(text), expected) << text;
    }
}

TEST_F(LocalizedFormatTest, CharacterCountTextCountsGraphemesWithGrouping)
{
    // No text and empty text both give no label rather than a zero count.
    EXPECT_EQ(LocalizedFormat::characterCountText(std::nullopt), std::nullopt);
    EXPECT_EQ(LocalizedFormat::characterCountText(std::string()), std::nullopt);

    std::string japanese;
    for (int i = 0; i < 1234; ++i) {
        japanese += "あ";
    }
    // 1234 characters show the thousands separator inside the label.
    EXPECT_EQ(LocalizedFormat::characterCountText(japanese), "文字数:1,234");

    std::string emoji;
    for (int i = 0; i < 1000; ++i) {
        // Each thumb with its skin tone is two code points and eight UTF-8 bytes but one grapheme,
        // so 1000 of them count 1,000.
        emoji += "👍🏽";
    }
    EXPECT_EQ(LocalizedFormat::characterCountText(emoji), "文字数:1,000") << "not code points nor bytes";
    EXPECT_EQ(LocalizedFormat::characterCountText("e\u0301"), "文字数:1");
}

}  // namespace
