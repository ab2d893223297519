/*
 * Opens a connection of its own to the named display, creates and maps a 400 × 400 window, waits
 * until the server reports it viewable, and only then opens the FakeInput that drives keys and the
 * pointer. All input methods forward to that FakeInput. The destructor drops the FakeInput before
 * closing the display, so held keys are released while the window still exists. pressCtrlCTwice
 * holds Ctrl across two taps of C and puts the copied text on the clipboard before Ctrl goes up.
 */
#include "OtherApplication.h"

#include <stdexcept>
#include <thread>

#include "FakeInput.h"
#include "PrivateXServer.h"
#include "TextCopier.h"
#include "X11Client.h"

#include <X11/keysym.h>

namespace TestSupport {

// The display is opened in the initializer list. Later failures close it by hand, because the
// destructor does not run when a constructor throws.
OtherApplication::OtherApplication(const std::string& displayName, bool takesButtons)
    : display_(openXConnection(displayName))
{
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 400, 0, 0, 0xffffff);
    XStoreName(display_, window_, "other application");
    if (takesButtons) {
        // Buttons are selected only on request. Without this selection a press on the window does
        // not give this client the pointer grab.
        XSelectInput(display_, window_, ButtonPressMask | ButtonReleaseMask);
    }
    XMapWindow(display_, window_);
    // Flushes the map request so the poll below sees the server's state and not an empty queue.
    XSync(display_, False);
    const bool shown = pollUntil([this] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window_, &attributes) != 0 && attributes.map_state == IsViewable;
    });
    if (!shown) {
        XCloseDisplay(display_);
        throw std::runtime_error("the other application's window never showed");
    }
    try {
        input_ = std::make_unique<FakeInput>(displayName);
    } catch (...) {
        XCloseDisplay(display_);
        throw;
    }
}

OtherApplication::~OtherApplication()
{
    // Keys still held go up while the window is still there.
    input_.reset();
    // Closing the connection also frees the window this client created.
    XCloseDisplay(display_);
}

bool OtherApplication::takeFocus()
{
    // RevertToPointerRoot decides where focus goes if the window later becomes unviewable. The
    // poll returns false when the focus never turns out to be this window.
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    return pollUntil([this] { return focusedWindow() == window_; });
}

::Window OtherApplication::focusedWindow() const
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

void OtherApplication::moveTo(int x, int y)
{
    input_->moveTo(x, y);
}

void OtherApplication::press(KeySym keysym)
{
    input_->pressKey(keysym);
}

void OtherApplication::release(KeySym keysym)
{
    input_->releaseKey(keysym);
}

void OtherApplication::tap(KeySym keysym)
{
    input_->typeKey(keysym);
}

KeyCode OtherApplication::keyCode(KeySym keysym) const
{
    // Xlib's KeyCode is one byte, so the value is narrowed to it.
    return static_cast<KeyCode>(input_->keyCode(keysym));
}

std::string OtherApplication::title(::Window window) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is given in 32-bit units, so 1024 reads at most 4096 bytes. XInternAtom with
    // False creates either atom if it does not yet exist.
    const int status =
        XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &after, &data);
    std::string text;
    // A missing property, a property of another type, or a format other than 8 leaves the text
    // empty. With format 8, count is the byte count.
    if (status == Success && data != nullptr && format == 8) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    // Any returned buffer is freed, even one that was not copied.
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

bool pressCtrlCTwice(OtherApplication& other, TextCopier& copier, std::chrono::milliseconds pause,
                     const std::optional<std::string>& copied)
{
    other.press(XK_Control_L);
    other.tap(XK_c);
    std::this_thread::sleep_for(pause);
    other.tap(XK_c);
    // The copy runs while Ctrl is still held, so the application sees the whole chord. Without
    // `copied`, the result is true.
    const bool landed = !copied || copier.copy(*copied);
    other.release(XK_Control_L);
    return landed;
}

}  // namespace TestSupport
