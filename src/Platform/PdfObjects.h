#pragma once

// What a PDF document opened for changes (PdfDocument) is made of, and what
// the PDF engine library gives for one open document. Written in C++17 with
// no libqpdf type: the engine's libqpdf side compiles as C++17 (qpdf 11's
// headers do not compile with clang in C++20 and later), and this is all it
// shares with the rest of the program. PdfDocument names each of these as
// its own (PdfDocument::ObjectId, PdfDocument::State, ...).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Platform::PdfObjects {

enum class OpenFailure {
    needsPassword,  // the document opens only with a user password
    unreadable,     // no file, or nothing libqpdf can read as a PDF
    stopped,        // a stop was asked for while the document was read
};

// An indirect object: its number and generation.
struct ObjectId {
    int number = 0;
    int generation = 0;

    friend bool operator==(const ObjectId& a, const ObjectId& b)
    {
        return a.number == b.number && a.generation == b.generation;
    }
    friend bool operator!=(const ObjectId& a, const ObjectId& b) { return !(a == b); }
    friend bool operator<(const ObjectId& a, const ObjectId& b)
    {
        return std::tie(a.number, a.generation) < std::tie(b.number, b.generation);
    }
    friend bool operator>(const ObjectId& a, const ObjectId& b) { return b < a; }
    friend bool operator<=(const ObjectId& a, const ObjectId& b) { return !(b < a); }
    friend bool operator>=(const ObjectId& a, const ObjectId& b) { return !(a < b); }
};

// A PDF transformation matrix [a b c d e f].
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    friend bool operator==(const Matrix& x, const Matrix& y)
    {
        return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e && x.f == y.f;
    }
    friend bool operator!=(const Matrix& x, const Matrix& y) { return !(x == y); }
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
    Matrix matrix;     // concatenate: the operands of cm
    std::string name;  // paintXObject: the resource name Do paints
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
    bool isStencilMask = false;         // /ImageMask true
    bool isMaskOfAnotherImage = false;  // some image's /SMask or /Mask stream
    bool hasDecodeArray = false;        // a /Decode other than the default
    bool hasColorKeyMask = false;       // a /Mask array: exact colours made transparent
    bool softMaskHasMatte = false;      // its /SMask has /Matte, which ties their sizes together
    std::int64_t storedByteCount = 0;   // the stream's data as the file stores it
};

// One open document as the PDF engine library (Platform/Pdf/PdfEngine.h)
// gives it; each member of PdfDocument calls its counterpart here.
class DocumentState {
public:
    virtual ~DocumentState() = default;
    virtual std::vector<Page> pages() const = 0;
    virtual bool isEncrypted() const = 0;
    // `stopped` (may be null) set from another thread ends the parsing at
    // the next object, as do more than maxOperations placing operators:
    // nothing comes back then.
    virtual std::optional<std::vector<ContentOperation>> contentOperations(const ContentSource& source,
                                                                           std::size_t maxBytes,
                                                                           std::size_t maxOperations,
                                                                           const std::atomic<bool>* stopped) const = 0;
    virtual std::optional<XObject> xobject(const ContentSource& source, std::string_view name) const = 0;
    virtual std::vector<ImageInfo> images() const = 0;
    virtual std::optional<std::string> imageData(ObjectId image, std::size_t maxBytes) const = 0;
    virtual void replaceImageWithJPEG(ObjectId image, std::string jpeg, int width, int height, bool keepColorSpace) = 0;
    virtual void setCreator(std::string_view creator) = 0;
    // `stopped` (may be null) set from another thread ends the packing of
    // the streams at the next stream, and the writing of the file at its next
    // percent: false comes back, and no part of a file is left.
    virtual bool write(const std::filesystem::path& file, const std::atomic<bool>* stopped) = 0;
    virtual bool droppedDamagedParts() const = 0;
};

}  // namespace Platform::PdfObjects
