#pragma once

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "Platform/AppPaths.h"
#include "Platform/SymbolIcon.h"

namespace TestSupport {

// Styles the default screen with the application's stylesheet and adds its
// own icons to the theme, as the app does when it starts, so views look as
// they do in the app. Loaded once a test program; throws when the stylesheet
// cannot be read.
inline void loadApplicationStyleSheet()
{
    static bool loaded = false;
    if (loaded) {
        return;
    }
    Platform::SymbolIcon::addApplicationIcons(Platform::AppPaths::shared().resourcesDirectory() / "icons");
    auto provider = Gtk::CssProvider::create();
    provider->load_from_path((Platform::AppPaths::shared().resourcesDirectory() / "style/quorvelai.css").string());
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    loaded = true;
}

}  // namespace TestSupport
