#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ImageCodec.h"

namespace Platform::TextRecognizer {

// Japanese first, then English, as Tesseract names them.
inline constexpr const char* languages = "jpn+eng";

// Images lower than this are enlarged before recognition: Tesseract misses
// text only a few pixels high.
inline constexpr int smallImageHeight = 32;
inline constexpr int mediumImageHeight = 64;

struct Error {
    std::string detail;
};

// The text lines Tesseract finds in `image`, top to bottom, each without its
// line break; lines holding only white space are left out, so an image
// without text gives no line. Blocks the calling thread for a while (about a
// second for a screen): call it from a worker. Safe on several threads.
std::expected<std::vector<std::string>, Error> recognizeLines(const ImageCodec::Image& image);

// Where the language data is: $TESSDATA_PREFIX when it is set, otherwise the
// first /usr/share/tesseract-ocr/<version>/tessdata holding jpn.traineddata.
std::optional<std::filesystem::path> tessdataFolder();

// Tesseract separates Japanese characters with spaces; those between two
// CJK characters are dropped, those next to Latin text stay.
std::string removingSpacesBetweenCJK(std::string_view line);

}  // namespace Platform::TextRecognizer
