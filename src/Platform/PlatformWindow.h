#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sigc++/sigc++.h>

#include "Platform/Geometry.h"
#include "Platform/Screens.h"

namespace Gtk {
class Window;
}

namespace Platform {

// Stacking levels of our own windows, lowest first. Above the normal level a
// window stays above ordinary application windows.
enum class WindowLevel {
    normal,
    floating,       // the docked window
    aboveFloating,  // edge panels of the docked window
};

// One top-level window as the application's logic drives it, in the
// product's coordinates. The X11 implementation wraps a Gtk::Window; tests
// use fakes.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    // The object this handle stands for (the Gtk::Window), to tell windows apart.
    virtual const void* identity() const = 0;
    // False once the underlying window has been destroyed; every operation
    // then does nothing.
    virtual bool exists() const = 0;

    virtual Rect frame() const = 0;
    // The monitor the window is on (the one holding most of it), nothing when
    // it is on none.
    virtual std::optional<Screen> screen() const = 0;
    virtual bool isVisible() const = 0;
    // The window has the keyboard focus.
    virtual bool isKey() const = 0;
    // The window manager names it the active window.
    virtual bool isMain() const = 0;
    // The X server's input focus lies in it: true as soon as the focus moves
    // there, before the window itself has been told (isKey()).
    virtual bool isApplicationKeyWindow() const = 0;

    // Moves and resizes at once, stopping a running frame animation (whose
    // completion then never runs).
    virtual void setFrame(const Rect& frame) = 0;
    // One frame animation per window, ease-out. A new animation or setFrame()
    // stops the running one; a stopped animation's completion never runs.
    virtual void animateFrame(const Rect& target, std::chrono::milliseconds duration,
                              std::function<void()> completion) = 0;

    virtual void orderOut() = 0;
    // Shows the window, raises it and gives it the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
    // Shows and raises the window without taking the focus.
    virtual void orderFrontRegardless() = 0;
    // Clicks pass through the window to whatever lies below.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;

    // Only a frame `width` pixels wide along the window's edges belongs to
    // the window: nothing is drawn inside it, even without a compositor, and
    // what lies beneath shows through. Does nothing for windows that cannot
    // be shaped.
    virtual void setShapeToBorder(int width) { static_cast<void>(width); }

    // The window belongs to `owner`: the window manager keeps it above that
    // window while both are shown, whatever either's level and whichever got
    // the focus first. None (or a window that is not shown) releases it.
    virtual void setOwner(const PlatformWindow* owner) { static_cast<void>(owner); }

    // A fixed panel: not resizable or movable by the user, on every desktop,
    // out of the taskbar, pager and window cycling, at the given level.
    virtual void applyPanelStyle(WindowLevel level) = 0;

    // The window lost the keyboard focus.
    virtual sigc::signal<void()>& signalDidResignKey() = 0;
    // The window manager asked to close the window. While anything is
    // connected here the request is consumed: the window stays.
    virtual sigc::signal<void()>& signalCloseRequested() = 0;
    // The window stopped being visible, by any path: hidden by us, or
    // unmapped or minimised by the window manager behind our back.
    virtual sigc::signal<void()>& signalDidHide() = 0;

    // A handle for a GTK window of ours. The window itself stays owned by
    // its owner; the handle notices its destruction.
    static std::unique_ptr<PlatformWindow> wrap(Gtk::Window& window);
};

}  // namespace Platform
