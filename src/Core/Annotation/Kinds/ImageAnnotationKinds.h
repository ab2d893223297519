#pragma once

#include <vector>

#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

// The one list of annotation kinds.
namespace ImageAnnotationKinds {

// Every kind's behaviour, in the order of ImageAnnotationKind.
const std::vector<const ImageAnnotationKindBehavior*>& all();
const ImageAnnotationKindBehavior& behavior(ImageAnnotationKind kind);
// The behaviour of the kind a tool makes; null for the pointer tool.
const ImageAnnotationKindBehavior* forTool(ImageAnnotationTool tool);

// One row per kind: the behaviour its own file in this folder defines.
const ImageAnnotationKindBehavior& outlineRectangleKind();
const ImageAnnotationKindBehavior& filledRectangleKind();
const ImageAnnotationKindBehavior& lineKind();
const ImageAnnotationKindBehavior& arrowKind();
const ImageAnnotationKindBehavior& textKind();
const ImageAnnotationKindBehavior& mosaicKind();
const ImageAnnotationKindBehavior& highlightKind();
const ImageAnnotationKindBehavior& counterKind();
const ImageAnnotationKindBehavior& penKind();
const ImageAnnotationKindBehavior& brushKind();

}  // namespace ImageAnnotationKinds
