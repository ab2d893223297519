#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include "ClipboardOwner.h"
#include "Core/Services/ScreenColorSampler.h"
#include "Features/ColorEyedropper/ColorEyedropperController.h"
#include "Features/ColorEyedropper/ColorEyedropperOverlayPanel.h"
#include "MainLoopSpin.h"
#include "Platform/Clock.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/InputMonitoringAccess.h"
#include "Platform/Pasteboard.h"
#include "Platform/ScreenPixelReader.h"
#include "Platform/ScreenRecordingAccess.h"
#include "Platform/Screens.h"
#include "Platform/WindowUnderPointer.h"
#include "PrivateXServer.h"

#include "FakeInput.h"

// Xlib after everything else (its macros break glibmm and GoogleTest).
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using TestSupport::spinMainLoopUntil;

// Another client's window at (100, 100), 400 × 400, filled with one colour,
// counting the key and button presses it receives.
class ColouredWindow {
public:
    explicit ColouredWindow(unsigned long rgb) : display_(XOpenDisplay(nullptr))
    {
        if (display_ == nullptr) {
            throw std::runtime_error("no display");
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 400, 0, 0, rgb);
        XSelectInput(display_, window_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
        for (XEvent event; XWindowEvent(display_, window_, StructureNotifyMask, &event), event.type != MapNotify;) {
        }
    }
    ~ColouredWindow()
    {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    bool hasFocus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
    }
    // Reads what has arrived so far.
    void drain()
    {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress) {
                ++keyPresses;
            } else if (event.type == ButtonPress) {
                ++buttonPresses;
            }
        }
    }

    int keyPresses = 0;
    int buttonPresses = 0;

private:
    Display* display_;
    Window window_ = 0;
};

class ColorEyedropperX11Test : public ::testing::Test {
protected:
    ColorEyedropperController::Environment environment()
    {
        return {
            .clock = Platform::Clock::system(),
            .screens = Platform::Screens::system(),
            .pointer = Platform::Pointer::system(),
            .pasteboard = Platform::Pasteboard::general(),
            .hasInputMonitoringAccess = Platform::InputMonitoringAccess::isGranted,
            .requestInputMonitoringAccess = Platform::InputMonitoringAccess::isGranted,
            .ensureScreenCaptureAccess = [this] { return sampler.ensureScreenCaptureAccess(); },
            .sampleColor =
                [this](Platform::Point point, ColorEyedropperController::SampleCompletion done) {
                    sampler.color(point, [done = std::move(done)](ScreenColorSampler::Result color) {
                        done(color ? std::optional(*color) : std::nullopt);
                    });
                },
            .makeEventTap = [] { return Platform::GlobalEventTap::create("Scroll_Lock"); },
            .makePanel = [this](ColorEyedropperOverlayModel& model,
                                const Platform::Rect& frame) -> std::unique_ptr<ColorEyedropperPanel> {
                auto made = std::make_unique<ColorEyedropperOverlayPanel>(model, frame);
                panel = made.get();
                return made;
            },
            .collapseDockedWindow = [this] { ++collapses; },
            .recordCopy = [this](long count) { recordedCopies.push_back(count); },
            .activateWindowUnderPointer = [](Platform::Point point) { Platform::WindowUnderPointer::activate(point); },
        };
    }

    // The panel's top left corner on the root window.
    std::pair<int, int> panelOrigin()
    {
        int x = 0;
        int y = 0;
        panel->window().get_position(x, y);
        return {x, y};
    }

    ScreenColorSampler sampler{Platform::Screens::system(), Platform::ScreenPixelReader::system(),
                               Platform::ScreenRecordingAccess::isGranted, {}, {}};
    ColorEyedropperOverlayPanel* panel = nullptr;
    int collapses = 0;
    std::vector<long> recordedCopies;
};

TEST_F(ColorEyedropperX11Test, ReadsTheColourUnderThePointerCopiesItAndEndsOnAClickThatStillArrives)
{
    ColouredWindow coloured(0x1A2B3C);
    TestSupport::FakeInput input;
    input.moveTo(200, 200);
    ColorEyedropperController controller(environment());
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
    EXPECT_EQ(collapses, 1);

    ASSERT_TRUE(spinMainLoopUntil([&] { return controller.overlayModel().code() == "#1A2B3C"; }))
        << controller.overlayModel().code();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(spinMainLoopUntil([&] { return panel->view().codeLabel().get_text() == "#1A2B3C"; }));

    // The panel follows: right of and below the pointer.
    input.moveTo(300, 250);
    EXPECT_TRUE(spinMainLoopUntil([&] { return panelOrigin() == std::pair{316, 266}; }))
        << panelOrigin().first << ", " << panelOrigin().second;

    // The window under the pointer gets the keyboard, and Ctrl+C reaches it
    // while the picker copies the code.
    ASSERT_TRUE(spinMainLoopUntil([&] { return coloured.hasFocus(); }));
    coloured.drain();
    const int keysBefore = coloured.keyPresses;
    input.pressKey(XK_Control_L);
    input.typeKey(XK_c);
    input.releaseKey(XK_Control_L);
    ASSERT_TRUE(spinMainLoopUntil([&] { return recordedCopies.size() == 1; }));
    EXPECT_TRUE(controller.overlayModel().showsCopiedFeedback());
    EXPECT_EQ(panel->view().hintLabel().get_text(), "コピー済み");
    const auto copied = TestSupport::readClipboardWithXclip("UTF8_STRING");
    EXPECT_EQ(copied.standardOutput, "#1A2B3C");
    coloured.drain();
    EXPECT_GE(coloured.keyPresses - keysBefore, 2) << "Ctrl and C reached the focused window";

    // The wheel keeps the picker; a click ends it and still reaches the window.
    input.click(4);
    input.click(5);
    spinMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(controller.isRunning());
    input.click(1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !controller.isRunning(); }));
    coloured.drain();
    EXPECT_GE(coloured.buttonPresses, 1);
    EXPECT_FALSE(controller.overlayModel().showsCopiedFeedback()) << "the badge goes with the picker";

    // The rgb form of the same pixel.
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::rgb).has_value());
    EXPECT_TRUE(spinMainLoopUntil([&] { return controller.overlayModel().code() == "rgb(26, 43, 60)"; }))
        << controller.overlayModel().code();
    controller.cancel();
}

}  // namespace
