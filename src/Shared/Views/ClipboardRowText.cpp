/*
 * Splits text into lines at Unicode line breaks while tolerating invalid UTF-8. The same split is
 * used both to cut a text down to its leading lines and to choose how a label shows the text.
 */
#include "Shared/Views/ClipboardRowText.h"

#include <algorithm>
#include <vector>

#include <glib.h>

namespace ClipboardRowText {

namespace {

// LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
bool isLineBreak(gunichar character)
{
    return (character >= 0x0A && character <= 0x0D) || character == 0x85 || character == 0x2028 || character == 0x2029;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* lineStart = begin;
    const char* position = begin;
    while (position < end) {
        const gunichar character = g_utf8_get_char_validated(position, end - position);
        // -1 and -2 mark an invalid or truncated sequence. The bad bytes are skipped one at a time
        // and stay part of the current line.
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            ++position;
            continue;
        }
        const char* next = g_utf8_next_char(position);
        if (isLineBreak(character)) {
            lines.emplace_back(lineStart, std::size_t(position - lineStart));
            // A CR followed by an LF ends a single line, not two. A text that ends in a break
            // still gets an empty last line.
            if (character == '\r' && next < end && *next == '\n') {
                ++next;
            }
            lineStart = next;
        }
        position = next;
    }
    lines.emplace_back(lineStart, std::size_t(end - lineStart));
    return lines;
}

}  // namespace

std::string leadingLines(std::string_view text, int maxLines)
{
    const auto lines = splitLines(text);
    // A maxLines of zero or less keeps one line. Example: the three lines "a", "b", "c" with
    // maxLines 2 give "a", a newline, then "b…".
    const std::size_t kept = std::min(lines.size(), std::size_t(std::max(maxLines, 1)));
    std::string result;
    for (std::size_t i = 0; i < kept; ++i) {
        if (i > 0) {
            result += '\n';
        }
        result += lines[i];
    }
    if (lines.size() > kept) {
        result += "…";
    }
    return result;
}

void show(Gtk::Label& label, std::string_view text, int maxLines)
{
    const bool severalLines = splitLines(text).size() > 1;
    label.set_use_markup(false);
    label.set_ellipsize(Pango::ELLIPSIZE_END);
    // A cut text is shown one line per paragraph, each ellipsized at its end. A single line is
    // instead wrapped to at most maxLines lines, with the last one ellipsized.
    if (severalLines || maxLines <= 1) {
        label.set_line_wrap(false);
        label.set_lines(-1);
        label.set_text(leadingLines(text, maxLines));
    } else {
        label.set_line_wrap(true);
        label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        label.set_lines(maxLines);
        label.set_text(std::string(text));
    }
}

}  // namespace ClipboardRowText
