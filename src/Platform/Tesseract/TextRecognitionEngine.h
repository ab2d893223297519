#pragma once

#include "Platform/TextRecognizer.h"

namespace Platform::TextRecognizer {

// What the text recognition engine library (libquorvelai-tesseract.so) gives
// the program: Tesseract's definitions of TextRecognizer's functions. The
// program's own definitions load the library the first time one is called
// and call through this table, so starting the program maps no Tesseract.
struct TextRecognitionEngine {
    decltype(&TextRecognizer::recognizeLines) recognizeLines;
    decltype(&TextRecognizer::tessdataFolder) tessdataFolder;
    decltype(&TextRecognizer::removingSpacesBetweenCJK) removingSpacesBetweenCJK;
};

}  // namespace Platform::TextRecognizer
