/*
 * Maps each background-removal failure to the Japanese sentence the editor shows. `cancelled`, and
 * any value outside the enum, yields an empty string.
 */
#include "Core/Annotation/ImageAnnotationBackgroundRemovalError.h"

std::string description(ImageAnnotationBackgroundRemovalError error)
{
    switch (error) {
    case ImageAnnotationBackgroundRemovalError::bitmapUnavailable: return "画像を背景透過処理に渡せませんでした。";
    case ImageAnnotationBackgroundRemovalError::foregroundUnavailable: return "前景を検出できませんでした。";
    case ImageAnnotationBackgroundRemovalError::outputUnavailable: return "背景透過画像を生成できませんでした。";
    case ImageAnnotationBackgroundRemovalError::cancelled: return {};
    }
    return {};
}
