#include "Features/Header/HeaderToast.h"

#include "Features/Header/HeaderStyle.h"
#include "Shared/Views/Drawing.h"

HeaderToast::HeaderToast() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3)
{
    get_style_context()->add_class("header-toast");
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);
    set_app_paintable(true);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
    inner->set_valign(Gtk::ALIGN_CENTER);
    inner->set_vexpand(true);
    inner->set_margin_start(18);
    inner->set_margin_end(18);
    for (auto& line : lines_) {
        line.set_ellipsize(Pango::ELLIPSIZE_END);
        line.set_justify(Gtk::JUSTIFY_CENTER);
        line.set_single_line_mode(true);
        line.set_max_width_chars(1);
        line.set_hexpand(true);
        HeaderStyle::addCss(line, "label { color: white; font-size: 13px; font-weight: 600; }");
        inner->pack_start(line, Gtk::PACK_SHRINK);
    }
    lines_[0].show();
    lines_[1].set_no_show_all(true);
    pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
    inner->show();
}

void HeaderToast::setText(const std::string& text)
{
    const auto firstBreak = text.find('\n');
    lines_[0].set_text(text.substr(0, firstBreak));
    if (firstBreak == std::string::npos) {
        lines_[1].set_text("");
        lines_[1].hide();
        return;
    }
    const std::string rest = text.substr(firstBreak + 1);
    lines_[1].set_text(rest.substr(0, rest.find('\n')));
    lines_[1].show();
}

bool HeaderToast::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    Drawing::roundedRectangle(cr, 0.5, 0.5, w - 1, h - 1, 8);
    Drawing::setSourceColor(cr, Drawing::accentColor(*this), 0.94);
    cr->fill_preserve();
    cr->set_source_rgba(1, 1, 1, 0.30);
    cr->set_line_width(1);
    cr->stroke();
    return Gtk::Box::on_draw(cr);
}
