#include "Platform/OpenCV/ForegroundMaskingEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <new>
#include <optional>
#include <unordered_map>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace Platform::ForegroundMasker {

namespace {

static_assert(std::endian::native == std::endian::little, "ARGB32 words are read as the bytes B, G, R, A");

constexpr std::uint64_t randomSeed = 0x6d61736b;
// Colour distance (premultiplied B, G, R and A, 0-255 each) within which a
// pixel is the flat background's colour.
constexpr double flatTolerance = 20;
// The share of the border band that must be one colour for the flat rule.
constexpr double flatBorderShare = 0.7;

struct Stopped {};

void checkStop(const std::stop_token& stopToken)
{
    if (stopToken.stop_requested()) {
        throw Stopped{};
    }
}

// Lays the full-size pixels out over the analysis copy's cells.
struct Grid {
    int width;
    int height;
    int cellsX;
    int cellsY;

    static Grid forImage(int width, int height, std::int64_t pixelBudget)
    {
        const double area = static_cast<double>(width) * height;
        const double scale = std::min(1.0, std::sqrt(static_cast<double>(pixelBudget) / area));
        return {width, height, std::max(1, static_cast<int>(std::floor(width * scale))),
                std::max(1, static_cast<int>(std::floor(height * scale)))};
    }
    cv::Size cells() const { return {cellsX, cellsY}; }
    int cellOfX(int x) const { return static_cast<int>(static_cast<std::int64_t>(x) * cellsX / width); }
    int cellOfY(int y) const { return static_cast<int>(static_cast<std::int64_t>(y) * cellsY / height); }
    // The first full-size column of a cell column; cellStartX(cellsX) is the width.
    int cellStartX(int cell) const
    {
        return static_cast<int>((static_cast<std::int64_t>(cell) * width + cellsX - 1) / cellsX);
    }
};

// Which edges a border pixel lies on.
enum Edge : unsigned { top = 1, bottom = 2, left = 4, right = 8 };
constexpr std::array<Edge, 4> allEdges = {top, bottom, left, right};

unsigned edgesOf(int x, int y, cv::Size size, int band)
{
    unsigned edges = 0;
    if (y < band) {
        edges |= top;
    }
    if (y >= size.height - band) {
        edges |= bottom;
    }
    if (x < band) {
        edges |= left;
    }
    if (x >= size.width - band) {
        edges |= right;
    }
    return edges;
}

int bandThickness(cv::Size size, double share)
{
    return std::max(2, static_cast<int>(std::lround(std::min(size.width, size.height) * share)));
}

template <typename Visit>
void forEachBorderPixel(cv::Size size, int band, Visit visit)
{
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const bool inner = y >= band && y < size.height - band && x >= band && x < size.width - band;
            if (inner) {
                x = size.width - band - 1;
                continue;
            }
            visit(x, y, edgesOf(x, y, size, band));
        }
    }
}

double distance(const cv::Vec4b& a, const cv::Vec4b& b)
{
    double sum = 0;
    for (int c = 0; c < 4; ++c) {
        sum += (a[c] - b[c]) * (a[c] - b[c]);
    }
    return std::sqrt(sum);
}

// The colour of the border band when most of it is one colour.
std::optional<cv::Vec4b> flatBorderColour(const cv::Mat& small)
{
    std::vector<cv::Vec4b> border;
    forEachBorderPixel(small.size(), bandThickness(small.size(), 0.01),
                       [&](int x, int y, unsigned) { border.push_back(small.at<cv::Vec4b>(y, x)); });
    // The most frequent colour, 5 bits a channel, then the mean of its pixels.
    std::unordered_map<std::uint32_t, int> counts;
    for (const auto& p : border) {
        ++counts[(p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10 | (p[3] >> 3) << 15];
    }
    const auto mode = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first;
    cv::Vec4d sum = 0;
    int members = 0;
    for (const auto& p : border) {
        if (((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10 | (p[3] >> 3) << 15) == static_cast<int>(mode)) {
            sum += cv::Vec4d(p[0], p[1], p[2], p[3]);
            ++members;
        }
    }
    cv::Vec4b colour;
    for (int c = 0; c < 4; ++c) {
        colour[c] = cv::saturate_cast<std::uint8_t>(sum[c] / members);
    }
    const auto alike = std::count_if(border.begin(), border.end(),
                                     [&](const cv::Vec4b& p) { return distance(p, colour) <= flatTolerance; });
    if (alike < flatBorderShare * static_cast<double>(border.size())) {
        return std::nullopt;
    }
    return colour;
}

// Per analysis cell, the largest distance of its full-size pixels from the
// background colour, so that a hairline thinner than a cell still counts.
cv::Mat largestDeviation(const cv::Mat& full, const Grid& grid, const cv::Vec4b& background,
                         const std::stop_token& stopToken)
{
    cv::Mat deviation(grid.cells(), CV_32F, cv::Scalar(0));
    std::atomic<bool> stopped = false;
    cv::parallel_for_(cv::Range(0, grid.cellsY), [&](const cv::Range& rows) {
        for (int cy = rows.start; cy < rows.end && !stopped; ++cy) {
            if (stopToken.stop_requested()) {
                stopped = true;
                return;
            }
            auto* out = deviation.ptr<float>(cy);
            const int yEnd =
                static_cast<int>((static_cast<std::int64_t>(cy + 1) * grid.height + grid.cellsY - 1) / grid.cellsY);
            for (int y =
                     static_cast<int>((static_cast<std::int64_t>(cy) * grid.height + grid.cellsY - 1) / grid.cellsY);
                 y < yEnd; ++y) {
                const auto* row = full.ptr<cv::Vec4b>(y);
                for (int cx = 0; cx < grid.cellsX; ++cx) {
                    float largest = out[cx];
                    for (int x = grid.cellStartX(cx); x < grid.cellStartX(cx + 1); ++x) {
                        int sum = 0;
                        for (int c = 0; c < 4; ++c) {
                            sum += (row[x][c] - background[c]) * (row[x][c] - background[c]);
                        }
                        largest = std::max(largest, static_cast<float>(sum));
                    }
                    out[cx] = largest;
                }
            }
        }
    });
    checkStop(stopToken);
    cv::sqrt(deviation, deviation);
    return deviation;
}

// Flat rule: the background is the border colour connected to the edges.
cv::Mat flatForeground(const cv::Mat& deviation)
{
    const cv::Mat nearBackground = deviation <= flatTolerance;
    cv::Mat labels;
    const int count = cv::connectedComponents(nearBackground, labels, 8, CV_32S);
    std::vector<std::uint8_t> touchesEdge(static_cast<std::size_t>(count), 0);
    forEachBorderPixel(labels.size(), 1, [&](int x, int y, unsigned) {
        if (nearBackground.at<std::uint8_t>(y, x)) {
            touchesEdge[static_cast<std::size_t>(labels.at<int>(y, x))] = 1;
        }
    });
    cv::Mat foreground(labels.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        for (int x = 0; x < labels.cols; ++x) {
            foreground.at<std::uint8_t>(y, x) =
                nearBackground.at<std::uint8_t>(y, x) && touchesEdge[static_cast<std::size_t>(labels.at<int>(y, x))]
                    ? 0
                    : 1;
        }
    }
    return foreground;
}

// A colour cluster of the border is background when it covers at least this
// share of two or more edges; one seen along a single edge may be a subject
// touching it.
constexpr double edgePresence = 0.05;
constexpr int borderClusterCount = 8;
constexpr int grabCutIterations = 3;
// GrabCut's graph cut is by far the slowest step: it runs on a copy smaller
// still than the analysis copy, and the outline is refined at full size.
constexpr std::int64_t grabCutPixelBudget = 60'000;

// Photo rule: clusters of the border's colours seen along two or more edges
// are background; they seed GrabCut, which is left to find every subject,
// one that touches a single edge included.
cv::Mat photoForeground(const cv::Mat& colour, const std::stop_token& stopToken)
{
    const cv::Size size = colour.size();
    const int band = bandThickness(size, 0.03);
    std::vector<cv::Point> positions;
    std::vector<unsigned> edges;
    std::vector<cv::Vec3f> borderColours;
    forEachBorderPixel(size, band, [&](int x, int y, unsigned onEdges) {
        const auto& p = colour.at<cv::Vec3b>(y, x);
        positions.emplace_back(x, y);
        edges.push_back(onEdges);
        borderColours.emplace_back(p[0], p[1], p[2]);
    });
    const cv::Mat samples(static_cast<int>(borderColours.size()), 3, CV_32F, borderColours.data());
    const int clusters = std::min(borderClusterCount, samples.rows);
    cv::Mat labels;
    cv::Mat centres;
    cv::kmeans(samples, clusters, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0), 1,
               cv::KMEANS_PP_CENTERS, centres);
    checkStop(stopToken);

    std::array<int, 4> edgeTotals{};
    std::vector<std::array<int, 4>> onEdge(static_cast<std::size_t>(clusters), std::array<int, 4>{});
    std::vector<double> spread(static_cast<std::size_t>(clusters), 0);
    std::vector<int> members(static_cast<std::size_t>(clusters), 0);
    for (int i = 0; i < samples.rows; ++i) {
        const auto cluster = static_cast<std::size_t>(labels.at<int>(i));
        for (std::size_t e = 0; e < allEdges.size(); ++e) {
            if (edges[static_cast<std::size_t>(i)] & allEdges[e]) {
                ++edgeTotals[e];
                ++onEdge[cluster][e];
            }
        }
        spread[cluster] += cv::norm(samples.row(i), centres.row(static_cast<int>(cluster)), cv::NORM_L2SQR);
        ++members[cluster];
    }
    std::vector<bool> isBackground(static_cast<std::size_t>(clusters));
    for (std::size_t c = 0; c < isBackground.size(); ++c) {
        int edgesSeen = 0;
        for (std::size_t e = 0; e < allEdges.size(); ++e) {
            edgesSeen += onEdge[c][e] >= edgePresence * edgeTotals[e] ? 1 : 0;
        }
        isBackground[c] = edgesSeen >= 2;
        spread[c] = members[c] ? std::sqrt(spread[c] / members[c]) : 0;
    }
    // Every edge a colour of its own: nothing tells background from subject.
    if (std::none_of(isBackground.begin(), isBackground.end(), [](bool b) { return b; })) {
        return cv::Mat::zeros(size, CV_8U);
    }

    // Seeds: background clusters along the border are sure background; inside,
    // colours near a background cluster are probable background, the rest
    // probable subject.
    cv::Mat seeds(size, CV_8U, cv::Scalar(cv::GC_PR_FGD));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const auto& p = colour.at<cv::Vec3b>(y, x);
            for (int c = 0; c < clusters; ++c) {
                if (!isBackground[static_cast<std::size_t>(c)]) {
                    continue;
                }
                const float* centre = centres.ptr<float>(c);
                const double d =
                    std::sqrt((p[0] - centre[0]) * (p[0] - centre[0]) + (p[1] - centre[1]) * (p[1] - centre[1]) +
                              (p[2] - centre[2]) * (p[2] - centre[2]));
                if (d <= 1.5 * spread[static_cast<std::size_t>(c)] + 10) {
                    seeds.at<std::uint8_t>(y, x) = cv::GC_PR_BGD;
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (isBackground[static_cast<std::size_t>(labels.at<int>(static_cast<int>(i)))]) {
            seeds.at<std::uint8_t>(positions[i]) = cv::GC_BGD;
        }
    }
    if (cv::countNonZero(seeds == cv::GC_PR_FGD) == 0) {
        return cv::Mat::zeros(size, CV_8U);
    }
    checkStop(stopToken);

    cv::Mat backgroundModel;
    cv::Mat foregroundModel;
    cv::grabCut(colour, seeds, cv::Rect(), backgroundModel, foregroundModel, 1, cv::GC_INIT_WITH_MASK);
    for (int i = 1; i < grabCutIterations; ++i) {
        checkStop(stopToken);
        cv::grabCut(colour, seeds, cv::Rect(), backgroundModel, foregroundModel, 1, cv::GC_EVAL);
    }
    checkStop(stopToken);
    cv::Mat foreground = seeds & 1;  // GC_FGD and GC_PR_FGD are the odd values
    return foreground;
}

// Keeps every connected piece of at least `leastShare` of the image (and of
// two cells).
cv::Mat withoutSpecks(const cv::Mat& foreground, double leastShare)
{
    const int leastArea = std::max(2, static_cast<int>(leastShare * static_cast<double>(foreground.total())));
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8, CV_32S);
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(count), 0);
    for (int i = 1; i < count; ++i) {
        keep[static_cast<std::size_t>(i)] = stats.at<int>(i, cv::CC_STAT_AREA) >= leastArea ? 1 : 0;
    }
    cv::Mat kept(foreground.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        for (int x = 0; x < labels.cols; ++x) {
            kept.at<std::uint8_t>(y, x) = keep[static_cast<std::size_t>(labels.at<int>(y, x))];
        }
    }
    return kept;
}

// Neither almost nothing (below 0.2 %) nor almost everything (above 98 %)
// is kept.
bool isDistinct(const cv::Mat& foreground)
{
    const double kept = cv::countNonZero(foreground) / static_cast<double>(foreground.total());
    return kept >= 0.002 && kept <= 0.98;
}

// The analysis cells on either side of the subject's outline.
cv::Mat outlineBand(const cv::Mat& foreground)
{
    cv::Mat grown;
    cv::Mat shrunk;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    cv::dilate(foreground, grown, kernel, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::erode(foreground, shrunk, kernel, {-1, -1}, 1, cv::BORDER_REPLICATE);
    return grown != shrunk;
}

// How a full-size pixel in the outline band is judged.
class FlatOutline {
public:
    FlatOutline(cv::Vec4b background, cv::Mat deviation) : background_(background), deviation_(std::move(deviation)) {}

    float coverage(const cv::Vec4b& pixel, int, int, int cx, int cy) const
    {
        const double d = distance(pixel, background_);
        if (d <= flatTolerance) {
            return 0;
        }
        // The most distinct pixel of the cell is surely subject; anti-aliased
        // pixels between it and the background get a share of it.
        const double full = std::max(3 * flatTolerance, 0.5 * deviation_.at<float>(cy, cx));
        return static_cast<float>(std::clamp((d - flatTolerance) / (full - flatTolerance), 0.0, 1.0));
    }

private:
    cv::Vec4b background_;
    cv::Mat deviation_;
};

class PhotoOutline {
    // Half the side of the window in which the local subject and background
    // colours are averaged, in analysis cells.
    static constexpr int localColourRadius = 5;

public:
    PhotoOutline(const cv::Mat& colour, const cv::Mat& foreground, const Grid& grid) : grid_(grid)
    {
        foreground.convertTo(prior_, CV_32F);
        colour.convertTo(colourF_, CV_32FC3);
        subject_ = localMean(foreground, subjectWeight_);
        cv::Mat background = 1 - foreground;
        background_ = localMean(background, backgroundWeight_);
    }

    float coverage(const cv::Vec4b& pixel, int x, int y, int cx, int cy) const
    {
        const float u = upsampledPrior(x, y);
        if (subjectWeight_.at<float>(cy, cx) <= 0 || backgroundWeight_.at<float>(cy, cx) <= 0) {
            return u;
        }
        const cv::Vec3f f = subject_.at<cv::Vec3f>(cy, cx);
        const cv::Vec3f b = background_.at<cv::Vec3f>(cy, cx);
        const cv::Vec3f c(pixel[0], pixel[1], pixel[2]);
        const cv::Vec3f line = f - b;
        const float separation = static_cast<float>(cv::norm(line));
        // Where subject and background colours differ clearly, the pixel's
        // place between them decides; where they look alike, the upsampled
        // analysis does.
        const float confidence = std::clamp((separation - 20.0f) / 40.0f, 0.0f, 1.0f);
        if (confidence <= 0) {
            return u;
        }
        const float along = std::clamp((c - b).dot(line) / (separation * separation), 0.0f, 1.0f);
        return confidence * along + (1 - confidence) * u;
    }

private:
    // The mean colour of the cells of `weightSource` (shrunk by a cell, so
    // mixed cells along the outline do not count) around each cell.
    cv::Mat localMean(const cv::Mat& weightSource, cv::Mat& weight) const
    {
        cv::Mat inner;
        cv::erode(weightSource, inner, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
        if (cv::countNonZero(inner) == 0) {
            inner = weightSource;
        }
        inner.convertTo(weight, CV_32F);
        cv::Mat weighted;
        cv::Mat weight3;
        cv::merge(std::vector<cv::Mat>{weight, weight, weight}, weight3);
        cv::multiply(colourF_, weight3, weighted);
        const cv::Size window(2 * localColourRadius + 1, 2 * localColourRadius + 1);
        cv::boxFilter(weighted, weighted, -1, window, {-1, -1}, false);
        cv::boxFilter(weight, weight, -1, window, {-1, -1}, false);
        cv::Mat mean(weighted.size(), CV_32FC3);
        for (int y = 0; y < mean.rows; ++y) {
            for (int x = 0; x < mean.cols; ++x) {
                const float w = weight.at<float>(y, x);
                mean.at<cv::Vec3f>(y, x) = w > 0 ? weighted.at<cv::Vec3f>(y, x) / w : cv::Vec3f();
            }
        }
        return mean;
    }

    float upsampledPrior(int x, int y) const
    {
        const float fx = std::clamp((x + 0.5f) * grid_.cellsX / grid_.width - 0.5f, 0.0f, grid_.cellsX - 1.0f);
        const float fy = std::clamp((y + 0.5f) * grid_.cellsY / grid_.height - 0.5f, 0.0f, grid_.cellsY - 1.0f);
        const int x0 = static_cast<int>(fx);
        const int y0 = static_cast<int>(fy);
        const int x1 = std::min(x0 + 1, grid_.cellsX - 1);
        const int y1 = std::min(y0 + 1, grid_.cellsY - 1);
        const float ax = fx - x0;
        const float ay = fy - y0;
        const float top = prior_.at<float>(y0, x0) * (1 - ax) + prior_.at<float>(y0, x1) * ax;
        const float bottom = prior_.at<float>(y1, x0) * (1 - ax) + prior_.at<float>(y1, x1) * ax;
        return top * (1 - ay) + bottom * ay;
    }

    Grid grid_;
    cv::Mat prior_;
    cv::Mat colourF_;
    cv::Mat subject_;
    cv::Mat subjectWeight_;
    cv::Mat background_;
    cv::Mat backgroundWeight_;
};

// The full-size mask: whole cells inside or outside the subject as they are,
// cells along the outline pixel by pixel.
template <typename Outline>
Mask upsampled(const cv::Mat& full, const Grid& grid, const cv::Mat& foreground, const Outline& outline,
               const std::stop_token& stopToken)
{
    const cv::Mat band = outlineBand(foreground);
    Mask mask{grid.width, grid.height,
              std::vector<std::uint8_t>(static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height))};
    std::atomic<bool> stopped = false;
    cv::parallel_for_(cv::Range(0, grid.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            if ((y & 63) == 0 && stopToken.stop_requested()) {
                stopped = true;
            }
            if (stopped) {
                return;
            }
            const int cy = grid.cellOfY(y);
            const auto* pixels = full.ptr<cv::Vec4b>(y);
            auto* out = mask.coverage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(grid.width);
            for (int cx = 0; cx < grid.cellsX; ++cx) {
                const int start = grid.cellStartX(cx);
                const int end = grid.cellStartX(cx + 1);
                if (!band.at<std::uint8_t>(cy, cx)) {
                    std::fill(out + start, out + end, foreground.at<std::uint8_t>(cy, cx) ? 255 : 0);
                    continue;
                }
                for (int x = start; x < end; ++x) {
                    out[x] = static_cast<std::uint8_t>(255.0f * outline.coverage(pixels[x], x, y, cx, cy) + 0.5f);
                }
            }
        }
    });
    checkStop(stopToken);
    return mask;
}

std::expected<Mask, Failure> computeMask(PixelsView pixels, const std::stop_token& stopToken)
{
    const cv::Mat full(pixels.height, pixels.width, CV_8UC4, const_cast<std::uint32_t*>(pixels.argb));
    const Grid grid = Grid::forImage(pixels.width, pixels.height, analysisPixelBudget);
    if (grid.cellsX < 8 || grid.cellsY < 8) {
        return std::unexpected(Failure::noForeground);
    }
    cv::Mat small;
    cv::resize(full, small, grid.cells(), 0, 0, cv::INTER_AREA);
    checkStop(stopToken);
    if (const auto flatColour = flatBorderColour(small)) {
        const cv::Mat deviation = largestDeviation(full, grid, *flatColour, stopToken);
        const cv::Mat foreground = withoutSpecks(flatForeground(deviation), 0.00002);
        if (!isDistinct(foreground)) {
            return std::unexpected(Failure::noForeground);
        }
        return upsampled(full, grid, foreground, FlatOutline(*flatColour, deviation), stopToken);
    }
    const Grid grabCutGrid = Grid::forImage(pixels.width, pixels.height, grabCutPixelBudget);
    cv::Mat colour;
    cv::resize(small, colour, grabCutGrid.cells(), 0, 0, cv::INTER_AREA);
    cv::cvtColor(colour, colour, cv::COLOR_BGRA2BGR);
    const cv::Mat foreground = withoutSpecks(photoForeground(colour, stopToken), 0.0005);
    if (!isDistinct(foreground)) {
        return std::unexpected(Failure::noForeground);
    }
    return upsampled(full, grabCutGrid, foreground, PhotoOutline(colour, foreground, grabCutGrid), stopToken);
}

}  // namespace

std::expected<Mask, Failure> mask(PixelsView pixels, std::stop_token stopToken)
{
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.argb == nullptr) {
        return std::unexpected(Failure::noForeground);
    }
    // GrabCut's and k-means' starting points come from this thread's generator.
    cv::theRNG() = cv::RNG(randomSeed);
    try {
        return computeMask(pixels, stopToken);
    } catch (const Stopped&) {
        return std::unexpected(Failure::cancelled);
    } catch (const cv::Exception&) {
        return std::unexpected(Failure::failed);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure::failed);
    }
}

}  // namespace Platform::ForegroundMasker
