/*
 * Produces repeatable RGBA images of three kinds (a desktop-window screenshot, a landscape-like
 * photo, a scanned text page) and an Exif payload carrying one orientation value. An integer hash
 * of a lattice point feeds unit noise, which value noise blends into smooth fields; drawing
 * helpers then fill, blend and stroke into the image's rgba vector, four bytes per pixel in row
 * order. Every random-looking value comes from the hash with a fixed seed, so the same size gives
 * the same bytes on any machine.
 */
#include "CompressionCorpus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TestSupport {

namespace {

using Image = Platform::ImageCodec::Image;

// A fixed hash of a lattice point: the same noise on every machine.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Unsigned multiplication wraps modulo 2^32, which is well defined, so the result depends only
    // on the three inputs; the xor-shifts mix high bits down into the low ones that unitNoise
    // keeps.
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

double unitNoise(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Only the low 16 bits are used, scaled so 0 gives 0.0 and 0xffff gives exactly 1.0.
    return double(hash(x, y, seed) & 0xffff) / 65535.0;
}

// Smooth noise in 0 … 1: the lattice's values blended over cells of `cell` pixels.
double valueNoise(double x, double y, double cell, std::uint32_t seed)
{
    const double fx = x / cell;
    const double fy = y / cell;
    // Truncation picks the lattice cell; the fractions then give the position inside it.
    const auto ix = std::uint32_t(fx);
    const auto iy = std::uint32_t(fy);
    // Smoothstep, 3t² − 2t³: a fraction of 0.5 stays 0.5 and 0.25 becomes 0.15625, so neighbouring
    // cells blend without visible creases.
    const double tx = (fx - ix) * (fx - ix) * (3 - 2 * (fx - ix));
    const double ty = (fy - iy) * (fy - iy) * (3 - 2 * (fy - iy));
    const double top = unitNoise(ix, iy, seed) * (1 - tx) + unitNoise(ix + 1, iy, seed) * tx;
    const double bottom = unitNoise(ix, iy + 1, seed) * (1 - tx) + unitNoise(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

std::uint8_t channel(double value)
{
    // Rounds, then clamps to 0 … 255, so values pushed past the ends by grain or lighting
    // saturate; 270 becomes 255 and −3 becomes 0.
    return std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
}

void setPixel(Image& image, int x, int y, double r, double g, double b)
{
    // Row-major offset with four bytes per pixel; there is no bounds check here, so callers keep
    // (x, y) inside the image.
    std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    p[0] = channel(r);
    p[1] = channel(g);
    p[2] = channel(b);
    p[3] = 255;
}

// Blends a colour over a pixel with coverage 0 … 1 (the anti-aliased edge).
void blendPixel(Image& image, int x, int y, const double (&colour)[3], double coverage)
{
    // Out-of-image pixels and zero coverage are skipped, so shapes and strokes may reach past the
    // edges.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || coverage <= 0) {
        return;
    }
    std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    for (int c = 0; c < 3; ++c) {
        // Coverage above 1 counts as 1; at 0.5, a background of 236 under a colour of 30 becomes
        // 133.
        p[c] = channel(p[c] * (1 - std::min(coverage, 1.0)) + colour[c] * std::min(coverage, 1.0));
    }
}

void fillRect(Image& image, int x0, int y0, int x1, int y1, const double (&colour)[3])
{
    // The rectangle is clipped to the image; x1 and y1 are exclusive.
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
            setPixel(image, x, y, colour[0], colour[1], colour[2]);
        }
    }
}

// A rounded rectangle with a one-pixel soft edge.
void roundedRect(Image& image, int x0, int y0, int x1, int y1, double radius, const double (&colour)[3])
{
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Clamping the pixel centre into the rectangle shrunk by the radius finds the nearest
            // corner-circle centre; inside that inner area the distance is 0, so outside is
            // −radius and the coverage, capped at 1, is full.
            const double cx = std::clamp(x + 0.5, x0 + radius, x1 - radius);
            const double cy = std::clamp(y + 0.5, y0 + radius, y1 - radius);
            const double outside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
            // Coverage 0.5 − outside gives half at the outline itself, full one half pixel inside
            // and none one half pixel outside.
            blendPixel(image, x, y, colour, 0.5 - outside);
        }
    }
}

// A line of glyph-like marks: short strokes with anti-aliased ends in cells
// of a text's size, words split by gaps.
void textLine(Image& image, int x0, int y0, int characters, int size, const double (&colour)[3], std::uint32_t seed)
{
    // Each character cell is 60% of the text size wide; size 12 gives 7 pixels.
    const int advance = size * 6 / 10;
    for (int i = 0; i < characters; ++i) {
        // Roughly one cell in six is left blank, which breaks the line into words.
        if (hash(i, 0, seed) % 6 == 0) {
            continue;  // a space
        }
        const int left = x0 + i * advance;
        // Two to four strokes per glyph.
        const int strokes = 2 + int(hash(i, 1, seed) % 3);
        for (int s = 0; s < strokes; ++s) {
            const double ax = left + unitNoise(i, 10 + s, seed) * (advance - 2);
            const double ay = y0 + unitNoise(i, 20 + s, seed) * size;
            const double bx = left + unitNoise(i, 30 + s, seed) * (advance - 2);
            const double by = y0 + unitNoise(i, 40 + s, seed) * size;
            // At least 1 keeps the division below finite when both ends of a stroke coincide.
            const double length = std::max(1.0, std::hypot(bx - ax, by - ay));
            for (int y = y0 - 1; y <= y0 + size + 1; ++y) {
                for (int x = left - 1; x <= left + advance; ++x) {
                    // Distance from the pixel's centre to the stroke's segment.
                    const double t = std::clamp(
                        ((x + 0.5 - ax) * (bx - ax) + (y + 0.5 - ay) * (by - ay)) / (length * length), 0.0, 1.0);
                    const double d = std::hypot(x + 0.5 - (ax + t * (bx - ax)), y + 0.5 - (ay + t * (by - ay)));
                    // Full ink within 0.1 pixel of the segment, fading to none at 1.1, which gives
                    // strokes about two pixels wide.
                    blendPixel(image, x, y, colour, 1.1 - d);
                }
            }
        }
    }
}

void photoInto(Image& image, int x0, int y0, int width, int height, std::uint32_t seed)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // u and v run over the photo's own area, not the whole image, so an inset photo keeps
            // its layout.
            const double u = double(x) / width;
            const double v = double(y) / height;
            // Sky above, ground below a wavy horizon, light from the upper left.
            const double horizon =
                0.55 + 0.08 * std::sin(u * 7 + seed) + 0.05 * (valueNoise(x, 0, width / 6.0, seed) - 0.5);
            // Light runs from 1.0 at the top left to 0.75 at the bottom right.
            const double light = 0.75 + 0.25 * (1 - u) * (1 - v);
            const double soft = valueNoise(x, y, 48, seed + 1);
            const double detail = valueNoise(x, y, 7, seed + 2);
            // Grain of ±5 is added equally to all three channels, so it changes brightness and not
            // hue.
            const double grain = (unitNoise(x, y, seed + 3) - 0.5) * 10;
            double r, g, b;
            if (v < horizon) {
                r = (110 + 60 * v + 40 * soft) * light;
                g = (150 + 50 * v + 30 * soft) * light;
                b = (215 - 30 * v + 20 * soft) * light;
            } else {
                r = (90 + 70 * soft + 40 * detail) * light;
                g = (110 + 60 * soft + 35 * detail) * light;
                b = (50 + 30 * soft + 20 * detail) * light;
            }
            // A soft-edged round shape (a tree, a face).
            const double dx = (u - 0.68) * width;
            const double dy = (v - 0.5) * height;
            // An ellipse centred at 68% across and half way down, with radius 0.18 of the height;
            // scaling dy by 0.8 stretches it vertically, and the edge ramps over 6 pixels.
            const double inside = std::clamp((0.18 * height - std::hypot(dx, dy * 0.8)) / 6.0, 0.0, 1.0);
            r = r * (1 - inside) + (60 + 50 * detail) * inside;
            g = g * (1 - inside) + (90 + 60 * soft) * inside;
            b = b * (1 - inside) + (40 + 20 * detail) * inside;
            setPixel(image, x0 + x, y0 + y, r + grain, g + grain, b + grain);
        }
    }
}

}  // namespace

Image screenshotImage(int width, int height)
{
    // Every pixel starts opaque white before anything is drawn.
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
    const double window[3] = {236, 236, 236};
    const double sidebar[3] = {43, 45, 49};
    const double accent[3] = {10, 132, 255};
    const double button[3] = {255, 255, 255};
    const double dark[3] = {30, 30, 30};
    const double light[3] = {220, 221, 222};
    fillRect(image, 0, 0, width, height, window);
    // A title bar with a soft vertical gradient.
    for (int y = 0; y < std::min(height, 28); ++y) {
        for (int x = 0; x < width; ++x) {
            const double shade = 246 - y * 0.6;
            setPixel(image, x, y, shade, shade, shade);
        }
    }
    const int sidebarWidth = width / 5;
    fillRect(image, 0, 28, sidebarWidth, height, sidebar);
    // Sidebar rows every 26 pixels while a row still starts 20 pixels above the bottom.
    for (int row = 0; 60 + row * 26 < height - 20; ++row) {
        textLine(image, 16, 60 + row * 26, sidebarWidth / 8, 11, light, 100 + row);
    }
    fillRect(image, sidebarWidth + 20, 44, width - 20, 48, accent);
    // Four buttons 110 pixels apart; the first is accent-filled with button-coloured text, the
    // others the reverse.
    for (int b = 0; b < 4; ++b) {
        const int x = sidebarWidth + 20 + b * 110;
        roundedRect(image, x, 60, x + 96, 88, 6, b == 0 ? accent : button);
        textLine(image, x + 12, 68, 10, 12, b == 0 ? button : dark, 200 + b);
    }
    for (int row = 0; 110 + row * 22 < height - 40; ++row) {
        textLine(image, sidebarWidth + 24, 110 + row * 22, (width - sidebarWidth - 220) / 8, 13, dark, 300 + row);
    }
    // A small photo inset near the right edge, at most 160 by 120 pixels.
    photoInto(image, width - 180, 110, std::min(160, width / 5), std::min(120, height / 5), 7);
    return image;
}

Image photoImage(int width, int height)
{
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
    photoInto(image, 0, 0, width, height, 1);
    return image;
}

Image scannedPageImage(int width, int height)
{
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
    // Paper a little darker towards one edge, with the scanner's grain.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Paper darkens by 10 towards the right, with smooth blotches and fine grain; lowering
            // green by 2 and blue by 7 tints it warm.
            const double paper =
                238 - 10.0 * x / width + (valueNoise(x, y, 64, 11) - 0.5) * 6 + (unitNoise(x, y, 12) - 0.5) * 8;
            setPixel(image, x, y, paper, paper - 2, paper - 7);
        }
    }
    // Lines of printed text within the margins, in the ink's near black.
    const double ink[3] = {35, 33, 38};
    // Text size follows the page height but never drops below 4; a height of 1100 gives 10, with
    // rows every 20 pixels and as many cells as fit between the margins.
    const int size = std::max(4, height / 110);
    const int margin = width / 10;
    for (int row = 0; margin + row * size * 2 < height - margin; ++row) {
        textLine(image, margin, margin + row * size * 2, (width - 2 * margin) / (size * 6 / 10), size, ink, 500 + row);
    }
    return image;
}

std::string exifOrientationSegment(int orientation)
{
    const unsigned char bytes[] = {'E',
                                   'x',
                                   'i',
                                   'f',
                                   0,
                                   0,  // Exif
                                   'I',
                                   'I',
                                   42,
                                   0,
                                   8,
                                   0,
                                   0,
                                   0,  // little-endian TIFF header
                                   1,
                                   0,  // one entry:
                                   0x12,
                                   0x01,
                                   3,
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,  // orientation, SHORT, one value,
                                   std::uint8_t(orientation),
                                   0,
                                   0,
                                   0,  // which is this
                                   0,
                                   0,
                                   0,
                                   0};  // no further directory
    // Passing the length keeps the embedded zero bytes that a C-string constructor would stop at;
    // the orientation was cast to one byte, so only its low eight bits appear.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace TestSupport
