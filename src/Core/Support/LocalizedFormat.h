#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Texts written the Japanese way with ICU (locale ja_JP): relative times,
// grouped numbers and character counts as the user perceives characters.
namespace LocalizedFormat {

// `date` relative to `reference` in the short style: "3 分前", "2 時間前",
// "1 週間前", "3 分後". The largest calendar unit with a non-zero difference
// (year, month, week, day, hour, minute, second) is the one written; dates
// less than a second apart read "0 秒後". Calendar units follow the local
// time zone.
std::string relativeTimeText(std::chrono::system_clock::time_point date,
                             std::chrono::system_clock::time_point reference);

// The decimal form with thousands separators ("1,234"); plain digits when the
// formatter is unavailable.
std::string groupedNumber(std::int64_t value);

// A size limit as the user reads it: whole gigabytes ("2 GB") where it is
// a whole number of them, otherwise whole megabytes ("512 MB").
std::string byteLimitText(std::uint64_t bytes);

// User-perceived characters (extended grapheme clusters): an emoji with its
// modifiers or a letter with combining marks counts once. Invalid UTF-8
// sequences count as one character each.
std::size_t graphemeCount(std::string_view text);

// "文字数:" and the grouped grapheme count of `text`; nothing for a missing
// or empty text.
std::optional<std::string> characterCountText(const std::optional<std::string>& text);

}  // namespace LocalizedFormat
