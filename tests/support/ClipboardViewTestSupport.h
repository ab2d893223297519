#pragma once

// Real windows on the test's own display for the clipboard panel's views, and the
// pointer driven through XTest (xdotool), so clicks and drags reach the views
// exactly as a user's do: implicit grabs, gesture claims and XDND included.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/window.h>

#include "MainLoopSpin.h"
#include "PrivateXServer.h"
#include "WidgetScreenPoint.h"

namespace ClipboardViewTest {

using namespace std::chrono_literals;

// A borderless window at a fixed place, shown with its child and mapped.
class TestWindow : public Gtk::Window {
public:
    TestWindow(int x, int y, int width, int height) : Gtk::Window(Gtk::WINDOW_POPUP)
    {
        set_size_request(width, height);
        move(x, y);
    }
    TestWindow(Gtk::Widget& child, int x, int y, int width, int height) : TestWindow(x, y, width, height)
    {
        present(child);
    }
    ~TestWindow() override { hide(); }

    void present(Gtk::Widget& child)
    {
        add(child);
        show_all();
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([this] { return get_mapped(); }, 10s));
        TestSupport::spinMainLoopFor(150ms);
    }
};

// Where (fx, fy) of a widget lies on the screen, once it is laid out.
using TestSupport::screenPoint;

// The display's pointer. Every step waits until the server has carried it
// out and this process has taken in the events it caused (and the answers
// they drew from this process's own windows, as a drag's), before the next.
class Pointer {
public:
    void moveTo(int x, int y)
    {
        position_ = {x, y};
        run({"mousemove", std::to_string(x), std::to_string(y)}, position_);
    }
    void moveTo(std::pair<int, int> point) { moveTo(point.first, point.second); }
    void press()
    {
        pressed_ = true;
        run({"mousedown", "1"});
    }
    void release()
    {
        pressed_ = false;
        run({"mouseup", "1"});
    }
    // Glides in small steps, as a hand does, so drag targets see the motion.
    void glideTo(std::pair<int, int> target, int steps = 6)
    {
        const auto [startX, startY] = position_.value_or(serverPosition());
        for (int step = 1; step <= steps; ++step) {
            moveTo(startX + (target.first - startX) * step / steps, startY + (target.second - startY) * step / steps);
        }
    }
    void click(std::pair<int, int> point)
    {
        moveTo(point);
        press();
        release();
    }
    // Back to a corner where no test window lies, with the button up.
    void park()
    {
        run({"mouseup", "1"});
        moveTo(1400, 880);
    }

private:
    // `arrival`: where a move sends the pointer (another Pointer may have
    // moved it since this one last did).
    void run(std::vector<std::string> arguments, std::optional<std::pair<int, int>> arrival = std::nullopt)
    {
        arguments.insert(arguments.begin(), "xdotool");
        const auto result = TestSupport::runCommand(arguments);
        EXPECT_TRUE(result.succeeded()) << result.standardError;
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return serverHasCarriedOut(arrival); }, 10s))
            << "the X server never carried out: xdotool " << arguments[1];
        takeInPendingEvents();
        // Time for what the events started (a gesture's or a drag's timers).
        TestSupport::spinMainLoopFor(30ms);
    }

    struct ServerState {
        std::pair<int, int> position;
        bool pressed = false;
    };
    static ServerState serverState()
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        ServerState state;
        GdkModifierType mask{};
        gdk_window_get_device_position(gdk_get_default_root_window(), device, &state.position.first,
                                       &state.position.second, &mask);
        state.pressed = (mask & GDK_BUTTON1_MASK) != 0;
        return state;
    }
    static std::pair<int, int> serverPosition() { return serverState().position; }

    // The pointer stands where it was sent, with the button as it was left.
    bool serverHasCarriedOut(const std::optional<std::pair<int, int>>& arrival) const
    {
        const ServerState state = serverState();
        return (!arrival || state.position == *arrival) && state.pressed == pressed_;
    }

    // A round trip puts every event the server sent so far in the queue;
    // handling them may send more to this process's own windows.
    static void takeInPendingEvents()
    {
        GdkDisplay* display = gdk_display_get_default();
        for (int round = 0; round < 20; ++round) {
            gdk_display_sync(display);
            if (!gdk_display_has_pending(display)) {
                return;
            }
            while (gdk_display_has_pending(display)) {
                g_main_context_iteration(nullptr, FALSE);
            }
        }
    }

    std::optional<std::pair<int, int>> position_;
    bool pressed_ = false;
};

// Stands for the clipboard panel's page drag: a capture-phase drag gesture on
// an area around the list that claims the press once it moved past 12 px.
class ClaimingPageArea : public Gtk::EventBox {
public:
    ClaimingPageArea()
    {
        gesture_ = Gtk::GestureDrag::create(*this);
        gesture_->set_button(1);
        gesture_->set_propagation_phase(Gtk::PHASE_CAPTURE);
        gesture_->signal_drag_update().connect([this](double dx, double dy) {
            if (dx * dx + dy * dy > 12.0 * 12.0 && !claimed) {
                claimed = gesture_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
            }
        });
        gesture_->signal_drag_begin().connect([this](double, double) { claimed = false; });
    }

    bool claimed = false;

private:
    Glib::RefPtr<Gtk::GestureDrag> gesture_;
};

// A window that takes drops of a file list or text, as another application
// would, and keeps what it received.
class DropReceiver : public TestWindow {
public:
    struct Received {
        std::string target;
        std::string data;
        std::vector<std::string> uris;
        Gdk::DragAction offeredActions{};
    };

    explicit DropReceiver(int x, int y) : TestWindow(x, y, 200, 200)
    {
        area_.drag_dest_set({Gtk::TargetEntry("text/uri-list"), Gtk::TargetEntry("UTF8_STRING"),
                             Gtk::TargetEntry("text/plain;charset=utf-8"), Gtk::TargetEntry("text/plain")},
                            Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
        area_.signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                                         const Gtk::SelectionData& selection, guint, guint) {
            Received value;
            value.target = selection.get_target();
            value.data = selection.get_data_as_string();
            for (const auto& uri : selection.get_uris()) {
                value.uris.push_back(uri);
            }
            value.offeredActions = context->get_actions();
            received = std::move(value);
        });
        present(area_);
    }

    std::pair<int, int> centre() { return screenPoint(area_); }

    std::optional<Received> received;

private:
    Gtk::EventBox area_;
};

}  // namespace ClipboardViewTest
