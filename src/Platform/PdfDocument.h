#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/PdfObjects.h"

// A PDF opened for changes through libqpdf: its pages, what their content
// streams draw, its image XObjects with their stream data, and a way to give
// an image new data and write the document again. Everything else of the
// document (structure, text, links, annotations, outlines, encryption) is
// written as it was read; its embedded TrueType fonts keep only the glyphs
// it can draw, at their glyph ids, where that is certain. Blocks on file input and output: call it on a
// worker. One document is used by one thread at a time.
namespace Platform {

class PdfDocument {
public:
    // Its parts, shared with the PDF engine library (Platform/PdfObjects.h).
    using OpenFailure = PdfObjects::OpenFailure;
    using ObjectId = PdfObjects::ObjectId;
    using Matrix = PdfObjects::Matrix;
    using Rectangle = PdfObjects::Rectangle;
    using Page = PdfObjects::Page;
    using ContentOperation = PdfObjects::ContentOperation;
    using ContentSource = PdfObjects::ContentSource;
    using XObject = PdfObjects::XObject;
    using ColorSpace = PdfObjects::ColorSpace;
    using Encoding = PdfObjects::Encoding;
    using ImageInfo = PdfObjects::ImageInfo;
    // What the PDF engine library gives for one open document; each member
    // below calls its counterpart.
    using State = PdfObjects::DocumentState;

    // Reading a document of very many objects, or rebuilding the
    // cross-reference table of a damaged one, takes as long as the file is
    // large: `stop` asked for meanwhile ends it at the next read of the
    // file, with OpenFailure::stopped.
    static std::expected<PdfDocument, OpenFailure> open(const std::filesystem::path& file, std::stop_token stop = {});

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    std::vector<Page> pages() const;
    bool isEncrypted() const;

    // The placing operators of a content source in order; nothing when its
    // content cannot be parsed, or when its streams inflate to more than
    // maxBytes: they are measured before they are read, so content that
    // inflates far beyond any drawing never fills memory. Nothing either
    // when it holds more than maxOperations of them, or when `stop` is asked
    // for: the parsing ends there.
    std::optional<std::vector<ContentOperation>> contentOperations(
        const ContentSource& source, std::size_t maxBytes,
        std::size_t maxOperations = std::numeric_limits<std::size_t>::max(), std::stop_token stop = {}) const;
    // The XObject a content source's resource name stands for.
    std::optional<XObject> xobject(const ContentSource& source, std::string_view name) const;

    // Every image XObject the document reaches (the writer drops the rest),
    // in object order. Opening a document without encryption already makes
    // streams alike one (an image written again for every page that shows
    // it), so each such image is listed once.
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
    // was; a document without encryption has its embedded TrueType fonts
    // subset and its streams packed first. False when it cannot be written, and when `stop` is asked for
    // while its streams are packed (the longest part for a large document)
    // or the file is written: no file is left at its place then.
    bool write(const std::filesystem::path& file, std::stop_token stop = {});

    // Whether parts of a damaged source were left out of what was read or
    // written so far (structures nested too deep to read, objects that read
    // as nothing where a dictionary or an array was needed): a document
    // written from it no longer holds all the source held.
    bool droppedDamagedParts() const;

private:
    explicit PdfDocument(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace Platform
