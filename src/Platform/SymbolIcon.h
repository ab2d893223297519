#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtkmm/image.h>

namespace Platform::SymbolIcon {

// The icon shown for a name that has no mapping: visible, so a missing entry
// is noticed rather than leaving an empty button.
inline constexpr const char* fallbackIconName = "image-missing";

// Adds the application's own symbolic icons (a folder of
// "<name>-symbolic.svg" files, share/quorvelai/icons) to the default theme,
// where they are found by name and recoloured like the theme's. Once is
// enough; later calls with the same folder change nothing.
void addApplicationIcons(const std::filesystem::path& folder);

// The symbolic icon that stands for one of the design's symbol names, such
// as "tray.and.arrow.down": the theme's (Adwaita) or one of the
// application's; the fallback when unmapped.
std::string iconName(std::string_view symbolName);

bool isMapped(std::string_view symbolName);

// Every symbol name with its icon name, for tests.
const std::vector<std::pair<std::string_view, std::string_view>>& table();

// The pixel sizes the views show symbols at. Each mapped icon is rendered
// from the theme's picture at these sizes when the program is built (the
// build reads this list from here), so showing one decodes a small PNG
// instead of loading the SVG renderer; other sizes come from the theme.
inline constexpr std::array renderedPixelSizes{10, 11, 12, 13, 14, 16, 22, 24};

// The pre-rendered symbolic picture of the symbol at `pixelSize` in the
// bundle's resources; empty when there is none.
std::filesystem::path renderedFile(std::string_view symbolName, int pixelSize);

// A managed image of the symbol at the given pixel size: the pre-rendered
// picture where there is one and the screen is not scaled, otherwise the
// theme's icon. Either way it takes the colour of the text around it.
Gtk::Image* named(std::string_view symbolName, int pixelSize = 16);

// The theme icon name an image shows, whether it shows it by name or from its
// pre-rendered picture; empty for any other image.
std::string shownIconName(const Gtk::Image& image);

}  // namespace Platform::SymbolIcon
