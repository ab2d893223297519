/*
 * Turns a stream of pointer events into clicks. A button press records which release to wait for
 * and where it happened. Drag motion marks the press as a drag once it moves beyond the threshold.
 * The matching release yields the press location unless the pointer moved too far. A new press
 * replaces an unfinished one.
 */
#include "Core/Clipboard/OutsideClickRecognizer.h"

#include <cmath>

using Platform::PointerEventType;

namespace {

std::optional<PointerEventType> releaseTypeOf(PointerEventType type)
{
    switch (type) {
    case PointerEventType::leftMouseDown: return PointerEventType::leftMouseUp;
    case PointerEventType::rightMouseDown: return PointerEventType::rightMouseUp;
    case PointerEventType::otherMouseDown: return PointerEventType::otherMouseUp;
    default: return std::nullopt;
    }
}

bool isDragMotion(PointerEventType type)
{
    return type == PointerEventType::leftMouseDragged || type == PointerEventType::rightMouseDragged ||
           type == PointerEventType::otherMouseDragged;
}

}  // namespace

std::optional<Platform::Point> OutsideClickRecognizer::handle(const Platform::PointerEvent& event)
{
    if (const auto releaseType = releaseTypeOf(event.type)) {
        press_ = Press{*releaseType, event.location};
        return std::nullopt;
    }
    if (!press_) {
        return std::nullopt;
    }
    if (isDragMotion(event.type)) {
        // Once set, the drag flag stays: moving back near the start does not turn the gesture back
        // into a click.
        press_->isDrag = press_->isDrag || isBeyondThreshold(*press_, event.location);
        return std::nullopt;
    }
    // Moves without a drag, and releases of other buttons, leave the press waiting.
    if (event.type != press_->releaseType) {
        return std::nullopt;
    }
    const Press press = *press_;
    // The press is cleared before the distance check, so a release rejected as a drag still ends
    // it.
    press_.reset();
    if (press.isDrag || isBeyondThreshold(press, event.location)) {
        return std::nullopt;
    }
    return press.location;
}

bool OutsideClickRecognizer::isBeyondThreshold(const Press& press, Platform::Point location) const
{
    // Straight-line distance with a strict comparison. A move of (3,4) has distance 5 and counts
    // as a click when the threshold is exactly 5.
    return std::hypot(location.x - press.location.x, location.y - press.location.y) > dragThreshold_;
}
