/*
 * Gives each panel content its title, symbol and opening size by testing which variant case it
 * holds. Computes panel frames from the pointer and a screen's visible frame: the frame is inset
 * by the margin, the panel is placed by the content's rule, and the result is moved inside the
 * inset bounds.
 */
#include "Core/Clipboard/FunctionKeyPanelContent.h"

using Platform::Point;
using Platform::Rect;

const std::string* FunctionKeyPanelContent::copiedText() const
{
    // `get_if` yields null for the Clipboard case, so that case returns no text.
    const auto* search = std::get_if<InstantSearch>(&value_);
    return search != nullptr ? &search->copiedText : nullptr;
}

std::string FunctionKeyPanelContent::title() const
{
    return isClipboard() ? "クリップボード" : "AI即時検索";
}

std::string FunctionKeyPanelContent::systemImage() const
{
    return isClipboard() ? "doc.on.clipboard" : "sparkle.magnifyingglass";
}

Platform::Size FunctionKeyPanelContent::panelSize() const
{
    return isClipboard() ? clipboardPanelSize : instantSearchPanelSize;
}

namespace FunctionKeyPanelGeometry {

Rect clamped(const Rect& rect, const Rect& bounds)
{
    return rect.movedInside(bounds);
}

Point center(const Rect& rect)
{
    return Point{rect.x + rect.width / 2, rect.y + rect.height / 2};
}

Rect insetVisibleFrame(const Rect& visibleFrame)
{
    return visibleFrame.insetBy(visibleFrameInset);
}

Rect floatingPanelFrame(Point pointer, const Rect& bounds, Platform::Size size)
{
    // Example: pointer (500,300), size 700x600, bounds with minY 0. Then y = 300-600-12 = -312,
    // which is below 0, so y becomes 312 and the panel sits above the pointer before clamping.
    const double x = pointer.x + panelOffset;
    double y = pointer.y - size.height - panelOffset;
    if (y < bounds.minY()) {
        y = pointer.y + panelOffset;
    }
    return clamped(Rect{x, y, size.width, size.height}, bounds);
}

Rect clipboardPanelFrame(Point pointer, const Rect& bounds, Platform::Size size)
{
    // Example: pointer (500,700), size 380x420. Then x = 472 and y = 700+94-420 = 374, so the top
    // is 794, which is 94 above the pointer.
    const Rect frame{pointer.x - clipboardPanelCursorXInset, pointer.y + clipboardPanelCursorYFromTop - size.height,
                     size.width, size.height};
    return clamped(frame, bounds);
}

Rect panelFrame(Point pointer, const Rect& visibleFrame, const FunctionKeyPanelContent& content)
{
    // Both placement rules work within the inset frame, so neither panel touches the visible
    // frame's edge.
    const Rect bounds = insetVisibleFrame(visibleFrame);
    if (content.isClipboard()) {
        return clipboardPanelFrame(pointer, bounds, content.panelSize());
    }
    return floatingPanelFrame(pointer, bounds, content.panelSize());
}

Rect resizedPanelFrame(const Rect& current, Platform::Size size, const Rect& visibleFrame)
{
    // The top edge, `maxY`, is kept: a top at 800 with a new height of 600 gives y = 200.
    const Rect resized{current.minX(), current.maxY() - size.height, size.width, size.height};
    return clamped(resized, insetVisibleFrame(visibleFrame));
}

std::optional<Platform::Screen> screenContaining(Point point, const std::vector<Platform::Screen>& screens)
{
    for (const auto& screen : screens) {
        if (screen.frame.contains(point)) {
            return screen;
        }
    }
    // A point on no screen, such as one between displays, falls back to the first screen.
    if (!screens.empty()) {
        return screens.front();
    }
    return std::nullopt;
}

}  // namespace FunctionKeyPanelGeometry
