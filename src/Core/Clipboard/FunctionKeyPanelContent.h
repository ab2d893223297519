#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/Screens.h"

// What the floating fn-key panel shows: the clipboard panel, or the instant
// search for a copied text. Two contents are equal when they are the same case
// and, for the instant search, their copied texts are equal.
class FunctionKeyPanelContent {
public:
    struct Clipboard {
        bool operator==(const Clipboard&) const = default;
    };
    struct InstantSearch {
        std::string copiedText;
        bool operator==(const InstantSearch&) const = default;
    };

    static FunctionKeyPanelContent clipboard() { return FunctionKeyPanelContent(Clipboard{}); }
    static FunctionKeyPanelContent instantSearch(std::string copiedText)
    {
        return FunctionKeyPanelContent(InstantSearch{std::move(copiedText)});
    }

    bool isClipboard() const { return std::holds_alternative<Clipboard>(value_); }
    // The copied text of an instant search; nothing for the clipboard.
    const std::string* copiedText() const;

    // Shown in the panel's header and as its window title.
    std::string title() const;
    // The design's symbol name (see Platform::SymbolIcon).
    std::string systemImage() const;
    // The size the panel opens with.
    Platform::Size panelSize() const;

    bool operator==(const FunctionKeyPanelContent&) const = default;

    static constexpr Platform::Size clipboardPanelSize{380, 420};
    // The instant search page's standard display mode.
    static constexpr Platform::Size instantSearchPanelSize{700, 600};

private:
    explicit FunctionKeyPanelContent(std::variant<Clipboard, InstantSearch> value) : value_(std::move(value)) {}

    std::variant<Clipboard, InstantSearch> value_;
};

// Where the fn-key panel goes, in the product's coordinates (origin at the
// bottom left of the primary screen, y upwards: a rectangle's top is its
// larger y). Pure arithmetic, so every case is testable without a display.
namespace FunctionKeyPanelGeometry {

// The gap between the pointer and the instant search panel.
inline constexpr double panelOffset = 12;
// The pointer's distance from the clipboard panel's left edge.
inline constexpr double clipboardPanelCursorXInset = 28;
// The pointer's distance below the clipboard panel's top edge.
inline constexpr double clipboardPanelCursorYFromTop = 94;
// The margin the panel keeps inside the screen's visible frame.
inline constexpr double visibleFrameInset = 8;

// The rectangle moved (never resized) into `bounds`, by four checks in this
// order: right edge, left edge, top edge, bottom edge. A rectangle larger than
// the bounds therefore ends up aligned with their left and bottom edges.
Platform::Rect clamped(const Platform::Rect& rect, const Platform::Rect& bounds);

Platform::Point center(const Platform::Rect& rect);

// A screen's visible frame less the margin on every side.
Platform::Rect insetVisibleFrame(const Platform::Rect& visibleFrame);

// The instant search panel: its left edge `panelOffset` right of the pointer
// and its top edge as far below it; above the pointer instead when it would
// reach below the bounds' bottom. Then clamped to the bounds.
Platform::Rect floatingPanelFrame(Platform::Point pointer, const Platform::Rect& bounds, Platform::Size size);

// The clipboard panel: the pointer `clipboardPanelCursorXInset` right of its
// left edge and `clipboardPanelCursorYFromTop` below its top edge, clamped to
// the bounds.
Platform::Rect clipboardPanelFrame(Platform::Point pointer, const Platform::Rect& bounds, Platform::Size size);

// The frame for a content near the pointer on a screen whose visible frame is
// given.
Platform::Rect panelFrame(Platform::Point pointer, const Platform::Rect& visibleFrame,
                          const FunctionKeyPanelContent& content);

// A panel at `current` given another size: the same left and top edges,
// clamped to the inset visible frame.
Platform::Rect resizedPanelFrame(const Platform::Rect& current, Platform::Size size,
                                 const Platform::Rect& visibleFrame);

// The screen to open on: the first whose frame contains the point, else the
// primary (the first of `screens`, which lists it first); nothing when there
// is no screen at all.
std::optional<Platform::Screen> screenContaining(Platform::Point point, const std::vector<Platform::Screen>& screens);

}  // namespace FunctionKeyPanelGeometry
