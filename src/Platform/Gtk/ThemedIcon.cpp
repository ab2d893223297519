/*
 * Looks up a GIcon in the screen's icon theme at a forced pixel size and copies the loaded pixbuf
 * into tightly packed RGBA bytes. It returns nothing for a null screen or icon, a failed lookup or
 * load, or a pixbuf that is not 8-bit RGB.
 */
#include "Platform/ThemedIcon.h"

#include <memory>

#include <gtk/gtk.h>

namespace Platform::ThemedIcon {

namespace {

ImageCodec::Image imageOf(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Only a four-channel pixbuf with alpha supplies a fourth byte; three-channel pixels are given
    // 255, fully opaque.
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    ImageCodec::Image image{width, height, {}};
    image.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed by rowstride, which may exceed width × channels because of padding.
        // For example, 3 pixels × 3 channels need 9 bytes, but a row may span 12.
        const guint8* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
            image.rgba.insert(image.rgba.end(), {pixel[0], pixel[1], pixel[2], alpha ? pixel[3] : guint8{255}});
        }
    }
    return image;
}

}  // namespace

std::optional<ImageCodec::Image> pixels(GdkScreen* screen, GIcon* icon, int pixelSize)
{
    if (screen == nullptr || icon == nullptr) {
        return std::nullopt;
    }
    GtkIconTheme* theme = gtk_icon_theme_get_for_screen(screen);
    // FORCE_SIZE scales the icon to pixelSize even when the theme has no icon of that size.
    GtkIconInfo* found = gtk_icon_theme_lookup_by_gicon(theme, icon, pixelSize, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (found == nullptr) {
        return std::nullopt;
    }
    // The pixbuf is unreferenced on every return path. The icon info is released right after
    // loading.
    const std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(gtk_icon_info_load_icon(found, nullptr),
                                                                       g_object_unref);
    g_object_unref(found);
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
        return std::nullopt;
    }
    return imageOf(pixbuf.get());
}

}  // namespace Platform::ThemedIcon
