#include "Platform/ImageCodec/AnimatedGifWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gif_lib.h>
#include <libimagequant.h>

namespace Platform::ImageCodec {

namespace {

constexpr int maximumGifSide = 65535;

// The file behind giflib's writes, counting what reaches it.
struct Output {
    int descriptor = -1;
    std::int64_t written = 0;
    std::int64_t maxBytes = INT64_MAX;
};

// giflib pushes its output through this; a short count makes it fail.
int writeOut(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* output = static_cast<Output*>(gif->UserData);
    if (length <= 0) {
        return 0;
    }
    if (length > output->maxBytes - output->written) {
        return 0;
    }
    int done = 0;
    while (done < length) {
        const ssize_t count = ::write(output->descriptor, bytes + done, std::size_t(length - done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return done;
        }
        done += int(count);
        output->written += count;
    }
    return done;
}

struct AttributesFree {
    void operator()(liq_attr* attributes) const { liq_attr_destroy(attributes); }
};
struct ImageFree {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultFree {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
struct ColorMapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// The NETSCAPE2.0 application extension: sub-block 1 holds the loop count.
bool putLoopCount(GifFileType* gif, int loopCount)
{
    const GifByteType identifier[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, GifByteType(loopCount & 0xff), GifByteType((loopCount >> 8) & 0xff)};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof identifier, identifier) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

// A frame that stays until the next one is drawn over it.
bool putGraphicControl(GifFileType* gif, int delayCentiseconds, int transparentIndex)
{
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delayCentiseconds;
    control.TransparentColor = transparentIndex;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
}

// The palette as a GIF colour table, padded to the power of two the format
// requires.
std::unique_ptr<ColorMapObject, ColorMapFree> colorMap(const liq_palette& palette)
{
    const int count = std::max(2, int(palette.count));
    std::vector<GifColorType> colors(std::size_t(1) << GifBitSize(count), GifColorType{0, 0, 0});
    for (unsigned i = 0; i < palette.count; ++i) {
        colors[i] = GifColorType{palette.entries[i].r, palette.entries[i].g, palette.entries[i].b};
    }
    return std::unique_ptr<ColorMapObject, ColorMapFree>(GifMakeMapObject(int(colors.size()), colors.data()));
}

// A pixel counts as unchanged while no channel has moved further than this
// from the colour last written there: about the noise a lossy video codec
// leaves on a still picture.
constexpr int unchangedTolerance = 4;

bool hasChanged(const std::uint8_t* pixel, const std::uint8_t* shown)
{
    for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(int(pixel[channel]) - int(shown[channel])) > unchangedTolerance) {
            return true;
        }
    }
    return false;
}

struct Region {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The smallest rectangle holding every pixel that changed; a single pixel in
// the corner when none did (a frame must still be written for its delay).
Region changedRegion(const Image& frame, const std::vector<std::uint8_t>& shown)
{
    int left = frame.width, top = frame.height, right = -1, bottom = -1;
    for (int y = 0; y < frame.height; ++y) {
        const std::size_t row = std::size_t(y) * frame.width * 4;
        for (int x = 0; x < frame.width; ++x) {
            if (hasChanged(&frame.rgba[row + std::size_t(x) * 4], &shown[row + std::size_t(x) * 4])) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return Region{0, 0, 1, 1};
    }
    return Region{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

struct AnimatedGifWriter::State {
    Settings settings;
    Output output;
    GifFileType* gif = nullptr;
    std::unique_ptr<liq_attr, AttributesFree> attributes;
    // The colours last written at each pixel (RGBA, the canvas's size; empty
    // before the first frame), the pixels of the region being written and
    // their palette indices, all reused from frame to frame.
    std::vector<std::uint8_t> shown;
    std::vector<std::uint8_t> region;
    std::vector<std::uint8_t> indices;
    bool failed = false;

    bool writeFrame(const Image& frame, int delayCentiseconds);

    ~State()
    {
        if (gif != nullptr) {
            int error = 0;
            EGifCloseFile(gif, &error);
        }
        if (output.descriptor >= 0) {
            ::close(output.descriptor);
        }
    }
};

AnimatedGifWriter::AnimatedGifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

AnimatedGifWriter::~AnimatedGifWriter() = default;

std::unique_ptr<AnimatedGifWriter> AnimatedGifWriter::create(const std::filesystem::path& file,
                                                             const Settings& settings)
{
    if (settings.width < 1 || settings.height < 1 || settings.width > maximumGifSide ||
        settings.height > maximumGifSide || settings.loopCount < 0 || settings.loopCount > 65535) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->output.maxBytes = settings.maxBytes;
    state->output.descriptor =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (state->output.descriptor < 0) {
        return nullptr;
    }
    state->attributes.reset(liq_attr_create());
    if (!state->attributes) {
        return nullptr;
    }
    // Speed 7 skips the slowest refinement of the palette: a tenth of the
    // default's time for a frame shown a tenth of a second.
    liq_set_speed(state->attributes.get(), 7);
    int error = 0;
    state->gif = EGifOpen(&state->output, writeOut, &error);
    if (state->gif == nullptr) {
        return nullptr;
    }
    EGifSetGifVersion(state->gif, true);
    if (EGifPutScreenDesc(state->gif, settings.width, settings.height, 8, 0, nullptr) != GIF_OK ||
        !putLoopCount(state->gif, settings.loopCount)) {
        return nullptr;
    }
    return std::unique_ptr<AnimatedGifWriter>(new AnimatedGifWriter(std::move(state)));
}

bool AnimatedGifWriter::addFrame(const Image& frame, int delayCentiseconds)
{
    State& state = *state_;
    if (state.failed || frame.width != state.settings.width || frame.height != state.settings.height ||
        frame.rgba.size() != std::size_t(frame.width) * std::size_t(frame.height) * 4 || delayCentiseconds < 0 ||
        delayCentiseconds > 65535) {
        state.failed = true;
        return false;
    }
    state.failed = !state.writeFrame(frame, delayCentiseconds);
    return !state.failed;
}

// After the first frame only the rectangle around the pixels that changed is
// written, with the unchanged pixels in it transparent, so the picture below
// shows through and the still parts of a movie cost next to nothing.
bool AnimatedGifWriter::State::writeFrame(const Image& frame, int delayCentiseconds)
{
    const bool first = shown.empty();
    const Region area = first ? Region{0, 0, frame.width, frame.height} : changedRegion(frame, shown);
    region.resize(std::size_t(area.width) * area.height * 4);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const std::size_t at = (std::size_t(area.top + y) * frame.width + std::size_t(area.left + x)) * 4;
            std::uint8_t* pixel = &region[(std::size_t(y) * area.width + x) * 4];
            const bool written = first || hasChanged(&frame.rgba[at], &shown[at]);
            for (int channel = 0; channel < 3; ++channel) {
                pixel[channel] = written ? frame.rgba[at + channel] : 0;
            }
            pixel[3] = written ? 255 : 0;
        }
    }

    const std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attributes.get(), region.data(), area.width, area.height, 0));
    if (!image) {
        return false;
    }
    liq_result* quantized = nullptr;
    if (liq_image_quantize(image.get(), attributes.get(), &quantized) != LIQ_OK) {
        return false;
    }
    const std::unique_ptr<liq_result, ResultFree> result(quantized);
    liq_set_dithering_level(result.get(), 1.0f);
    indices.resize(std::size_t(area.width) * area.height);
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK) {
        return false;
    }
    // Every entry libimagequant made for the transparent pixels becomes the
    // one transparent index the frame declares.
    const liq_palette& palette = *liq_get_palette(result.get());
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (unsigned i = 0; i < palette.count && transparentIndex == NO_TRANSPARENT_COLOR; ++i) {
        if (palette.entries[i].a < 128) {
            transparentIndex = int(i);
        }
    }
    if (transparentIndex != NO_TRANSPARENT_COLOR) {
        for (std::uint8_t& index : indices) {
            if (palette.entries[index].a < 128) {
                index = std::uint8_t(transparentIndex);
            }
        }
    }
    const auto map = colorMap(palette);
    if (!map || !putGraphicControl(gif, delayCentiseconds, transparentIndex) ||
        EGifPutImageDesc(gif, area.left, area.top, area.width, area.height, false, map.get()) != GIF_OK ||
        EGifPutLine(gif, indices.data(), int(indices.size())) != GIF_OK) {
        return false;
    }

    if (first) {
        shown = frame.rgba;
        return true;
    }
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            if (region[(std::size_t(y) * area.width + x) * 4 + 3] != 0) {
                const std::size_t at = (std::size_t(area.top + y) * frame.width + std::size_t(area.left + x)) * 4;
                std::copy_n(&frame.rgba[at], 4, &shown[at]);
            }
        }
    }
    return true;
}

bool AnimatedGifWriter::finish()
{
    State& state = *state_;
    if (state.gif == nullptr) {
        return false;
    }
    int error = 0;
    const bool closed = EGifCloseFile(state.gif, &error) == GIF_OK;
    state.gif = nullptr;
    const bool fileClosed = ::close(state.output.descriptor) == 0;
    state.output.descriptor = -1;
    const bool succeeded = !state.failed && closed && fileClosed;
    state.failed = true;
    return succeeded;
}

std::int64_t AnimatedGifWriter::bytesWritten() const { return state_->output.written; }

}  // namespace Platform::ImageCodec
