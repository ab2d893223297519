// The tests' XTest driver on an X server of its own, watched from a second
// connection: when its events reach the server, where a drag goes, what it
// leaves behind, and whether it sees another client's grabs.
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeInput.h"
#include "PrivateXServer.h"

// Last: Xlib's macros (None, Bool, Status) break GoogleTest's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "X11Client.h"

namespace {

using TestSupport::FakeInput;

// Holds the root position and the left button only, so tests compare against values like {100,
// 200}, whose button defaults to released.
struct PointerState {
    int x = 0;
    int y = 0;
    bool leftHeld = false;
    bool operator==(const PointerState&) const = default;
};

// Lets GoogleTest print a PointerState in failure messages.
std::ostream& operator<<(std::ostream& out, const PointerState& state)
{
    return out << "(" << state.x << ", " << state.y << ")" << (state.leftHeld ? " left held" : "");
}

class FakeInputTest : public ::testing::Test {
protected:
    // The server member is declared first, so it starts before the observer connects. The observer
    // closes in the destructor body, before the server member is destroyed.
    FakeInputTest() : observer(TestSupport::openXConnection(server.display())) {}
    ~FakeInputTest() override { XCloseDisplay(observer); }

    // What the server has now, asked on the observer's connection.
    unsigned modifiersAndButtons()
    {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        // The mask carries modifier and button bits together, so callers mask out the one they
        // check.
        XQueryPointer(observer, DefaultRootWindow(observer), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return mask;
    }
    PointerState pointer()
    {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(observer, DefaultRootWindow(observer), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return {rootX, rootY, (mask & Button1Mask) != 0};
    }
    bool keyIsDown(KeySym keysym)
    {
        // One bit per key code across 32 bytes covers 256 codes; for example, code 50 is bit 2 of
        // byte 6.
        char keys[32] = {};
        XQueryKeymap(observer, keys);
        const KeyCode code = XKeysymToKeycode(observer, keysym);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }
    bool capsLockIsLocked()
    {
        XkbStateRec state{};
        XkbGetState(observer, XkbUseCoreKbd, &state);
        // Reads the locked modifiers, which stay set after the Caps Lock key is released.
        return (state.locked_mods & LockMask) != 0;
    }

    TestSupport::PrivateXServer server;
    Display* observer;
};

TEST_F(FakeInputTest, EachCallIsCarriedOutBeforeItReturns)
{
    FakeInput input(server.display());
    input.moveTo(100, 200);
    // No sync is called here: waitForEach delivery alone must make the move visible to the
    // observer.
    EXPECT_EQ(pointer(), (PointerState{100, 200}));
    input.pressButton(3);
    EXPECT_NE(modifiersAndButtons() & Button3Mask, 0u);
    input.releaseButton(3);
    EXPECT_EQ(modifiersAndButtons() & Button3Mask, 0u);
    input.pressKey(XK_Shift_L);
    EXPECT_TRUE(keyIsDown(XK_Shift_L));
    input.releaseKey(XK_Shift_L);
    EXPECT_FALSE(keyIsDown(XK_Shift_L));
}

TEST_F(FakeInputTest, HeldBackOrQueuedEventsReachTheServerOnlyWhenSent)
{
    struct Case {
        const char* name;
        FakeInput::Delivery delivery;
        bool holdBack;
    };
    // Holding back under waitForEach delivery and queued delivery must behave alike until the
    // events are sent.
    const Case cases[] = {
        {"held back", FakeInput::Delivery::waitForEach, true},
        {"queued", FakeInput::Delivery::queued, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput input(server.display(), c.delivery);
        input.moveTo(10, 10);
        // Puts the pointer at a known start before the events that must stay unsent.
        input.sync();
        if (c.holdBack) {
            input.holdBack();
        }
        input.moveTo(300, 400);
        input.click(1);
        input.pressKey(XK_Shift_L);
        // The observer still sees the old position and no Shift, because nothing since the sync
        // has left the client.
        EXPECT_EQ(pointer(), (PointerState{10, 10}));
        EXPECT_FALSE(keyIsDown(XK_Shift_L));
        if (c.holdBack) {
            input.send();
        } else {
            input.sync();
        }
        EXPECT_EQ(pointer(), (PointerState{300, 400}));
        EXPECT_TRUE(keyIsDown(XK_Shift_L));
        input.releaseKey(XK_Shift_L);
        // Shift is released and flushed, so the next case and the last part start with no key
        // down.
        input.sync();
    }

    // After send(), each call is carried out at once again.
    FakeInput input(server.display());
    input.holdBack();
    input.moveTo(20, 20);
    input.send();
    input.moveTo(30, 30);
    EXPECT_EQ(pointer(), (PointerState{30, 30}));
}

TEST_F(FakeInputTest, ADragHoldsTheLeftButtonThroughEqualStepsToItsEnd)
{
    struct Case {
        int fromX, fromY, toX, toY, steps;
        std::vector<PointerState> afterSteps;
    };
    // In the first case, the first step is 450 - 300*1/4 = 375 and 300 - 200*1/4 = 250, and the
    // later steps go in even quarters to the end.
    const Case cases[] = {
        {450, 300, 150, 100, 4, {{375, 250, true}, {300, 200, true}, {225, 150, true}, {150, 100, true}}},
        // Steps that do not divide the way fall short until the last.
        {300, 300, 301, 340, 4, {{300, 310, true}, {300, 320, true}, {300, 330, true}, {301, 340, true}}},
        {500, 500, 500, 500, 1, {{500, 500, true}}},
    };
    FakeInput input(server.display());
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.fromX << "," << c.fromY << " in " << c.steps);
        std::vector<PointerState> seen;
        // The callback records the pointer after each move, while the button is still down.
        input.drag(c.fromX, c.fromY, c.toX, c.toY, c.steps, [&] { seen.push_back(pointer()); });
        EXPECT_EQ(seen, c.afterSteps);
        // One FakeInput serves all cases, so each drag must also leave the button up for the next
        // one.
        EXPECT_EQ(pointer(), (PointerState{c.toX, c.toY, false})) << "released at the end";
    }
    input.drag(10, 10, 20, 20, 2);
    EXPECT_EQ(pointer(), (PointerState{20, 20, false})) << "without a callback";
    // Zero steps throws before the pointer moves or the button is pressed.
    EXPECT_THROW(input.drag(10, 10, 20, 20, 0), std::invalid_argument);
}

TEST_F(FakeInputTest, WhatItLeftPressedIsReleasedWhenItGoes)
{
    {
        FakeInput input(server.display());
        input.pressButton(1);
        // Button 3 is pressed and released again, so only button 1 is left for the destructor to
        // release.
        input.pressButton(3);
        input.releaseButton(3);
        input.pressKey(XK_Shift_L);
        input.pressKey(XK_a);
        // Typing Caps Lock leaves its key up but the lock on, and only the destructor's unlock
        // clears it.
        input.typeKey(XK_Caps_Lock);
        ASSERT_TRUE(pointer().leftHeld);
        ASSERT_TRUE(keyIsDown(XK_Shift_L));
        ASSERT_TRUE(capsLockIsLocked());
    }
    // Checked on the observer after the FakeInput is gone, so this sees the destructor's releases.
    EXPECT_EQ(modifiersAndButtons() & (Button1Mask | Button3Mask | ShiftMask | LockMask), 0u);
    EXPECT_FALSE(keyIsDown(XK_Shift_L));
    EXPECT_FALSE(keyIsDown(XK_a));
    EXPECT_FALSE(capsLockIsLocked());

    // One that sent no key leaves a Caps Lock locked by someone else alone.
    XkbLockModifiers(observer, XkbUseCoreKbd, LockMask, LockMask);
    XSync(observer, False);
    ASSERT_TRUE(capsLockIsLocked());
    {
        FakeInput input(server.display());
        // A click sends no key, so this instance must not touch the lock.
        input.click(1);
    }
    EXPECT_TRUE(capsLockIsLocked());
    // Unlocks Caps Lock so the server is left as the test found it.
    XkbLockModifiers(observer, XkbUseCoreKbd, LockMask, 0);
    XSync(observer, False);
}

TEST_F(FakeInputTest, AnotherClientHoldsPointerAndKeyboardOnlyWithBothGrabbed)
{
    struct Case {
        const char* name;
        bool pointer;
        bool keyboard;
    };
    const Case cases[] = {
        {"neither", false, false},
        {"the pointer", true, false},
        {"the keyboard", false, true},
        {"both", true, true},
    };
    FakeInput input(server.display());
    const ::Window root = DefaultRootWindow(observer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pointer) {
            // The observer plays the other client by grabbing the root window.
            ASSERT_EQ(XGrabPointer(observer, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                   CurrentTime),
                      GrabSuccess);
        }
        if (c.keyboard) {
            ASSERT_EQ(XGrabKeyboard(observer, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        }
        XSync(observer, False);
        EXPECT_EQ(input.anotherClientHoldsPointerAndKeyboard(), c.pointer && c.keyboard);
        // Both are ungrabbed in every case; ungrabbing what is not grabbed has no effect.
        XUngrabPointer(observer, CurrentTime);
        XUngrabKeyboard(observer, CurrentTime);
        XSync(observer, False);
    }
    // Its own look left no grab behind.
    EXPECT_EQ(
        XGrabPointer(observer, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
        GrabSuccess);
    EXPECT_EQ(XGrabKeyboard(observer, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XUngrabPointer(observer, CurrentTime);
    XUngrabKeyboard(observer, CurrentTime);
    XSync(observer, False);
}

TEST_F(FakeInputTest, MissingDisplaysAndKeysAreErrors)
{
    // A display assumed to have no server behind it must make the constructor throw.
    EXPECT_THROW(FakeInput(":65000"), std::runtime_error);
    FakeInput input(server.display());
    // The key code must match what the observer's own look-up in the same keymap gives.
    EXPECT_EQ(input.keyCode(XK_a), XKeysymToKeycode(observer, XK_a));
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { input.keyCode(XK_braille_dot_1); },
             [&] { input.pressKey(XK_braille_dot_1); },
             [&] { input.typeKey(XK_braille_dot_1); },
         }) {
        // Each use fails in keyCode, before any event is sent, because the keymap has no key for
        // this keysym.
        EXPECT_THROW(use(), std::runtime_error);
    }
}

}  // namespace
