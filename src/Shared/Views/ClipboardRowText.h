#pragma once

#include <string>
#include <string_view>

#include <gtkmm/label.h>

// Texts of outside origin in the clipboard lists' rows: plain text (never
// markup), limited to a number of lines and ended with an ellipsis where cut.
namespace ClipboardRowText {

// The first `maxLines` lines of `text` (split at every line break, CR LF
// counting once), with "…" after the last one kept when more follow.
std::string leadingLines(std::string_view text, int maxLines);

// Shows `text` in `label` in at most `maxLines` lines. A label's own line
// limit applies to each paragraph, so a text of several lines is first cut to
// its leading lines, each then shown on one line.
void show(Gtk::Label& label, std::string_view text, int maxLines);

}  // namespace ClipboardRowText
