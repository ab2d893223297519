// The program's side of TextRecognizer: Tesseract is loaded, through the
// text recognition engine library, the first time text is recognised.
#include "Platform/TextRecognizer.h"

#include "Platform/EngineLibrary.h"
#include "Platform/Tesseract/TextRecognitionEngine.h"

namespace Platform::TextRecognizer {

namespace {

const TextRecognitionEngine* engine()
{
    return EngineLibrary::table<TextRecognitionEngine>("tesseract");
}

}  // namespace

std::expected<std::vector<std::string>, Error> recognizeLines(const ImageCodec::Image& image)
{
    if (engine() == nullptr) {
        return std::unexpected(Error{"the text recognition engine library is not loaded"});
    }
    return engine()->recognizeLines(image);
}

std::optional<std::filesystem::path> tessdataFolder()
{
    return engine() ? engine()->tessdataFolder() : std::nullopt;
}

std::string removingSpacesBetweenCJK(std::string_view line)
{
    return engine() ? engine()->removingSpacesBetweenCJK(line) : std::string(line);
}

}  // namespace Platform::TextRecognizer
