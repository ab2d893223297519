#pragma once

#include <vector>

#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

// The one list of annotation kinds: ImageAnnotationKinds.cpp, one row per
// kind.
namespace ImageAnnotationKinds {

// Every kind's behaviour, in the kinds' order.
const std::vector<const ImageAnnotationKindBehavior*>& all();
// The behaviour of a listed kind; a kind without a row is a fault of the
// tables and throws std::out_of_range.
const ImageAnnotationKindBehavior& behavior(ImageAnnotationKind kind);
// The behaviour of the kind a tool makes; null for the pointer tool.
const ImageAnnotationKindBehavior* forTool(ImageAnnotationTool tool);

}  // namespace ImageAnnotationKinds
