/*
 * Checks the table that maps symbols to icon names. Once the application's icons are added, the
 * default theme finds each mapped icon at 16 px and iconName returns it for its symbol. An
 * unmapped symbol gets the fallback name, which the theme must have, and named() still builds an
 * image at the asked pixel size that shows it.
 */
#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>

#include "Platform/AppPaths.h"
#include "Platform/SymbolIcon.h"

namespace SymbolIcon = Platform::SymbolIcon;

namespace {

TEST(SymbolIconTest, EveryMappedSymbolExistsInTheIconTheme)
{
    // Must come before the lookups, or the application's own icons, which lie outside any theme
    // folder, are not found.
    SymbolIcon::addApplicationIcons(Platform::AppPaths::shared().resourcesDirectory() / "icons");
    auto theme = Gtk::IconTheme::get_default();
    ASSERT_FALSE(SymbolIcon::table().empty());
    for (const auto& [symbol, icon] : SymbolIcon::table()) {
        // Found the way an image finds it (has_icon() misses the
        // application's icons, which stand outside any theme folder).
        EXPECT_TRUE(theme->lookup_icon(std::string(icon), 16, Gtk::ICON_LOOKUP_FORCE_SIZE)) << symbol << " → " << icon;
        EXPECT_EQ(SymbolIcon::iconName(symbol), icon) << "lookup of " << symbol;
    }
}

TEST(SymbolIconTest, UnmappedSymbolsShowAVisibleFallback)
{
    EXPECT_FALSE(SymbolIcon::isMapped("no.such.symbol"));
    EXPECT_EQ(SymbolIcon::iconName("no.such.symbol"), SymbolIcon::fallbackIconName);
    EXPECT_TRUE(Gtk::IconTheme::get_default()->has_icon(SymbolIcon::fallbackIconName));

    Gtk::Image* image = SymbolIcon::named("no.such.symbol", 20);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_pixel_size(), 20);
    EXPECT_EQ(SymbolIcon::shownIconName(*image), SymbolIcon::fallbackIconName);
    // The image from named() is unmanaged and in no container here, so the test deletes it itself.
    delete image;
}

}  // namespace
