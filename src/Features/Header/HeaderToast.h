#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

// The short message box that floats under the header: white text on the
// accent colour, 284 wide and at least 52 high. The whole text shows: lines
// too long for the box wrap, and the box grows downwards for them.
class HeaderToast : public Gtk::Box {
public:
    static constexpr int width = 284;
    // The least height, which holds two lines.
    static constexpr int height = 52;
    static constexpr int horizontalPadding = 18;
    static constexpr int verticalPadding = 8;

    HeaderToast();
    // Shows all of `text`, each of its lines centred and wrapped where needed.
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    // The text's first and second lines as given (nothing when it has none).
    std::string firstLine() const { return line(0); }
    std::string secondLine() const { return line(1); }

    // The height the box needs at `boxWidth` to show the whole text.
    int heightForWidth(int boxWidth) const;
    // Whether the text as laid out now fits inside the box, uncut.
    bool showsWholeText() const;
    // How many lines the text takes as laid out now.
    int displayedLineCount() const;
    const Gtk::Label& label() const { return label_; }

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    std::string line(std::size_t index) const;

    std::string text_;
    Gtk::Label label_;
};
