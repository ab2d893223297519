#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

#include <algorithm>

namespace ImageAnnotationKinds {

const std::vector<const ImageAnnotationKindBehavior*>& all()
{
    static const std::vector<const ImageAnnotationKindBehavior*> kinds = {
        &outlineRectangleKind(), &filledRectangleKind(), &lineKind(),    &arrowKind(), &textKind(),
        &mosaicKind(),           &highlightKind(),       &counterKind(), &penKind(),   &brushKind(),
    };
    return kinds;
}

const ImageAnnotationKindBehavior& behavior(ImageAnnotationKind kind)
{
    const auto& kinds = all();
    return **std::find_if(kinds.begin(), kinds.end(), [kind](const auto* each) { return each->kind() == kind; });
}

const ImageAnnotationKindBehavior* forTool(ImageAnnotationTool tool)
{
    const auto& kinds = all();
    const auto found =
        std::find_if(kinds.begin(), kinds.end(), [tool](const auto* each) { return each->tool() == tool; });
    return found == kinds.end() ? nullptr : *found;
}

}  // namespace ImageAnnotationKinds
