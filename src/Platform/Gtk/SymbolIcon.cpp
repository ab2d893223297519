/*
 * Maps symbol names to themed icon names through a sorted table searched by binary search, and
 * builds GTK images for them. named() prefers a pre-rendered PNG under the resources'
 * symbols/<n>x<n> folders when the primary screen is unscaled, and otherwise shows the themed icon
 * by name, using fallbackIconName for unknown symbols. shownIconName reads back the themed icon
 * name an image shows, whether it was set by name or from one of those PNG files.
 * addApplicationIcons adds a folder to the default icon theme's search path only once.
 */
#include "Platform/SymbolIcon.h"

#include <algorithm>
#include <system_error>

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtk/gtk.h>

#include "Platform/AppPaths.h"

#include <gtk/gtk.h>

namespace Platform::SymbolIcon {

const std::vector<std::pair<std::string_view, std::string_view>>& table()
{
    // Kept sorted by symbol name. The header's buttons share one family: the
    // screenshot buttons show the dashed selection and the full-screen frame,
    // new chat a bubble with a plus, the recognised text a text cursor. The
    // annotation editor's tools are the application's own family
    // ("quorvelai-annotation-…"), one picture of what each tool does, as the
    // theme has no pointer, arrow, marker, brush, mosaic or wand.
    static const std::vector<std::pair<std::string_view, std::string_view>> entries = {
        {"1.circle", "quorvelai-annotation-counter-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"arrow.down.circle.fill", "folder-download-symbolic"},
        {"arrow.down.doc", "document-save-symbolic"},
        {"arrow.down.left", "quorvelai-annotation-arrow-symbolic"},
        {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
        {"arrow.triangle.2.circlepath", "media-playlist-repeat-symbolic"},
        {"arrow.up.forward.square", "send-to-symbolic"},
        {"checkerboard.rectangle", "quorvelai-annotation-mosaic-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"chevron.backward", "go-previous-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"chevron.forward", "go-next-symbolic"},
        {"chevron.left", "go-previous-symbolic"},
        {"chevron.up", "pan-up-symbolic"},
        {"circle", "radio-symbolic"},
        {"circle.circle.fill", "view-fullscreen-symbolic"},
        {"circle.lefthalf.filled", "display-brightness-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"cursorarrow", "quorvelai-annotation-pointer-symbolic"},
        {"doc.on.clipboard", "edit-paste-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"eyedropper", "color-select-symbolic"},
        {"film", "video-x-generic-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"gearshape.fill", "emblem-system-symbolic"},
        {"inset.filled.leftthird.rectangle", "view-dual-symbolic"},
        {"internaldrive", "drive-harddisk-symbolic"},
        {"line.diagonal", "quorvelai-annotation-line-symbolic"},
        {"lineweight", "format-justify-fill-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"paintbrush.pointed", "quorvelai-annotation-brush-symbolic"},
        {"pencil", "document-edit-symbolic"},
        {"pencil.tip", "quorvelai-annotation-pen-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"rectangle", "quorvelai-annotation-rectangle-symbolic"},
        {"rectangle.center.inset.filled", "quorvelai-annotation-highlight-symbolic"},
        {"rectangle.fill", "quorvelai-annotation-rectangle-filled-symbolic"},
        {"sparkle.magnifyingglass", "edit-find-symbolic"},
        {"square.and.pencil.circle.fill", "chat-message-new-symbolic"},
        {"text.alignleft", "format-justify-left-symbolic"},
        {"text.viewfinder", "insert-text-symbolic"},
        {"textformat", "quorvelai-annotation-text-symbolic"},
        {"textformat.size", "format-text-bold-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"tray.and.arrow.down", "document-save-as-symbolic"},
        {"viewfinder.circle.fill", "edit-select-all-symbolic"},
        {"wand.and.stars", "quorvelai-annotation-wand-symbolic"},
        {"waveform", "audio-x-generic-symbolic"},
        {"xmark", "window-close-symbolic"},
    };
    return entries;
}

namespace {

const std::pair<std::string_view, std::string_view>* find(std::string_view symbolName)
{
    const auto& entries = table();
    // Returns the first entry not less than the name, so an exact-match check follows. For
    // example, "circle" lands on "circle" itself, not on "circle.circle.fill".
    const auto found = std::lower_bound(entries.begin(), entries.end(), symbolName,
                                        [](const auto& entry, std::string_view name) { return entry.first < name; });
    return (found != entries.end() && found->first == symbolName) ? &*found : nullptr;
}

}  // namespace

void addApplicationIcons(const std::filesystem::path& folder)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    // Each search-path entry is compared as a filesystem path, so calling this again with the same
    // folder does not append it twice.
    const bool present = std::any_of(paths, paths + count, [&](const gchar* path) { return folder == path; });
    // The theme hands back its own copy of the array, which is freed before any append.
    g_strfreev(paths);
    if (!present) {
        gtk_icon_theme_append_search_path(theme, folder.c_str());
    }
}

bool isMapped(std::string_view symbolName)
{
    return find(symbolName) != nullptr;
}

std::string iconName(std::string_view symbolName)
{
    const auto* entry = find(symbolName);
    // Symbols absent from the table get fallbackIconName, not an empty name.
    return std::string(entry ? entry->second : std::string_view(fallbackIconName));
}

namespace {

const std::filesystem::path& renderedFolder()
{
    // Built once, on the first call, from the environment at that moment.
    static const std::filesystem::path folder = AppPaths::fromEnvironment().resourcesDirectory() / "symbols";
    return folder;
}

// The pre-rendered pictures hold one pixel per point; a scaled screen wants more.
bool screenIsUnscaled()
{
    const auto display = Gdk::Display::get_default();
    if (!display) {
        return true;
    }
    // Falls back to monitor 0 when no primary is set. A missing monitor counts as unscaled.
    const auto monitor = display->get_primary_monitor() ? display->get_primary_monitor() : display->get_monitor(0);
    return !monitor || monitor->get_scale_factor() == 1;
}

}  // namespace

std::filesystem::path renderedFile(std::string_view symbolName, int pixelSize)
{
    const auto* entry = find(symbolName);
    if (entry == nullptr) {
        return {};
    }
    const std::string size = std::to_string(pixelSize);
    // Example: "trash" at 16 gives <resources>/symbols/16x16/user-trash-symbolic.symbolic.png.
    auto file = renderedFolder() / (size + "x" + size) / (std::string(entry->second) + ".symbolic.png");
    std::error_code error;
    // The error_code overload keeps a missing or unreadable file from throwing. Such a file yields
    // an empty path, and named() then falls back to the theme.
    return std::filesystem::is_regular_file(file, error) ? file : std::filesystem::path{};
}

Gtk::Image* named(std::string_view symbolName, int pixelSize)
{
    auto* image = Gtk::make_managed<Gtk::Image>();
    // On a scaled screen the one-pixel-per-point PNG is skipped, and the themed icon is drawn
    // instead.
    const auto rendered = screenIsUnscaled() ? renderedFile(symbolName, pixelSize) : std::filesystem::path{};
    if (!rendered.empty()) {
        // A file named *.symbolic.png is recoloured like a themed symbolic icon.
        GFile* file = g_file_new_for_path(rendered.c_str());
        GIcon* icon = g_file_icon_new(file);
        gtk_image_set_from_gicon(image->gobj(), icon, GTK_ICON_SIZE_BUTTON);
        // The image keeps its own reference to the icon, so the local file and icon references are
        // dropped here.
        g_object_unref(icon);
        g_object_unref(file);
    } else {
        image->set_from_icon_name(iconName(symbolName), Gtk::ICON_SIZE_BUTTON);
    }
    // Set in both branches; this pixel size takes precedence over GTK_ICON_SIZE_BUTTON.
    image->set_pixel_size(pixelSize);
    return image;
}

std::string shownIconName(const Gtk::Image& image)
{
    // The C getters take a non-const pointer, even though they only read.
    GtkImage* widget = const_cast<GtkImage*>(image.gobj());
    if (gtk_image_get_storage_type(widget) == GTK_IMAGE_ICON_NAME) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(widget, &name, nullptr);
        return name ? name : "";
    }
    if (gtk_image_get_storage_type(widget) != GTK_IMAGE_GICON) {
        return {};
    }
    GIcon* icon = nullptr;
    gtk_image_get_gicon(widget, &icon, nullptr);
    if (icon == nullptr || !G_IS_FILE_ICON(icon)) {
        return {};
    }
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    // A file without a local path gives an empty path, which fails the folder check below.
    const std::filesystem::path file = path ? path : "";
    g_free(path);
    constexpr std::string_view suffix = ".symbolic.png";
    const std::string name = file.filename().string();
    // The file's grandparent must be the symbols folder, with a size folder between them. Example:
    // symbols/16x16/user-trash-symbolic.symbolic.png yields "user-trash-symbolic", the same name
    // the icon-name branch reports.
    if (file.parent_path().parent_path() != renderedFolder() || !name.ends_with(suffix)) {
        return {};
    }
    return name.substr(0, name.size() - suffix.size());
}

}  // namespace Platform::SymbolIcon
