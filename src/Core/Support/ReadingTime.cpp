/*
 * Works out how long a short message stays shown. It counts the non-space characters of valid
 * UTF-8, or the raw bytes otherwise, multiplies them by perCharacter and never returns less than
 * the caller's minimum.
 */
#include "Core/Support/ReadingTime.h"

#include <algorithm>

#include <glib.h>

namespace ReadingTime {

std::chrono::milliseconds shownDuration(std::string_view text, std::chrono::milliseconds least)
{
    long long characters = 0;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
            if (!g_unichar_isspace(g_utf8_get_char(at))) {
                ++characters;
            }
        }
    } else {
        characters = static_cast<long long>(text.size());
    }
    // Twelve non-space characters give 1200 ms; with `least` at 2000 ms, 2000 ms is returned.
    return std::max(least, std::chrono::milliseconds(perCharacter.count() * characters));
}

}  // namespace ReadingTime
