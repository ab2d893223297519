#pragma once

#include <optional>

#include "Platform/GlobalEventTap.h"

// Tells the clicks among the pointer events a listen-only tap reports: a
// press of a button and its release without the pointer travelling further
// than the drag threshold in between. A press that travels is a drag (a file
// dragged from another application, a selection) and never a click; nor is a
// release whose press came before listening began. Wheel turns are never
// reported by the tap, so they never count.
class OutsideClickRecognizer {
public:
    explicit OutsideClickRecognizer(double dragThreshold) : dragThreshold_(dragThreshold) {}

    // The location of the press when `event` completes a click.
    std::optional<Platform::Point> handle(const Platform::PointerEvent& event);
    // Forgets a press under way (the tap stopped listening).
    void reset() { press_.reset(); }

private:
    struct Press {
        Platform::PointerEventType releaseType;
        Platform::Point location;
        bool isDrag = false;
    };
    bool isBeyondThreshold(const Press& press, Platform::Point location) const;

    double dragThreshold_;
    std::optional<Press> press_;
};
