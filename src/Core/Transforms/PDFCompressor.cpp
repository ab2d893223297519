#include "Core/Transforms/PDFCompressor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "Core/Transforms/EncoderDeadline.h"
#include "Core/Transforms/PdfImageRecompressor.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Platform/FreeProcessors.h"
#include "Platform/Geometry.h"
#include "Platform/ImageCodec.h"

namespace PDFCompressor {

namespace {

using Document = Platform::PdfDocument;
using Error = ClipboardDropTransformError;
using Matrix = Document::Matrix;
using ObjectId = Document::ObjectId;
using Operation = Document::ContentOperation;

// The size, in inches, an image is drawn at where it is drawn largest, each
// side on its own.
struct ImageUse {
    double widthInches = 0;
    double heightInches = 0;
};

// `inner` applied after `outer`: what cm does to the current transformation.
Matrix concatenated(const Matrix& inner, const Matrix& outer)
{
    return {inner.a * outer.a + inner.b * outer.c,           inner.a * outer.b + inner.b * outer.d,
            inner.c * outer.a + inner.d * outer.c,           inner.c * outer.b + inner.d * outer.d,
            inner.e * outer.a + inner.f * outer.c + outer.e, inner.e * outer.b + inner.f * outer.d + outer.f};
}

// Follows every page's content through q, Q, cm and Do, into Form XObjects,
// and keeps for each image the largest size it is drawn at. Content that
// cannot be read, or more of it than is worth following, makes the uses
// incomplete: no image is then brought down to the resolution, since a
// larger use may have been missed.
class ImageUseFinder {
public:
    ImageUseFinder(const Document& document, std::stop_token stop) : document_(document), stop_(std::move(stop)) {}

    std::optional<std::map<ObjectId, ImageUse>> find()
    {
        const std::size_t pageCount = document_.pages().size();
        for (std::size_t page = 0; page < pageCount && complete_; ++page) {
            std::vector<ObjectId> openForms;
            follow({page, std::nullopt}, Matrix{}, openForms);
        }
        if (!complete_) {
            return std::nullopt;
        }
        return std::move(uses_);
    }

private:
    static constexpr std::size_t maxOperations = 2'000'000;
    static constexpr std::size_t maxFormDepth = 16;
    // Far more than any page's drawing needs; the parser holds this much at once.
    static constexpr std::size_t maxContentBytes = std::size_t(64) << 20;

    void follow(const Document::ContentSource& source, const Matrix& start, std::vector<ObjectId>& openForms)
    {
        const std::vector<Operation>* operations = operationsOf(source);
        if (operations == nullptr) {
            complete_ = false;
            return;
        }
        std::vector<Matrix> saved;
        Matrix current = start;
        for (const Operation& operation : *operations) {
            if (!complete_ || ++operationsFollowed_ > maxOperations || stop_.stop_requested()) {
                complete_ = false;
                return;
            }
            switch (operation.kind) {
            case Operation::Kind::saveState: saved.push_back(current); break;
            case Operation::Kind::restoreState:
                if (!saved.empty()) {
                    current = saved.back();
                    saved.pop_back();
                }
                break;
            case Operation::Kind::concatenate: current = concatenated(operation.matrix, current); break;
            case Operation::Kind::paintXObject: paint(source, operation.name, current, openForms); break;
            }
        }
    }

    void paint(const Document::ContentSource& source, const std::string& name, const Matrix& current,
               std::vector<ObjectId>& openForms)
    {
        const auto& xobject = xobjectNamed(source, name);
        if (!xobject) {
            return;
        }
        if (xobject->kind == Document::XObject::Kind::image) {
            // The image fills the unit square of the current space.
            ImageUse& use = uses_[xobject->id];
            use.widthInches = std::max(use.widthInches, std::hypot(current.a, current.b) / 72);
            use.heightInches = std::max(use.heightInches, std::hypot(current.c, current.d) / 72);
        } else if (xobject->kind == Document::XObject::Kind::form) {
            if (std::ranges::find(openForms, xobject->id) != openForms.end()) {
                ++cyclesCut_;
                return;  // a form that draws itself: nothing more is drawn
            }
            if (openForms.size() >= maxFormDepth) {
                complete_ = false;
                return;
            }
            const Matrix drawn = concatenated(xobject->formMatrix, current);
            // The sizes a form draws its images at depend only on how it is
            // scaled, turned and skewed, never on where it is placed: a form
            // drawn again that way (a form drawing the next one ten times,
            // ten levels deep) adds nothing and is not followed again.
            const FormUse use{source.pageIndex, xobject->id, drawn.a, drawn.b, drawn.c, drawn.d};
            const bool comparable =
                std::isfinite(drawn.a) && std::isfinite(drawn.b) && std::isfinite(drawn.c) && std::isfinite(drawn.d);
            if (comparable && followedForms_.contains(use)) {
                return;
            }
            const std::size_t cyclesCutBefore = cyclesCut_;
            openForms.push_back(xobject->id);
            follow({source.pageIndex, xobject->id}, drawn, openForms);
            openForms.pop_back();
            // Only a form followed to its end, no cycle cut short under it,
            // stands for every later use.
            if (comparable && complete_ && cyclesCut_ == cyclesCutBefore) {
                followedForms_.insert(use);
            }
        }
    }

    // What a name of a content source stands for, looked up in the document
    // once: forms that draw the same form many times ask again and again.
    const std::optional<Document::XObject>& xobjectNamed(const Document::ContentSource& source, const std::string& name)
    {
        auto key = std::tuple(source.pageIndex, source.form, name);
        auto cached = xobjects_.find(key);
        if (cached == xobjects_.end()) {
            auto xobject = document_.xobject(source, name);
            cached = xobjects_.emplace(std::move(key), std::move(xobject)).first;
        }
        return cached->second;
    }

    // Content with more operations than are left to follow is not parsed to
    // its end: it could not be followed to it.
    const std::vector<Operation>* operationsOf(const Document::ContentSource& source)
    {
        const std::size_t operationsLeft = maxOperations - std::min(maxOperations, operationsFollowed_);
        if (!source.form) {
            pageOperations_ = document_.contentOperations(source, maxContentBytes, operationsLeft, stop_);
            return pageOperations_ ? &*pageOperations_ : nullptr;
        }
        auto cached = formOperations_.find(*source.form);
        if (cached == formOperations_.end()) {
            auto operations = document_.contentOperations(source, maxContentBytes, operationsLeft, stop_);
            cached = formOperations_.emplace(*source.form, std::move(operations)).first;
        }
        return cached->second ? &*cached->second : nullptr;
    }

    // A form as drawn on a page: the page (whose resources it may fall back
    // to), the form, and the linear part of the matrix it is drawn with.
    using FormUse = std::tuple<std::size_t, ObjectId, double, double, double, double>;

    const Document& document_;
    std::stop_token stop_;
    std::map<ObjectId, ImageUse> uses_;
    std::set<FormUse> followedForms_;
    std::size_t cyclesCut_ = 0;
    std::optional<std::vector<Operation>> pageOperations_;
    std::map<ObjectId, std::optional<std::vector<Operation>>> formOperations_;
    std::map<std::tuple<std::size_t, std::optional<ObjectId>, std::string>, std::optional<Document::XObject>> xobjects_;
    std::size_t operationsFollowed_ = 0;
    bool complete_ = true;
};

// Whether the image is one this compressor re-encodes at all, judged from
// its dictionary alone, before any of its data is read.
bool isRecompressible(const Document::ImageInfo& image)
{
    if (image.isStencilMask || image.isMaskOfAnotherImage || image.hasDecodeArray || image.hasColorKeyMask ||
        image.colorSpace == Document::ColorSpace::other || image.encoding == Document::Encoding::other) {
        return false;
    }
    // The pixel budget, from the declared size: a stream is never decoded
    // for an image too large to hold.
    if (image.width <= 0 || image.height <= 0 || image.width > Platform::ImageCodec::defaultPixelBudget ||
        image.height > Platform::ImageCodec::defaultPixelBudget ||
        image.width * image.height > Platform::ImageCodec::defaultPixelBudget) {
        return false;
    }
    const int bits = image.bitsPerComponent;
    if (image.encoding == Document::Encoding::jpeg) {
        return bits == 8;
    }
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// The size an image is brought down to: the resolution where it is drawn
// largest (when that is known), and the longer side limit; never enlarged.
Platform::PixelSize targetSize(const Document::ImageInfo& image, std::optional<ImageUse> use, int dpi, int maxSide)
{
    double scale = 1;
    if (use) {
        scale = std::min(
            scale, dpi * std::max(use->widthInches / double(image.width), use->heightInches / double(image.height)));
    }
    scale = std::min(scale, maxSide / double(std::max(image.width, image.height)));
    const auto side = [&](std::int64_t length) {
        return int(std::clamp<std::int64_t>(std::int64_t(std::ceil(double(length) * scale - 1e-9)), 1, length));
    };
    return {side(image.width), side(image.height)};
}

// What re-encoding an image takes, read from the document: nothing for one
// this compressor leaves as it is, or whose data cannot be read.
std::optional<PdfImageRecompressor::Job> recompressionJob(const Document& document, const Document::ImageInfo& image,
                                                          std::optional<ImageUse> use,
                                                          const ClipboardDropCompressionSettings& settings, int maxSide)
{
    if (!isRecompressible(image)) {
        return std::nullopt;
    }
    const Platform::PixelSize size = targetSize(image, use, settings.pdfImageMaxDPI, maxSide);
    // A soft mask with /Matte must keep its image's size.
    if (image.softMaskHasMatte && (size.width != image.width || size.height != image.height)) {
        return std::nullopt;
    }
    // The data within a cap the declared size sets: a JPEG as stored never
    // holds more than a few bytes a pixel; samples exactly fill their rows,
    // with a little room for the padding some writers leave.
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    const std::size_t rowBytes =
        (std::size_t(image.width) * (image.colorSpace == Document::ColorSpace::gray ? 1 : 3) * image.bitsPerComponent +
         7) /
        8;
    const std::size_t cap =
        image.encoding == Document::Encoding::jpeg ? pixels * 4 + 65536 : rowBytes * std::size_t(image.height) + 4096;
    auto data = document.imageData(image.id, cap);
    if (!data) {
        return std::nullopt;
    }
    return PdfImageRecompressor::Job{image, std::move(*data), size.width, size.height,
                                     int(std::lround(settings.pdfImageQuality * 100))};
}

int normalizedRotation(int rotation)
{
    return ((rotation % 360) + 360) % 360;
}

// Whether the written file opens with the source's pages, each turned as before.
bool keepsPages(const Path& outputURL, const std::vector<Document::Page>& sourcePages, std::stop_token stop)
{
    const auto written = Document::open(outputURL, std::move(stop));
    if (!written) {
        return false;
    }
    const auto pages = written->pages();
    return std::ranges::equal(pages, sourcePages, [](const Document::Page& a, const Document::Page& b) {
        return normalizedRotation(a.rotation) == normalizedRotation(b.rotation);
    });
}

}  // namespace

Platform::PdfDocument::Rectangle normalizedPageBox(const Platform::PdfDocument::Rectangle& mediaBox)
{
    if (mediaBox.width <= 0 || mediaBox.height <= 0) {
        return {0, 0, 612, 792};
    }
    return mediaBox;
}

int maxImagePixelSize(const std::vector<Platform::PdfDocument::Page>& pages, int dpi)
{
    double largestSide = 0;
    for (const auto& page : pages) {
        const auto box = normalizedPageBox(page.mediaBox);
        largestSide = std::max({largestSide, box.width, box.height});
    }
    if (pages.empty()) {
        largestSide = 792;
    }
    return std::max(dpi, int(std::lround(dpi * (largestSide / 72))));
}

namespace {

Result writeCompressed(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                       std::stop_token stopToken, const ImageProgress& progress)
{
    if (auto prepared = TransformFileSupport::prepareOutput(outputURL, stopToken); !prepared) {
        return prepared;
    }
    auto document = Document::open(sourceURL, stopToken);
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    if (!document) {
        // A document locked by a user password is as unreadable here as one that is no PDF.
        return std::unexpected(Error::unsupportedOperation());
    }
    const auto pages = document->pages();
    if (pages.empty()) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const auto& settings = ClipboardDropCompressionStrengths::settings(strength);
    const int maxSide = maxImagePixelSize(pages, settings.pdfImageMaxDPI);
    const auto uses = ImageUseFinder(*document, stopToken).find();
    const auto images = document->images();
    {
        // The images are read here, one after the other (the document is
        // used by one thread at a time), encoded again on the processors
        // the desktop leaves free, and put back in the order they were read.
        const auto replace = [&](PdfImageRecompressor::Outcome outcome) {
            if (outcome.jpeg) {
                document->replaceImageWithJPEG(outcome.image.id, std::move(*outcome.jpeg), outcome.width,
                                               outcome.height,
                                               outcome.image.colorSpace == Document::ColorSpace::iccRGB);
            }
        };
        // One worker at least: the document is read on this thread meanwhile.
        const unsigned freeProcessors =
            std::max(1u, Platform::FreeProcessors::count(Platform::FreeProcessors::readNow()));
        const auto workers = unsigned(std::min<std::size_t>(freeProcessors, images.size()));
        PdfImageRecompressor recompressor(workers, Platform::ImageCodec::defaultPixelBudget, stopToken);
        for (std::size_t index = 0; index < images.size(); ++index) {
            if (progress) {
                progress(index, images.size());
            }
            if (stopToken.stop_requested()) {
                return std::unexpected(Error::cancelled());
            }
            std::optional<ImageUse> use;
            if (uses) {
                if (const auto found = uses->find(images[index].id); found != uses->end()) {
                    use = found->second;
                }
            }
            if (auto job = recompressionJob(*document, images[index], use, settings, maxSide)) {
                recompressor.add(std::move(*job), replace);
            }
        }
        recompressor.finish(replace);
    }
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    document->setCreator(creator);
    const bool written = document->write(outputURL, stopToken);
    const bool droppedDamagedParts = document->droppedDamagedParts();
    // The source's document is let go before the written one is read: a
    // document of very many objects is never held twice.
    {
        const Document released = std::move(*document);
    }
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    const bool pagesKept = written && keepsPages(outputURL, pages, stopToken);
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    if (!pagesKept) {
        return std::unexpected(Error::imageWriteFailed());
    }
    if (droppedDamagedParts) {
        return std::unexpected(Error::platformFailure(
            "PDF の壊れた部分を読み取れず、圧縮すると内容の一部が失われるため、圧縮しませんでした。"));
    }
    return {};
}

}  // namespace

Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken, const ImageProgress& progress, std::chrono::milliseconds deadline)
{
    Result result;
    bool timedOut = false;
    {
        const EncoderDeadline watch(stopToken, deadline);
        result = writeCompressed(sourceURL, outputURL, strength, watch.token(), progress);
        timedOut = watch.passed();
    }
    if (result) {
        return result;
    }
    // A failed or stopped compression leaves no part of a document behind.
    (void)TransformFileSupport::removeExistingFile(outputURL);
    if (timedOut && !stopToken.stop_requested()) {
        return TransformFileSupport::copyReplacingItem(sourceURL, outputURL);
    }
    return result;
}

}  // namespace PDFCompressor
