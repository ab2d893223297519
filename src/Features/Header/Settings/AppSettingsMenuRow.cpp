#include "Features/Header/Settings/AppSettingsMenuRow.h"

#include "Platform/SymbolIcon.h"

AppSettingsMenuRow::AppSettingsMenuRow(std::string title, bool showsDisclosureIndicator,
                                       std::function<void()> action)
    : title_(std::move(title)), action_(std::move(action)), label_(title_)
{
    get_style_context()->add_class("app-settings-menu-row");
    set_relief(Gtk::RELIEF_NONE);
    set_can_focus(false);
    set_size_request(-1, height);
    set_hexpand(true);

    label_.set_xalign(0);
    label_.set_ellipsize(Pango::ELLIPSIZE_NONE);
    label_.set_single_line_mode(true);
    content_.pack_start(label_, Gtk::PACK_SHRINK);
    if (showsDisclosureIndicator) {
        disclosureIndicator_ = Platform::SymbolIcon::named("chevron.left", 10);
        disclosureIndicator_->get_style_context()->add_class("disclosure-indicator");
        content_.pack_end(*disclosureIndicator_, Gtk::PACK_SHRINK);
    }
    add(content_);
    show_all();

    signal_clicked().connect(sigc::mem_fun(*this, &AppSettingsMenuRow::runAction));
    signal_enter_notify_event().connect(
        [this](GdkEventCrossing* event) {
            if (event->detail != GDK_NOTIFY_INFERIOR) {
                setHovered(true);
                runAction();
            }
            return false;
        },
        false);
    signal_leave_notify_event().connect(
        [this](GdkEventCrossing* event) {
            if (event->detail != GDK_NOTIFY_INFERIOR) {
                setHovered(false);
            }
            return false;
        },
        false);
}

void AppSettingsMenuRow::runAction()
{
    if (action_) {
        action_();
    }
}

void AppSettingsMenuRow::setHovered(bool hovered)
{
    isHovered_ = hovered;
    if (hovered) {
        get_style_context()->add_class("hovered");
    } else {
        get_style_context()->remove_class("hovered");
    }
}
