#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/window.h>
#include <nlohmann/json.hpp>

#include "Core/Memo/MemoStore.h"
#include "FakeClock.h"
#include "Features/Memo/MemoOverlayView.h"
#include "MainLoopSpin.h"
#include "Platform/WebContext.h"
#include "Platform/WebView.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace MemoTest {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs `script` in the view's page and waits for its value (nothing when it
// threw, or no answer came).
inline std::optional<json> evaluate(Platform::WebView& view, const std::string& script)
{
    auto done = std::make_shared<bool>(false);
    auto value = std::make_shared<std::optional<json>>();
    view.evaluateJavaScript(script, [done, value](std::optional<json> result) {
        *value = std::move(result);
        *done = true;
    });
    TestSupport::spinMainLoopUntil([&] { return *done; }, 20s);
    return *value;
}

// Polls until the page's `expression` is true.
inline bool waitUntil(Platform::WebView& view, const std::string& expression,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return TestSupport::spinMainLoopUntil([&] { return evaluate(view, "!!(" + expression + ")") == json(true); },
                                          limit);
}

inline json documentWithText(const std::string& text)
{
    return json{{"type", "doc"},
                {"content", json::array({json{{"type", "paragraph"},
                                              {"content", json::array({json{{"type", "text"}, {"text", text}}})}}})}};
}

using TestSupport::readFile;
using TestSupport::writeFile;

// A home with a web context of its own, a memo store on a fake clock and a
// window that can hold the overlay.
class MemoFixture : public TestSupport::TestHomeFixture {
protected:
    TestSupport::FakeClock clock;
    Platform::AppPaths paths = home.appPaths();
    std::filesystem::path memoFile = home.dataHome() / "quorvelai" / "quorvelai" / "memo-tabs.json";
    std::unique_ptr<Platform::WebContext> context =
        std::make_unique<Platform::WebContext>(home.root() / "web-data", home.root() / "web-cache");
    std::unique_ptr<MemoStore> store = std::make_unique<MemoStore>(paths, clock);
    std::vector<std::string> opened;
    std::unique_ptr<Gtk::Window> window = std::make_unique<Gtk::Window>();
    std::unique_ptr<MemoOverlayView> overlay;

    void TearDown() override
    {
        overlay.reset();
        window.reset();
        context.reset();
    }

    // The overlay in a window, itself hidden (as the docked window holds it
    // until the first right click). Tests without pointer or keyboard input
    // leave the window off screen, out of the way of tests that use them.
    MemoOverlayView& makeOverlay(const std::filesystem::path& pageFolder, bool onScreen = true)
    {
        MemoOverlayView::Options options;
        options.clock = &clock;
        options.editor.resourceFolder = pageFolder;
        options.editor.openURL = [this](const std::string& url) { opened.push_back(url); };
        overlay = std::make_unique<MemoOverlayView>(*store, *context, std::move(options));
        overlay->set_no_show_all(true);
        window->set_default_size(480, 640);
        // Away from the top left corner, where other tests' windows appear.
        window->move(940, 200);
        window->add(*overlay);
        if (onScreen) {
            window->show();
        }
        overlay->hide();
        return *overlay;
    }

    void present(bool presented)
    {
        if (presented) {
            overlay->show();
        } else {
            overlay->hide();
        }
        overlay->setPresented(presented);
    }

    Platform::WebView& page() { return overlay->editor().webView(); }
};

}  // namespace MemoTest

#include <gdk/gdkx.h>

#include "PrivateXServer.h"

namespace MemoTest {

// Runs an X client (xdotool) on this display while the main loop keeps
// turning, so the events it makes are handled as they come (xdotool maps
// the keysyms it types only for the moment it types them).
inline bool runOnDisplay(const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const char* display = g_getenv("DISPLAY");
    TestSupport::ChildProcess child({.arguments = arguments, .environment = {{"DISPLAY", display ? display : ""}}});
    const bool ended = TestSupport::spinMainLoopUntil([&] { return !child.running(); }, limit);
    TestSupport::spinMainLoopFor(50ms);
    return ended && child.exit() && child.exit()->exitedWith(0);
}

// The screen position of a point of `widget` (its own coordinates). The
// widget's window is raised first: other tests' windows may share the
// display, and the pointer input is meant for this one.
inline std::pair<int, int> screenPoint(Gtk::Widget& widget, int x, int y)
{
    Gtk::Widget* toplevel = widget.get_toplevel();
    toplevel->get_window()->raise();
    gdk_display_sync(gdk_display_get_default());
    int windowX = 0;
    int windowY = 0;
    widget.translate_coordinates(*toplevel, x, y, windowX, windowY);
    int originX = 0;
    int originY = 0;
    toplevel->get_window()->get_origin(originX, originY);
    return {originX + windowX, originY + windowY};
}

inline std::pair<int, int> screenCentre(Gtk::Widget& widget)
{
    return screenPoint(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

inline bool moveTo(std::pair<int, int> point)
{
    // "mousemove --sync" waits for a motion, which never comes when the
    // pointer is there already.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (x == point.first && y == point.second) {
        return true;
    }
    return runOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(point.first), std::to_string(point.second)});
}

inline bool clickAt(std::pair<int, int> point, int button)
{
    return moveTo(point) && runOnDisplay({"xdotool", "click", std::to_string(button)});
}

// Gives the window the X input focus (there is no window manager).
inline bool focusWindow(Gtk::Window& window)
{
    TestSupport::spinMainLoopUntil([&] { return window.get_window() && window.get_mapped(); }, 10s);
    const auto xid = gdk_x11_window_get_xid(window.get_window()->gobj());
    return runOnDisplay({"xdotool", "windowfocus", "--sync", std::to_string(xid)});
}

}  // namespace MemoTest
