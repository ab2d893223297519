#pragma once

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

// A managed image of the symbol at the given pixel size.
Gtk::Image* named(std::string_view symbolName, int pixelSize = 16);

}  // namespace Platform::SymbolIcon
