#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>

#include "Platform/SymbolIcon.h"

namespace SymbolIcon = Platform::SymbolIcon;

namespace {

TEST(SymbolIconTest, EveryMappedSymbolExistsInTheIconTheme)
{
    auto theme = Gtk::IconTheme::get_default();
    ASSERT_FALSE(SymbolIcon::table().empty());
    for (const auto& [symbol, icon] : SymbolIcon::table()) {
        EXPECT_TRUE(theme->has_icon(std::string(icon))) << symbol << " → " << icon;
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
    delete image;
}

}  // namespace
