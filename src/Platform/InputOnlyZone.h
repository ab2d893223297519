#pragma once

#include <functional>
#include <memory>

#include "Platform/Geometry.h"

typedef union _GdkEvent GdkEvent;

namespace Platform {

// An invisible rectangle of the screen that only receives the pointer: an X11
// InputOnly window, override-redirect so no window manager moves it, above
// other windows. Where the screen is composited (always under XWayland,
// which gives the pointer only to drawn windows) it is a drawn window whose
// every pixel is fully transparent. Invisible with or without a compositor.
class InputOnlyZone {
public:
    explicit InputOnlyZone(const Rect& frame);
    ~InputOnlyZone();
    InputOnlyZone(const InputOnlyZone&) = delete;
    InputOnlyZone& operator=(const InputOnlyZone&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);
    void show();
    void hide();
    bool isVisible() const { return visible_; }

    // `anyButtonPressed`: a mouse button was held as the pointer came in.
    std::function<void(bool anyButtonPressed)> onEnter;
    std::function<void()> onLeave;
    std::function<void()> onButtonPress;

private:
    bool handle(GdkEvent* event);

    struct Native;
    std::unique_ptr<Native> native_;
    Rect frame_;
    bool visible_ = false;
};

}  // namespace Platform
