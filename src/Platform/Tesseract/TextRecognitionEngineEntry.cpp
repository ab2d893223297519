// The entry point of the text recognition engine library. Everything else in
// the library stays hidden inside it.
#include "Platform/Tesseract/TextRecognitionEngine.h"

#include "Platform/EngineLibrary.h"

QUORVELAI_ENGINE_ENTRY(tesseract, Platform::TextRecognizer::TextRecognitionEngine)
{
    using namespace Platform::TextRecognizer;
    static const TextRecognitionEngine engine{
        .recognizeLines = &recognizeLines,
        .tessdataFolder = &tessdataFolder,
        .removingSpacesBetweenCJK = &removingSpacesBetweenCJK,
    };
    return &engine;
}
