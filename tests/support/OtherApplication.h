#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Xlib after everything else a test includes (its macros break glibmm).
#include <X11/Xlib.h>

namespace TestSupport {

class FakeInput;
class TextCopier;

// Another application on an X display: a plain window at (100, 100),
// 400 × 400, on a connection of its own, which can take the focus; the
// keyboard and the pointer are driven through XTest (a FakeInput). With `takesButtons` the window
// selects button presses, so pressing a button on it grabs the pointer for it
// until the release, as in any real application. Keys still held are
// released when it goes.
class OtherApplication {
public:
    explicit OtherApplication(const std::string& displayName, bool takesButtons = false);
    ~OtherApplication();
    OtherApplication(const OtherApplication&) = delete;
    OtherApplication& operator=(const OtherApplication&) = delete;

    ::Window window() const { return window_; }

    // Takes the keyboard focus; false when the server does not give it.
    bool takeFocus();
    ::Window focusedWindow() const;

    void moveTo(int x, int y);
    void press(KeySym keysym);
    void release(KeySym keysym);
    void tap(KeySym keysym);
    KeyCode keyCode(KeySym keysym) const;

    // A window's _NET_WM_NAME (UTF-8), or empty.
    std::string title(::Window window) const;

private:
    Display* display_;
    ::Window window_ = 0;
    // The keyboard and the pointer, on a connection of their own.
    std::unique_ptr<FakeInput> input_;
};

// Ctrl+C, `pause`, Ctrl+C in `other`, with Ctrl held throughout; right after
// the second press `copied` (when given) lands on the clipboard through
// `copier`, as the application in front answers the copy. False when that
// copy did not land.
bool pressCtrlCTwice(OtherApplication& other, TextCopier& copier, std::chrono::milliseconds pause,
                     const std::optional<std::string>& copied);

}  // namespace TestSupport
