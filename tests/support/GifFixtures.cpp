/*
 * Encodes animated GIFs into a string with giflib: a four-colour global palette, then for each
 * frame a graphics control extension, an image descriptor and its pixel rows, or a pixel stream
 * that ends at once for frames marked undecodable. Each giflib result is checked with a non-fatal
 * expectation, so a failure is reported but writing goes on.
 */
#include "GifFixtures.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

// giflib's output callback appends each chunk to the string held as UserData and reports the whole
// length as written.
int appendBytes(GifFileType* gif, const GifByteType* bytes, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), std::size_t(length));
    return length;
}

// A clear code and at once the end code, in the 3-bit codes of a 4-colour
// frame (4 and 5, lowest bits first), as the frame's one data block.
void putPixelsEndingAtOnce(GifFileType* gif)
{
    const GifByteType block[] = {1, 0x2c};
    EXPECT_EQ(EGifPutCode(gif, 2, block), GIF_OK);
    EXPECT_EQ(EGifPutCodeNext(gif, nullptr), GIF_OK);
}

}  // namespace

std::string gifOf(int canvasWidth, int canvasHeight, const std::vector<GifFrameFixture>& frames)
{
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendBytes, &error);
    EXPECT_NE(gif, nullptr);
    // Graphics control extensions need the GIF89 header, which this requests.
    EGifSetGifVersion(gif, true);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* palette = GifMakeMapObject(4, colours);
    // A colour resolution of 2 bits for four colours, with background index 0.
    EXPECT_EQ(EGifPutScreenDesc(gif, canvasWidth, canvasHeight, 2, 0, palette), GIF_OK);
    for (const auto& frame : frames) {
        // The packed byte holds disposal from bit 2 and the transparency flag in bit 0; the delay
        // follows low byte first, e.g. 300 hundredths gives 0x2C then 0x01; without transparency
        // the index byte is 0.
        GifByteType control[4] = {GifByteType(frame.disposal << 2 | (frame.transparentIndex >= 0 ? 1 : 0)),
                                  GifByteType(frame.delayHundredths & 0xff), GifByteType(frame.delayHundredths >> 8),
                                  GifByteType(std::max(frame.transparentIndex, 0))};
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
        // No interlacing and no local palette, so every frame uses the global one.
        EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr), GIF_OK);
        if (frame.undecodable) {
            putPixelsEndingAtOnce(gif);
            continue;
        }
        std::vector<GifPixelType> pixels = frame.pixels;
        if (pixels.empty()) {
            pixels.assign(std::size_t(frame.width) * frame.height, frame.fill);
        }
        for (int y = 0; y < frame.height; ++y) {
            EXPECT_EQ(EGifPutLine(gif, &pixels[std::size_t(y) * frame.width], frame.width), GIF_OK);
        }
    }
    // Closing writes the rest of the stream into out before it is returned.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(palette);
    return out;
}

}  // namespace TestSupport
