#include "Platform/SymbolIcon.h"

#include <algorithm>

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
        {"highlighter", "quorvelai-annotation-highlight-symbolic"},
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
    const bool present = std::any_of(paths, paths + count, [&](const gchar* path) { return folder == path; });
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
    return std::string(entry ? entry->second : std::string_view(fallbackIconName));
}

Gtk::Image* named(std::string_view symbolName, int pixelSize)
{
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName(symbolName), Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(pixelSize);
    return image;
}

}  // namespace Platform::SymbolIcon
