/*
 * Formats relative times, grouped numbers, byte limits and character counts with ICU in the ja_JP
 * locale. The number and relative-date formatters are built once, on first use, as function
 * statics. A failed build leaves one null, and the public functions then fall back to
 * std::to_string or to code-point counting.
 */
#include "Core/Support/LocalizedFormat.h"

#include <array>
#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace LocalizedFormat {

namespace {

const icu::Locale& japanese()
{
    static const icu::Locale locale("ja_JP");
    return locale;
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Formatting with a finished formatter is const and needs no copy.
const icu::NumberFormat* decimalFormatter()
{
    // Built once on first call; a failed status makes the lambda return null, and callers then
    // fall back to std::to_string.
    static const std::unique_ptr<icu::NumberFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> made(icu::NumberFormat::createInstance(japanese(), UNUM_DECIMAL, status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return formatter.get();
}

const icu::RelativeDateTimeFormatter* relativeFormatter()
{
    static const std::unique_ptr<icu::RelativeDateTimeFormatter> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The formatter adopts the number format.
        icu::NumberFormat* numbers = icu::NumberFormat::createInstance(japanese(), UNUM_DECIMAL, status);
        if (U_FAILURE(status)) {
            // On this path ownership never passed to a formatter, so the number format is deleted
            // here.
            delete numbers;
            return std::unique_ptr<icu::RelativeDateTimeFormatter>();
        }
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(japanese(), numbers, UDAT_STYLE_SHORT,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return formatter.get();
}

UDate icuDate(std::chrono::system_clock::time_point date)
{
    // ICU's UDate is milliseconds since the Unix epoch as a double, so the time point is truncated
    // to whole milliseconds.
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

struct Difference {
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
};

// The first non-zero calendar difference from `reference` to `date`, larger
// units first; each unit is taken off before the next one is measured.
Difference largestDifference(UDate date, UDate reference)
{
    struct Field {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    static constexpr std::array<Field, 7> fields = {{
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
        {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    }};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(japanese(), status));
    if (U_FAILURE(status)) {
        // Without a calendar, the difference falls back to whole seconds: a date 90.5 s after the
        // reference gives 90 seconds.
        return {std::trunc((date - reference) / 1000.0), UDAT_REL_UNIT_SECOND};
    }
    // For a date 1 h 20 min ahead, year, month, week and day give 0 and hour gives 1, so the
    // result is 1 hour and the minutes are dropped.
    calendar->setTime(reference, status);
    for (const auto& [field, unit] : fields) {
        const int32_t difference = calendar->fieldDifference(date, field, status);
        if (U_FAILURE(status)) {
            break;
        }
        if (difference != 0) {
            return {static_cast<double>(difference), unit};
        }
    }
    return {};
}

}  // namespace

std::string relativeTimeText(std::chrono::system_clock::time_point date,
                             std::chrono::system_clock::time_point reference)
{
    const Difference difference = largestDifference(icuDate(date), icuDate(reference));
    const auto* formatter = relativeFormatter();
    if (formatter == nullptr) {
        // Without a formatter only the bare number remains, and the unit is dropped.
        return std::to_string(static_cast<long long>(difference.amount));
    }
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    // formatNumeric keeps the numeric form even for 1 or -1, and the sign of the amount decides
    // past or future.
    formatter->formatNumeric(difference.amount, difference.unit, text, status);
    return U_FAILURE(status) ? std::to_string(static_cast<long long>(difference.amount)) : utf8(text);
}

std::string groupedNumber(std::int64_t value)
{
    const auto* formatter = decimalFormatter();
    if (formatter == nullptr) {
        return std::to_string(value);
    }
    icu::UnicodeString text;
    // An empty result counts as a failure and falls back to ungrouped digits.
    formatter->format(static_cast<int64_t>(value), text);
    return text.isEmpty() ? std::to_string(value) : utf8(text);
}

std::size_t graphemeCount(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // Counts extended grapheme clusters, so a combining sequence or an emoji built from several
    // code points counts once.
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(japanese(), status));
    if (U_FAILURE(status)) {
        return static_cast<std::size_t>(unicode.countChar32());
    }
    characters->setText(unicode);
    std::size_t count = 0;
    // next() skips the start boundary at 0, so each remaining boundary ends one character: "ab"
    // has boundaries 1 and 2, giving 2.
    for (int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next()) {
        ++count;
    }
    return count;
}

std::string byteLimitText(std::uint64_t bytes)
{
    constexpr std::uint64_t gigabyte = std::uint64_t(1) << 30;
    // Whole gigabytes only: 2^31 bytes gives "2 GB", while 1.5 GiB reads "1536 MB".
    if (bytes >= gigabyte && bytes % gigabyte == 0) {
        return std::to_string(bytes / gigabyte) + " GB";
    }
    // The shift floors to whole mebibytes, so anything under 1 MiB reads "0 MB".
    return std::to_string(bytes >> 20) + " MB";
}

std::optional<std::string> characterCountText(const std::optional<std::string>& text)
{
    // Empty or absent text gives no label at all rather than a zero count.
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return "文字数:" + groupedNumber(static_cast<std::int64_t>(graphemeCount(*text)));
}

}  // namespace LocalizedFormat
