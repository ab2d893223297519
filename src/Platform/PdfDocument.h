#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A PDF opened for changes through libqpdf: its pages, what their content
// streams draw, its image XObjects with their stream data, and a way to give
// an image new data and write the document again. Everything else of the
// document (structure, text, fonts, links, annotations, outlines, encryption)
// is written as it was read. Blocks on file input and output: call it on a
// worker. One document is used by one thread at a time.
namespace Platform {

class PdfDocument {
public:
    enum class OpenFailure {
        needsPassword,  // the document opens only with a user password
        unreadable,     // no file, or nothing libqpdf can read as a PDF
    };

    // An indirect object: its number and generation.
    struct ObjectId {
        int number = 0;
        int generation = 0;
        auto operator<=>(const ObjectId&) const = default;
    };

    // A PDF transformation matrix [a b c d e f].
    struct Matrix {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
        bool operator==(const Matrix&) const = default;
    };

    struct Rectangle {
        double x = 0, y = 0, width = 0, height = 0;
    };

    struct Page {
        Rectangle mediaBox;  // as stored (inherited where the page has none): may be empty
        int rotation = 0;    // the /Rotate the page shows with, inherited where it has none
    };

    // The operators of a content stream that place what it paints: q, Q, cm
    // and Do. Every other operator is left out.
    struct ContentOperation {
        enum class Kind { saveState, restoreState, concatenate, paintXObject };
        Kind kind = Kind::saveState;
        Matrix matrix;         // concatenate: the operands of cm
        std::string name;      // paintXObject: the resource name Do paints
    };

    // Whose content stream: a page's (all its streams in order), or a Form
    // XObject's drawn on that page, whose resources fall back to the page's.
    struct ContentSource {
        std::size_t pageIndex = 0;
        std::optional<ObjectId> form;
    };

    // What a resource name of a content stream's XObjects stands for.
    struct XObject {
        enum class Kind { image, form, other };
        Kind kind = Kind::other;
        ObjectId id;
        Matrix formMatrix;  // form: its /Matrix
    };

    enum class ColorSpace { gray, rgb, iccRGB, other };
    enum class Encoding {
        samples,  // no filter, or only filters libqpdf undoes losslessly (Flate, LZW, ASCII, run-length)
        jpeg,     // exactly one DCTDecode filter
        other,    // JPX, JBIG2, CCITT fax, a chain mixing these, or a filter libqpdf does not know
    };

    // An image XObject as its dictionary describes it; nothing is decoded.
    struct ImageInfo {
        ObjectId id;
        std::int64_t width = 0;
        std::int64_t height = 0;
        int bitsPerComponent = 0;
        ColorSpace colorSpace = ColorSpace::other;
        Encoding encoding = Encoding::other;
        bool isStencilMask = false;       // /ImageMask true
        bool isMaskOfAnotherImage = false;  // some image's /SMask or /Mask stream
        bool hasDecodeArray = false;      // a /Decode other than the default
        bool hasColorKeyMask = false;     // a /Mask array: exact colours made transparent
        bool softMaskHasMatte = false;    // its /SMask has /Matte, which ties their sizes together
        std::int64_t storedByteCount = 0;  // the stream's data as the file stores it
    };

    static std::expected<PdfDocument, OpenFailure> open(const std::filesystem::path& file);

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    std::vector<Page> pages() const;
    bool isEncrypted() const;

    // The placing operators of a content source in order; nothing when its
    // content cannot be parsed, or when its streams inflate to more than
    // maxBytes: they are measured before they are read, so content that
    // inflates far beyond any drawing never fills memory.
    std::optional<std::vector<ContentOperation>> contentOperations(const ContentSource& source,
                                                                   std::size_t maxBytes) const;
    // The XObject a content source's resource name stands for.
    std::optional<XObject> xobject(const ContentSource& source, std::string_view name) const;

    // Every image XObject of the document, in object order.
    std::vector<ImageInfo> images() const;

    // The image's data: its samples with the lossless filters undone, or the
    // JPEG as stored. Nothing when it cannot be decoded or when more than
    // maxBytes come out: decoding stops there, so a stream that inflates far
    // beyond what its image can hold never fills memory.
    std::optional<std::string> imageData(ObjectId image, std::size_t maxBytes) const;

    // Gives the image a baseline or progressive JPEG of width × height and
    // three components as its data: the colour space becomes DeviceRGB unless
    // `keepColorSpace` (an ICC-based RGB space stays), and the decoding
    // parameters and /Decode go. Its masks stay as they were.
    void replaceImageWithJPEG(ObjectId image, std::string jpeg, int width, int height, bool keepColorSpace);

    // The document information's /Creator; the rest of it stays.
    void setCreator(std::string_view creator);

    // Writes the document to the file (replacing it), encrypted as the source
    // was. False when it cannot be written.
    bool write(const std::filesystem::path& file);

    // What the PDF engine library (Platform/Pdf/PdfEngine.h) gives for one
    // open document; each member above calls its counterpart.
    class State {
    public:
        virtual ~State() = default;
        virtual std::vector<Page> pages() const = 0;
        virtual bool isEncrypted() const = 0;
        virtual std::optional<std::vector<ContentOperation>> contentOperations(const ContentSource& source,
                                                                               std::size_t maxBytes) const = 0;
        virtual std::optional<XObject> xobject(const ContentSource& source, std::string_view name) const = 0;
        virtual std::vector<ImageInfo> images() const = 0;
        virtual std::optional<std::string> imageData(ObjectId image, std::size_t maxBytes) const = 0;
        virtual void replaceImageWithJPEG(ObjectId image, std::string jpeg, int width, int height,
                                          bool keepColorSpace) = 0;
        virtual void setCreator(std::string_view creator) = 0;
        virtual bool write(const std::filesystem::path& file) = 0;
    };

private:
    explicit PdfDocument(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace Platform
