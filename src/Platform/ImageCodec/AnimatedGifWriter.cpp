#include "Platform/ImageCodec/AnimatedGifWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gif_lib.h>
#include <libimagequant.h>

#include "Platform/Geometry.h"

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
std::unique_ptr<ColorMapObject, ColorMapFree> colorMap(const std::vector<GifColorType>& palette)
{
    const int count = std::max(2, int(palette.size()));
    std::vector<GifColorType> colors(std::size_t(1) << GifBitSize(count), GifColorType{0, 0, 0});
    std::ranges::copy(palette, colors.begin());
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

// The smallest rectangle holding every pixel that changed; a single pixel in
// the corner when none did (a frame must still be written for its delay).
PixelRect changedRegion(const Image& frame, const std::vector<std::uint8_t>& shown)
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
        return PixelRect{0, 0, 1, 1};
    }
    return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

// One frame on its way to the file: the pixels of its region (unchanged ones
// transparent), then its palette and indices once quantised.
struct FrameJob {
    PixelRect area;
    int delayCentiseconds = 0;
    std::vector<std::uint8_t> pixels;
    // Filled by a quantising thread; read by the writing one once `done`.
    bool done = false;
    bool quantized = false;
    std::vector<GifColorType> palette;
    int transparentIndex = NO_TRANSPARENT_COLOR;
    std::vector<std::uint8_t> indices;
};

// Quantises one frame's region with `attributes`: its own palette, the pixels
// dithered to it, every transparent entry folded into one transparent index.
bool quantize(liq_attr* attributes, FrameJob& job)
{
    const std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attributes, job.pixels.data(), job.area.width, job.area.height, 0));
    if (!image) {
        return false;
    }
    liq_result* quantized = nullptr;
    if (liq_image_quantize(image.get(), attributes, &quantized) != LIQ_OK) {
        return false;
    }
    const std::unique_ptr<liq_result, ResultFree> result(quantized);
    liq_set_dithering_level(result.get(), 1.0f);
    job.indices.resize(std::size_t(job.area.width) * job.area.height);
    if (liq_write_remapped_image(result.get(), image.get(), job.indices.data(), job.indices.size()) != LIQ_OK) {
        return false;
    }
    // Every entry libimagequant made for the transparent pixels becomes the
    // one transparent index the frame declares.
    const liq_palette& palette = *liq_get_palette(result.get());
    for (unsigned i = 0; i < palette.count && job.transparentIndex == NO_TRANSPARENT_COLOR; ++i) {
        if (palette.entries[i].a < 128) {
            job.transparentIndex = int(i);
        }
    }
    if (job.transparentIndex != NO_TRANSPARENT_COLOR) {
        for (std::uint8_t& index : job.indices) {
            if (palette.entries[index].a < 128) {
                index = std::uint8_t(job.transparentIndex);
            }
        }
    }
    job.palette.resize(palette.count);
    for (unsigned i = 0; i < palette.count; ++i) {
        job.palette[i] = GifColorType{palette.entries[i].r, palette.entries[i].g, palette.entries[i].b};
    }
    return true;
}

// libimagequant spreads each frame over an OpenMP team whose threads spin
// while they wait; with a frame on every thread of our own that only burns
// the cores the other frames need. Each quantising thread keeps its library
// work to itself (the team's size is a per-thread setting). The OpenMP
// runtime is looked up rather than linked: it is there exactly when the
// library was built with it.
void keepLibraryWorkOnThisThread()
{
    using SetThreads = void (*)(int);
    if (const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) {
        setThreads(1);
    }
}

// Threads that quantise queued frames, each with its own copy of the
// libimagequant settings (the palette search keeps state in them).
class FrameQuantizers {
public:
    FrameQuantizers(const liq_attr* attributes, int count)
    {
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<liq_attr, AttributesFree> own(liq_attr_copy(attributes));
            if (!own) {
                break;
            }
            try {
                threads_.emplace_back([this, own = std::move(own)] { run(own.get()); });
            } catch (const std::system_error&) {  // no thread to be had: those made so far do the work
                break;
            }
        }
    }

    ~FrameQuantizers()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wanted_.notify_all();
        threads_.clear();  // joins
    }

    FrameQuantizers(const FrameQuantizers&) = delete;
    FrameQuantizers& operator=(const FrameQuantizers&) = delete;

    bool running() const { return !threads_.empty(); }

    void submit(std::shared_ptr<FrameJob> job)
    {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(job));
        }
        wanted_.notify_one();
    }

    // Blocks until `job` is quantised (or has failed).
    void wait(const FrameJob& job)
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return job.done; });
    }

private:
    void run(liq_attr* attributes)
    {
        keepLibraryWorkOnThisThread();
        while (true) {
            std::shared_ptr<FrameJob> job;
            {
                std::unique_lock lock(mutex_);
                wanted_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (stopping_) {
                    return;
                }
                job = std::move(waiting_.front());
                waiting_.pop_front();
            }
            const bool quantized = quantize(attributes, *job);
            job->pixels = {};  // only the indices wait to be written
            {
                const std::lock_guard lock(mutex_);
                job->quantized = quantized;
                job->done = true;
            }
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wanted_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<FrameJob>> waiting_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace

struct AnimatedGifWriter::State {
    Settings settings;
    Output output;
    GifFileType* gif = nullptr;
    std::unique_ptr<liq_attr, AttributesFree> attributes;
    // The colours last written at each pixel (RGBA, the canvas's size; empty
    // before the first frame).
    std::vector<std::uint8_t> shown;
    // Frames handed to the quantisers, oldest first, written in this order.
    std::deque<std::shared_ptr<FrameJob>> queued;
    std::unique_ptr<FrameQuantizers> quantizers;
    bool failed = false;

    std::shared_ptr<FrameJob> prepare(const Image& frame, int delayCentiseconds);
    bool writeOldest();

    ~State()
    {
        quantizers.reset();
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
        settings.height > maximumGifSide || settings.loopCount < 0 || settings.loopCount > 65535 ||
        settings.parallelFrames < 1) {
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
    // default's time for a frame shown a tenth of a second. It is set here,
    // on the caller's thread, where libimagequant sees the machine's cores
    // and so keeps its dither map (which it drops when it thinks it has one
    // core): the quantisers copy these settings.
    liq_set_speed(state->attributes.get(), 7);
    state->quantizers = std::make_unique<FrameQuantizers>(state->attributes.get(), settings.parallelFrames);
    if (!state->quantizers->running()) {
        return nullptr;
    }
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
    auto job = state.prepare(frame, delayCentiseconds);
    state.queued.push_back(job);
    state.quantizers->submit(std::move(job));
    // Twice as many frames queued as quantisers keeps every one busy while
    // the oldest is written; with one quantiser, the frame is written now.
    const std::size_t kept = state.settings.parallelFrames == 1 ? 0 : std::size_t(state.settings.parallelFrames) * 2;
    while (!state.failed && state.queued.size() > kept) {
        state.failed = !state.writeOldest();
    }
    return !state.failed;
}

// After the first frame only the rectangle around the pixels that changed is
// written, with the unchanged pixels in it transparent, so the picture below
// shows through and the still parts of a movie cost next to nothing. Which
// pixels changed depends on the frames alone, never on their palettes, so
// frames can be quantised in any order once this has run in theirs.
std::shared_ptr<FrameJob> AnimatedGifWriter::State::prepare(const Image& frame, int delayCentiseconds)
{
    auto job = std::make_shared<FrameJob>();
    job->delayCentiseconds = delayCentiseconds;
    const bool first = shown.empty();
    const PixelRect area = first ? PixelRect{0, 0, frame.width, frame.height} : changedRegion(frame, shown);
    job->area = area;
    std::vector<std::uint8_t>& region = job->pixels;
    region.resize(std::size_t(area.width) * area.height * 4);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const std::size_t at = (std::size_t(area.y + y) * frame.width + std::size_t(area.x + x)) * 4;
            std::uint8_t* pixel = &region[(std::size_t(y) * area.width + x) * 4];
            const bool written = first || hasChanged(&frame.rgba[at], &shown[at]);
            for (int channel = 0; channel < 3; ++channel) {
                pixel[channel] = written ? frame.rgba[at + channel] : 0;
            }
            pixel[3] = written ? 255 : 0;
        }
    }

    if (first) {
        shown = frame.rgba;
        return job;
    }
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            if (region[(std::size_t(y) * area.width + x) * 4 + 3] != 0) {
                const std::size_t at = (std::size_t(area.y + y) * frame.width + std::size_t(area.x + x)) * 4;
                std::copy_n(&frame.rgba[at], 4, &shown[at]);
            }
        }
    }
    return job;
}

// Waits for the oldest queued frame to be quantised and writes it.
bool AnimatedGifWriter::State::writeOldest()
{
    const std::shared_ptr<FrameJob> job = std::move(queued.front());
    queued.pop_front();
    quantizers->wait(*job);
    if (!job->quantized) {
        return false;
    }
    const PixelRect& area = job->area;
    const auto map = colorMap(job->palette);
    return map && putGraphicControl(gif, job->delayCentiseconds, job->transparentIndex) &&
           EGifPutImageDesc(gif, area.x, area.y, area.width, area.height, false, map.get()) == GIF_OK &&
           EGifPutLine(gif, job->indices.data(), int(job->indices.size())) == GIF_OK;
}

bool AnimatedGifWriter::finish()
{
    State& state = *state_;
    if (state.gif == nullptr) {
        return false;
    }
    while (!state.failed && !state.queued.empty()) {
        state.failed = !state.writeOldest();
    }
    state.queued.clear();
    state.quantizers.reset();
    int error = 0;
    const bool closed = EGifCloseFile(state.gif, &error) == GIF_OK;
    state.gif = nullptr;
    const bool fileClosed = ::close(state.output.descriptor) == 0;
    state.output.descriptor = -1;
    const bool succeeded = !state.failed && closed && fileClosed;
    state.failed = true;
    return succeeded;
}

std::int64_t AnimatedGifWriter::bytesWritten() const
{
    return state_->output.written;
}

}  // namespace Platform::ImageCodec
