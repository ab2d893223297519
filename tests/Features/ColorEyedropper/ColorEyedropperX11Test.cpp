/*
 * Drives the colour picker on a real X display: plain Xlib clients paint windows of known colours,
 * fake input moves the pointer, types and clicks, and each check spins the GTK main loop until the
 * controller, overlay model, panel or clipboard reaches the expected state. The fixture's
 * environment wires the controller to the system clock, screens, pointer, pasteboard, sampler and
 * event tap, while keeping a pointer to the panel it makes and counting collapses and copies. The
 * overlay view is checked on its own and inside a panel of the controller's size. Two disabled
 * tests run only in child processes from OwnDisplayRun, one with GDK_SCALE=2 and one with a window
 * manager, and their enabled twins launch those children.
 */
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <gdkmm/pixbuf.h>
#include <gtkmm/window.h>

#include "ClipboardOwner.h"
#include "Core/ColorEyedropper/ScreenColorSampler.h"
#include "Features/ColorEyedropper/ColorEyedropperController.h"
#include "Features/ColorEyedropper/ColorEyedropperOverlayPanel.h"
#include "Features/ColorEyedropper/ColorEyedropperOverlayView.h"
#include "Features/ColorEyedropper/ColorEyedropperSettingsPopover.h"
#include "MainLoopSpin.h"
#include "OwnDisplayRun.h"
#include "Platform/Clock.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/InputMonitoringAccess.h"
#include "Platform/Pasteboard.h"
#include "Platform/ScreenPixelReader.h"
#include "Platform/ScreenRecordingAccess.h"
#include "Platform/Screens.h"
#include "Platform/WindowUnderPointer.h"
#include "PrivateXServer.h"
#include "TestHome.h"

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
    // Opens a separate Xlib connection, so its events and focus queries do not go through GTK's
    // own connection.
    explicit ColouredWindow(unsigned long rgb, int x = 100, int y = 100, unsigned size = 400)
        : display_(XOpenDisplay(nullptr))
    {
        if (display_ == nullptr) {
            throw std::runtime_error("no display");
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, size, size, 0, 0, rgb);
        XSelectInput(display_, window_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
        // XWindowEvent blocks until an event of the mask arrives; events other than MapNotify are
        // dropped, so construction returns only once the window is mapped and its pixels and focus
        // can be read.
        for (XEvent event; XWindowEvent(display_, window_, StructureNotifyMask, &event), event.type != MapNotify;) {}
    }
    // The window is destroyed before its connection is closed, since the window needs that
    // connection to be destroyed.
    ~ColouredWindow()
    {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    Window window() const { return window_; }
    // Where its middle is on the root window (a window manager places it as it likes).
    std::pair<int, int> middle() const
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window_, &attributes);
        // Translates the window's origin to root coordinates; for an origin of (100, 100) and a
        // size of 400 × 400 the middle is (300, 300).
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x + attributes.width / 2, y + attributes.height / 2};
    }

    bool hasFocus()
    {
        Window focus = 0;
        int revert = 0;
        // Compares the server's current input focus with this window, regardless of which client
        // set it.
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
    }
    // Reads what has arrived so far.
    void drain()
    {
        // XPending returns the number of queued events without blocking, so drain stops once
        // nothing more has arrived; other event types are read and discarded.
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

    // The counters only grow across drains, so tests compare them with an earlier value.
    int keyPresses = 0;
    int buttonPresses = 0;

private:
    Display* display_;
    Window window_ = 0;
};

// Another client's window of one colour with the pointer moved onto it at
// (x, y), and a picker, not yet started, on the given environment.
struct PickerOverWindow {
    // Members are built in declaration order: the window is mapped first, then the fake input,
    // then the controller; the pointer is moved onto the window only after all three exist, and
    // the picker is not started.
    PickerOverWindow(ColorEyedropperController::Environment environment, unsigned long rgb, int x, int y)
        : coloured(rgb), controller(std::move(environment))
    {
        input.moveTo(x, y);
    }

    ColouredWindow coloured;
    TestSupport::FakeInput input;
    ColorEyedropperController controller;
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
                    // Turns the sampler's result into the optional the controller expects: a
                    // colour on success, nullopt on any error.
                    sampler.color(point, [done = std::move(done)](ScreenColorSampler::Result color) {
                        done(color ? std::optional(*color) : std::nullopt);
                    });
                },
            .makeEventTap = [] { return Platform::GlobalEventTap::create("Scroll_Lock"); },
            .makePanel = [this](ColorEyedropperOverlayModel& model,
                                const Platform::Rect& frame) -> std::unique_ptr<ColorEyedropperPanel> {
                // The controller owns the panel; the fixture keeps a raw pointer so tests can read
                // its view and position, and it stays nullptr until a panel is first made.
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

    // One sampler per test, shared by the environment's sampling and capture-access lambdas
    // through this.
    ScreenColorSampler sampler{Platform::Screens::system(),
                               Platform::ScreenPixelReader::system(),
                               Platform::ScreenRecordingAccess::isGranted,
                               {},
                               {}};
    ColorEyedropperOverlayPanel* panel = nullptr;
    int collapses = 0;
    std::vector<long> recordedCopies;
};

TEST_F(ColorEyedropperX11Test, ReadsTheColourUnderThePointerCopiesItAndEndsOnAClickThatStillArrives)
{
    // The window sits at (100, 100), 400 × 400, so a pointer at (200, 200) lies well inside it.
    PickerOverWindow scene(environment(), 0x1A2B3C, 200, 200);
    auto& [coloured, input, controller] = scene;
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
    // Starting the picker collapses the docked window exactly once.
    EXPECT_EQ(collapses, 1);

    // Samples arrive through the main loop, so the code is awaited; on failure the last code read
    // is printed.
    ASSERT_TRUE(spinMainLoopUntil([&] { return controller.overlayModel().code() == "#1A2B3C"; }))
        << controller.overlayModel().code();
    ASSERT_NE(panel, nullptr);
    // The view's label is updated from the model separately, so it is awaited on its own.
    EXPECT_TRUE(spinMainLoopUntil([&] { return panel->view().codeLabel().get_text() == "#1A2B3C"; }));

    // The panel follows: right of and below the pointer.
    input.moveTo(300, 250);
    EXPECT_TRUE(spinMainLoopUntil([&] {
        // The panel sits 16 pixels right of and below the pointer: (300, 250) gives (316, 266).
        return panelOrigin() == std::pair{316, 266};
    })) << panelOrigin().first
        << ", " << panelOrigin().second;

    // The window under the pointer gets the keyboard, and Ctrl+C reaches it
    // while the picker copies the code.
    ASSERT_TRUE(spinMainLoopUntil([&] { return coloured.hasFocus(); }));
    // Clears presses that came before, so keysBefore is the baseline for this copy.
    coloured.drain();
    const int keysBefore = coloured.keyPresses;
    input.typeKeyWithModifiers({XK_Control_L}, XK_c);
    ASSERT_TRUE(spinMainLoopUntil([&] { return recordedCopies.size() == 1; }));
    EXPECT_TRUE(controller.overlayModel().showsCopiedFeedback());
    EXPECT_EQ(panel->view().hintLabel().get_text(), "コピー済み");
    // Reads the clipboard through xclip with the UTF8_STRING target, as another client would.
    const auto copied = TestSupport::readClipboardWithXclip("UTF8_STRING");
    EXPECT_EQ(copied.standardOutput, "#1A2B3C");
    coloured.drain();
    // Two or more new presses show the picker's copy did not swallow Ctrl or C.
    EXPECT_GE(coloured.keyPresses - keysBefore, 2) << "Ctrl and C reached the focused window";

    // The wheel keeps the picker; a click ends it and still reaches the window.
    input.click(4);
    input.click(5);
    spinMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(controller.isRunning());
    // Button 1 ends the picker, and the window still counts the press.
    input.click(1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !controller.isRunning(); }));
    coloured.drain();
    EXPECT_GE(coloured.buttonPresses, 1);
    EXPECT_FALSE(controller.overlayModel().showsCopiedFeedback()) << "the badge goes with the picker";

    // The rgb form of the same pixel; the middle button ends the picker too.
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::rgb).has_value());
    // 0x1A, 0x2B and 0x3C are 26, 43 and 60 in decimal, hence this rgb code.
    EXPECT_TRUE(spinMainLoopUntil([&] { return controller.overlayModel().code() == "rgb(26, 43, 60)"; }))
        << controller.overlayModel().code();
    input.click(2);
    EXPECT_TRUE(spinMainLoopUntil([&] { return !controller.isRunning(); }));
}

// The badge stays on the screen for its whole time however late its first
// frame comes: here the main loop is busy for 300 ms just after the copy.
TEST_F(ColorEyedropperX11Test, TheCopiedBadgeIsOnTheScreenForItsWholeTimeAfterALateFrame)
{
    PickerOverWindow scene(environment(), 0x405060, 220, 220);
    auto& [coloured, input, controller] = scene;
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
    ASSERT_TRUE(spinMainLoopUntil([&] { return panel != nullptr && controller.overlayModel().code() == "#405060"; }));
    ASSERT_TRUE(spinMainLoopUntil([&] { return coloured.hasFocus(); }));
    std::optional<std::chrono::steady_clock::time_point> firstShown;
    // Connected with after set to true; the handler notes the time of the first draw that shows
    // the badge and returns false so drawing goes on.
    panel->view().hintLabel().signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            if (!firstShown && controller.overlayModel().showsCopiedFeedback()) {
                firstShown = std::chrono::steady_clock::now();
            }
            return false;
        },
        true);

    input.typeKeyWithModifiers({XK_Control_L}, XK_c);
    ASSERT_TRUE(spinMainLoopUntil([&] { return recordedCopies.size() == 1; }));
    // Blocks the main loop for 300 ms right after the copy, so the badge's first frame comes late.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return !controller.overlayModel().showsCopiedFeedback(); }, std::chrono::seconds(5)));
    const auto hidden = std::chrono::steady_clock::now();
    ASSERT_TRUE(firstShown) << "the badge was never drawn";
    // Measured from the first drawn frame, the badge must last the full duration less 10 ms of
    // slack; a timer counted from the copy would lose the 300 ms block.
    EXPECT_GE(hidden - *firstShown, ColorEyedropperController::copiedFeedbackDuration - std::chrono::milliseconds(10));
    // Stops the picker before the fixture and the window go away.
    controller.cancel();
}

// MARK: - Overlay

TEST(ColorEyedropperOverlayViewTest, ShowsThePlaceholderTheBadgeAndShrinksALongCodeBeforeCuttingIt)
{
    ColorEyedropperOverlayModel model;
    ColorEyedropperOverlayView view(model);
    Gtk::Window window;
    window.add(view);
    window.show_all();
    // Before any sample the code label shows the placeholder.
    EXPECT_EQ(view.codeLabel().get_text(), "取得中") << "no sample yet";
    EXPECT_EQ(view.hintLabel().get_text(), "Ctrl+Cでコピー");

    model.setSample(Platform::Color{1, 1, 1}, "#FFFFFF");
    EXPECT_EQ(view.codeLabel().get_text(), "#FFFFFF");
    // A short code fits at full scale; the 40 wide letters below push the scale down to its
    // minimum, after which the text is cut.
    EXPECT_DOUBLE_EQ(view.codeScale(), 1);
    model.setSample(Platform::Color{1, 1, 1}, std::string(40, 'W'));
    EXPECT_DOUBLE_EQ(view.codeScale(), ColorEyedropperOverlayView::minimumCodeScale) << "then it is cut";
    // A sample with no colour returns the label to the placeholder.
    model.setSample(std::nullopt, "");
    EXPECT_EQ(view.codeLabel().get_text(), "取得中") << "after a failed sample";

    model.setShowsCopiedFeedback(true);
    EXPECT_EQ(view.hintLabel().get_text(), "コピー済み");
    // The copied state swaps the hint text and adds the badge's style class; clearing it restores
    // the hint.
    EXPECT_TRUE(view.hintLabel().get_style_context()->has_class("overlay-copied-badge"));
    model.setShowsCopiedFeedback(false);
    EXPECT_EQ(view.hintLabel().get_text(), "Ctrl+Cでコピー");
}

// At the panel's real size, every text of the overlay shows whole: the hints
// beside the swatch, and both forms of the code (the longer only shrunk).
TEST(ColorEyedropperOverlayViewTest, EveryTextShowsWholeInThePanelInBothFormats)
{
    ColorEyedropperOverlayModel model;
    ColorEyedropperOverlayPanel panel(
        model, Platform::Rect{40, 40, ColorEyedropperController::panelWidth, ColorEyedropperController::panelHeight});
    panel.window().show_all();
    ColorEyedropperOverlayView& view = panel.view();
    // A label counts as cut when Pango has ellipsized its layout.
    const auto cut = [](Gtk::Label& label) { return pango_layout_is_ellipsized(label.get_layout()->gobj()) != FALSE; };
    const auto settle = [&] {
        // An unallocated widget reports a width of 1, so the first wait is for real allocation;
        // the extra 100 ms lets the scale settle.
        spinMainLoopUntil([&] { return view.codeLabel().get_allocated_width() > 1; });
        TestSupport::spinMainLoopFor(std::chrono::milliseconds(100));
    };
    struct Case {
        std::string code;
        bool copied;
    };
    for (const Case& shown :
         {Case{"#7F7F7F", false}, Case{"rgb(127, 127, 127)", false}, Case{"rgb(255, 255, 255)", true}}) {
        model.setSample(Platform::Color{0.5, 0.5, 0.5}, shown.code);
        model.setShowsCopiedFeedback(shown.copied);
        settle();
        EXPECT_FALSE(cut(view.codeLabel()))
            << shown.code << " at scale " << view.codeScale() << " in " << view.codeLabel().get_allocated_width();
        EXPECT_GE(view.codeScale(), ColorEyedropperOverlayView::minimumCodeScale);
        EXPECT_FALSE(cut(view.hintLabel())) << view.hintLabel().get_text();
        // QUORVELAI_TEST_SCREENSHOTS names a folder to keep a picture of each case in.
        if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
            const auto window = panel.window().get_window();
            // Grabs the panel window's pixels; the file name carries the code length and a copied
            // suffix, so "#7F7F7F" gives color-eyedropper-7.png.
            const auto picture = Gdk::Pixbuf::create(window, 0, 0, window->get_width(), window->get_height());
            picture->save(std::string(folder) + "/color-eyedropper-" + std::to_string(shown.code.size()) +
                              (shown.copied ? "-copied" : "") + ".png",
                          "png");
        }
        // Every label in the text box is checked, not only the code and hint labels.
        std::vector<Gtk::Widget*> texts = view.textsBox().get_children();
        for (Gtk::Widget* widget : texts) {
            if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
                EXPECT_FALSE(cut(*label)) << label->get_text() << " with " << shown.code;
            }
        }
    }
}

// MARK: - Scaled display

const TestSupport::OwnDisplayRun scaledDisplay("QUORVELAI_COLOR_EYEDROPPER_SCALED_DISPLAY", {{"GDK_SCALE", "2"}});

// Run in a child with GDK_SCALE=2: GDK's points are two physical pixels, and
// the pointer sits on the one physical pixel of a tiny window whose
// neighbours (in points, or rounded to whole points) are another colour.
TEST_F(ColorEyedropperX11Test, DISABLED_SamplesThePhysicalPixelUnderThePointerAtScaleTwo)
{
    // Outside the child the test is skipped; the enabled twin starts the child.
    if (!scaledDisplay.isChild()) {
        GTEST_SKIP() << "runs in the scaled child";
    }
    ColouredWindow background(0x000000);
    // A 1 × 1 window at (301, 201) over a black 400 × 400 one: any neighbouring pixel is black.
    ColouredWindow pixel(0xFF8000, 301, 201, 1);
    TestSupport::FakeInput input;
    input.moveTo(301, 201);
    const Platform::Point pointer = Platform::Pointer::system().location();
    // Physical pixel 301 is point 150.5 at scale two.
    ASSERT_DOUBLE_EQ(pointer.x, 150.5) << "GDK counts in points of two pixels here";
    std::optional<ScreenColorSampler::Result> sampled;
    // Rounding the point to 150 or 151 would read physical 300 or 302, both black; only the exact
    // pixel gives #FF8000.
    sampler.color(pointer, [&](ScreenColorSampler::Result color) { sampled = color; });
    ASSERT_TRUE(spinMainLoopUntil([&] { return sampled.has_value(); }));
    // The outer optional says a result arrived; the inner one says sampling succeeded, and its
    // error is printed otherwise.
    ASSERT_TRUE(sampled->has_value()) << description(sampled->error());
    EXPECT_EQ(ColorEyedropperFormats::code(ColorEyedropperFormat::hex, **sampled), "#FF8000");
}

TEST_F(ColorEyedropperX11Test, SamplesThePhysicalPixelOnADisplayScaledByTwo)
{
    // Runs this suite in the scaled child, where the disabled test above does the work.
    scaledDisplay.runAll("ColorEyedropperX11Test");
}

// MARK: - Window manager

const TestSupport::OwnDisplayRun managedDisplay("QUORVELAI_COLOR_EYEDROPPER_MANAGED_DISPLAY");

// Run in a child whose display has openbox: the window under the pointer is
// activated through the window manager, not the one that was mapped last.
TEST(ColorEyedropperWindowManagerTest, DISABLED_TheWindowUnderThePointerBecomesTheActiveWindow)
{
    if (!managedDisplay.isChild()) {
        GTEST_SKIP() << "runs in the child with a window manager";
    }
    ColouredWindow underPointer(0x336699);
    // Mapped last at (700, 100), 200 × 200, so the window manager makes it active first, clear of
    // the other window.
    ColouredWindow mappedLast(0x993366, 700, 100, 200);
    auto activeWindow = [] {
        return TestSupport::runCommand({"xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"}).standardOutput;
    };
    // Formats an X window id as lower-case hex with 0x, the form searched for in xprop's output.
    auto named = [](Window window) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(window));
        return std::string(hex);
    };
    // Waits until the last mapped window is the active one, so the later change can only come from
    // activation.
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        return activeWindow().find(named(mappedLast.window())) != std::string::npos;
    })) << activeWindow();

    TestSupport::FakeInput input;
    const auto [x, y] = underPointer.middle();
    input.moveTo(x, y);
    // activate returns whether it succeeded and is retried until it does.
    ASSERT_TRUE(spinMainLoopUntil(
        [] { return Platform::WindowUnderPointer::activate(Platform::Pointer::system().location()); }));
    EXPECT_TRUE(TestSupport::pollUntil([&] {
        return activeWindow().find(named(underPointer.window())) != std::string::npos;
    })) << activeWindow();
}

TEST(ColorEyedropperWindowManagerTest, TheWindowUnderThePointerBecomesTheActiveWindow)
{
    // Starts one child per test of the suite, each with a window manager and 120 seconds to
    // finish.
    managedDisplay.runEach("ColorEyedropperWindowManagerTest", std::chrono::seconds(120), {.windowManager = true});
}

// MARK: - Card without RECORD

TEST_F(ColorEyedropperX11Test, TheCardSaysInputMonitoringIsMissingWhereTheDisplayHasNoRecord)
{
    // A private server without RECORD, where input monitoring cannot be granted.
    TestSupport::PrivateXServer server(TestSupport::PrivateXServer::Options{.recordExtension = false});
    TestSupport::TestHome home;
    Platform::Preferences preferences(home.configHome() / "quorvelai/quorvelai.conf");
    auto withoutRecord = environment();
    // Access is checked on the private server's display, not the default one.
    withoutRecord.hasInputMonitoringAccess = [&] {
        return Platform::InputMonitoringAccess::isGrantedOn(server.display());
    };
    withoutRecord.requestInputMonitoringAccess = withoutRecord.hasInputMonitoringAccess;
    int panelsShown = 0;
    // Counts panel requests and returns none; a refused start must never reach here.
    withoutRecord.makePanel = [&](ColorEyedropperOverlayModel&, const Platform::Rect&) {
        ++panelsShown;
        return std::unique_ptr<ColorEyedropperPanel>();
    };
    ColorEyedropperController controller(std::move(withoutRecord));
    int started = 0;
    int helpPages = 0;
    ColorEyedropperSettingsPopover card(
        [&] { ++started; }, preferences,
        {.start = [&](ColorEyedropperFormat format) { return controller.start(format); },
         .openInputMonitoringSettings = [&] { ++helpPages; }});
    Gtk::Window window;
    window.add(card);
    window.show_all();

    card.startButton().clicked();
    EXPECT_EQ(card.errorLabel().get_text(), "入力監視の権限が必要です。");
    ASSERT_TRUE(card.permissionButton().get_visible());
    EXPECT_EQ(card.permissionButton().get_label(), "入力監視設定を開く");
    card.permissionButton().clicked();
    EXPECT_EQ(helpPages, 1);
    EXPECT_EQ(started, 0) << "the card stays open";
    // collapseDockedWindow still comes from the fixture's environment, so a zero here shows the
    // start stopped before collapsing.
    EXPECT_EQ(collapses, 0) << "the docked window stays where it was";
    EXPECT_EQ(panelsShown, 0);
    EXPECT_FALSE(controller.isRunning());
}

}  // namespace
