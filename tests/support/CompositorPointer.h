#pragma once

#include <memory>

#include "WaylandSession.h"

namespace TestSupport {

// The pointer of a WaylandSession's compositor itself, moved and clicked as
// a user's mouse moves it: what reaches X11 windows through XWayland then is
// what the compositor hands on, not events made inside the X server. On
// GNOME through mutter's RemoteDesktop session (which also gives the headless
// seat its keyboard and pointer), on KDE through KWin's fake-input protocol.
class CompositorPointer {
public:
    // Throws std::runtime_error when the compositor refuses.
    explicit CompositorPointer(const WaylandSession& session);
    ~CompositorPointer();
    CompositorPointer(const CompositorPointer&) = delete;
    CompositorPointer& operator=(const CompositorPointer&) = delete;

    // To a point of the screen in the compositor's (logical) coordinates.
    void moveTo(int x, int y);
    // A press and release of the left button where the pointer is.
    void click();

    class Backend;

private:
    std::unique_ptr<Backend> backend_;
};

}  // namespace TestSupport
