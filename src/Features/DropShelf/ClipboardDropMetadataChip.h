#pragma once

#include <string>

#include <gtkmm/label.h>

// A small fact about a shelf entry, such as "PNG", "1.2 MB", "1920×1080" or
// "計3ファイル": bold 10-pt text on a faint rounded background (none when
// borderless), 16 pt high. The text is shown as plain text.
class ClipboardDropMetadataChip : public Gtk::Label {
public:
    explicit ClipboardDropMetadataChip(const std::string& text, bool isBorderless = false);

    bool isBorderless() const { return isBorderless_; }
    void setBorderless(bool borderless);

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

    bool isBorderless_;
};
