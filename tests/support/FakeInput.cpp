/*
 * Sends pointer and key events through XTest on its own X connection, and keeps lists of the keys
 * and buttons it pressed but has not yet released. Every sending call ends in delivered(), which
 * waits for the server with XSync when delivery is waitForEach and nothing is held back; otherwise
 * the events stay in Xlib's queue until send() or sync(). The destructor sends releases for
 * whatever is still held and, if any key was sent, unlocks Caps Lock.
 */
#include "FakeInput.h"

#include <stdexcept>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "X11Client.h"

namespace TestSupport {

FakeInput::FakeInput(const std::string& displayName, Delivery delivery)
    : display_(openXConnection(displayName)), delivery_(delivery)
{
    const std::string shownName = displayName.empty() ? "$DISPLAY" : displayName;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        // A constructor that throws runs no destructor, so the connection is closed here.
        XCloseDisplay(display_);
        throw std::runtime_error("no XTest on " + shownName);
    }
    // Loads the keymap now: a first look-up later would send what is queued.
    XKeysymToKeycode(display_, NoSymbol);
}

FakeInput::~FakeInput()
{
    for (unsigned key : heldKeys_) {
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
    }
    for (unsigned button : heldButtons_) {
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    if (sentKeys_) {
        // Releasing keys does not undo a Caps Lock toggled by typing it, so the lock is cleared
        // directly.
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    }
    XSync(display_, False);
    XCloseDisplay(display_);
}

void FakeInput::moveTo(int x, int y)
{
    // Screen -1 moves the pointer on its current screen.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    delivered();
}

void FakeInput::pressButton(unsigned button)
{
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    // A button pressed twice is listed twice; releaseButton erases every copy.
    heldButtons_.push_back(button);
    delivered();
}

void FakeInput::releaseButton(unsigned button)
{
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    std::erase(heldButtons_, button);
    delivered();
}

void FakeInput::click(unsigned button)
{
    pressButton(button);
    releaseButton(button);
}

void FakeInput::doubleClick(unsigned button)
{
    // Holding back during both clicks and then restoring the caller's setting sends them out in
    // one flush. Inside holdBack() they stay queued with the rest.
    const bool holding = holdingBack_;
    holdingBack_ = true;
    click(button);
    click(button);
    holdingBack_ = holding;
    delivered();
}

void FakeInput::clickAt(int x, int y, unsigned button)
{
    moveTo(x, y);
    click(button);
}

void FakeInput::drag(int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& afterStep)
{
    if (steps < 1) {
        throw std::invalid_argument("a drag takes at least one step");
    }
    moveTo(fromX, fromY);
    pressButton(1);
    for (int step = 1; step <= steps; ++step) {
        // Integer division truncates toward zero. From 300 to 301 in 4 steps gives 300 + 1*1/4 =
        // 300 until the last step reaches 301, while 450 to 150 gives 375, 300, 225, 150.
        moveTo(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps);
        if (afterStep) {
            afterStep();
        }
    }
    releaseButton(1);
}

unsigned FakeInput::keyCode(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) {
        // A keysym with no name is shown as its number.
        const char* name = XKeysymToString(keysym);
        throw std::runtime_error(std::string("the server's keymap has no key for ") +
                                 (name != nullptr ? name : std::to_string(keysym)));
    }
    return code;
}

void FakeInput::pressKey(unsigned long keysym)
{
    pressKeyCode(keyCode(keysym));
}

void FakeInput::releaseKey(unsigned long keysym)
{
    releaseKeyCode(keyCode(keysym));
}

void FakeInput::typeKey(unsigned long keysym)
{
    const unsigned code = keyCode(keysym);
    pressKeyCode(code);
    releaseKeyCode(code);
}

void FakeInput::typeKeyWithModifiers(const std::vector<unsigned long>& modifiers, unsigned long keysym)
{
    for (unsigned long modifier : modifiers) {
        pressKey(modifier);
    }
    typeKey(keysym);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
        releaseKey(*modifier);
    }
}

void FakeInput::typeKeyCode(unsigned code)
{
    pressKeyCode(code);
    releaseKeyCode(code);
}

void FakeInput::pressKeyCode(unsigned code)
{
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    heldKeys_.push_back(code);
    // Releases count as well, so a lone release still makes the destructor unlock Caps Lock.
    sentKeys_ = true;
    delivered();
}

void FakeInput::releaseKeyCode(unsigned code)
{
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    std::erase(heldKeys_, code);
    sentKeys_ = true;
    delivered();
}

void FakeInput::holdBack()
{
    holdingBack_ = true;
}

void FakeInput::send()
{
    holdingBack_ = false;
    sync();
}

void FakeInput::sync()
{
    XSync(display_, False);
}

bool FakeInput::anotherClientHoldsPointerAndKeyboard()
{
    const Window root = DefaultRootWindow(display_);
    // The grab fails with AlreadyGrabbed only while another client holds it; a successful grab is
    // this connection's own and is undone at once.
    const int pointer =
        XGrabPointer(display_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess) {
        XUngrabPointer(display_, CurrentTime);
    }
    const int keyboard = XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) {
        XUngrabKeyboard(display_, CurrentTime);
    }
    XSync(display_, False);
    // Any other result, such as a frozen or not viewable grab, counts as not held.
    return pointer == AlreadyGrabbed && keyboard == AlreadyGrabbed;
}

void FakeInput::delivered()
{
    if (delivery_ == Delivery::waitForEach && !holdingBack_) {
        XSync(display_, False);
    }
}

}  // namespace TestSupport
