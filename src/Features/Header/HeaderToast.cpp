/*
 * Lays out the header toast: a vertical box holding one centred, wrapping label, painted as a
 * rounded accent rectangle with a faint white border. setText stores the raw text beside the label
 * and asks for a new layout. The size and line queries read the label's current Pango layout, so
 * they reflect only the last layout pass.
 */
#include "Features/Header/HeaderToast.h"

#include <algorithm>

#include "Features/Header/HeaderStyle.h"
#include "Shared/Views/Drawing.h"

HeaderToast::HeaderToast() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0)
{
    get_style_context()->add_class("header-toast");
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);
    set_app_paintable(true);
    label_.set_line_wrap(true);
    label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label_.set_justify(Gtk::JUSTIFY_CENTER);
    label_.set_xalign(0.5);
    label_.set_valign(Gtk::ALIGN_CENTER);
    label_.set_vexpand(true);
    label_.set_hexpand(true);
    // Asks for no width of its own: the box's width decides where it wraps.
    label_.set_width_chars(1);
    label_.set_max_width_chars(1);
    label_.set_margin_start(horizontalPadding);
    label_.set_margin_end(horizontalPadding);
    label_.set_margin_top(verticalPadding);
    label_.set_margin_bottom(verticalPadding);
    HeaderStyle::addCss(label_, "label { color: white; font-size: 13px; font-weight: 600; }");
    pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    label_.show();
}

void HeaderToast::setText(const std::string& text)
{
    text_ = text;
    label_.set_text(text);
    // How the new text wraps decides the box's height, so layout has to run again.
    queue_resize();
}

std::string HeaderToast::line(std::size_t index) const
{
    std::size_t start = 0;
    // Skips `index` newlines; with fewer present the line does not exist and the result is empty.
    // For "a\nb" and index 1, start becomes 2 and "b" is returned.
    for (std::size_t i = 0; i < index; ++i) {
        const auto end = text_.find('\n', start);
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
    // With no later newline, npos minus start overshoots and substr takes the rest of the text.
    return text_.substr(start, text_.find('\n', start) - start);
}

int HeaderToast::heightForWidth(int boxWidth) const
{
    // The width asked of the label is never below 37 px (two 18-px margins plus one), so some text
    // width always remains.
    int minimum = 0;
    int natural = 0;
    // Given the box's width, the label takes its side margins off itself,
    // and its height holds its top and bottom margins.
    label_.get_preferred_height_for_width(std::max(boxWidth, 2 * horizontalPadding + 1), minimum, natural);
    return std::max(height, natural);
}

bool HeaderToast::showsWholeText() const
{
    auto layout = const_cast<Gtk::Label&>(label_).get_layout();
    // A missing layout, a layout still holding older text, or an ellipsized one all mean the text
    // is not wholly shown.
    if (!layout || layout->get_text() != text_ || layout->is_ellipsized()) {
        return false;
    }
    int textWidth = 0;
    int textHeight = 0;
    layout->get_pixel_size(textWidth, textHeight);
    const Gtk::Allocation area = label_.get_allocation();
    // A negative line count means no line limit. The text's pixel size must fit the label's
    // allocation, and the label must end inside the box.
    return label_.get_lines() < 0 && textWidth <= area.get_width() && textHeight <= area.get_height() &&
           area.get_y() + area.get_height() <= get_allocated_height();
}

int HeaderToast::displayedLineCount() const
{
    auto layout = const_cast<Gtk::Label&>(label_).get_layout();
    return layout ? layout->get_line_count() : 0;
}

bool HeaderToast::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    // The half-pixel inset puts the 1-px border on pixel centres. fill_preserve keeps the path for
    // that stroke.
    Drawing::roundedRectangle(cr, 0.5, 0.5, w - 1, h - 1, 8);
    Drawing::setSourceColor(cr, Drawing::accentColor(*this), 0.94);
    cr->fill_preserve();
    cr->set_source_rgba(1, 1, 1, 0.30);
    cr->set_line_width(1);
    cr->stroke();
    return Gtk::Box::on_draw(cr);
}
