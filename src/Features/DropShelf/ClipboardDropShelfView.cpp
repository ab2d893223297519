#include "Features/DropShelf/ClipboardDropShelfView.h"

#include <gtkmm/adjustment.h>

#include "Shared/Views/ClipboardEmptyStateView.h"
#include "Shared/Views/Drawing.h"

ClipboardDropShelfView::ClipboardDropShelfView(bool isDropTargeted, ClipboardPanelStore& store,
                                               ClipboardPanelScrollResetCenter& scrollResetCenter)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      store_(store),
      isDropTargeted_(isDropTargeted),
      list_(*Gtk::make_managed<ClipboardEmptyStateView>(emptySymbol, emptyTitle, emptyMessage))
{
    get_style_context()->add_class("clipboard-drop-shelf");
    set_hexpand(true);
    set_vexpand(true);
    set_app_paintable(true);

    // Lines 7 px apart inside an 8-px margin; the shelf keeps GTK's overlay
    // scrollbars, and both its pages ask for the larger size.
    list_.rowsBox().set_spacing(7);
    list_.rowsBox().set_margin_top(8);
    list_.rowsBox().set_margin_bottom(8);
    list_.rowsBox().set_margin_start(8);
    list_.rowsBox().set_margin_end(8);
    list_.scroller().set_overlay_scrolling(true);
    list_.set_homogeneous(true);
    pack_start(list_, Gtk::PACK_EXPAND_WIDGET);

    itemsConnection_ = store_.signalDropItemsChanged().connect(sigc::mem_fun(*this, &ClipboardDropShelfView::reloadLines));
    resetConnection_ =
        scrollResetCenter.signalResetTokenChanged().connect(sigc::mem_fun(*this, &ClipboardDropShelfView::scrollToTop));
    show_all_children();
    reloadLines();
}

ClipboardDropShelfView::~ClipboardDropShelfView()
{
    itemsConnection_.disconnect();
    resetConnection_.disconnect();
}

void ClipboardDropShelfView::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) {
        return;
    }
    isDropTargeted_ = targeted;
    queue_draw();
}

bool ClipboardDropShelfView::showsEmptyState() const { return list_.showsEmpty(); }

std::vector<std::string> ClipboardDropShelfView::lineTexts() const
{
    std::vector<std::string> texts;
    for (const auto& line : lines_) {
        texts.push_back(line->get_text());
    }
    return texts;
}

std::string ClipboardDropShelfView::lineText(const ClipboardDropItem& item)
{
    std::string text;
    for (const auto& file : item.files) {
        if (!text.empty()) {
            text += ", ";
        }
        text += file.originalName;
    }
    return text;
}

void ClipboardDropShelfView::reloadLines()
{
    for (const auto& line : lines_) {
        list_.rowsBox().remove(*line);
    }
    lines_.clear();
    for (const auto& item : store_.dropItems()) {
        // Names come from outside: plain text, never markup.
        auto line = std::make_unique<Gtk::Label>();
        line->set_use_markup(false);
        line->set_text(lineText(item));
        line->set_xalign(0);
        line->set_single_line_mode(true);
        line->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
        line->get_style_context()->add_class("clipboard-drop-shelf-line");
        list_.rowsBox().pack_start(*line, Gtk::PACK_SHRINK);
        line->show();
        lines_.push_back(std::move(line));
    }
    list_.showEmpty(lines_.empty());
}

void ClipboardDropShelfView::scrollToTop()
{
    const auto adjustment = list_.scroller().get_vadjustment();
    adjustment->set_value(adjustment->get_lower());
}

bool ClipboardDropShelfView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const auto context = get_style_context();
    const Gdk::RGBA primary = context->get_color(context->get_state());
    const Gdk::RGBA accent = Drawing::accentColor(*this);
    const Gdk::RGBA& tint = isDropTargeted_ ? accent : primary;

    cr->save();
    Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, 9);
    cr->set_source_rgba(tint.get_red(), tint.get_green(), tint.get_blue(), isDropTargeted_ ? 0.12 : 0.025);
    cr->fill_preserve();
    cr->set_source_rgba(tint.get_red(), tint.get_green(), tint.get_blue(), isDropTargeted_ ? 0.65 : 0.08);
    cr->set_line_width(1);
    cr->set_dash(std::vector<double>{5, 4}, 0);
    cr->stroke();
    cr->restore();
    return Gtk::Box::on_draw(cr);
}
