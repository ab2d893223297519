/*
 * Builds the empty state once, in the constructor: a vertical column of symbol, title and message,
 * centred both ways and packed to fill this box, which itself expands in both directions.
 */
#include "Shared/Views/ClipboardEmptyStateView.h"

#include "Platform/SymbolIcon.h"

ClipboardEmptyStateView::ClipboardEmptyStateView(const std::string& symbolName, const std::string& title,
                                                 const std::string& message)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      symbolName_(symbolName),
      column_(Gtk::ORIENTATION_VERTICAL, 8),
      title_(title),
      message_(message)
{
    get_style_context()->add_class("clipboard-empty-state");
    set_hexpand(true);
    set_vexpand(true);

    auto* symbol = Platform::SymbolIcon::named(symbolName_, 22);
    symbol->get_style_context()->add_class("symbol");

    title_.get_style_context()->add_class("title");
    title_.set_justify(Gtk::JUSTIFY_CENTER);
    title_.set_line_wrap(true);
    // Wrapping at words or characters lets a title with a long unbroken word still wrap inside the
    // column's 28-pixel margins.
    title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);

    message_.get_style_context()->add_class("message");
    message_.set_justify(Gtk::JUSTIFY_CENTER);
    message_.set_line_wrap(true);
    message_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);

    column_.pack_start(*symbol, Gtk::PACK_SHRINK);
    column_.pack_start(title_, Gtk::PACK_SHRINK);
    column_.pack_start(message_, Gtk::PACK_SHRINK);
    column_.set_halign(Gtk::ALIGN_CENTER);
    column_.set_valign(Gtk::ALIGN_CENTER);
    column_.set_vexpand(true);
    column_.set_margin_start(28);
    column_.set_margin_end(28);
    pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    // Shows the column and its children; showing this box itself is left to whoever owns it.
    show_all_children();
}
