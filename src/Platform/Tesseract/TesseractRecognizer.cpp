/*
 * Tesseract's side of TextRecognizer, built into the engine library. recognizeLines checks the
 * image, finds the language data through tessdataFolder, and turns the RGBA pixels into an 8-bit
 * grey Leptonica picture with preparedPix, enlarged when short. It then runs Tesseract and walks
 * the result line by line, passing each line through removingSpacesBetweenCJK and trimmed.
 * decodeUTF8 and isCJK exist only to serve removingSpacesBetweenCJK. Each call builds and
 * initialises its own TessBaseAPI, so calls share no engine state.
 */
#include "Platform/Tesseract/TextRecognitionEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace Platform::TextRecognizer {

namespace {

struct PixDestroy {
    // pixDestroy takes the address of a pointer and nulls it, so the deleter hands it the address
    // of its own by-value copy.
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDestroy>;

// One code point of a UTF-8 text and where its bytes are.
struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// The byte length comes from the lead byte: 0xE3 gives 3. A stray continuation byte, or a sequence
// cut off by the text's end, becomes a one-byte code point of that byte's value. For "あ" (E3 81
// 82): 0xE3 & 0x0F = 3, then (3<<6)|1 = 0xC1, then (0xC1<<6)|2 = 0x3042.
std::vector<CodePoint> decodeUTF8(std::string_view text)
{
    std::vector<CodePoint> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        if (i + length > text.size()) {
            length = 1;
        }
        char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Keeping the offset and length lets callers copy the original bytes unchanged instead of
        // re-encoding.
        points.push_back({value, i, length});
        i += length;
    }
    return points;
}

// Scripts written without spaces between words, and their punctuation.
bool isCJK(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF)        // radicals
           || (c >= 0x3001 && c <= 0x303F)     // CJK punctuation (not the ideographic space)
           || (c >= 0x3040 && c <= 0x30FF)     // hiragana, katakana
           || (c >= 0x31F0 && c <= 0x31FF)     // katakana extensions
           || (c >= 0x3400 && c <= 0x4DBF)     // ideographs, extension A
           || (c >= 0x4E00 && c <= 0x9FFF)     // ideographs
           || (c >= 0xF900 && c <= 0xFAFF)     // compatibility ideographs
           || (c >= 0xFF01 && c <= 0xFFEF)     // full-width forms, half-width katakana
           || (c >= 0x20000 && c <= 0x2FA1F);  // ideographs, extensions B and later
}

// The image as 8-bit grey on white (transparent pixels become white), enlarged
// when it is only a few pixels high.
PixPtr preparedPix(const ImageCodec::Image& image)
{
    PixPtr grey(pixCreate(image.width, image.height, 8));
    if (!grey) {
        return nullptr;
    }
    const l_int32 wordsPerLine = pixGetWpl(grey.get());
    l_uint32* data = pixGetData(grey.get());
    for (int y = 0; y < image.height; ++y) {
        l_uint32* line = data + std::size_t(y) * wordsPerLine;
        const std::uint8_t* source = &image.rgba[std::size_t(y) * image.width * 4];
        for (int x = 0; x < image.width; ++x) {
            const unsigned alpha = source[x * 4 + 3];
            unsigned channel[3];
            for (int c = 0; c < 3; ++c) {
                // Composites over white. Black at alpha 128 gives (0·128 + 255·127)/255 = 127, and
                // a fully transparent pixel gives 255.
                channel[c] = (source[x * 4 + c] * alpha + 255 * (255 - alpha)) / 255;
            }
            // Weighted luma with integer weights summing to 1000, so white stays 255.
            const unsigned value = (299 * channel[0] + 587 * channel[1] + 114 * channel[2]) / 1000;
            SET_DATA_BYTE(line, x, value);
        }
    }
    // A height of 20 is scaled ×3, 40 is scaled ×2, and 64 or more is left as is. A failed
    // pixScale yields null, which recognizeLines reports as "cannot prepare the image".
    const float factor = image.height < smallImageHeight ? 3.0f : image.height < mediumImageHeight ? 2.0f : 1.0f;
    if (factor == 1.0f) {
        return grey;
    }
    return PixPtr(pixScale(grey.get(), factor, factor));
}

std::string trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; };
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

}  // namespace

std::optional<std::filesystem::path> tessdataFolder()
{
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
        return std::filesystem::path(prefix);
    }
    std::error_code error;
    std::vector<std::filesystem::path> candidates;
    // The error_code overload turns a missing folder into an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/tesseract-ocr", error)) {
        const auto folder = entry.path() / "tessdata";
        if (std::filesystem::exists(folder / "jpn.traineddata", error)) {
            candidates.push_back(folder);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // The newest data first ("5" before "4.00").
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    // Paths compare lexicographically, so "5" sorts above "4.00".
    return candidates.front();
}

// Only U+0020 counts as a space, and a whole run is kept or dropped together. "日 本 abc" becomes
// "日本 abc". The ideographic space U+3000 lies outside isCJK, so it is never a CJK neighbour.
std::string removingSpacesBetweenCJK(std::string_view line)
{
    const auto points = decodeUTF8(line);
    std::string result;
    result.reserve(line.size());
    for (std::size_t i = 0; i < points.size();) {
        if (points[i].value != U' ') {
            result.append(line.substr(points[i].offset, points[i].length));
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < points.size() && points[end].value == U' ') {
            ++end;
        }
        // A run at the line's start or end has no neighbour on one side, so it stays here and is
        // left to trimmed.
        const bool between = i > 0 && end < points.size() && isCJK(points[i - 1].value) && isCJK(points[end].value);
        if (!between) {
            result.append(end - i, ' ');
        }
        i = end;
    }
    return result;
}

std::expected<std::vector<std::string>, Error> recognizeLines(const ImageCodec::Image& image)
{
    // Checking the buffer size first keeps preparedPix from reading past rgba.
    if (image.width < 0 || image.height < 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::unexpected(Error{"the pixels do not match the image size"});
    }
    if (image.width == 0 || image.height == 0) {
        return std::vector<std::string>{};
    }

    const auto folder = tessdataFolder();
    tesseract::TessBaseAPI api;
    // A null path lets Tesseract look in its own default place. The failure names both the
    // languages and the folder tried.
    if (api.Init(folder ? folder->c_str() : nullptr, languages, tesseract::OEM_DEFAULT) != 0) {
        return std::unexpected(Error{std::string("cannot load the language data ") + languages + " from " +
                                     (folder ? folder->string() : std::string("the default folder"))});
    }
    // Tesseract's diagnostics ("Empty page!!", resolution guesses) are not ours to show.
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_AUTO);

    PixPtr pix = preparedPix(image);
    if (!pix) {
        return std::unexpected(Error{"cannot prepare the image"});
    }
    api.SetImage(pix.get());
    // A fixed resolution is given for screen images.
    api.SetSourceResolution(96);
    if (api.Recognize(nullptr) != 0) {
        return std::unexpected(Error{"recognition failed"});
    }

    std::vector<std::string> lines;
    // A null iterator means there are no results, which gives an empty list rather than an error.
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator) {
        return lines;
    }
    do {
        // The returned text is a new[] array and is owned here.
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) {
            continue;
        }
        // Spaces are removed before trimming, so a line of only spaces ends up empty and is
        // skipped.
        std::string line = trimmed(removingSpacesBetweenCJK(text.get()));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

}  // namespace Platform::TextRecognizer
