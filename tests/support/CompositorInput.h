#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "WaylandSession.h"

namespace TestSupport {

// The pointer and keyboard of a WaylandSession's compositor itself, moved,
// clicked and pressed as a user's mouse and keys are: what reaches native
// windows, and X11 windows through XWayland, is what the compositor hands on,
// not events made inside a client or the X server. On GNOME through mutter's
// RemoteDesktop session (which also gives the headless seat its keyboard and
// pointer), on KDE through KWin's fake-input protocol.
class CompositorInput {
public:
    // Throws std::runtime_error when the compositor refuses. Every call
    // below throws it too when the compositor stops answering.
    explicit CompositorInput(const WaylandSession& session);
    ~CompositorInput();
    CompositorInput(const CompositorInput&) = delete;
    CompositorInput& operator=(const CompositorInput&) = delete;

    // To a point of the screen in the compositor's (logical) coordinates.
    void moveTo(int x, int y);
    // To a point in ten steps, as a hand moves: each one a motion the window
    // under the pointer sees (with the button held, a drag).
    void glideTo(int x, int y);
    // The left button where the pointer is, once the compositor has given
    // the surface under the pointer its focus.
    void press();
    void release();
    void click();
    // Two clicks in quick succession where the pointer is: a double click.
    void doubleClick();
    // A key, by its evdev code (linux/input-event-codes.h), pressed and
    // released.
    void tapKey(std::uint32_t code);

    class Backend;

private:
    std::unique_ptr<Backend> backend_;
    // Where the pointer was put last: (0, 0) before the first move.
    std::pair<int, int> position_{0, 0};
};

}  // namespace TestSupport
