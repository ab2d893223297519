// Which pointer sequences the fn-key panel takes for a click outside it.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Clipboard/OutsideClickRecognizer.h"

namespace {

using Platform::Point;
using Platform::PointerEvent;
using Type = Platform::PointerEventType;

// Every row uses a tolerance of 8. A click is reported at the press point, not the release point:
// the wobble drags to (103, 104) and releases at (102, 101), yet the answer is (100, 100). Travel
// past the tolerance at any time cancels the click, even if the pointer comes back. Moves made
// with no button held are not travel.
TEST(OutsideClickRecognizerTest, OnlyAPressReleasedWithoutTravelIsAClick)
{
    struct Row {
        std::string name;
        std::vector<PointerEvent> events;
        std::optional<Point> click;  // what the last event completes
    };
    const Point at{100, 100};
    const std::vector<Row> rows = {
        {"left click", {{Type::leftMouseDown, at}, {Type::leftMouseUp, at}}, at},
        {"right click", {{Type::rightMouseDown, at}, {Type::rightMouseUp, at}}, at},
        {"middle click", {{Type::otherMouseDown, at}, {Type::otherMouseUp, at}}, at},
        {"a hand's wobble",
         {{Type::leftMouseDown, at}, {Type::leftMouseDragged, {103, 104}}, {Type::leftMouseUp, {102, 101}}},
         at},
        {"a file dragged away",
         {{Type::leftMouseDown, at}, {Type::leftMouseDragged, {140, 100}}, {Type::leftMouseUp, {600, 400}}},
         std::nullopt},
        {"dragged away and brought back",
         {{Type::leftMouseDown, at}, {Type::leftMouseDragged, {100, 160}}, {Type::leftMouseUp, at}},
         std::nullopt},
        {"released far without a reported motion",
         {{Type::leftMouseDown, at}, {Type::leftMouseUp, {300, 100}}},
         std::nullopt},
        {"a release whose press came before listening", {{Type::leftMouseUp, at}}, std::nullopt},
        {"the press alone", {{Type::leftMouseDown, at}}, std::nullopt},
        {"another button's release", {{Type::leftMouseDown, at}, {Type::rightMouseUp, at}}, std::nullopt},
        {"motion without a button between",
         {{Type::leftMouseDown, at}, {Type::mouseMoved, {400, 400}}, {Type::leftMouseUp, at}},
         at},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new recognizer per row, so no press carries over from the row before.
        OutsideClickRecognizer recognizer(8);
        std::optional<Point> result;
        for (std::size_t i = 0; i < row.events.size(); ++i) {
            result = recognizer.handle(row.events[i]);
            // Every event before the last must complete nothing.
            if (i + 1 < row.events.size()) {
                EXPECT_FALSE(result) << "event " << i;
            }
        }
        EXPECT_EQ(result, row.click);
    }
}

// A completed click or a cancelled drag forgets its press, so a repeated release gives nothing
// while a fresh press starts over; reset() drops a press not yet released.
TEST(OutsideClickRecognizerTest, EachPressCountsOnceAndResetForgetsIt)
{
    OutsideClickRecognizer recognizer(8);
    EXPECT_FALSE(recognizer.handle({Type::leftMouseDown, {1, 1}}));
    EXPECT_EQ(recognizer.handle({Type::leftMouseUp, {1, 1}}), (Point{1, 1}));
    EXPECT_FALSE(recognizer.handle({Type::leftMouseUp, {1, 1}})) << "a second release completes nothing";

    // A drag ends; the next press is a click again.
    recognizer.handle({Type::leftMouseDown, {1, 1}});
    recognizer.handle({Type::leftMouseDragged, {50, 1}});
    // The drag moved 49 from the press, more than 8, so this release completes nothing.
    EXPECT_FALSE(recognizer.handle({Type::leftMouseUp, {50, 1}}));
    recognizer.handle({Type::leftMouseDown, {5, 5}});
    EXPECT_EQ(recognizer.handle({Type::leftMouseUp, {5, 5}}), (Point{5, 5}));

    recognizer.handle({Type::leftMouseDown, {1, 1}});
    recognizer.reset();
    EXPECT_FALSE(recognizer.handle({Type::leftMouseUp, {1, 1}}));
}

}  // namespace
