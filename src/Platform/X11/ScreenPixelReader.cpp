#include "Platform/ScreenPixelReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/ScreenCoordinates.h"

#include <gdk/gdk.h>
#include <xcb/xcb.h>

namespace Platform {

namespace {

// The channel of a pixel value under `mask`, widened or narrowed to 8 bits.
std::uint8_t channel(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1U) == 0) {
        ++shift;
    }
    const std::uint32_t maximum = mask >> shift;
    const std::uint32_t raw = (value & mask) >> shift;
    return static_cast<std::uint8_t>((raw * 255 + maximum / 2) / maximum);
}

// The connection of the reader and what it needs to know of the root window.
// xcb reports a refused request in its reply, never through Xlib's
// process-wide error handler, so reading off the main thread is safe.
class RootPixels {
public:
    explicit RootPixels(std::string displayName) : displayName_(std::move(displayName)) {}
    ~RootPixels() { close(); }

    std::expected<Color, ScreenPixelReadError> read(PhysicalPixel pixel)
    {
        if (!open()) {
            return std::unexpected(ScreenPixelReadError::displayUnavailable);
        }
        auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(pixel.x),
                                    static_cast<std::int16_t>(pixel.y), 1, 1, ~0U);
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, &error);
        if (reply == nullptr) {
            const bool connectionLost = xcb_connection_has_error(connection_) != 0;
            std::free(error);
            if (connectionLost) {
                close();
                return std::unexpected(ScreenPixelReadError::displayUnavailable);
            }
            return std::unexpected(ScreenPixelReadError::readRefused);
        }
        const std::uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        std::uint32_t value = 0;
        const int bytes = std::min(length, bytesPerPixel_);
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian_ ? (bytes - 1 - i) * 8 : i * 8;
            value |= static_cast<std::uint32_t>(data[i]) << shift;
        }
        std::free(reply);
        return Color::fromBytes(channel(value, redMask_), channel(value, greenMask_), channel(value, blueMask_));
    }

private:
    bool open()
    {
        if (connection_ != nullptr) {
            return true;
        }
        int screenNumber = 0;
        connection_ = xcb_connect(displayName_.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            close();
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0 || !readVisual(setup, *screens.data)) {
            close();
            return false;
        }
        return true;
    }

    bool readVisual(const xcb_setup_t* setup, const xcb_screen_t& screen)
    {
        root_ = screen.root;
        bigEndian_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        int depth = 0;
        for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == screen.root_visual) {
                    redMask_ = visuals.data->red_mask;
                    greenMask_ = visuals.data->green_mask;
                    blueMask_ = visuals.data->blue_mask;
                    depth = depths.data->depth;
                }
            }
        }
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
            if (formats.data->depth == depth) {
                bytesPerPixel_ = formats.data->bits_per_pixel / 8;
            }
        }
        return depth != 0 && bytesPerPixel_ > 0;
    }

    void close()
    {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
    }

    std::string displayName_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool bigEndian_ = false;
    int bytesPerPixel_ = 0;
    std::uint32_t redMask_ = 0;
    std::uint32_t greenMask_ = 0;
    std::uint32_t blueMask_ = 0;
};

class GdkScreenPixelReader final : public ScreenPixelReader {
public:
    // Made on the main thread, after GDK opened its display.
    GdkScreenPixelReader()
    {
        GdkDisplay* display = gdk_display_get_default();
        pixels_.emplace(display != nullptr ? gdk_display_get_name(display) : "");
    }

    std::optional<PhysicalPixel> locate(const Rect& screenFrame, Point offset) const override
    {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return std::nullopt;
        }
        const auto wanted = ScreenCoordinates::toX11(screenFrame);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            if (geometry.x != wanted.x || geometry.y != wanted.y || geometry.width != wanted.width ||
                geometry.height != wanted.height) {
                continue;
            }
            // GDK's coordinates are the physical ones divided by the scale.
            const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            const auto physical = [scale](int origin, double along, int length) {
                const int pixel = static_cast<int>(std::floor((origin + along) * scale));
                return std::clamp(pixel, origin * scale, (origin + length) * scale - 1);
            };
            return PhysicalPixel{physical(geometry.x, offset.x, geometry.width),
                                 physical(geometry.y, offset.y, geometry.height)};
        }
        return std::nullopt;
    }

    std::expected<Color, ScreenPixelReadError> read(PhysicalPixel pixel) override
    {
        const std::lock_guard lock(mutex_);
        return pixels_->read(pixel);
    }

private:
    std::mutex mutex_;
    std::optional<RootPixels> pixels_;
};

}  // namespace

ScreenPixelReader& ScreenPixelReader::system()
{
    static GdkScreenPixelReader reader;
    return reader;
}

}  // namespace Platform
