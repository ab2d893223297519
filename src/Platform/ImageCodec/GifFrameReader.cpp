#include "Platform/ImageCodec/GifFrameReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "Platform/Geometry.h"
#include "Platform/ImageCodec/FormatCodec.h"

namespace Platform::ImageCodec {

namespace {

// How many frames show for each delay: a GIF has at most 65536 distinct ones.
class DelayTally {
public:
    void add(std::chrono::milliseconds delay)
    {
        counts_[delay] += 1;
        total_ += 1;
    }

    // The lower median; zero without frames.
    std::chrono::milliseconds median() const
    {
        std::int64_t seen = 0;
        for (const auto& [delay, count] : counts_) {
            seen += count;
            if (2 * seen >= total_) {
                return delay;
            }
        }
        return std::chrono::milliseconds(0);
    }

private:
    std::map<std::chrono::milliseconds, std::int64_t> counts_;
    std::int64_t total_ = 0;
};

// giflib pulls its input through this: the bytes not read yet.
int readRemaining(GifFileType* gif, GifByteType* out, int length)
{
    auto* remaining = static_cast<std::string_view*>(gif->UserData);
    const std::size_t count = std::min(remaining->size(), std::size_t(std::max(length, 0)));
    std::memcpy(out, remaining->data(), count);
    remaining->remove_prefix(count);
    return int(count);
}

// The canvas row that an interlaced frame stores as its `line`-th row:
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
int interlacedRow(int line, int height)
{
    const int firstPass = (height + 7) / 8;
    const int secondPass = (height + 3) / 8;
    const int thirdPass = (height + 1) / 4;
    if (line < firstPass) {
        return line * 8;
    }
    line -= firstPass;
    if (line < secondPass) {
        return 4 + line * 8;
    }
    line -= secondPass;
    if (line < thirdPass) {
        return 2 + line * 4;
    }
    return 1 + (line - thirdPass) * 2;
}

enum Disposal { keep = 1, toBackground = 2, toPrevious = 3 };

// What a graphic control extension says about the next frame.
struct GraphicControl {
    int disposal = 0;
    int transparentIndex = -1;
    std::chrono::milliseconds delay{0};
};

}  // namespace

struct GifFrameReader::State {
    // The reader's own copy of the file: frames are read from it long after
    // the caller's bytes may be gone.
    std::string bytes;
    std::string_view remaining;
    std::int64_t pixelBudget = 0;
    std::int64_t pixelsLeft = 0;
    GifFileType* gif = nullptr;
    Image canvas;
    // The frame shown last and how it leaves the canvas for the next one.
    PixelRect lastRect;
    int lastDisposal = 0;
    std::vector<Byte> beforeLast;
    bool finished = false;

    ~State()
    {
        if (gif != nullptr) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }

    void disposeLastFrame()
    {
        if (lastDisposal == toBackground) {
            for (int y = lastRect.y; y < lastRect.y + lastRect.height; ++y) {
                std::memset(&canvas.rgba[(std::size_t(y) * canvas.width + lastRect.x) * 4], 0,
                            std::size_t(lastRect.width) * 4);
            }
        } else if (lastDisposal == toPrevious && !beforeLast.empty()) {
            copyRect(beforeLast.data(), canvas.rgba.data(), lastRect, true);
        }
        beforeLast.clear();
    }

    // Copies a rectangle between the canvas and a buffer of its own size.
    void copyRect(const Byte* from, Byte* to, const PixelRect& rect, bool intoCanvas) const
    {
        if (rect.width <= 0 || rect.height <= 0) {
            return;  // a frame wholly outside the canvas: nothing to copy, and no buffer to copy into
        }
        const std::size_t rowBytes = std::size_t(rect.width) * 4;
        for (int y = 0; y < rect.height; ++y) {
            const std::size_t canvasOffset = (std::size_t(rect.y + y) * canvas.width + rect.x) * 4;
            const std::size_t bufferOffset = std::size_t(y) * rowBytes;
            if (intoCanvas) {
                std::memcpy(to + canvasOffset, from + bufferOffset, rowBytes);
            } else {
                std::memcpy(to + bufferOffset, from + canvasOffset, rowBytes);
            }
        }
    }

    enum class Drawn { drawn, undecodable, overBudget };

    // Decodes the whole frame before it touches the canvas, so that a frame
    // whose data breaks off leaves the canvas as the last good frame left it.
    Drawn drawFrame(const GraphicControl& control)
    {
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (frame.Width <= 0 || frame.Height <= 0) {
            return Drawn::drawn;  // an empty frame: nothing to draw, its delay still counts
        }
        // The whole frame is decoded even where it falls off the canvas.
        const std::int64_t area = std::int64_t(frame.Width) * frame.Height;
        if (!fitsBudget(frame.Width, frame.Height, pixelBudget) || area > pixelsLeft) {
            return Drawn::overBudget;
        }
        pixelsLeft -= area;
        if (colours == nullptr || colours->Colors == nullptr) {
            return Drawn::undecodable;
        }
        // The frame's rectangle clipped to the canvas.
        PixelRect rect;
        rect.x = std::min(std::max(frame.Left, 0), canvas.width);
        rect.y = std::min(std::max(frame.Top, 0), canvas.height);
        rect.width = std::max(0, std::min(frame.Left + frame.Width, canvas.width) - rect.x);
        rect.height = std::max(0, std::min(frame.Top + frame.Height, canvas.height) - rect.y);
        // The indices of the part on the canvas, row by row.
        std::vector<GifPixelType> indices(std::size_t(rect.width) * rect.height);
        std::vector<GifPixelType> line(std::size_t(frame.Width));
        for (int i = 0; i < frame.Height; ++i) {
            if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
                return Drawn::undecodable;
            }
            const int y = frame.Top + (frame.Interlace ? interlacedRow(i, frame.Height) : i);
            if (y >= rect.y && y < rect.y + rect.height && rect.width > 0) {
                std::memcpy(&indices[std::size_t(y - rect.y) * rect.width], &line[std::size_t(rect.x - frame.Left)],
                            std::size_t(rect.width));
            }
        }
        if (control.disposal == toPrevious) {
            beforeLast.resize(std::size_t(rect.width) * rect.height * 4);
            copyRect(canvas.rgba.data(), beforeLast.data(), rect, false);
        }
        for (int y = 0; y < rect.height; ++y) {
            for (int x = 0; x < rect.width; ++x) {
                const int index = indices[std::size_t(y) * rect.width + x];
                if (index == control.transparentIndex || index >= colours->ColorCount) {
                    continue;
                }
                const GifColorType& colour = colours->Colors[index];
                Byte* pixel = &canvas.rgba[(std::size_t(rect.y + y) * canvas.width + rect.x + x) * 4];
                pixel[0] = colour.Red;
                pixel[1] = colour.Green;
                pixel[2] = colour.Blue;
                pixel[3] = 255;
            }
        }
        lastRect = rect;
        lastDisposal = control.disposal;
        return Drawn::drawn;
    }

    // Moves the input past the frame's data blocks, from where giflib stands
    // after the frame's descriptor: a length byte, that many bytes, and so on
    // up to a length of 0.
    void skipFrameData()
    {
        std::size_t at = bytes.size() - remaining.size();
        while (at < bytes.size()) {
            const std::size_t length = static_cast<unsigned char>(bytes[at]);
            at += 1 + length;
            if (length == 0) {
                break;
            }
        }
        remaining = std::string_view(bytes).substr(std::min(at, bytes.size()));
    }
};

GifFrameReader::GifFrameReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifFrameReader::~GifFrameReader() = default;

std::unique_ptr<GifFrameReader> GifFrameReader::open(std::string_view bytes, std::int64_t pixelBudget,
                                                     FrameTotal frameTotal)
{
    if (!bytes.starts_with("GIF87a") && !bytes.starts_with("GIF89a")) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->bytes.assign(bytes);
    state->remaining = state->bytes;
    state->pixelBudget = pixelBudget;
    state->pixelsLeft = frameTotal == FrameTotal::unbounded ? INT64_MAX : pixelBudget;
    int error = 0;
    state->gif = DGifOpen(&state->remaining, readRemaining, &error);
    if (state->gif == nullptr || !fitsBudget(state->gif->SWidth, state->gif->SHeight, pixelBudget)) {
        return nullptr;
    }
    try {
        state->canvas = transparentImage(state->gif->SWidth, state->gif->SHeight);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return std::unique_ptr<GifFrameReader>(new GifFrameReader(std::move(state)));
}

std::optional<GifFrameReader::Survey> GifFrameReader::survey(std::string_view bytes, FrameData frameData,
                                                             std::int64_t pixelBudget, std::int64_t frameTotalBudget)
{
    if (!bytes.starts_with("GIF87a") && !bytes.starts_with("GIF89a")) {
        return std::nullopt;
    }
    std::string_view remaining = bytes;
    int error = 0;
    const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&remaining, readRemaining, &error),
                                                                   [](GifFileType* file) {
                                                                       int ignored = 0;
                                                                       DGifCloseFile(file, &ignored);
                                                                   });
    if (gif == nullptr) {
        return std::nullopt;
    }
    Survey survey;
    DelayTally delays;
    const auto surveyed = [&] {
        survey.typicalDelay = delays.median();
        return survey;
    };
    survey.canvasWidth = gif->SWidth;
    survey.canvasHeight = gif->SHeight;
    // An empty canvas holds nothing to encode; only its frames are counted then.
    if (std::int64_t(gif->SWidth) * gif->SHeight > pixelBudget) {
        survey.withinBudget = false;
        return surveyed();
    }
    std::vector<GifPixelType> line;
    std::chrono::milliseconds pendingDelay{0};  // from the graphics control before the next frame
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return surveyed();
        }
        if (record == TERMINATE_RECORD_TYPE) {
            survey.complete = true;
            return surveyed();
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                return surveyed();
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                pendingDelay = std::chrono::milliseconds(10 * (block[2] | block[3] << 8));
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return surveyed();
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            return surveyed();
        }
        // giflib keeps a record of every frame it has met, which the survey
        // never reads: dropped at once, so countless frames cost nothing.
        const GifImageDesc frame = gif->Image;
        GifFreeSavedImages(gif.get());
        gif->ImageCount = 0;
        const std::int64_t area = std::int64_t(frame.Width) * frame.Height;
        survey.frameCount += 1;
        survey.framePixels += area;
        delays.add(std::max(pendingDelay, minimumDelay));
        pendingDelay = std::chrono::milliseconds(0);
        if (area > pixelBudget || survey.framePixels > frameTotalBudget) {
            survey.withinBudget = false;
            return surveyed();
        }
        if (frameData == FrameData::decoded && area > 0) {
            line.resize(std::size_t(frame.Width));
            for (int row = 0; row < frame.Height; ++row) {
                if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                    return surveyed();
                }
            }
            continue;
        }
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) {
            return surveyed();
        }
        while (block != nullptr) {
            if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
                return surveyed();
            }
        }
    }
}

int GifFrameReader::canvasWidth() const
{
    return state_->canvas.width;
}
int GifFrameReader::canvasHeight() const
{
    return state_->canvas.height;
}

std::optional<GifFrameReader::Frame> GifFrameReader::nextFrame()
{
    State& s = *state_;
    GraphicControl control;
    while (!s.finished) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(s.gif, &record) == GIF_ERROR) {
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(s.gif, &code, &block) == GIF_ERROR) {
                break;
            }
            // Graphic control: length, flags (disposal in bits 2–4, transparency in bit 0),
            // delay in hundredths of a second, transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                control.disposal = (block[1] >> 2) & 0x07;
                control.transparentIndex = (block[1] & 0x01) != 0 ? block[4] : -1;
                control.delay = std::chrono::milliseconds(10 * (block[2] | block[3] << 8));
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(s.gif, &block) == GIF_ERROR) {
                    s.finished = true;
                    return std::nullopt;
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(s.gif) == GIF_ERROR) {
            break;  // the trailer, or garbage
        }
        const std::size_t dataStart = s.bytes.size() - s.remaining.size();
        s.disposeLastFrame();
        const State::Drawn drawn = s.drawFrame(control);
        if (drawn == State::Drawn::overBudget) {
            break;
        }
        if (drawn == State::Drawn::undecodable) {
            // Skipped with its delay: the canvas stays as the frame before left it.
            s.remaining = std::string_view(s.bytes).substr(dataStart);
            s.skipFrameData();
            control = GraphicControl();
            continue;
        }
        return Frame{s.canvas, std::max(control.delay, minimumDelay)};
    }
    s.finished = true;
    return std::nullopt;
}

}  // namespace Platform::ImageCodec
