#include "Platform/ImageCodec/AnimatedGifWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

// A frame that covers the canvas and stays until the next one replaces it.
bool putGraphicControl(GifFileType* gif, int delayCentiseconds)
{
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delayCentiseconds;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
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

}  // namespace

struct AnimatedGifWriter::State {
    Settings settings;
    Output output;
    GifFileType* gif = nullptr;
    std::unique_ptr<liq_attr, AttributesFree> attributes;
    // The frame's palette indices, reused from frame to frame.
    std::vector<std::uint8_t> indices;
    bool failed = false;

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
    state->indices.resize(std::size_t(settings.width) * std::size_t(settings.height));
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
    state.failed = true;  // until the frame is written whole
    const std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(state.attributes.get(), frame.rgba.data(), frame.width, frame.height, 0));
    if (!image) {
        return false;
    }
    liq_result* quantized = nullptr;
    if (liq_image_quantize(image.get(), state.attributes.get(), &quantized) != LIQ_OK) {
        return false;
    }
    const std::unique_ptr<liq_result, ResultFree> result(quantized);
    liq_set_dithering_level(result.get(), 1.0f);
    if (liq_write_remapped_image(result.get(), image.get(), state.indices.data(), state.indices.size()) != LIQ_OK) {
        return false;
    }
    const auto map = colorMap(*liq_get_palette(result.get()));
    if (!map || !putGraphicControl(state.gif, delayCentiseconds) ||
        EGifPutImageDesc(state.gif, 0, 0, frame.width, frame.height, false, map.get()) != GIF_OK) {
        return false;
    }
    if (EGifPutLine(state.gif, state.indices.data(), int(state.indices.size())) != GIF_OK) {
        return false;
    }
    state.failed = false;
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
