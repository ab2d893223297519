#pragma once

#include <functional>
#include <string>
#include <vector>

// Xlib's connection type; Xlib itself stays in FakeInput.cpp (its macros
// None, Bool and Status break GoogleTest and gtkmm).
struct _XDisplay;

namespace TestSupport {

// Drives the pointer and the keyboard of an X display through XTest, on a
// connection of its own, as another client would. Whatever it left pressed
// (keys and buttons) is released when it goes, and when it sent any key,
// Caps Lock is unlocked too, so a failed test leaves the display as it found
// it. Keysyms are X keysyms (the XK_ constants of <X11/keysym.h>).
class FakeInput {
public:
    // When the server carries out what a call sends.
    enum class Delivery {
        // Each call returns once the server has carried it out.
        waitForEach,
        // Calls only queue their events; sync() sends them and waits.
        queued,
    };

    // Opens `displayName` ($DISPLAY when empty). Throws std::runtime_error when
    // the display cannot be opened or has no XTest.
    explicit FakeInput(const std::string& displayName = {}, Delivery delivery = Delivery::waitForEach);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Root-window coordinates (origin top left, y downwards).
    void moveTo(int x, int y);
    void pressButton(unsigned button);
    void releaseButton(unsigned button);
    void click(unsigned button);
    // Two clicks that reach the server together, as a user's double click
    // does: a busy test process cannot stretch them past the double-click
    // time between two round trips.
    void doubleClick(unsigned button);
    void clickAt(int x, int y, unsigned button = 1);
    // Presses the left button at (fromX, fromY), moves to (toX, toY) in
    // `steps` equal steps (at least one), calling `afterStep` after each, and
    // releases the button there.
    void drag(int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& afterStep = {});

    // The key that types `keysym` in the server's keymap. Throws
    // std::runtime_error when no key does.
    unsigned keyCode(unsigned long keysym);
    void pressKey(unsigned long keysym);
    void releaseKey(unsigned long keysym);
    void typeKey(unsigned long keysym);
    // The key typed while the modifiers are held, pressed in order and
    // released in reverse.
    void typeKeyWithModifiers(const std::vector<unsigned long>& modifiers, unsigned long keysym);
    // A key by its X key code, whatever the keymap has on it.
    void typeKeyCode(unsigned code);

    // From holdBack() to send(), the calls only queue their events; the server
    // then carries them all out at once, as a quick gesture of a user while
    // the application is busy.
    void holdBack();
    void send();
    // Waits until the server has carried out everything sent so far.
    void sync();

    // True while another client holds both the pointer and the keyboard
    // (our own grabs of the root window are refused then).
    bool anotherClientHoldsPointerAndKeyboard();

private:
    void pressKeyCode(unsigned code);
    void releaseKeyCode(unsigned code);
    // After a call: waits for the server unless the events are to be queued.
    void delivered();

    _XDisplay* display_;
    Delivery delivery_;
    bool holdingBack_ = false;
    bool sentKeys_ = false;
    std::vector<unsigned> heldKeys_;
    std::vector<unsigned> heldButtons_;
};

}  // namespace TestSupport
