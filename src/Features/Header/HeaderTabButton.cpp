/*
 * Draws one header tab as its title label over a rounded tint whose strength follows selection and
 * hover. Both setters redraw at once, and activation runs the action the tab was made with.
 */
#include "Features/Header/HeaderTabButton.h"

#include "Features/Header/HeaderStyle.h"
#include "Shared/Views/Drawing.h"

HeaderTabButton::HeaderTabButton(ChatBrowserTab tab, std::function<void()> action)
    : tab_(tab), action_(std::move(action)), label_(std::string(ChatBrowserTabs::title(tab)))
{
    get_style_context()->add_class("header-tab");
    set_size_request(-1, 28);
    set_valign(Gtk::ALIGN_CENTER);
    label_.set_margin_start(12);
    label_.set_margin_end(12);
    HeaderStyle::addCss(label_, "label { font-size: 13px; font-weight: 500; }");
    add(label_);
    label_.show();
}

void HeaderTabButton::setSelected(bool selected)
{
    isSelected_ = selected;
    queue_draw();
}

void HeaderTabButton::setHovered(bool hovered)
{
    isHovered_ = hovered;
    queue_draw();
}

// Selection outranks hover: a tab both selected and hovered gives 0.12, hovered only 0.08, neither
// 0.
double HeaderTabButton::tintOpacity() const
{
    return isSelected_ ? 0.12 : isHovered_ ? 0.08 : 0.0;
}

void HeaderTabButton::activate()
{
    // An empty action makes activation do nothing.
    if (action_) {
        action_();
    }
}

bool HeaderTabButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    if (tintOpacity() > 0) {
        // The tint is filled first so that the label, drawn by the base class below, sits on top
        // of it.
        Drawing::roundedRectangle(cr, 0, 0, get_allocated_width(), get_allocated_height(), 6);
        Drawing::setSourceColor(cr, Drawing::primaryColor(*this), tintOpacity());
        cr->fill();
    }
    return Gtk::EventBox::on_draw(cr);
}
