/*
 * Paints synthetic test images together with a map of which object owns each pixel, and scores a
 * foreground mask against that map. Each scene function builds a Painter, fills the background,
 * then paints shapes in order, with later shapes overwriting or blending into earlier ones. put is
 * the single write path: it adds grain and records the owning object, and take moves the finished
 * scene out. Scene layout draws from the painter's seeded generator too, so a scene depends only
 * on its size and the order of calls. iou reads the owner map back to compare it with a mask's
 * coverage.
 */
#include "ForegroundScenes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>

namespace ForegroundScenes {

namespace {

struct Colour {
    double r;
    double g;
    double b;
};

// Linear interpolation per channel: t of 0 gives a, 1 gives b, and 0.25 a quarter of the way, e.g.
// 100 to 200 gives 125.
Colour mix(Colour a, Colour b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Packs into 0xAARRGGBB with alpha fixed at 255, so premultiplied and straight values coincide;
// each channel is rounded then clamped, so 263.4 becomes 255 and -3.6 becomes 0.
std::uint32_t opaque(Colour c)
{
    const auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// Paints a scene pixel by pixel; `noise` adds a deterministic grain of that
// many levels either way, as a camera or a codec would.
class Painter {
public:
    // Both buffers start zeroed with one entry per pixel, so every pixel begins as background; the
    // fixed seed makes grain and any layout drawn from random() repeat from run to run.
    Painter(int width, int height, double noise) : noise_(noise), random_(20240229)
    {
        scene_.width = width;
        scene_.height = height;
        scene_.pixels.assign(static_cast<std::size_t>(width) * height, 0);
        scene_.objects.assign(static_cast<std::size_t>(width) * height, 0);
    }

    int width() const { return scene_.width; }
    int height() const { return scene_.height; }

    // Sets every pixel to object 0, so it belongs first: anything painted before it is overwritten
    // and disowned.
    void fill(const std::function<Colour(int, int)>& colour)
    {
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                put(x, y, colour(x, y), 0);
            }
        }
    }

    // Paints every pixel of the box for which `inside` holds, as `object`.
    void shape(int object, int x0, int y0, int x1, int y1, const std::function<bool(int, int)>& inside,
               const std::function<Colour(int, int)>& colour)
    {
        // objectCount tracks the highest object number painted, not how many distinct ones there
        // are.
        scene_.objectCount = std::max(scene_.objectCount, object);
        // The box is half-open, [x0, x1) by [y0, y1), and clipped to the image, so boxes partly or
        // wholly outside it are harmless.
        for (int y = std::max(0, y0); y < std::min(height(), y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(width(), x1); ++x) {
                if (inside(x, y)) {
                    put(x, y, colour(x, y), object);
                }
            }
        }
    }

    void rectangle(int object, int x0, int y0, int x1, int y1, Colour colour)
    {
        shape(
            object, x0, y0, x1, y1, [](int, int) { return true; }, [&](int, int) { return colour; });
    }

    // Anti-aliased: a pixel on the outline mixes the colour in by the share
    // of it the ellipse covers, and belongs to the object when that is half
    // or more.
    void ellipse(int object, double cx, double cy, double rx, double ry, const std::function<Colour(int, int)>& colour)
    {
        scene_.objectCount = std::max(scene_.objectCount, object);
        const auto inside = [&](double x, double y) {
            const double dx = (x - cx) / rx;
            const double dy = (y - cy) / ry;
            return dx * dx + dy * dy <= 1;
        };
        // The scan box reaches one pixel beyond the truncated bounds on each side, keeping outline
        // pixels that truncation toward zero would cut off.
        for (int y = std::max(0, static_cast<int>(cy - ry) - 1); y < std::min(height(), static_cast<int>(cy + ry) + 2);
             ++y) {
            for (int x = std::max(0, static_cast<int>(cx - rx) - 1);
                 x < std::min(width(), static_cast<int>(cx + rx) + 2); ++x) {
                int covered = 0;
                // Sixteen sub-samples at offsets 0.125, 0.375, 0.625 and 0.875 within the pixel,
                // pixel x covering [x, x+1).
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        covered += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
                    }
                }
                // Pixels the ellipse misses keep their colour and owner and draw no grain.
                if (covered == 0) {
                    continue;
                }
                const auto i = static_cast<std::size_t>(y) * width() + x;
                // The colour underneath is unpacked from the stored pixel, grain included, so the
                // outline blends with whatever was painted before.
                const std::uint32_t under = scene_.pixels[i];
                const Colour below{static_cast<double>((under >> 16) & 0xFF), static_cast<double>((under >> 8) & 0xFF),
                                   static_cast<double>(under & 0xFF)};
                // Example: 12 of 16 samples inside mixes in 75% of the new colour and gives the
                // pixel to object; 4 inside mixes in 25% and keeps the previous owner.
                put(x, y, mix(below, colour(x, y), covered / 16.0), covered >= 8 ? object : scene_.objects[i]);
            }
        }
    }

    // The generator is shared with the grain in put, so drawing from it between paints changes the
    // grain of later pixels as well as the layout.
    std::mt19937& random() { return random_; }
    // Moves the scene out, leaving the painter's buffers empty, so this is the last call on a
    // painter.
    ForegroundScene take() { return std::move(scene_); }

private:
    // With noise above zero, each channel gets its own uniform offset in [-noise, noise], three
    // draws per pixel, before opaque rounds and clamps; the owner is stored as one byte.
    void put(int x, int y, Colour c, int object)
    {
        if (noise_ > 0) {
            std::uniform_real_distribution<double> grain(-noise_, noise_);
            c = {c.r + grain(random_), c.g + grain(random_), c.b + grain(random_)};
        }
        const auto i = static_cast<std::size_t>(y) * width() + x;
        scene_.pixels[i] = opaque(c);
        scene_.objects[i] = static_cast<std::uint8_t>(object);
    }

    ForegroundScene scene_;
    double noise_;
    std::mt19937 random_;
};

// Light from the top left: a shape is brighter there and darker away from it.
std::function<Colour(int, int)> shaded(Colour base, const Painter& painter)
{
    const double w = painter.width();
    const double h = painter.height();
    return [=](int x, int y) {
        // The light factor falls linearly from 1.1 at the top-left corner to 0.8 at the
        // bottom-right, e.g. a base of 200 becomes 220 at the corner and 190 at the centre;
        // channels over 255 are clamped by opaque.
        const double light = 1.1 - 0.3 * (x / w + y / h) / 2;
        return Colour{base.r * light, base.g * light, base.b * light};
    };
}

}  // namespace

ForegroundScene twoObjectsOnFlatColour(int width, int height)
{
    // The ellipse spans 0.12w to 0.44w and the box starts at 0.58w, so the two subjects do not
    // overlap.
    Painter p(width, height, 3);
    p.fill([](int, int) { return Colour{232, 232, 236}; });
    const double w = width;
    const double h = height;
    p.ellipse(1, 0.28 * w, 0.5 * h, 0.16 * w, 0.27 * h, shaded({200, 40, 40}, p));
    const auto box = shaded({40, 80, 190}, p);
    // The box goes through shape with an always-true test so that it takes the shaded colour,
    // which rectangle's single colour cannot.
    p.shape(
        2, static_cast<int>(0.58 * w), static_cast<int>(0.28 * h), static_cast<int>(0.86 * w),
        static_cast<int>(0.76 * h), [](int, int) { return true; }, box);
    return p.take();
}

ForegroundScene subjectTouchingEdgeOverGradient(int width, int height)
{
    Painter p(width, height, 6);
    const double w = width;
    const double h = height;
    const Colour warm{235, 160, 90};  // towards the right
    // The background runs from blue at the top to sand at the bottom, then moves up to a quarter
    // of the way toward warm at the right edge.
    p.fill([&](int x, int y) {
        const Colour vertical = mix({90, 150, 225}, {225, 205, 160}, y / h);
        return mix(vertical, warm, 0.25 * x / w);
    });
    // Body from the bottom edge up, head above it.
    p.ellipse(1, 0.5 * w, 1.05 * h, 0.2 * w, 0.55 * h, shaded({40, 100, 55}, p));
    // Both ellipses are object 1; the body, centred at 1.05h, is cut off by the bottom edge and
    // reaches up to 0.5h, and the head spans 0.23h to 0.49h above it.
    p.ellipse(1, 0.5 * w, 0.36 * h, 0.09 * w, 0.13 * h, shaded({140, 70, 50}, p));
    return p.take();
}

ForegroundScene screenshotWithTextAndIcons(int width, int height)
{
    // No grain, so strokes and background keep exact colours.
    Painter p(width, height, 0);
    p.fill([](int, int) { return Colour{250, 250, 250}; });
    const double w = width;
    const double h = height;
    // Strokes are at least 2 pixels and grow with the width, e.g. 1200 wide gives 2 and 6000 wide
    // gives 10.
    const int stroke = std::max(2, static_cast<int>(std::lround(w / 600)));
    const int glyphWidth = static_cast<int>(w * 0.012);
    const int glyphHeight = static_cast<int>(h * 0.024);
    const Colour ink{40, 40, 45};
    // Glyphs drawn from bars: I, L, T, E, F, H, a short dash.
    std::uniform_int_distribution<int> pick(0, 6);
    // Each text line is one object, numbered 1 to 5, and the icons continue from 6 to 8.
    int object = 0;
    for (int line = 0; line < 5; ++line) {
        ++object;
        const int top = static_cast<int>(h * (0.12 + 0.07 * line));
        int left = static_cast<int>(w * 0.08);
        // Odd lines end at 0.55w and even ones at 0.7w, so line lengths vary.
        const int right = static_cast<int>(w * (line % 2 ? 0.55 : 0.7));
        // Glyphs are placed only while a whole glyph still fits before right.
        while (left + glyphWidth < right) {
            const int g = pick(p.random());
            const int x0 = left;
            const int x1 = left + glyphWidth;
            const int y0 = top;
            const int y1 = top + glyphHeight;
            const int mid = (y0 + y1) / 2;
            // g selects the bars: 0 stem only, 1 adds a bottom bar, 2 a top bar with a centre stem
            // and no left stem, 3 stem with top, middle and bottom, 4 stem with top and middle, 5
            // stem, middle and right bar, 6 a dash at mid-height.
            if (g == 6) {
                p.rectangle(object, x0, mid, x1, mid + stroke, ink);
            } else {
                if (g != 2) {
                    p.rectangle(object, x0, y0, x0 + stroke, y1, ink);  // the stem
                }
                if (g == 2 || g == 3 || g == 4) {
                    p.rectangle(object, x0, y0, x1, y0 + stroke, ink);
                }
                if (g == 2) {
                    p.rectangle(object, (x0 + x1) / 2, y0, (x0 + x1) / 2 + stroke, y1, ink);
                }
                if (g == 1 || g == 3) {
                    p.rectangle(object, x0, y1 - stroke, x1, y1, ink);
                }
                if (g == 3 || g == 4 || g == 5) {
                    p.rectangle(object, x0, mid, x1 - stroke, mid + stroke, ink);
                }
                if (g == 5) {
                    p.rectangle(object, x1 - stroke, y0, x1, y1, ink);
                }
            }
            // Glyphs advance one and a half widths, and a draw of 0 (one in seven) adds a further
            // glyph width as a word gap.
            left += glyphWidth + glyphWidth / 2 + (pick(p.random()) == 0 ? glyphWidth : 0);
        }
    }
    const std::array<Colour, 3> icons = {Colour{30, 120, 230}, Colour{245, 140, 20}, Colour{40, 170, 90}};
    const double side = 0.09 * w;
    for (std::size_t i = 0; i < icons.size(); ++i) {
        ++object;
        // Icons are side wide with a gap of one side between them, starting at 0.2w and 0.62h.
        const double x0 = w * 0.2 + static_cast<double>(i) * side * 2;
        const double y0 = h * 0.62;
        const double radius = side * 0.2;
        const Colour fill = icons[i];
        p.shape(
            object, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x0 + side),
            static_cast<int>(y0 + side),
            [&](int x, int y) {
                // A rounded square.
                const double dx = std::max({x0 + radius - (x + 0.5), (x + 0.5) - (x0 + side - radius), 0.0});
                const double dy = std::max({y0 + radius - (y + 0.5), (y + 0.5) - (y0 + side - radius), 0.0});
                // dx and dy are how far the pixel centre lies outside the square shrunk by radius
                // on each side, zero within it; a pixel counts when it lies within radius of that
                // inner square, which rounds only the corners.
                return dx * dx + dy * dy <= radius * radius;
            },
            [&](int x, int y) {
                // A white symbol in the middle belongs to the icon.
                const double u = (x + 0.5 - x0) / side;
                const double v = (y + 0.5 - y0) / side;
                // The symbol is a bar 0.36 of side wide and 0.12 tall about the centre, painted as
                // the icon's object, so a mask of the icon should include it.
                const bool symbol = std::abs(u - 0.5) < 0.18 && std::abs(v - 0.5) < 0.06;
                return symbol ? Colour{255, 255, 255} : fill;
            });
    }
    return p.take();
}

ForegroundScene subjectOnTexture(int width, int height)
{
    // The heaviest grain of the scenes, 8 levels each way.
    Painter p(width, height, 8);
    const double w = width;
    const double h = height;
    const std::array<Colour, 5> earth = {Colour{70, 110, 40}, Colour{110, 140, 60}, Colour{120, 90, 50},
                                         Colour{90, 70, 40}, Colour{140, 150, 90}};
    // The base pattern uses only the first two colours, alternating like a checkerboard of
    // 7-by-5-pixel cells.
    p.fill([&](int x, int y) { return earth[static_cast<std::size_t>((x / 7 + y / 5) % 2)]; });
    // Leaves and pebbles of every size over the whole image.
    std::uniform_real_distribution<double> unit(0, 1);
    const int blobs = 900;
    for (int i = 0; i < blobs; ++i) {
        // Scaling by the size and taking the remainder keeps the index within 0 to 4.
        const Colour c = earth[static_cast<std::size_t>(unit(p.random()) * earth.size()) % earth.size()];
        // Radii run from 0.004w to 0.034w, the vertical one from half to one and a half times
        // that; centres fall anywhere, and ellipse clips what lies outside.
        const double r = (0.004 + 0.03 * unit(p.random())) * w;
        const double cx = unit(p.random()) * w;
        const double cy = unit(p.random()) * h;
        // Object 0: a blob pixel at least half covered becomes background, and a less covered one
        // keeps its owner, which before the subject is background as well.
        p.ellipse(0, cx, cy, r, r * (0.5 + unit(p.random())), [&](int, int) { return c; });
    }
    // The subject is painted last over the texture, with the yellow disc over the magenta body;
    // both are object 1, so one subject has two colours.
    p.ellipse(1, 0.52 * w, 0.5 * h, 0.18 * w, 0.26 * h, shaded({200, 40, 160}, p));
    p.ellipse(1, 0.52 * w, 0.42 * h, 0.07 * w, 0.07 * h, [](int, int) { return Colour{240, 215, 40}; });
    return p.take();
}

ForegroundScene uniform(int width, int height)
{
    // No grain and no objects: objectCount stays 0 and every pixel is background.
    Painter p(width, height, 0);
    p.fill([](int, int) { return Colour{128, 140, 150}; });
    return p.take();
}

double iou(const Platform::ForegroundMasker::Mask& mask, const ForegroundScene& scene, int object)
{
    // With object 0 the whole image is judged.
    int x0 = 0;
    int y0 = 0;
    int x1 = scene.width;
    int y1 = scene.height;
    // For a subject, the box first shrinks to its bounding box, found by scanning for its pixels.
    if (object > 0) {
        x0 = scene.width;
        y0 = scene.height;
        x1 = 0;
        y1 = 0;
        for (int y = 0; y < scene.height; ++y) {
            for (int x = 0; x < scene.width; ++x) {
                if (scene.objects[static_cast<std::size_t>(y) * scene.width + x] == object) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
            }
        }
        // The box then grows by a tenth of each side plus one pixel, clamped to the image, e.g. a
        // subject 200 pixels wide gains 21 pixels left and right.
        const int mx = (x1 - x0) / 10 + 1;
        const int my = (y1 - y0) / 10 + 1;
        x0 = std::max(0, x0 - mx);
        y0 = std::max(0, y0 - my);
        x1 = std::min(scene.width, x1 + mx);
        y1 = std::min(scene.height, y1 + my);
    }
    std::int64_t both = 0;
    std::int64_t either = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int owner = scene.objects[static_cast<std::size_t>(y) * scene.width + x];
            // Other subjects' pixels are skipped so that a mask covering a neighbour does not
            // count against this one; background pixels still count.
            if (object > 0 && owner != 0 && owner != object) {
                continue;
            }
            const bool truth = object > 0 ? owner == object : owner != 0;
            // Coverage of 128 or more counts as kept; the mask is read at the scene's coordinates
            // using its own row width.
            const bool kept = mask.coverage[static_cast<std::size_t>(y) * mask.width + x] >= 128;
            both += truth && kept ? 1 : 0;
            either += truth || kept ? 1 : 0;
        }
    }
    // With nothing true and nothing kept the score is 1, as for uniform scored against an empty
    // mask.
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

}  // namespace ForegroundScenes
