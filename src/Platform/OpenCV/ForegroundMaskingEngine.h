#pragma once

#include "Platform/ForegroundMasker.h"

namespace Platform::ForegroundMasker {

// What the foreground masking engine library (libquorvelai-opencv.so) gives
// the program: OpenCV's definition of ForegroundMasker's function. The
// program's own definition loads the library the first time a background is
// removed and calls through this table, so starting the program maps no OpenCV.
struct ForegroundMaskingEngine {
    decltype(&ForegroundMasker::mask) mask;
};

}  // namespace Platform::ForegroundMasker
