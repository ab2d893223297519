#include "Platform/Thumbnailer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <gtk/gtk.h>

#include "Platform/ImageCodec/GifFrameReader.h"
#include "Platform/Media.h"
#include "Platform/PdfPages.h"
#include "Platform/ThemedIcon.h"
#include "Platform/TypeRegistry.h"

namespace Platform {

namespace fs = std::filesystem;

namespace {

// Enough of a file to recognise an image by its header.
constexpr std::size_t headBytes = 64 * 1024;
// Larger files are not read whole for a thumbnail.
constexpr std::uintmax_t maxImageFileBytes = std::uintmax_t(256) << 20;

std::optional<std::string> readBytes(std::ifstream& stream, std::size_t count)
{
    std::string bytes(count, '\0');
    stream.read(bytes.data(), std::streamsize(count));
    if (stream.bad()) {
        return std::nullopt;
    }
    bytes.resize(std::size_t(stream.gcount()));
    return bytes;
}

// The whole file when its header is an image's, or its name says it is one
// (some formats need more than the head to be recognised).
std::optional<std::string> imageFileBytes(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size == 0 || size > maxImageFileBytes) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    auto bytes = readBytes(stream, std::min<std::size_t>(headBytes, std::size_t(size)));
    if (!bytes) {
        return std::nullopt;
    }
    const auto mime = TypeRegistry::mimeTypeForFileName(file.filename().string());
    if (!ImageCodec::inspect(*bytes) && !(mime && std::string_view(*mime).starts_with("image/"))) {
        return std::nullopt;
    }
    if (bytes->size() < size) {
        const auto rest = readBytes(stream, std::size_t(size) - bytes->size());
        if (!rest) {
            return std::nullopt;
        }
        *bytes += *rest;
    }
    return bytes;
}

// The smallest size with the picture's aspect ratio that covers `box`, never
// larger than the picture, and no side beyond four times the box's.
PixelSize coveringSize(int width, int height, PixelSize box)
{
    const double scale = std::min(1.0, std::max(double(box.width) / width, double(box.height) / height));
    return PixelSize{std::clamp(int(std::lround(width * scale)), 1, 4 * box.width),
                     std::clamp(int(std::lround(height * scale)), 1, 4 * box.height)};
}

// Scaling a canvas down costs a pass over it: an animation stops after the
// frames whose canvases add up to this many pixels.
constexpr std::int64_t animationWorkBudget = 4 * ImageCodec::defaultPixelBudget;

// The first page of a PDF, fitted into `box`. A page taller than the box's
// proportions keeps its top, cut to them: the shelf fills its square frame
// from the middle of a picture, which would cut away the title and the first
// lines of a portrait page and leave white paper.
std::optional<ImageCodec::Image> firstPDFPage(const fs::path& file, PixelSize box, std::stop_token stopToken)
{
    auto pages = PdfPages::render(file, box.width, 1, std::move(stopToken));
    if (!pages || pages->empty()) {
        return std::nullopt;
    }
    ImageCodec::Image& page = pages->front();
    const int topHeight = int(std::lround(double(page.width) * box.height / box.width));
    if (topHeight >= 1 && topHeight < page.height) {
        page.height = topHeight;
        page.rgba.resize(std::size_t(page.width) * topHeight * 4);
    }
    const PixelSize fitted = fittedSize(page.width, page.height, box);
    return fitted == PixelSize{page.width, page.height} ? std::move(page)
                                                        : ImageCodec::resized(page, fitted.width, fitted.height);
}

bool startsLikePDF(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    const auto head = readBytes(stream, 5);
    return head && *head == "%PDF-";
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

class SystemThumbnailer final : public Thumbnailer {
public:
    std::optional<ImageCodec::Image> thumbnail(const fs::path& file, PixelSize size) override
    {
        return thumbnail(file, size, {});
    }

    std::optional<ImageCodec::Image> thumbnail(const fs::path& file, PixelSize size, std::stop_token stopToken) override
    {
        std::error_code error;
        if (size.width <= 0 || size.height <= 0 || !fs::is_regular_file(file, error)) {
            return std::nullopt;
        }
        if (startsLikePDF(file)) {
            return firstPDFPage(file, size, std::move(stopToken));
        }
        if (Media::isMovieFile(file)) {
            return Media::firstVideoPicture(file, size);
        }
        // Decoded no larger than needed to cover the box, then fitted into it.
        const auto bytes = imageFileBytes(file);
        auto image =
            bytes ? ImageCodec::decodePreview(*bytes, std::max(size.width, size.height), ImageCodec::defaultPixelBudget)
                  : std::nullopt;
        if (!image) {
            return std::nullopt;
        }
        const PixelSize fitted = fittedSize(image->width, image->height, size);
        if (fitted == PixelSize{image->width, image->height}) {
            return image;
        }
        return ImageCodec::resized(*image, fitted.width, fitted.height);
    }

    std::optional<ImageCodec::Image> fileIcon(const fs::path& file, int pixelSize) override
    {
        const std::unique_ptr<GFile, GObjectUnref> location(g_file_new_for_path(file.c_str()));
        const std::unique_ptr<GFileInfo, GObjectUnref> info(g_file_query_info(
            location.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        if (info && g_file_info_get_icon(info.get()) != nullptr) {
            return ThemedIcon::pixels(gdk_screen_get_default(), g_file_info_get_icon(info.get()), pixelSize);
        }
        // A file that cannot be read gets its type's icon, guessed from the name.
        const std::unique_ptr<gchar, decltype(&g_free)> type(
            g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr), g_free);
        const std::unique_ptr<GIcon, GObjectUnref> icon(g_content_type_get_icon(type.get()));
        return ThemedIcon::pixels(gdk_screen_get_default(), icon.get(), pixelSize);
    }

    int displayScale() override
    {
        // GDK scales every window of an X11 display alike.
        GdkScreen* screen = gdk_screen_get_default();
        return screen != nullptr ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 2;
    }
};

}  // namespace

std::optional<ImageCodec::Image> Thumbnailer::thumbnail(const fs::path& file, PixelSize size, std::stop_token)
{
    return thumbnail(file, size);
}

std::optional<Thumbnailer::Animation> Thumbnailer::animation(const fs::path& file, PixelSize size)
{
    std::error_code error;
    if (size.width <= 0 || size.height <= 0 || !fs::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const auto bytes = imageFileBytes(file);
    const auto reader = bytes ? ImageCodec::GifFrameReader::open(*bytes) : nullptr;
    if (!reader) {
        return std::nullopt;
    }
    const PixelSize scaled = coveringSize(reader->canvasWidth(), reader->canvasHeight(), size);
    const std::int64_t canvasPixels = std::int64_t(reader->canvasWidth()) * reader->canvasHeight();
    const std::int64_t framePixels = std::int64_t(scaled.width) * scaled.height;
    Animation animation;
    std::int64_t work = 0;
    std::int64_t kept = 0;
    while (work + canvasPixels <= animationWorkBudget && kept + framePixels <= animationPixelBudget) {
        const auto frame = reader->nextFrame();
        if (!frame) {
            break;
        }
        work += canvasPixels;
        kept += framePixels;
        animation.frames.push_back(scaled == PixelSize{frame->canvas.width, frame->canvas.height}
                                       ? frame->canvas
                                       : ImageCodec::resized(frame->canvas, scaled.width, scaled.height));
        animation.delays.push_back(frame->delay);
    }
    if (animation.frames.empty()) {
        return std::nullopt;
    }
    return animation;
}

Thumbnailer& Thumbnailer::system()
{
    // Never destroyed: no static destructor may touch GTK after exit.
    static auto* instance = new SystemThumbnailer();
    return *instance;
}

}  // namespace Platform
