/*
 * Holds the registry of kind behaviours and looks them up by kind or by tool. all() builds the
 * list on its first call from each kind's function, which returns a function-local static.
 * behavior() and forTool() scan that list in order, so the first matching row wins.
 */
#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ImageAnnotationKinds {

// Each kind's behaviour, made in its own file beside this one.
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

// Built once. The pointers stay valid for the program's life because each one points to a
// function-local static.
const std::vector<const ImageAnnotationKindBehavior*>& all()
{
    // One row per kind and line, in the kinds' order.
    // clang-format off
    static const std::vector<const ImageAnnotationKindBehavior*> kinds = {
        &outlineRectangleKind(),
        &filledRectangleKind(),
        &lineKind(),
        &arrowKind(),
        &textKind(),
        &mosaicKind(),
        &highlightKind(),
        &counterKind(),
        &penKind(),
        &brushKind(),
    };
    // clang-format on
    return kinds;
}

const ImageAnnotationKindBehavior& behavior(ImageAnnotationKind kind)
{
    const auto& kinds = all();
    // A linear scan over ten rows, repeated on every call.
    const auto found =
        std::find_if(kinds.begin(), kinds.end(), [kind](const auto* each) { return each->kind() == kind; });
    if (found == kinds.end()) {
        // The message names the kind, so a kind missing from the list shows up at its first
        // lookup.
        throw std::out_of_range("no behaviour listed for the annotation kind " + std::string(kind.name()));
    }
    return **found;
}

const ImageAnnotationKindBehavior* forTool(ImageAnnotationTool tool)
{
    const auto& kinds = all();
    const auto found =
        std::find_if(kinds.begin(), kinds.end(), [tool](const auto* each) { return each->tool() == tool; });
    // Unlike behavior(), a tool with no row is not an error here and gives null.
    return found == kinds.end() ? nullptr : *found;
}

}  // namespace ImageAnnotationKinds
