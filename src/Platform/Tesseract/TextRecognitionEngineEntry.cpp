// The entry point of the text recognition engine library. Everything else in
// the library stays hidden inside it.
#include "Platform/Tesseract/TextRecognitionEngine.h"

extern "C" __attribute__((visibility("default"))) const Platform::TextRecognizer::TextRecognitionEngine*
quorvelai_tesseract_engine()
{
    using namespace Platform::TextRecognizer;
    static const TextRecognitionEngine engine{
        .recognizeLines = &recognizeLines,
        .tessdataFolder = &tessdataFolder,
        .removingSpacesBetweenCJK = &removingSpacesBetweenCJK,
    };
    return &engine;
}
