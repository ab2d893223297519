/*
 * Shows short plain text on a faint rounded fill, 6 % of the primary color, drawn beneath the
 * label unless borderless; setBorderless() redraws only when the flag actually changes.
 */
#include "Features/DropShelf/ClipboardDropMetadataChip.h"

#include "Shared/Views/Drawing.h"

ClipboardDropMetadataChip::ClipboardDropMetadataChip(const std::string& text, bool isBorderless)
    : isBorderless_(isBorderless)
{
    get_style_context()->add_class("clipboard-drop-metadata-chip");
    // Markup is off, so a name containing < or & shows exactly as typed.
    set_use_markup(false);
    set_text(text);
    set_single_line_mode(true);
    set_size_request(-1, 16);
    set_valign(Gtk::ALIGN_CENTER);
    set_padding(5, 0);
}

void ClipboardDropMetadataChip::setBorderless(bool borderless)
{
    if (isBorderless_ != borderless) {
        isBorderless_ = borderless;
        queue_draw();
    }
}

bool ClipboardDropMetadataChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    if (!isBorderless_) {
        Drawing::roundedRectangle(cr, 0, 0, get_allocated_width(), get_allocated_height(), 4);
        Drawing::setSourceColor(cr, Drawing::primaryColor(*this), 0.06);
        cr->fill();
    }
    return Gtk::Label::on_draw(cr);
}
