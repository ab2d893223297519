#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Geometry.h"

typedef struct _GdkDisplay GdkDisplay;

namespace Platform {

// One monitor, in the product's coordinates (origin at the bottom left of the
// primary monitor, y upwards). The visible frame leaves out panels and docks
// (the work area).
struct Screen {
    std::string identifier;
    Rect frame;
    Rect visibleFrame;
    bool operator==(const Screen&) const = default;
};

class Screens {
public:
    virtual ~Screens() = default;

    // Every monitor, the primary one first.
    virtual std::vector<Screen> all() const = 0;
    // Emitted when monitors are added, removed, moved or resized, or when the
    // work area changes.
    virtual sigc::signal<void()>& signalChanged() = 0;

    // The primary monitor; nothing when there is no monitor at all.
    std::optional<Screen> main() const;
    // The first monitor, in order, whose full frame contains the point.
    std::optional<Screen> containing(Point point) const;

    // The monitors of the default GDK display.
    static Screens& system();
    // The monitors of another open display (a test's own X server). The
    // display stays open at least as long as the object.
    static std::unique_ptr<Screens> forDisplay(GdkDisplay* display);
};

class Pointer {
public:
    virtual ~Pointer() = default;

    // Where the pointer is now, in the product's coordinates.
    virtual Point location() const = 0;
    // Whether any mouse button is held now (wheel "buttons" do not count).
    virtual bool isAnyButtonPressed() const = 0;
    // Whether the pointer is over one of the display's windows. Through
    // XWayland the display sees the pointer only there: over the desktop's
    // own windows location() is where it was last seen.
    virtual bool isOverDisplayWindow() const { return true; }

    // The pointer of the default GDK display.
    static Pointer& system();
    // The pointer of another open display.
    static std::unique_ptr<Pointer> forDisplay(GdkDisplay* display);
};

}  // namespace Platform
