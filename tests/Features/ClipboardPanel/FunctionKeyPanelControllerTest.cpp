// The floating fn-key panel on the shared 1440x900 X display: a real GTK
// window placed at the real pointer, clicked at through XTest and watched by a
// real RECORD tap. The docked window beside it is the dock controller's state
// machine with a stand-in main window.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gdkmm/pixbuf.h>
#include <gdkmm/window.h>
#include <glibmm/convert.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/window.h>

#include "App/AppWiring.h"
#include "AppUnderTest.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "DockTestDoubles.h"
#include "DropShelfPageForTests.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"
#include "Features/ClipboardPanel/FunctionKeyPanelController.h"
#include "Features/ClipboardPanel/FunctionKeyPanelView.h"
#include "Features/Dock/WindowDockController.h"
#include "Features/InstantSearch/InstantSearchPanelView.h"
#include "MainLoopSpin.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

// X11 last: Xlib's macros break glibmm and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "X11Client.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Root-window coordinates (origin top left, y downwards).
using X11Frame = TestSupport::WindowGeometry;

// Where the server has the window now; nothing while it is not mapped.
std::optional<X11Frame> frameOf(Gtk::Window* window)
{
    if (window == nullptr || !window->get_mapped() || !window->get_window()) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    window->get_window()->get_origin(x, y);
    return X11Frame{x, y, window->get_window()->get_width(), window->get_window()->get_height()};
}

// The clipboard panel as it must stand for a pointer at (x, y): the pointer
// 28 right of its left edge and 94 below its top edge.
X11Frame clipboardFrameAt(int x, int y)
{
    return {x - 28, y - 94, 380, 420};
}

// Another X client of the shared display: owns a window that can hold the
// keyboard focus, and reads what the server knows.
class OtherClient {
public:
    OtherClient() : display_(TestSupport::openXConnection("")) {}
    ~OtherClient()
    {
        if (window_ != 0) {
            XDestroyWindow(display_, window_);
        }
        XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // A plain window of this client with the keyboard focus (no window
    // manager runs on the shared display).
    void takeFocus()
    {
        if (window_ == 0) {
            window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 20, 20, 120, 80, 0, 0, 0xffffff);
            XMapWindow(display_, window_);
        }
        XSync(display_, False);
        TestSupport::pollUntil([this] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable;
        });
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    ::Window focusedWindow()
    {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }

    // The names of the atoms in a window's _NET_WM_STATE.
    std::vector<std::string> windowStates(::Window window)
    {
        std::vector<std::string> names;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr) {
            const auto* atoms = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(display_, atoms[i]);
                names.emplace_back(name);
                XFree(name);
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
        return names;
    }

private:
    Display* display_;
    ::Window window_ = 0;
};

::Window xidOf(Gtk::Window& window)
{
    return gdk_x11_window_get_xid(window.get_window()->gobj());
}

// Makes the outside-click taps as the application does, and records what
// each hands on, so a test knows when the tap has seen everything it did.
// The real dock controller as the panel sees it, as the application wires it.
class DockControl final : public FunctionKeyPanelDockControl {
public:
    explicit DockControl(WindowDockController& dock) : dock_(dock) {}
    void suppressCollapseForFunctionPanelPresentation() override
    {
        dock_.suppressCollapseForFunctionPanelPresentation();
    }
    void registerCollapseExclusionWindow(Gtk::Window& window) override
    {
        dock_.registerCollapseExclusionWindow(window);
    }
    void unregisterCollapseExclusionWindow(Gtk::Window& window) override
    {
        dock_.unregisterCollapseExclusionWindow(&window);
    }
    void keepAboveDockedWindow(Gtk::Window& window) override { dock_.keepAboveDockedWindow(window); }

private:
    WindowDockController& dock_;
};

class RecordingTapFactory {
public:
    std::unique_ptr<Platform::PointerEventTap> operator()()
    {
        ++made;
        auto tap = Platform::PointerEventTap::create();
        tap->signalPointerEvent().connect([this](Platform::PointerEvent event) { events->push_back(event); });
        return tap;
    }

    int made = 0;
    std::shared_ptr<std::vector<Platform::PointerEvent>> events =
        std::make_shared<std::vector<Platform::PointerEvent>>();
};

class FunctionKeyPanelControllerTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        GdkRectangle primary{};
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        gdk_monitor_get_geometry(monitor ? monitor : gdk_display_get_monitor(display, 0), &primary);
        ASSERT_TRUE(primary.x == 0 && primary.y == 0 && primary.width == 1440 && primary.height == 900)
            << "these tests expect the 1440x900 test screen";

        // The docked window: expanded at the right edge, focused.
        dockScreens.screens = {{"main", {0, 0, 1440, 900}, {0, 0, 1440, 900}}};
        auto owned = std::make_unique<DockTest::FakeWindow>();
        mainWindow = owned.get();
        dock.configure(std::move(owned));
    }

    void TearDown() override { pointer.moveTo(720, 450); }

    Gtk::Window* panel() const { return controller.panelWindow(); }

    ::testing::AssertionResult waitForFrame(const X11Frame& expected)
    {
        if (spinMainLoopUntil([&] { return frameOf(panel()) == expected && controller.isVisible(); }, 10s)) {
            return ::testing::AssertionSuccess();
        }
        const auto actual = frameOf(panel());
        auto failure = ::testing::AssertionFailure() << "expected the panel shown at " << expected << ", it is ";
        if (actual) {
            failure << "at " << *actual;
        } else {
            failure << "not shown";
        }
        return failure;
    }

    ::testing::AssertionResult waitUntilHidden()
    {
        if (spinMainLoopUntil([&] { return panel() != nullptr && !panel()->get_mapped() && !controller.isVisible(); },
                              10s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the panel is still shown";
    }

    // Moves the pointer to a place not used before and waits until the
    // outside-click tap has reported it: everything done before has reached
    // the controller, and its decisions have run.
    ::testing::AssertionResult tapHasSeenEverything()
    {
        const int x = 1300 + markers++;
        pointer.moveTo(x, 880);
        const Platform::Point marker{static_cast<double>(x), 20};
        const bool seen = spinMainLoopUntil([&] {
            return std::ranges::any_of(*taps.events, [&](const auto& event) { return event.location == marker; });
        });
        spinMainLoopFor(100ms);
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the outside-click tap never reported the pointer at " << x << ",880";
    }

    // Shows the clipboard panel with the pointer at (x, y) and waits until
    // it stands there and its tap listens.
    void showClipboardAt(int x, int y)
    {
        pointer.moveTo(x, y);
        controller.showClipboardNearMouse();
        ASSERT_TRUE(waitForFrame(clipboardFrameAt(x, y)));
        ASSERT_TRUE(controller.isListeningForOutsideClicks());
        ASSERT_TRUE(tapHasSeenEverything());
    }

    OtherClient other;
    // The shared display's pointer, driven by another client through XTest;
    // each call returns once the server has carried it out.
    TestSupport::FakeInput pointer;

    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    DockTest::FakeScreens dockScreens;
    DockTest::FakePointer dockPointer;
    TestSupport::FakeClock clock;
    DockTest::FakePanelFactory panels;
    DockTest::FakeActivation dockActivation;
    DockTest::FakePointerTap dockTap;
    WindowDockController dock{{dockScreens, dockPointer, clock, preferences, panels, dockActivation, &dockTap}};
    DockControl dockControl{dock};
    DockTest::FakeWindow* mainWindow = nullptr;

    // The panel's views as the application makes them, over stores in the
    // test's home.
    FunctionKeyPanelView::Services viewServices()
    {
        return FunctionKeyPanelView::Services{
            .clipboard = ClipboardPanelPageFactory::tabViewEnvironment({
                .panelStore = panelStore,
                .history =
                    {
                        .store = historyStore,
                        .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
                        .clock = Platform::Clock::system(),
                        .currentDate = [] { return std::chrono::system_clock::now(); },
                        .cachesDirectory = home.cacheHome() / "quorvelai",
                    },
                .makeDropPage = ClipboardPanelTest::dropShelfPage(panelStore, Platform::Clock::system()),
            }),
            .makeInstantSearchPanel =
                [](const std::string& copiedText, FunctionKeyPanelView::PanelSizeChange onPanelSizeChange) {
                    // The instant search's page as the application wires it.
                    return Gtk::make_managed<InstantSearchPanelView>(copiedText, std::move(onPanelSizeChange),
                                                                     AppWiring::instantSearchEnvironment());
                },
        };
    }

    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore panelStore{preferences, Platform::Pasteboard::general(), dropCache};
    ClipboardHistoryStore historyStore{Platform::Pasteboard::general(), Platform::FrontmostApplication::system(),
                                       home.dataHome() / "quorvelai" / "ClipboardHistory"};

    // The display's screens and pointer, as the application wires them.
    FunctionKeyPanelController::Environment panelEnvironment(bool hidesWhenFocusLeaves = false)
    {
        return {
            .screens = Platform::Screens::system(),
            .pointer = Platform::Pointer::system(),
            .activation = Platform::ActivationMonitor::system(),
            .dock = dockControl,
            .makeOutsideClickTap = [this] { return taps(); },
            .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
            .viewServices = [this] { return viewServices(); },
            .hidesWhenFocusLeaves = hidesWhenFocusLeaves,
        };
    }

    RecordingTapFactory taps;
    FunctionKeyPanelController controller{panelEnvironment()};
    int markers = 0;
};

TEST_F(FunctionKeyPanelControllerTest, ShowsAFocusedClipboardPanelAtThePointerKeptInsideTheScreen)
{
    other.takeFocus();
    struct Case {
        const char* name;
        int x, y;
        X11Frame expected;
    };
    const Case cases[] = {
        {"middle", 700, 450, clipboardFrameAt(700, 450)},
        {"top right: 8 inside both edges", 1430, 20, {1052, 8, 380, 420}},
        {"bottom left: 8 inside both edges", 3, 895, {8, 472, 380, 420}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointer.moveTo(c.x, c.y);
        controller.showClipboardNearMouse();
        ASSERT_TRUE(waitForFrame(c.expected));
    }

    Gtk::Window& window = *panel();
    EXPECT_TRUE(spinMainLoopUntil([&] { return other.focusedWindow() == xidOf(window); }, 10s))
        << "the panel takes the keyboard focus from the other client";
    EXPECT_EQ(window.get_title(), "クリップボード");
    EXPECT_FALSE(window.get_decorated());
    const auto states = other.windowStates(xidOf(window));
    for (const char* state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(std::ranges::find(states, state), states.end()) << state;
    }
}

TEST_F(FunctionKeyPanelControllerTest, ReusesOneWindowAndRebuildsTheViewOnlyForNewContent)
{
    pointer.moveTo(700, 450);
    controller.toggleNearMouse(0);
    ASSERT_TRUE(waitForFrame(clipboardFrameAt(700, 450)));
    Gtk::Window* const window = panel();
    // A mark on the view shows whether the one shown later is the same.
    controller.panelView()->set_name("first clipboard view");

    controller.toggleNearMouse(0);
    ASSERT_TRUE(waitUntilHidden());
    EXPECT_FALSE(controller.isListeningForOutsideClicks()) << "the tap lives only while the panel is shown";
    EXPECT_EQ(controller.panelView()->get_name(), "first clipboard view") << "kept while hidden";

    pointer.moveTo(400, 300);
    controller.toggleNearMouse(0);
    ASSERT_TRUE(waitForFrame(clipboardFrameAt(400, 300))) << "shown again at the pointer";
    EXPECT_EQ(panel(), window);
    EXPECT_EQ(controller.panelView()->get_name(), "first clipboard view") << "the same content keeps its view";

    // Instant search, 700 x 600: 12 right of the pointer; no room below, so
    // above it and pushed under the top edge.
    controller.showInstantSearchNearMouse("apple", 0);
    ASSERT_TRUE(waitForFrame({412, 8, 700, 600}));
    EXPECT_EQ(panel(), window);
    EXPECT_EQ(window->get_title(), "AI即時検索");
    controller.panelView()->set_name("apple view");

    controller.showInstantSearchNearMouse("apple", 0);
    spinMainLoopFor(100ms);
    EXPECT_EQ(controller.panelView()->get_name(), "apple view") << "the same copied text keeps its page";

    controller.showInstantSearchNearMouse(" \n\t　", 0);
    spinMainLoopFor(100ms);
    EXPECT_EQ(controller.panelView()->get_name(), "apple view") << "white space shows nothing";
    EXPECT_EQ(controller.currentContent(), FunctionKeyPanelContent::instantSearch("apple"));

    controller.showInstantSearchNearMouse("banana", 0);
    spinMainLoopFor(100ms);
    EXPECT_NE(controller.panelView()->get_name(), "apple view") << "another text builds a new page";

    controller.showClipboardNearMouse();
    ASSERT_TRUE(waitForFrame(clipboardFrameAt(400, 300))) << "back to the clipboard's size";
    EXPECT_EQ(panel(), window);
}

TEST_F(FunctionKeyPanelControllerTest, ClicksOutsideHideItWhileWheelTurnsAndClicksInsideDoNot)
{
    // Outside the panel at (700, 450): 672..1052 x 356..776.
    for (const unsigned button : {1u, 3u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "button " << button);
        ASSERT_NO_FATAL_FAILURE(showClipboardAt(700, 450));
        pointer.clickAt(200, 200, button);
        ASSERT_TRUE(waitUntilHidden());
        EXPECT_FALSE(controller.isListeningForOutsideClicks());
    }

    ASSERT_NO_FATAL_FAILURE(showClipboardAt(700, 450));
    for (const unsigned wheel : {4u, 5u, 6u, 7u}) {
        pointer.clickAt(200, 200, wheel);
    }
    ASSERT_TRUE(tapHasSeenEverything());
    EXPECT_TRUE(controller.isVisible()) << "after wheel turns outside";

    for (const auto& [x, y] : {std::pair{700, 450}, std::pair{680, 370}, std::pair{1040, 770}}) {
        pointer.clickAt(x, y, 1);
    }
    ASSERT_TRUE(tapHasSeenEverything());
    EXPECT_TRUE(controller.isVisible()) << "after clicks in the body, on the header and by the far corner";
    EXPECT_TRUE(controller.isListeningForOutsideClicks());
}

// A file dragged from another window onto the open panel: the press outside
// that starts the drag is no click, so the panel stays for the drop; a plain
// click outside still hides it, on its release.
TEST_F(FunctionKeyPanelControllerTest, AFileDraggedFromAnotherWindowLandsOnTheOpenPanel)
{
    const std::filesystem::path file = home.temporary() / "dragged" / "report.txt";
    std::filesystem::create_directories(file.parent_path());
    TestSupport::writeFile(file, "dragged in");

    // Another window offering the file as a file manager does.
    Gtk::Window source;
    source.set_decorated(false);
    source.set_size_request(160, 100);
    source.move(100, 100);
    Gtk::EventBox handle;
    handle.drag_source_set({Gtk::TargetEntry("text/uri-list")}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
    handle.signal_drag_data_get().connect(
        [&file](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
            data.set_uris(std::vector<Glib::ustring>{Glib::filename_to_uri(file.string())});
        });
    source.add(handle);
    source.show_all();
    ASSERT_TRUE(spinMainLoopUntil([&] { return source.get_mapped(); }, 10s));

    ASSERT_NO_FATAL_FAILURE(showClipboardAt(700, 450));
    pointer.drag(180, 150, 860, 560, 24, [] { spinMainLoopFor(25ms); });
    ASSERT_TRUE(spinMainLoopUntil([&] { return panelStore.dropItems().size() == 1u; }, 10s))
        << "the drop reached no shelf: " << panelStore.dropErrorMessage().value_or("no error");
    EXPECT_EQ(panelStore.dropItems().front().files.front().originalName, "report.txt");
    ASSERT_TRUE(tapHasSeenEverything());
    EXPECT_TRUE(controller.isVisible()) << "the drag and its drop leave the panel open";
    EXPECT_TRUE(controller.isListeningForOutsideClicks());
    // With QUORVELAI_TEST_SCREENSHOTS naming a folder, the screen as the drop left it.
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS"); folder != nullptr) {
        spinMainLoopFor(300ms);
        const auto root = Gdk::Window::get_default_root_window();
        Gdk::Pixbuf::create(root, 0, 0, root->get_width(), root->get_height())
            ->save((std::filesystem::path(folder) / "panel-after-a-drop-from-another-window.png").string(), "png");
    }

    pointer.clickAt(180, 150);
    EXPECT_TRUE(waitUntilHidden());
    source.hide();
}

TEST_F(FunctionKeyPanelControllerTest, DesktopChangeHidesIt)
{
    const auto setDesktop = [](int desktop) {
        const bool set = TestSupport::runCommand({"xprop", "-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set",
                                                  "_NET_CURRENT_DESKTOP", std::to_string(desktop)})
                             .succeeded();
        // The property change has reached GDK and been handled.
        gdk_display_sync(gdk_display_get_default());
        spinMainLoopFor(200ms);
        return set;
    };
    ASSERT_TRUE(setDesktop(0));
    ASSERT_NO_FATAL_FAILURE(showClipboardAt(700, 450));

    ASSERT_TRUE(setDesktop(0));
    EXPECT_TRUE(controller.isVisible()) << "the same desktop again is no change";

    ASSERT_TRUE(setDesktop(1));
    EXPECT_TRUE(waitUntilHidden());
    EXPECT_FALSE(controller.isListeningForOutsideClicks());

    TestSupport::runCommand({"xprop", "-root", "-remove", "_NET_CURRENT_DESKTOP"});
}

// Clicks inside the shown panel are not clicks outside the docked window; once
// the panel is hidden, a click at the same place is.
TEST_F(FunctionKeyPanelControllerTest, TheShownPanelKeepsTheDockedWindowFromCollapsing)
{
    ASSERT_NO_FATAL_FAILURE(showClipboardAt(200, 450));
    ASSERT_FALSE(dock.isCollapsed());
    const auto clickForDock = [this] {
        // (200, 450) on the screen is (200, 450) for the product too.
        dockPointer.point = {200, 450};
        dockTap.events.emit({Platform::PointerEventType::leftMouseDown, {200, 450}});
        dockTap.events.emit({Platform::PointerEventType::leftMouseUp, {200, 450}});
    };

    clickForDock();
    EXPECT_FALSE(dock.isCollapsed()) << "the click was inside the panel";

    controller.hide();
    ASSERT_TRUE(waitUntilHidden());
    clickForDock();
    EXPECT_TRUE(dock.isCollapsed()) << "the hidden panel is no exclusion any more";
}

TEST_F(FunctionKeyPanelControllerTest, DraggingTheHeaderMovesThePanelUntilItIsShownAgain)
{
    ASSERT_NO_FATAL_FAILURE(showClipboardAt(700, 450));
    const X11Frame shown = clipboardFrameAt(700, 450);

    // Moving over the header with no button held moves nothing.
    pointer.moveTo(690, 365);
    pointer.moveTo(600, 300);
    spinMainLoopFor(200ms);
    ASSERT_TRUE(waitForFrame(shown));

    // Gripped 18 right of and 9 below the corner; the grip stays under the pointer.
    pointer.moveTo(690, 365);
    pointer.pressButton(1);
    for (const auto& [x, y] : {std::pair{650, 340}, std::pair{560, 300}, std::pair{500, 260}}) {
        pointer.moveTo(x, y);
        spinMainLoopFor(50ms);
    }
    pointer.releaseButton(1);
    EXPECT_TRUE(waitForFrame({482, 251, 380, 420}));

    controller.toggleNearMouse(0);
    ASSERT_TRUE(waitUntilHidden());
    pointer.moveTo(700, 450);
    controller.toggleNearMouse(0);
    EXPECT_TRUE(waitForFrame(shown)) << "placed at the pointer again";
}

TEST_F(FunctionKeyPanelControllerTest, WithoutAnyScreenNothingIsShown)
{
    DockTest::FakeScreens noScreens;
    DockTest::FakePointer somewhere;
    FunctionKeyPanelController bare{{
        .screens = noScreens,
        .pointer = somewhere,
        .activation = dockActivation,
        .dock = dockControl,
        .makeOutsideClickTap = [this] { return taps(); },
        .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
        .viewServices = [this] { return viewServices(); },
    }};
    bare.toggleNearMouse(0);
    bare.showInstantSearchNearMouse("apple", 0);
    EXPECT_FALSE(bare.isVisible());
    EXPECT_EQ(bare.panelWindow(), nullptr);
    EXPECT_EQ(taps.made, 0);

    // A screen attached later is used.
    noScreens.screens = {{"late", {0, 0, 1440, 900}, {0, 0, 1440, 900}}};
    somewhere.point = {700, 450};
    bare.toggleNearMouse(0);
    EXPECT_TRUE(spinMainLoopUntil([&] { return frameOf(bare.panelWindow()) == clipboardFrameAt(700, 450); }, 10s));
}

// Through XWayland the outside clicks into the desktop's own windows cannot be
// heard: losing the keyboard hides the panel instead, and a pointer the
// display only last saw (over no window of the display) opens it at the
// docked window's edge.
TEST_F(FunctionKeyPanelControllerTest, WhereOutsideClicksCannotBeHeardLosingTheFocusHidesIt)
{
    FunctionKeyPanelController wayland{panelEnvironment(true)};
    const auto shownAt = [&](const X11Frame& expected) {
        return spinMainLoopUntil([&] { return frameOf(wayland.panelWindow()) == expected && wayland.isVisible(); },
                                 10s);
    };
    const auto focused = [&](Gtk::Window* window) {
        return spinMainLoopUntil([&] { return other.focusedWindow() == xidOf(*window); }, 10s);
    };
    other.takeFocus();

    // Over the other client's window the pointer is known: the panel opens
    // there, takes the keyboard, and hides when the other window takes it back.
    pointer.moveTo(60, 60);
    wayland.showClipboardNearMouse();
    ASSERT_TRUE(shownAt({32, 8, 380, 420}));
    ASSERT_TRUE(focused(wayland.panelWindow()));
    other.takeFocus();
    EXPECT_TRUE(spinMainLoopUntil([&] { return !wayland.isVisible(); }, 10s)) << "still shown after losing the focus";

    // Over no window of the display: at the right edge of the work area, half way up.
    pointer.moveTo(700, 450);
    wayland.showClipboardNearMouse();
    EXPECT_TRUE(shownAt({1440 - 8 - 380, 450 - 94, 380, 420}));
    wayland.hide();

    // Where clicks are heard, the focus alone hides nothing.
    showClipboardAt(700, 450);
    ASSERT_TRUE(focused(panel()));
    other.takeFocus();
    spinMainLoopFor(500ms);
    EXPECT_TRUE(controller.isVisible());
}

}  // namespace
