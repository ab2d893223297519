/*
 * Builds the permission notice as a column 8 px apart: a full-width suggested-action button with a
 * gear symbol on its left, then the wrapping message. The click handler keeps a reference to
 * `permission`, so the service must outlive the banner.
 */
#include "Shared/Views/InputMonitoringPermissionBanner.h"

#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"
#include "Platform/SymbolIcon.h"

InputMonitoringPermissionBanner::InputMonitoringPermissionBanner(const std::string& message,
                                                                 GlobalKeyboardPermissionService& permission)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), button_(openSettingsTitle), message_("message", message)
{
    get_style_context()->add_class("input-monitoring-permission-banner");

    button_.set_image(*Platform::SymbolIcon::named("gearshape.fill", 13));
    button_.set_always_show_image(true);
    button_.set_image_position(Gtk::POS_LEFT);
    button_.set_hexpand(true);
    button_.get_style_context()->add_class("suggested-action");
    button_.signal_clicked().connect([&permission] { permission.openInputMonitoringSettings(); });
    pack_start(button_, Gtk::PACK_SHRINK);

    // As tall as its lines need and as wide as the banner is.
    pack_start(message_, Gtk::PACK_SHRINK);

    // Shows the children here, so a host that adds the banner only has to show the banner.
    show_all();
}
