// The pointer tap against the real X server: the pointer is driven through
// XTest on a connection of the test, and what the tap hands on is read back
// from the main loop.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include "FakeInput.h"
#include "MainLoopSpin.h"
#include "Platform/GlobalEventTap.h"
#include "PrivateXServer.h"

namespace Platform {

std::ostream& operator<<(std::ostream& out, PointerEventType type)
{
    static constexpr const char* names[] = {
        "leftMouseDown", "leftMouseUp", "rightMouseDown",   "rightMouseUp",      "otherMouseDown",
        "otherMouseUp",  "mouseMoved",  "leftMouseDragged", "rightMouseDragged", "otherMouseDragged",
    };
    return out << names[static_cast<int>(type)];
}

std::ostream& operator<<(std::ostream& out, const PointerEvent& event)
{
    return out << event.type << " at (" << event.location.x << ", " << event.location.y << ")";
}

}  // namespace Platform

namespace {

using Platform::Point;
using Platform::PointerEvent;
using Platform::PointerEventTap;
using Type = Platform::PointerEventType;

// Every event a tap hands on, in order.
struct Recorder {
    std::vector<PointerEvent> events;

    void attach(PointerEventTap& tap)
    {
        tap.signalPointerEvent().connect([this](PointerEvent event) { events.push_back(event); });
    }
    bool contains(Point location) const
    {
        for (const auto& event : events) {
            if (event.location == location) {
                return true;
            }
        }
        return false;
    }
};

// Whether GDK's primary monitor is the 1440x900 screen the expected locations
// below are written for.
bool onTheTestScreen()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    GdkRectangle primary{};
    gdk_monitor_get_geometry(monitor ? monitor : gdk_display_get_monitor(display, 0), &primary);
    return primary.x == 0 && primary.y == 0 && primary.width == 1440 && primary.height == 900;
}

class PointerEventTapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onTheTestScreen()) << "these tests expect the 1440x900 test screen";
        // Away from every place the tests use, before the tap listens.
        pointer.moveTo(720, 450);
        pointer.sync();
        tap = PointerEventTap::create();
        recorder.attach(*tap);
        ASSERT_TRUE(tap->start());
        ASSERT_TRUE(tap->isRunning());
    }

    // Runs `actions`, then moves the pointer to a place not used before and
    // waits until the tap reports it. Answers everything the tap handed on
    // before that marker: the events `actions` caused, in order.
    std::vector<PointerEvent> eventsOf(const std::function<void()>& actions)
    {
        recorder.events.clear();
        actions();
        const int markerX = 1000 + markers++;
        pointer.moveTo(markerX, 50);
        pointer.sync();
        const Point marker{static_cast<double>(markerX), 850};
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return recorder.contains(marker); }))
            << "the tap never reported the pointer at (" << markerX << ", 50)";
        std::vector<PointerEvent> before;
        for (const auto& event : recorder.events) {
            if (event.location == marker) {
                break;
            }
            before.push_back(event);
        }
        return before;
    }

    // The shared display's pointer; every call only queues its events, and
    // sync() hands them to the server.
    TestSupport::FakeInput pointer{{}, TestSupport::FakeInput::Delivery::queued};
    Recorder recorder;
    std::unique_ptr<PointerEventTap> tap;
    int markers = 0;
};

TEST_F(PointerEventTapTest, ClicksArriveAsDownAndUpAtThePointerInProductCoordinates)
{
    struct Case {
        unsigned button;
        Type down;
        Type up;
    };
    const Case cases[] = {
        {1, Type::leftMouseDown, Type::leftMouseUp},   {3, Type::rightMouseDown, Type::rightMouseUp},
        {2, Type::otherMouseDown, Type::otherMouseUp}, {8, Type::otherMouseDown, Type::otherMouseUp},
        {9, Type::otherMouseDown, Type::otherMouseUp},
    };
    int offset = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button));
        // X11 (100, 800) on the 1440x900 screen is (100, 100) for the product.
        const int x = 100 + offset++;
        const Point at{static_cast<double>(x), 100};
        const auto events = eventsOf([&] {
            pointer.moveTo(x, 800);
            pointer.click(c.button);
        });
        const std::vector<PointerEvent> expected{{Type::mouseMoved, at}, {c.down, at}, {c.up, at}};
        EXPECT_EQ(events, expected);
    }
}

TEST_F(PointerEventTapTest, WheelButtonsAreNeverReported)
{
    const auto events = eventsOf([&] {
        pointer.moveTo(300, 300);
        for (unsigned button : {4u, 5u, 6u, 7u}) {
            pointer.click(button);
        }
        // A wheel notch in the middle of a left click changes nothing either.
        pointer.pressButton(1);
        pointer.click(4);
        pointer.releaseButton(1);
    });
    const Point at{300, 600};
    const std::vector<PointerEvent> expected{
        {Type::mouseMoved, at}, {Type::leftMouseDown, at}, {Type::leftMouseUp, at}};
    EXPECT_EQ(events, expected);
}

// What pressing and releasing a button reports, if anything.
std::optional<Type> downOf(unsigned button)
{
    switch (button) {
    case 1: return Type::leftMouseDown;
    case 3: return Type::rightMouseDown;
    case 4:
    case 5:
    case 6:
    case 7: return std::nullopt;
    default: return Type::otherMouseDown;
    }
}

std::optional<Type> upOf(unsigned button)
{
    const auto down = downOf(button);
    if (!down) {
        return std::nullopt;
    }
    return *down == Type::leftMouseDown    ? Type::leftMouseUp
           : *down == Type::rightMouseDown ? Type::rightMouseUp
                                           : Type::otherMouseUp;
}

TEST_F(PointerEventTapTest, MotionIsADragOfTheLowestHeldButton)
{
    struct Case {
        std::vector<unsigned> held;
        Type motion;
    };
    const Case cases[] = {
        {{}, Type::mouseMoved},
        {{1}, Type::leftMouseDragged},
        {{3}, Type::rightMouseDragged},
        {{2}, Type::otherMouseDragged},
        {{8}, Type::otherMouseDragged},
        {{3, 1}, Type::leftMouseDragged},
        {{2, 3}, Type::rightMouseDragged},
        {{8, 3}, Type::rightMouseDragged},
        {{2, 1}, Type::leftMouseDragged},
        // Wheel buttons are never held, even when the server says so.
        {{4}, Type::mouseMoved},
        {{7, 2}, Type::otherMouseDragged},
    };
    int offset = 0;
    for (const auto& c : cases) {
        std::string held;
        for (unsigned button : c.held) {
            held += std::to_string(button) + " ";
        }
        SCOPED_TRACE("held: " + held);
        const int x = 300 + offset++;
        const Point from{static_cast<double>(x - 100), 400};
        const Point to{static_cast<double>(x), 400};
        std::vector<PointerEvent> expected{{Type::mouseMoved, from}};
        for (unsigned button : c.held) {
            if (const auto down = downOf(button)) {
                expected.push_back({*down, from});
            }
        }
        expected.push_back({c.motion, to});
        for (unsigned button : c.held) {
            if (const auto up = upOf(button)) {
                expected.push_back({*up, to});
            }
        }

        const auto events = eventsOf([&] {
            pointer.moveTo(x - 100, 500);
            for (unsigned button : c.held) {
                pointer.pressButton(button);
            }
            pointer.moveTo(x, 500);
            for (unsigned button : c.held) {
                pointer.releaseButton(button);
            }
        });
        EXPECT_EQ(events, expected);
    }
}

TEST_F(PointerEventTapTest, AButtonHeldSinceBeforeTheStartStillMakesADrag)
{
    pointer.moveTo(200, 200);
    pointer.pressButton(3);
    pointer.sync();
    tap->stop();
    ASSERT_TRUE(tap->start());

    const auto events = eventsOf([&] {
        pointer.moveTo(210, 200);
        pointer.releaseButton(3);
    });
    const Point at{210, 700};
    const std::vector<PointerEvent> expected{{Type::rightMouseDragged, at}, {Type::rightMouseUp, at}};
    EXPECT_EQ(events, expected);
}

TEST_F(PointerEventTapTest, StopEndsDeliveryAtOnceAndStartResumesIt)
{
    // A second tap sees the same events and tells when they have come.
    auto witness = PointerEventTap::create();
    Recorder seen;
    seen.attach(*witness);
    ASSERT_TRUE(witness->start());

    // Events the server recorded but the main loop has not handed on yet are
    // dropped too.
    pointer.moveTo(400, 100);
    pointer.click(1);
    pointer.sync();
    tap->stop();
    EXPECT_FALSE(tap->isRunning());
    pointer.moveTo(410, 100);
    pointer.click(3);
    pointer.moveTo(420, 100);
    pointer.sync();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return seen.contains(Point{420, 800}); }));
    EXPECT_EQ(recorder.events, std::vector<PointerEvent>{});

    tap->stop();  // a second stop is harmless
    ASSERT_TRUE(tap->start());
    const auto events = eventsOf([&] { pointer.moveTo(430, 100); });
    EXPECT_EQ(events, (std::vector<PointerEvent>{{Type::mouseMoved, {430, 800}}}));
}

TEST_F(PointerEventTapTest, AHandlerMayStopOrDestroyTheTap)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        auto other = PointerEventTap::create();
        auto witness = PointerEventTap::create();
        Recorder seen;
        seen.attach(*witness);
        ASSERT_TRUE(witness->start());
        int delivered = 0;
        other->signalPointerEvent().connect([&](PointerEvent) {
            ++delivered;
            if (destroy) {
                other.reset();
            } else {
                other->stop();
            }
        });
        ASSERT_TRUE(other->start());

        // Several events, all waiting on the socket before the loop runs.
        const int x = destroy ? 500 : 600;
        pointer.moveTo(x, 100);
        pointer.click(1);
        pointer.moveTo(x + 10, 100);
        pointer.sync();
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] {
            return delivered > 0 && seen.contains(Point{static_cast<double>(x + 10), 800});
        }));
        EXPECT_EQ(delivered, 1);
        EXPECT_EQ(other == nullptr, destroy);
        if (other) {
            EXPECT_FALSE(other->isRunning());
        }
    }
}

// Taps on X servers of their own: no pointer of the shared display is used.
TEST(PointerEventTapDisplayTest, StartFailsWithoutRecordOrWithoutADisplay)
{
    TestSupport::PrivateXServer withoutRecord({.recordExtension = false});
    for (const std::string& name : {withoutRecord.display(), std::string(":65000")}) {
        SCOPED_TRACE(name);
        auto tap = PointerEventTap::create(name);
        EXPECT_FALSE(tap->start());
        EXPECT_FALSE(tap->isRunning());
        tap->stop();
    }
}

TEST(PointerEventTapDisplayTest, ATapOnANamedDisplayReportsThatDisplaysPointer)
{
    ASSERT_TRUE(onTheTestScreen());
    TestSupport::PrivateXServer server;
    auto tap = PointerEventTap::create(server.display());
    Recorder recorder;
    recorder.attach(*tap);
    ASSERT_TRUE(tap->start());

    const auto clicked = server.run({"xdotool", "mousemove", "100", "800", "click", "3"});
    ASSERT_TRUE(clicked.succeeded()) << clicked.standardError;
    // Locations are in the coordinates of GDK's primary monitor, which has
    // the same size as this server's screen.
    const Point at{100, 100};
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] {
        return std::ranges::count(recorder.events, PointerEvent{Type::rightMouseUp, at}) == 1;
    }));
    EXPECT_EQ(recorder.events, (std::vector<PointerEvent>{
                                   {Type::mouseMoved, at}, {Type::rightMouseDown, at}, {Type::rightMouseUp, at}}));
}

}  // namespace
