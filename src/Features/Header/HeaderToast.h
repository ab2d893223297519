#pragma once

#include <array>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

// The short message box that floats under the header: at most two lines of
// white text on the accent colour, 284 x 52.
class HeaderToast : public Gtk::Box {
public:
    static constexpr int width = 284;
    static constexpr int height = 52;

    HeaderToast();
    // The first two lines of `text`, each cut at its end when too long.
    void setText(const std::string& text);
    std::string firstLine() const { return lines_[0].get_text().raw(); }
    std::string secondLine() const { return lines_[1].get_visible() ? lines_[1].get_text().raw() : std::string(); }

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    std::array<Gtk::Label, 2> lines_;
};
