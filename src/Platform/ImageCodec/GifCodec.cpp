/*
 * Decodes only the first frame of a GIF through giflib, which reads from memory via gifRead.
 * decodeGIF walks the records up to the first image descriptor and remembers the transparent index
 * of the last graphic control extension it sees. gifFirstFrame then reads that frame's rows in
 * stored order and paints them onto a transparent canvas the size of the logical screen.
 * inspectGIF reads the screen size straight from the header.
 */
#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

namespace Platform::ImageCodec {

namespace {

bool isGIF(std::string_view bytes)
{
    return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
}

int gifRead(GifFileType* gif, GifByteType* out, int length)
{
    auto* source = static_cast<MemorySource*>(gif->UserData);
    // Copies at most what remains, and nothing for a negative length, so at the end of the data it
    // returns fewer bytes than asked.
    const std::size_t count = std::min<std::size_t>(std::size_t(std::max(length, 0)), source->size - source->position);
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    return int(count);
}

// The close's error code is discarded.
struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The frame rows in the order an interlaced frame stores them.
std::vector<int> gifRowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(std::size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            rows.push_back(y);
        }
        return rows;
    }
    // The four interlace passes: height 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    constexpr int starts[] = {0, 4, 2, 1};
    constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) {
            rows.push_back(y);
        }
    }
    return rows;
}

// The first frame over a transparent canvas of the logical screen's size: a
// first frame has nothing below it, so its disposal method plays no part yet.
std::optional<Image> gifFirstFrame(GifFileType* gif, int transparentIndex, std::int64_t budget)
{
    const GifImageDesc& frame = gif->Image;
    // A frame's local colour table takes precedence over the global one; with neither, there is
    // nothing to paint with.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || frame.Width < 0 || frame.Height < 0) {
        return std::nullopt;
    }
    Image canvas = transparentImage(gif->SWidth, gif->SHeight);
    // An empty frame leaves the canvas fully transparent.
    if (frame.Width == 0 || frame.Height == 0) {
        return canvas;
    }
    // The frame's own rows are decoded in full even where they fall off the canvas.
    if (!fitsBudget(frame.Width, frame.Height, budget)) {
        return std::nullopt;
    }
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    for (const int y : gifRowOrder(frame.Height, frame.Interlace)) {
        // Each call yields the next stored row, which is why rows are visited in gifRowOrder's
        // order.
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
            return std::nullopt;
        }
        const int canvasY = frame.Top + y;
        // Rows that fall below the canvas have already been read, so the decoder stays in step,
        // and are then skipped.
        if (canvasY >= canvas.height) {
            continue;
        }
        for (int x = 0; x < frame.Width && frame.Left + x < canvas.width; ++x) {
            const int index = line[std::size_t(x)];
            // Transparent pixels, and indices past the end of the colour table, leave the canvas
            // transparent.
            if (index == transparentIndex || index >= colours->ColorCount) {
                continue;
            }
            const GifColorType& colour = colours->Colors[index];
            Byte* p = &canvas.rgba[(std::size_t(canvasY) * canvas.width + frame.Left + x) * 4];
            p[0] = colour.Red;
            p[1] = colour.Green;
            p[2] = colour.Blue;
            p[3] = 255;
        }
    }
    return canvas;
}

std::optional<StoredImage> decodeGIF(std::string_view bytes, std::int64_t budget)
{
    MemorySource source{bytesOf(bytes), bytes.size()};
    int error = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, gifRead, &error));
    // The canvas is checked against the budget here, before gifFirstFrame allocates it; the
    // frame's own size is checked there.
    if (!gif || !fitsBudget(gif->SWidth, gif->SHeight, budget)) {
        return std::nullopt;
    }
    // -1 matches no index, since indices run from 0 to 255.
    int transparentIndex = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return std::nullopt;
        }
        switch (record) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                return std::nullopt;
            }
            // Graphic control: block[0] is the length, block[1] the flags, block[4] the index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                // Bit 0 of the flags says whether the index is used.
                transparentIndex = (block[1] & 0x01) != 0 ? block[4] : -1;
            }
            // The remaining sub-blocks are drained, so the next record type is read from the right
            // place.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return std::nullopt;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                return std::nullopt;
            }
            // Decoding stops here, so later frames and their extensions are never read.
            return gifFirstFrame(gif.get(), transparentIndex, budget);
        default: return std::nullopt;  // the trailer before any frame, or garbage
        }
    }
}

std::optional<StoredHeader> inspectGIF(std::string_view bytes)
{
    if (bytes.size() < 10) {
        return std::nullopt;
    }
    // The logical screen's width and height, little-endian at offsets 6 and 8.
    const int width = readLE16(bytesOf(bytes) + 6);
    const int height = readLE16(bytesOf(bytes) + 8);
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return StoredHeader{width, height};
}

}  // namespace

// No decodeShrunk is given, so a preview decodes the frame whole and then shrinks it.
const FormatCodec gifCodec{Format::gif, isGIF, inspectGIF, decodeGIF};

}  // namespace Platform::ImageCodec
