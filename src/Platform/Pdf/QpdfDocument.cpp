// The PDF engine's libqpdf side. Compiled as C++17, the standard qpdf's
// headers compile in with clang too: it shares nothing with the rest of the
// program but Platform/PdfObjects.h.
#include "Platform/Pdf/PdfEngine.h"
#include "Platform/Pdf/QpdfCappedBuffer.h"
#include "Platform/Pdf/QpdfFontSubsetting.h"
#include "Platform/Pdf/QpdfStreamPacking.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include <qpdf/FileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

namespace Platform {

namespace {

using Handle = QPDFObjectHandle;

PdfObjects::ObjectId idOf(const Handle& object)
{
    const QPDFObjGen generation = object.getObjGen();
    return {generation.getObj(), generation.getGen()};
}

PdfObjects::Matrix matrixOf(const QPDFObjectHandle::Matrix& matrix)
{
    return {matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f};
}

// The filters of a stream's dictionary, by their full names.
std::vector<std::string> filtersOf(Handle dictionary)
{
    Handle filter = dictionary.getKey("/Filter");
    std::vector<Handle> entries;
    if (filter.isName()) {
        entries.push_back(filter);
    } else if (filter.isArray()) {
        entries = filter.getArrayAsVector();
    } else if (!filter.isNull()) {
        return {"?"};
    }
    std::vector<std::string> names;
    for (Handle& entry : entries) {
        if (!entry.isName()) {
            return {"?"};
        }
        std::string name = entry.getName();
        // The abbreviations inline images use, which some writers put in streams too.
        static const std::pair<const char*, const char*> abbreviations[] = {
            {"/Fl", "/FlateDecode"},     {"/LZW", "/LZWDecode"},      {"/AHx", "/ASCIIHexDecode"},
            {"/A85", "/ASCII85Decode"},  {"/RL", "/RunLengthDecode"}, {"/DCT", "/DCTDecode"},
            {"/CCF", "/CCITTFaxDecode"},
        };
        for (const auto& [shortName, fullName] : abbreviations) {
            if (name == shortName) {
                name = fullName;
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

PdfObjects::Encoding encodingOf(const std::vector<std::string>& filters)
{
    if (filters == std::vector<std::string>{"/DCTDecode"}) {
        return PdfObjects::Encoding::jpeg;
    }
    const bool lossless = std::all_of(filters.begin(), filters.end(), [](const std::string& filter) {
        return filter == "/FlateDecode" || filter == "/LZWDecode" || filter == "/ASCIIHexDecode" ||
               filter == "/ASCII85Decode" || filter == "/RunLengthDecode";
    });
    return lossless ? PdfObjects::Encoding::samples : PdfObjects::Encoding::other;
}

PdfObjects::ColorSpace colorSpaceOf(Handle space)
{
    if (space.isNameAndEquals("/DeviceGray")) {
        return PdfObjects::ColorSpace::gray;
    }
    if (space.isNameAndEquals("/DeviceRGB")) {
        return PdfObjects::ColorSpace::rgb;
    }
    if (space.isArray() && space.getArrayNItems() == 2 && space.getArrayItem(0).isNameAndEquals("/ICCBased")) {
        Handle profile = space.getArrayItem(1);
        if (profile.isStream() && profile.getDict().getKey("/N").isInteger() &&
            profile.getDict().getKey("/N").getIntValue() == 3) {
            return PdfObjects::ColorSpace::iccRGB;
        }
    }
    return PdfObjects::ColorSpace::other;
}

// Whether a /Decode array differs from [0 1 0 1 …], the default.
bool hasNonDefaultDecode(Handle decode)
{
    if (decode.isNull()) {
        return false;
    }
    if (!decode.isArray()) {
        return true;
    }
    const auto entries = decode.getArrayAsVector();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Handle entry = entries[i];
        if (!entry.isNumber() || entry.getNumericValue() != (i % 2 == 0 ? 0.0 : 1.0)) {
            return true;
        }
    }
    return false;
}

std::int64_t integerOr(Handle value, std::int64_t fallback)
{
    return value.isInteger() ? std::int64_t(value.getIntValue()) : fallback;
}

// Collects the placing operators of a content stream with their operands,
// up to a number of them and while no stop is asked for.
class PlacementCollector : public QPDFObjectHandle::ParserCallbacks {
public:
    PlacementCollector(std::size_t maxOperations, const std::atomic<bool>* stopped)
        : maxOperations_(maxOperations), stopped_(stopped)
    {
    }

    std::vector<PdfObjects::ContentOperation> operations;
    bool cutShort = false;

    void handleObject(QPDFObjectHandle object) override
    {
        if (operations.size() > maxOperations_ || (stopped_ != nullptr && stopped_->load(std::memory_order_relaxed))) {
            cutShort = true;
            terminateParsing();
        }
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        using Kind = PdfObjects::ContentOperation::Kind;
        const std::string name = object.getOperatorValue();
        if (name == "q") {
            operations.push_back({Kind::saveState, {}, {}});
        } else if (name == "Q") {
            operations.push_back({Kind::restoreState, {}, {}});
        } else if (name == "cm" && operands_.size() == 6 &&
                   std::all_of(operands_.begin(), operands_.end(),
                               [](Handle& operand) { return operand.isNumber(); })) {
            operations.push_back(
                {Kind::concatenate,
                 {operands_[0].getNumericValue(), operands_[1].getNumericValue(), operands_[2].getNumericValue(),
                  operands_[3].getNumericValue(), operands_[4].getNumericValue(), operands_[5].getNumericValue()},
                 {}});
        } else if (name == "Do" && operands_.size() == 1 && operands_[0].isName()) {
            operations.push_back({Kind::paintXObject, {}, operands_[0].getName()});
        }
        operands_.clear();
    }

    void handleEOF() override {}

private:
    std::size_t maxOperations_;
    const std::atomic<bool>* stopped_;
    std::vector<Handle> operands_;
};

// Ends a writing at its next percent once `stopped` is set.
class StopReporter : public QPDFWriter::ProgressReporter {
public:
    explicit StopReporter(const std::atomic<bool>* stopped) : stopped_(stopped) {}

    struct Stopped : std::runtime_error {
        Stopped() : std::runtime_error("stopped") {}
    };

    void reportProgress(int) override
    {
        if (stopped_ != nullptr && stopped_->load(std::memory_order_relaxed)) {
            throw Stopped();
        }
    }

private:
    const std::atomic<bool>* stopped_;
};

using CappedBuffer = QpdfCappedBuffer;

// The source file as libqpdf reads it while a document is opened: each read
// first looks whether a stop was asked for. Rebuilding the cross-reference
// table of a damaged file and reading every object of a document of very
// many (a page tree of 300,000 pages) otherwise end only when they are done.
class StoppableFileInput final : public FileInputSource {
public:
    // Not a std::exception: libqpdf takes those, where it reads an object,
    // for damage to read past, and would go on reading.
    struct Stopped {};

    StoppableFileInput(const char* file, const std::atomic<bool>* stopped) : FileInputSource(file), stopped_(stopped) {}

    // Reads after the document is open are bounded by their callers.
    void stopWatching() { stopped_ = nullptr; }

    size_t read(char* buffer, size_t length) override
    {
        throwIfStopped();
        return FileInputSource::read(buffer, length);
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        throwIfStopped();
        return FileInputSource::findAndSkipNextEOL();
    }

private:
    void throwIfStopped() const
    {
        if (stopped_ != nullptr && stopped_->load(std::memory_order_relaxed)) {
            throw Stopped();
        }
    }

    const std::atomic<bool>* stopped_;
};

}  // namespace

// One document open in libqpdf.
class QpdfDocument final : public PdfObjects::DocumentState {
public:
    using ColorSpace = PdfObjects::ColorSpace;
    using ContentOperation = PdfObjects::ContentOperation;
    using ContentSource = PdfObjects::ContentSource;
    using Encoding = PdfObjects::Encoding;
    using ImageInfo = PdfObjects::ImageInfo;
    using ObjectId = PdfObjects::ObjectId;
    using Page = PdfObjects::Page;
    using XObject = PdfObjects::XObject;

    std::vector<Page> pages() const override;
    bool isEncrypted() const override;
    std::optional<std::vector<ContentOperation>> contentOperations(const ContentSource& source, std::size_t maxBytes,
                                                                   std::size_t maxOperations,
                                                                   const std::atomic<bool>* stopped) const override;
    std::optional<XObject> xobject(const ContentSource& source, std::string_view name) const override;
    std::vector<ImageInfo> images() const override;
    std::optional<std::string> imageData(ObjectId image, std::size_t maxBytes) const override;
    void replaceImageWithJPEG(ObjectId image, std::string jpeg, int width, int height, bool keepColorSpace) override;
    void setCreator(std::string_view creator) override;
    bool write(const std::filesystem::path& file, const std::atomic<bool>* stopped) override;
    bool droppedDamagedParts() const override;

private:
    friend std::unique_ptr<PdfObjects::DocumentState> openQpdfDocument(const std::filesystem::path& file,
                                                                       PdfObjects::OpenFailure& failure,
                                                                       const std::atomic<bool>* stopped);

    Handle resourcesOf(const ContentSource& source) const
    {
        if (source.form) {
            Handle form = qpdf_.getObject(source.form->number, source.form->generation);
            Handle resources = form.getDict().getKey("/Resources");
            if (resources.isDictionary()) {
                return resources;
            }
        }
        return pageHelpers_.at(source.pageIndex).getAttribute("/Resources", false);
    }

    // libqpdf's reading calls are not const; the document is only changed
    // through the non-const members.
    mutable QPDF qpdf_;
    mutable std::vector<QPDFPageObjectHelper> pageHelpers_;
    mutable bool droppedDamagedParts_ = false;
};

std::unique_ptr<PdfObjects::DocumentState> openQpdfDocument(const std::filesystem::path& file,
                                                            PdfObjects::OpenFailure& failure,
                                                            const std::atomic<bool>* stopped)
{
    auto document = std::make_unique<QpdfDocument>();
    try {
        document->qpdf_.setSuppressWarnings(true);
        auto input = std::make_shared<StoppableFileInput>(file.c_str(), stopped);
        document->qpdf_.processInputSource(input);
        // An image written again for every page that shows it is one image
        // from here on, so it is made smaller once. The writer merges again
        // after the changes; an encrypted document stays as it was read.
        if (!document->qpdf_.isEncrypted()) {
            try {
                QpdfStreamPacking::mergeIdenticalStreams(document->qpdf_);
            } catch (const std::exception&) {
                // Every reference points at a stream alike in all: a round
                // left halfway changes nothing the pages draw.
            }
        }
        // Every page object is read here (merging above read them already
        // in a document without encryption).
        document->pageHelpers_ = QPDFPageDocumentHelper(document->qpdf_).getAllPages();
        input->stopWatching();
    } catch (const StoppableFileInput::Stopped&) {
        failure = PdfObjects::OpenFailure::stopped;
        return nullptr;
    } catch (const QPDFExc& exception) {
        failure = exception.getErrorCode() == qpdf_e_password ? PdfObjects::OpenFailure::needsPassword
                                                              : PdfObjects::OpenFailure::unreadable;
        return nullptr;
    } catch (const std::exception&) {
        failure = PdfObjects::OpenFailure::unreadable;
        return nullptr;
    }
    return document;
}

std::vector<PdfObjects::Page> QpdfDocument::pages() const
{
    std::vector<Page> pages;
    for (QPDFPageObjectHelper& page : pageHelpers_) {
        Page described;
        try {
            Handle box = page.getAttribute("/MediaBox", false);
            if (box.isRectangle()) {
                const auto rectangle = box.getArrayAsRectangle();
                described.mediaBox = {std::min(rectangle.llx, rectangle.urx), std::min(rectangle.lly, rectangle.ury),
                                      std::abs(rectangle.urx - rectangle.llx), std::abs(rectangle.ury - rectangle.lly)};
            }
            Handle rotation = page.getAttribute("/Rotate", false);
            described.rotation = rotation.isInteger() ? int(rotation.getIntValue()) : 0;
        } catch (const std::exception&) {
            // A damaged page dictionary: an empty box and no rotation.
        }
        pages.push_back(described);
    }
    return pages;
}

bool QpdfDocument::isEncrypted() const
{
    return qpdf_.isEncrypted();
}

// libqpdf reads a damaged file as far as it can and only warns (its warnings
// are kept, not printed) where it leaves something out: a structure nested
// deeper than it reads becomes nothing, and so does the object holding it.
bool QpdfDocument::droppedDamagedParts() const
{
    for (const QPDFExc& warning : qpdf_.getWarnings()) {
        const std::string message = warning.getMessageDetail();
        if (message.find("excessively deeply nested") != std::string::npos ||
            message.find("attempted on object of type null") != std::string::npos) {
            droppedDamagedParts_ = true;
        }
    }
    return droppedDamagedParts_;
}

std::optional<std::vector<PdfObjects::ContentOperation>> QpdfDocument::contentOperations(
    const ContentSource& source, std::size_t maxBytes, std::size_t maxOperations,
    const std::atomic<bool>* stopped) const
{
    PlacementCollector collector(maxOperations, stopped);
    try {
        if (source.form) {
            Handle form = qpdf_.getObject(source.form->number, source.form->generation);
            if (!inflatesWithin({form}, maxBytes)) {
                return std::nullopt;
            }
            form.parseAsContents(&collector);
        } else {
            QPDFPageObjectHelper& page = pageHelpers_.at(source.pageIndex);
            // A page without content draws nothing.
            Handle contents = page.getObjectHandle().getKey("/Contents");
            const auto streams = contents.isArray()  ? contents.getArrayAsVector()
                                 : contents.isNull() ? std::vector<Handle>{}
                                                     : std::vector{contents};
            if (!inflatesWithin(streams, maxBytes)) {
                return std::nullopt;
            }
            page.parseContents(&collector);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (collector.cutShort) {
        return std::nullopt;
    }
    return std::move(collector.operations);
}

std::optional<PdfObjects::XObject> QpdfDocument::xobject(const ContentSource& source, std::string_view name) const
{
    try {
        Handle resources = resourcesOf(source);
        if (!resources.isDictionary()) {
            return std::nullopt;
        }
        Handle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) {
            return std::nullopt;
        }
        Handle object = xobjects.getKey(std::string(name));
        if (!object.isStream()) {
            return std::nullopt;
        }
        Handle dictionary = object.getDict();
        XObject found{XObject::Kind::other, idOf(object), {}};
        if (dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
            found.kind = XObject::Kind::image;
        } else if (dictionary.getKey("/Subtype").isNameAndEquals("/Form")) {
            found.kind = XObject::Kind::form;
            Handle matrix = dictionary.getKey("/Matrix");
            if (matrix.isMatrix()) {
                found.formMatrix = matrixOf(matrix.getArrayAsMatrix());
            }
        }
        return found;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<PdfObjects::ImageInfo> QpdfDocument::images() const
{
    std::vector<ImageInfo> images;
    std::set<ObjectId> masks;
    std::set<ObjectId> softMasksWithMatte;
    // Only what the document still reaches: the writer drops the rest.
    for (Handle& object : QpdfStreamPacking::reachableObjects(qpdf_)) {
        try {
            if (!object.isStream()) {
                continue;
            }
            Handle dictionary = object.getDict();
            if (!dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
                continue;
            }
            ImageInfo image;
            image.id = idOf(object);
            image.width = integerOr(dictionary.getKey("/Width"), 0);
            image.height = integerOr(dictionary.getKey("/Height"), 0);
            image.bitsPerComponent = int(integerOr(dictionary.getKey("/BitsPerComponent"), 0));
            image.colorSpace = colorSpaceOf(dictionary.getKey("/ColorSpace"));
            image.encoding = encodingOf(filtersOf(dictionary));
            Handle stencil = dictionary.getKey("/ImageMask");
            image.isStencilMask = stencil.isBool() && stencil.getBoolValue();
            image.hasDecodeArray = hasNonDefaultDecode(dictionary.getKey("/Decode"));
            image.storedByteCount = integerOr(dictionary.getKey("/Length"), 0);
            Handle softMask = dictionary.getKey("/SMask");
            if (softMask.isStream()) {
                masks.insert(idOf(softMask));
                image.softMaskHasMatte = dictionary.getKey("/SMask").getDict().hasKey("/Matte");
            }
            Handle mask = dictionary.getKey("/Mask");
            if (mask.isStream()) {
                masks.insert(idOf(mask));
            }
            image.hasColorKeyMask = mask.isArray();
            images.push_back(image);
        } catch (const std::exception&) {
            // A damaged image dictionary: the image is not offered.
        }
    }
    for (ImageInfo& image : images) {
        image.isMaskOfAnotherImage = masks.count(image.id) > 0;
    }
    std::sort(images.begin(), images.end(), [](const ImageInfo& a, const ImageInfo& b) { return a.id < b.id; });
    return images;
}

std::optional<std::string> QpdfDocument::imageData(ObjectId image, std::size_t maxBytes) const
{
    CappedBuffer buffer(maxBytes);
    try {
        Handle object = qpdf_.getObject(image.number, image.generation);
        if (!object.isStream()) {
            return std::nullopt;
        }
        const auto filters = filtersOf(object.getDict());
        const Encoding encoding = encodingOf(filters);
        if (encoding == Encoding::other) {
            return std::nullopt;
        }
        // JPEG data is taken as stored; samples with every lossless filter undone.
        const auto level = encoding == Encoding::jpeg ? qpdf_dl_none : qpdf_dl_specialized;
        bool filtered = false;
        const bool succeeded = object.pipeStreamData(&buffer, &filtered, 0, level, true, false);
        if (!succeeded || buffer.overflowed || (encoding == Encoding::samples && !filters.empty() && !filtered)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(buffer.bytes);
}

void QpdfDocument::replaceImageWithJPEG(ObjectId image, std::string jpeg, int width, int height, bool keepColorSpace)
{
    Handle object = qpdf_.getObject(image.number, image.generation);
    object.replaceStreamData(jpeg, Handle::newName("/DCTDecode"), Handle::newNull());
    Handle dictionary = object.getDict();
    dictionary.replaceKey("/Width", Handle::newInteger(width));
    dictionary.replaceKey("/Height", Handle::newInteger(height));
    dictionary.replaceKey("/BitsPerComponent", Handle::newInteger(8));
    if (!keepColorSpace) {
        dictionary.replaceKey("/ColorSpace", Handle::newName("/DeviceRGB"));
    }
    dictionary.removeKey("/DecodeParms");
    dictionary.removeKey("/Decode");
}

void QpdfDocument::setCreator(std::string_view creator)
{
    Handle trailer = qpdf_.getTrailer();
    Handle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = qpdf_.makeIndirectObject(Handle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Creator", Handle::newUnicodeString(std::string(creator)));
}

bool QpdfDocument::write(const std::filesystem::path& file, const std::atomic<bool>* stopped)
{
    bool opened = false;
    try {
        // In a document without encryption (its streams alike were merged
        // when it was opened), embedded TrueType fonts first keep only the
        // glyphs the document can draw with them; then every stream that is not an image's own
        // coding (JPEG and the like) is deflated again as small as it pays,
        // before the file is opened: for a large document that is the
        // longest part, and a stop during it leaves the file untouched. What
        // the changes made alike (an image encoded the same twice, streams
        // deflated to the same data) is merged after it. An encrypted
        // document is written as before: packed that way, an AES-256
        // owner-password file no longer showed as encrypted to poppler's
        // pdfinfo.
        const bool packs = !qpdf_.isEncrypted();
        if (packs) {
            if (!QpdfFontSubsetting::subsetEmbeddedFonts(qpdf_, stopped) ||
                !QpdfStreamPacking::deflateStreamsAgain(qpdf_, stopped)) {
                return false;
            }
            QpdfStreamPacking::mergeIdenticalStreams(qpdf_);
        }
        QPDFWriter writer(qpdf_, file.c_str());
        opened = true;
        writer.setPreserveEncryption(true);
        writer.registerProgressReporter(std::make_shared<StopReporter>(stopped));
        // Only what the pages reach is written (the writer's own rule). The
        // small objects of a packed document go into compressed object
        // streams with a compressed cross-reference stream: text and fonts
        // keep their content, only its coding changes.
        if (packs) {
            Pl_Flate::setCompressionLevel(Z_BEST_COMPRESSION);
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.setCompressStreams(true);
            writer.setDecodeLevel(qpdf_dl_generalized);
            // What deflateStreamsAgain chose to keep stays as it is.
            writer.setRecompressFlate(false);
        }
        writer.write();
    } catch (const std::exception&) {
        // What the writer left of the file is no document.
        if (opened) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        return false;
    }
    return true;
}

}  // namespace Platform
