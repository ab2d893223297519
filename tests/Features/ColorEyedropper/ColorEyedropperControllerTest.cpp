/*
 * Tests the colour picker from its codes to a full pick: the hex and rgb text it writes and reads
 * back, the sampler that maps a desktop point to a pixel on one screen, where the overlay panel is
 * placed, and the controller that runs a pick. The controller fixture builds an environment of
 * fakes whose lambdas capture the fixture and read its fields at call time, so a test can change
 * an answer mid-run. Sample and desktop-pick completions are queued for the test to answer, and
 * time moves only when the test advances the fake clock.
 */
#include "Features/ColorEyedropper/ColorEyedropperController.h"

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardColorCode.h"
#include "Core/ColorEyedropper/ScreenColorSampler.h"
#include "DockTestDoubles.h"
#include "FakeClock.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"
#include "Platform/ScreenPixelReader.h"

namespace {

using namespace std::chrono_literals;
using Platform::EventFlags::command;
using Platform::EventFlags::shift;
using Platform::Point;
using Platform::Rect;
using Platform::TapEvent;
using Platform::TapEventType;

// MARK: - Codes

TEST(ColorEyedropperFormatTest, CodesInBothFormsClampAndRoundComponents)
{
    // Each row gives a colour with components meant for 0 to 1 and its two expected codes.
    struct Row {
        Platform::Color color;
        const char* hex;
        const char* rgb;
    };
    // 0.5 scales to 127.5 and rounds up to 128, hence 80 in hex; in the fourth row -0.3 clamps to
    // 0 and 1.7 to 255 before rounding.
    const Row rows[] = {
        {{1, 1, 1}, "#FFFFFF", "rgb(255, 255, 255)"},
        {{0, 0, 0}, "#000000", "rgb(0, 0, 0)"},
        {{0.5, 0.5, 0.5}, "#808080", "rgb(128, 128, 128)"},
        {{-0.3, 1.7, 0.5}, "#00FF80", "rgb(0, 255, 128)"},
        {{26 / 255.0, 43 / 255.0, 60 / 255.0}, "#1A2B3C", "rgb(26, 43, 60)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ColorEyedropperFormats::code(ColorEyedropperFormat::hex, row.color), row.hex);
        EXPECT_EQ(ColorEyedropperFormats::code(ColorEyedropperFormat::rgb, row.color), row.rgb);
    }
    // Raw values parse from their lowercase names; an unknown name gives no format instead of a
    // default.
    EXPECT_EQ(ColorEyedropperFormats::fromRawValue("rgb"), ColorEyedropperFormat::rgb);
    EXPECT_EQ(ColorEyedropperFormats::fromRawValue("hex"), ColorEyedropperFormat::hex);
    EXPECT_EQ(ColorEyedropperFormats::fromRawValue("xyz"), std::nullopt);
    EXPECT_EQ(ColorEyedropperFormats::title(ColorEyedropperFormat::rgb), "RGB");
}

// The screen gives bytes and the code is written from them: every byte comes
// back from the colour, and the clipboard's swatch reads each code as the very
// colour the picker wrote.
TEST(ColorEyedropperFormatTest, ScreenBytesComeBackFromTheirCodesUnchanged)
{
    // Walks each byte value, pairing n with 255 - n and n / 2, so all 256 values appear in the
    // first two components.
    for (int n = 0; n < 256; ++n) {
        const auto color = Platform::Color::fromBytes(std::uint8_t(n), std::uint8_t(255 - n), std::uint8_t(n / 2));
        // A colour built from bytes gives back the same three integers.
        EXPECT_EQ(ColorEyedropperFormats::rgbByteComponents(color), (std::array<int, 3>{n, 255 - n, n / 2}));
        for (const auto format : ColorEyedropperFormats::allCases) {
            // The clipboard's colour parser reads each written code back to an equal colour, in
            // both formats.
            EXPECT_EQ(ClipboardColorCode::fromText(ColorEyedropperFormats::code(format, color)), color) << n;
        }
    }
}

// MARK: - Sampler

// Answers every read with one colour and notes where it was asked to look.
class RecordingPixelReader : public Platform::ScreenPixelReader {
public:
    // Records every lookup and, when it knows the screen, returns the offset truncated to whole
    // pixels.
    std::optional<Platform::PhysicalPixel> locate(const Rect& screenFrame, Point offset) const override
    {
        located.push_back({screenFrame, offset});
        if (!knowsScreen) {
            return std::nullopt;
        }
        return Platform::PhysicalPixel{static_cast<int>(offset.x), static_cast<int>(offset.y)};
    }
    // Ignores the pixel asked for and returns the set answer, colour or error.
    std::expected<Platform::Color, Platform::ScreenPixelReadError> read(Platform::PhysicalPixel) override
    {
        return answer;
    }

    // mutable because locate is const; the test reads the last entry after each sample.
    mutable std::vector<std::pair<Rect, Point>> located;
    // Set false to make every lookup fail, which the sampler reports as no display.
    bool knowsScreen = true;
    std::expected<Platform::Color, Platform::ScreenPixelReadError> answer = Platform::Color::fromBytes(26, 43, 60);
};

TEST(ScreenColorSamplerTest, MeasuresFromTheScreensTopLeftKeepsToItAndNamesEachFailure)
{
    DockTest::FakeScreens screens;
    // The side screen sits right of the main one, from y 200 to 600; its empty visible frame does
    // not keep it from being sampled.
    screens.screens = {{.identifier = "main", .frame = {0, 0, 1000, 800}, .visibleFrame = {0, 0, 1000, 800}},
                       {.identifier = "side", .frame = {1000, 200, 500, 400}, .visibleFrame = {}}};
    RecordingPixelReader reader;
    ScreenColorSampler sampler(screens, reader, [] { return true; }, {}, {});
    // The sampler answers through a completion, so sample spins the main loop until a result lands
    // and falls back to sampleUnavailable if none does.
    auto sample = [&](Point point) {
        std::optional<ScreenColorSampler::Result> result;
        sampler.color(point, [&](ScreenColorSampler::Result answer) { result = answer; });
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(ScreenColorSamplerError::sampleUnavailable));
    };

    ASSERT_TRUE(sample({300, 700}).has_value());
    // The point is given from the bottom and passed to the reader from the screen's top: y 700
    // becomes 800 - 700 = 100.
    EXPECT_EQ(reader.located.back().second, (Point{300, 100}));
    EXPECT_EQ(ColorEyedropperFormats::code(ColorEyedropperFormat::hex, *sample({300, 700})), "#1A2B3C")
        << "the bytes read come back exactly";
    // The bottom edge is the lowest row; the side screen is measured from its own corner.
    (void)sample({0, 0});
    // y 0 would be 800 from the top, one past the last row, so it is kept at 799.
    EXPECT_EQ(reader.located.back().second, (Point{0, 799}));
    (void)sample({1499.5, 599.5});
    // On the side screen x 1499.5 is 499.5 in, kept to the last column 499; y 599.5 is 600 - 599.5
    // = 0.5 below its top and stays fractional.
    EXPECT_EQ(reader.located.back(), (std::pair{Rect{1000, 200, 500, 400}, Point{499, 0.5}}));

    // x 1500 is the side screen's right edge, outside its 1000 to 1500 range, and no other screen
    // covers it.
    EXPECT_EQ(sample({1500, 300}).error(), ScreenColorSamplerError::screenUnavailable) << "right edge, no screen";
    // y 800 is the main screen's top, likewise outside it.
    EXPECT_EQ(sample({300, 800}).error(), ScreenColorSamplerError::screenUnavailable) << "top edge, no screen";
    reader.answer = std::unexpected(Platform::ScreenPixelReadError::readRefused);
    // A refused read is reported as missing screen recording permission.
    EXPECT_EQ(sample({300, 700}).error(), ScreenColorSamplerError::screenRecordingPermissionDenied);
    reader.knowsScreen = false;
    // A screen the reader cannot place is reported as no display, even with the read still set to
    // refuse.
    EXPECT_EQ(sample({300, 700}).error(), ScreenColorSamplerError::displayUnavailable);
    EXPECT_EQ(description(ScreenColorSamplerError::screenUnavailable), "カーソル位置の画面を取得できません。");
}

// MARK: - Placement

TEST(ColorEyedropperPanelFrameTest, PlacesThePanelBelowTheCursorOrTheNearestPlaceThatFits)
{
    const std::vector<Platform::Screen> screens = {
        {.identifier = "main", .frame = {0, 0, 1000, 800}, .visibleFrame = {0, 40, 1000, 740}}};
    // Inside the inset visible frame: x 8 ... 992, y 48 ... 772.
    struct Row {
        const char* name;
        Point pointer;
        Rect expected;
    };
    // The panel is 176 by 68 and offset 16 from the pointer: for {300, 400} it goes at x 316 and y
    // 400 - 16 - 68 = 316, below the pointer in these bottom-up coordinates.
    const Row rows[] = {
        {"room below", {300, 400}, {316, 316, 176, 68}},
        {"bottom edge: above the pointer", {300, 60}, {316, 76, 176, 68}},
        {"right edge: above, shifted left", {900, 60}, {816, 76, 176, 68}},
        {"top right corner: moved down too", {950, 790}, {816, 704, 176, 68}},
        // The preferred frame's right edge falls on the inset frame's right
        // edge (x 992): not inside, so the fallback above the pointer is used.
        {"right edge exactly on the inset edge", {800, 400}, {800 + 16, 416, 176, 68}},
        {"no screen holds the pointer: the first one's frame", {-500, 400}, {8, 416, 176, 68}},
    };
    // Below {300, 60} would start at y -24, under the inset bottom 48, so it goes above at 76; at
    // x 900 the right end 1092 passes 992, so x becomes 992 - 176 = 816; at y 790 above would
    // reach 874, so it comes down to 772 - 68 = 704.
    for (const auto& row : rows) {
        // At x -500 the preferred frame starts at -484, outside, so the frame above at y 416 is
        // taken and x is pushed in to the inset left edge, 8.
        EXPECT_EQ(ColorEyedropperController::panelFrame(row.pointer, screens), row.expected) << row.name;
    }
    // With no screens the result is the frame above, the pointer plus 16 on both axes, unclamped.
    EXPECT_EQ(ColorEyedropperController::panelFrame({5000, 5000}, {}), (Rect{5016, 5016, 176, 68}))
        << "without any screen the frame is not moved";
}

// MARK: - Controller

// Notes when the picker lets go of it.
class TrackedTap : public TestSupport::FakeEventTap {
public:
    // Sets the flag on construction and clears it on destruction, so the test sees whether the
    // controller still owns a tap.
    TrackedTap(bool startsUp, bool& alive) : FakeEventTap(startsUp), alive_(alive) { alive_ = true; }
    ~TrackedTap() override { alive_ = false; }

private:
    bool& alive_;
};

// Counts live panels through shownNow and records each move into frames, the same vector that
// records creation frames.
class RecordingPanel : public ColorEyedropperPanel {
public:
    RecordingPanel(std::vector<Rect>& frames, int& shownNow) : frames_(frames), shownNow_(shownNow) { ++shownNow_; }
    ~RecordingPanel() override { --shownNow_; }
    void moveTo(const Rect& frame) override { frames_.push_back(frame); }

private:
    std::vector<Rect>& frames_;
    int& shownNow_;
};

class ColorEyedropperControllerTest : public ::testing::Test {
protected:
    ColorEyedropperControllerTest()
    {
        // One 1000 by 800 screen with no inset and the pointer at {300, 400}, which the placement
        // rules put at {316, 316}.
        screens.screens = {{.identifier = "main", .frame = {0, 0, 1000, 800}, .visibleFrame = {0, 0, 1000, 800}}};
        pointer.point = {300, 400};
    }

    // Every callback captures this and reads the fields when called, so changing inputMonitoring,
    // screenRecording or tapStarts later changes the next answer.
    ColorEyedropperController::Environment environment()
    {
        return {
            .clock = clock,
            .screens = screens,
            .pointer = pointer,
            .pasteboard = pasteboard,
            .hasInputMonitoringAccess = [this] { return inputMonitoring; },
            .requestInputMonitoringAccess = [this] { return inputMonitoring; },
            .ensureScreenCaptureAccess = [this] { return screenRecording; },
            .sampleColor =
                [this](Point at, ColorEyedropperController::SampleCompletion done) {
                    // Samples are not answered here: the point and completion are queued for
                    // answerSample.
                    samplePoints.push_back(at);
                    pendingSamples.push_back(std::move(done));
                },
            .makeEventTap = [this]() -> std::unique_ptr<Platform::GlobalEventTap> {
                // The new tap is kept through a plain pointer for send; tapAlive tells whether the
                // controller has freed it.
                auto created = std::make_unique<TrackedTap>(tapStarts, tapAlive);
                tap = created.get();
                return created;
            },
            .makePanel =
                [this](ColorEyedropperOverlayModel&, const Rect& frame) {
                    // Counts panels made and records the opening frame; later moves land in the
                    // same list.
                    ++panelsShown;
                    panelFrames.push_back(frame);
                    return std::make_unique<RecordingPanel>(panelFrames, panelsOnScreen);
                },
            .collapseDockedWindow = [this] { ++collapses; },
            .recordCopy = [this](long count) { recordedCopies.push_back(count); },
            .activateWindowUnderPointer = [this](Point at) { activations.push_back(at); },
        };
    }

    // Where the screen cannot be read: the desktop's own picker, answered by
    // the test.
    ColorEyedropperController::Environment desktopPickEnvironment()
    {
        // Screen capture is refused so the controller takes the desktop picker path, which this
        // environment adds.
        screenRecording = false;
        auto picking = environment();
        picking.pickColorFromDesktop = [this](ColorEyedropperController::DesktopPickCompletion done) {
            pendingDesktopPicks.push_back(std::move(done));
        };
        return picking;
    }

    // Answers the oldest pending sample.
    void answerSample(std::optional<Platform::Color> color)
    {
        // Answers in request order, oldest first, and fails the test if none is pending.
        ASSERT_FALSE(pendingSamples.empty());
        auto done = std::move(pendingSamples.front());
        pendingSamples.erase(pendingSamples.begin());
        done(color);
    }
    void send(TapEventType type, int keyCode = 0, std::uint64_t flags = 0)
    {
        ASSERT_NE(tap, nullptr);
        // Emits the event on the controller's current tap as if it came from the system.
        tap->signalEvent().emit(TapEvent{.type = type, .keyCode = keyCode, .flags = flags});
    }
    void pressCtrlC(std::uint64_t flags = command) { send(TapEventType::keyDown, Platform::VirtualKey::c, flags); }
    // A running picker whose first sample read pure red.
    void startWithRed(ColorEyedropperController& controller, ColorEyedropperFormat format)
    {
        // The start asks for the first sample at once, answered here with red.
        ASSERT_TRUE(controller.start(format).has_value());
        answerSample(Platform::Color{1, 0, 0});
    }

    TestSupport::FakeClock clock;
    DockTest::FakeScreens screens;
    DockTest::FakePointer pointer;
    ClipboardTest::FakePasteboard pasteboard;
    bool inputMonitoring = true;
    bool screenRecording = true;
    bool tapStarts = true;
    TestSupport::FakeEventTap* tap = nullptr;
    bool tapAlive = false;
    std::vector<Point> samplePoints;
    std::vector<ColorEyedropperController::SampleCompletion> pendingSamples;
    std::vector<Rect> panelFrames;
    int panelsShown = 0;
    int panelsOnScreen = 0;
    std::vector<ColorEyedropperController::DesktopPickCompletion> pendingDesktopPicks;
    int collapses = 0;
    std::vector<long> recordedCopies;
    std::vector<Point> activations;
};

TEST_F(ColorEyedropperControllerTest, FailedStartsSayWhyAndLeaveEverythingAsItWas)
{
    ColorEyedropperController controller(environment());
    // Each check fails alone with the others satisfied, and each gives its own error.
    inputMonitoring = false;
    EXPECT_EQ(controller.start(ColorEyedropperFormat::hex).error(),
              ColorEyedropperStartError::inputMonitoringPermissionDenied);
    inputMonitoring = true;
    screenRecording = false;
    EXPECT_EQ(controller.start(ColorEyedropperFormat::hex).error(),
              ColorEyedropperStartError::screenRecordingPermissionDenied);
    screenRecording = true;
    tapStarts = false;
    EXPECT_EQ(controller.start(ColorEyedropperFormat::hex).error(), ColorEyedropperStartError::eventTapUnavailable);
    // No failed start collapsed the docked window, showed a panel or asked for a sample.
    EXPECT_EQ(collapses, 0);
    EXPECT_EQ(panelsShown, 0);
    EXPECT_TRUE(samplePoints.empty());
    EXPECT_FALSE(controller.isRunning());
    EXPECT_EQ(description(ColorEyedropperStartError::inputMonitoringPermissionDenied), "入力監視の権限が必要です。");
}

TEST_F(ColorEyedropperControllerTest, FollowsThePointerSamplesOneAtATimeAndHandsTheKeyboardOver)
{
    ColorEyedropperController controller(environment());
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::rgb).has_value());
    EXPECT_TRUE(controller.isRunning());
    EXPECT_TRUE(tap->isRunning());
    EXPECT_EQ(collapses, 1);
    ASSERT_EQ(panelFrames.size(), 2u) << "shown near the pointer, then moved by the first update";
    // The panel first opens at {316, 316}, beside the pointer at {300, 400}.
    EXPECT_EQ(panelFrames[0], (Rect{316, 316, 176, 68}));
    ASSERT_EQ(samplePoints.size(), 1u) << "the first sample does not wait for a tick";

    pointer.point = {500, 500};
    clock.advance(ColorEyedropperController::updateInterval);
    // Pointer {500, 500} moves the panel to x 516, y 500 - 84 = 416 while the first sample is
    // still unanswered.
    EXPECT_EQ(panelFrames.back(), (Rect{516, 416, 176, 68})) << "the panel follows while a sample is pending";
    EXPECT_EQ(samplePoints.size(), 1u) << "at most one sample in flight";

    answerSample(Platform::Color{0, 0.5, 1});
    // 0.5 rounds to 128, giving rgb(0, 128, 255).
    EXPECT_EQ(controller.overlayModel().code(), "rgb(0, 128, 255)");
    clock.advance(ColorEyedropperController::updateInterval);
    // With the earlier sample answered, the next tick asks again, at the pointer's new place.
    ASSERT_EQ(samplePoints.size(), 2u);
    EXPECT_EQ(samplePoints.back(), (Point{500, 500}));
    // A failed sample clears the code and colour instead of keeping the last ones.
    answerSample(std::nullopt);
    EXPECT_EQ(controller.overlayModel().code(), "");
    EXPECT_FALSE(controller.overlayModel().sampledColor().has_value());

    EXPECT_TRUE(activations.empty());
    // Activating the window under the start point waits for appActivationDelay after the start.
    clock.advance(ColorEyedropperController::appActivationDelay);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0], (Point{300, 400})) << "where the pointer was at the start";
}

TEST_F(ColorEyedropperControllerTest, CtrlCCopiesAfterTheForwardedCopyAndShowsTheBadgeForAWhile)
{
    ColorEyedropperController controller(environment());
    startWithRed(controller, ColorEyedropperFormat::hex);

    // The copy waits 80 ms so the focused window's own copy writes first; at 79 ms nothing is
    // written yet.
    pressCtrlC();
    clock.advance(79ms);
    EXPECT_TRUE(pasteboard.writtenTexts.empty()) << "the focused window's own copy goes first";
    clock.advance(1ms);
    ASSERT_EQ(pasteboard.writtenTexts, std::vector<std::string>{"#FF0000"});
    EXPECT_EQ(recordedCopies, std::vector<long>{pasteboard.changeCount()}) << "one history entry, at once";
    EXPECT_TRUE(controller.overlayModel().showsCopiedFeedback());
    EXPECT_TRUE(controller.isRunning()) << "copying keeps the picker running";
    // The copied badge lasts 750 ms from the write.
    clock.advance(749ms);
    EXPECT_TRUE(controller.overlayModel().showsCopiedFeedback());
    clock.advance(1ms);
    EXPECT_FALSE(controller.overlayModel().showsCopiedFeedback());

    // Shift does not matter; C alone and other keys do nothing.
    pressCtrlC(command | shift);
    send(TapEventType::keyDown, Platform::VirtualKey::c, 0);
    send(TapEventType::keyDown, Platform::VirtualKey::v, command);
    clock.advance(200ms);
    // Only the shifted press wrote, making 2 writes in all; C with no modifier and the modifier
    // with V wrote nothing.
    EXPECT_EQ(pasteboard.writtenTexts.size(), 2u);
}

TEST_F(ColorEyedropperControllerTest, OnlyTheLastOfTwoQuickCopiesWritesWithTheCodeShownThen)
{
    ColorEyedropperController controller(environment());
    startWithRed(controller, ColorEyedropperFormat::hex);
    // First press at 0 ms; blue is sampled at the next tick, then the second press follows, and
    // the checks show the first press never wrote.
    pressCtrlC();
    clock.advance(40ms);
    clock.advance(ColorEyedropperController::updateInterval - 40ms);
    answerSample(Platform::Color{0, 0, 1});
    pressCtrlC();
    clock.advance(80ms);
    // Only the second press wrote, with the blue code shown when it was pressed.
    EXPECT_EQ(pasteboard.writtenTexts, std::vector<std::string>{"#0000FF"});
    EXPECT_EQ(recordedCopies.size(), 1u);
}

TEST_F(ColorEyedropperControllerTest, NothingIsCopiedBeforeTheFirstSampleOrAfterAFailedOne)
{
    ColorEyedropperController controller(environment());
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
    // A press before the first sample is answered writes nothing, and so does one after a failed
    // sample.
    pressCtrlC();
    clock.advance(100ms);
    answerSample(std::nullopt);
    pressCtrlC();
    clock.advance(100ms);
    EXPECT_TRUE(pasteboard.writtenTexts.empty());
    EXPECT_FALSE(controller.overlayModel().showsCopiedFeedback());
}

TEST_F(ColorEyedropperControllerTest, EscapeAndClicksEndThePickerAndDropAPendingCopyButTheWheelDoesNot)
{
    struct Row {
        const char* name;
        TapEventType type;
        int keyCode;
    };
    const Row enders[] = {
        {"escape", TapEventType::keyDown, Platform::VirtualKey::escape},
        {"left click", TapEventType::leftMouseDown, 0},
        {"right click", TapEventType::rightMouseDown, 0},
        {"middle, back or forward button", TapEventType::otherMouseDown, 0},
    };
    // Each ender runs in a fresh controller with a copy waiting 40 ms into its 80 ms delay.
    for (const auto& row : enders) {
        SCOPED_TRACE(row.name);
        ColorEyedropperController controller(environment());
        startWithRed(controller, ColorEyedropperFormat::hex);
        pressCtrlC();
        clock.advance(40ms);
        ASSERT_TRUE(tapAlive);
        send(row.type, row.keyCode);
        EXPECT_FALSE(controller.isRunning());
        EXPECT_FALSE(tapAlive) << "the tap lives exactly while the picker runs";
        // A full second later the dropped copy has still not been written.
        clock.advance(1s);
        EXPECT_TRUE(pasteboard.writtenTexts.empty());
    }

    // The wheel's notches never reach the picker as clicks (the tap drops
    // them); button releases and key releases do not end it either.
    ColorEyedropperController controller(environment());
    startWithRed(controller, ColorEyedropperFormat::hex);
    send(TapEventType::leftMouseUp);
    send(TapEventType::keyUp, Platform::VirtualKey::escape);
    send(TapEventType::otherMouseUp);
    EXPECT_TRUE(controller.isRunning());
}

TEST_F(ColorEyedropperControllerTest, CancelClearsTheBadgeSoTheNextRunStartsWithoutIt)
{
    ColorEyedropperController controller(environment());
    startWithRed(controller, ColorEyedropperFormat::hex);
    pressCtrlC();
    clock.advance(80ms);
    ASSERT_TRUE(controller.overlayModel().showsCopiedFeedback());
    // Cancel ends the badge early but leaves the last code in the model.
    controller.cancel();
    EXPECT_FALSE(controller.overlayModel().showsCopiedFeedback());
    EXPECT_EQ(controller.overlayModel().code(), "#FF0000") << "the code stays until the next sample";

    // A restart while running keeps the tap and panel and switches the format.
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
    auto* firstTap = tap;
    answerSample(Platform::Color{1, 0, 0});
    // A start while running reuses the tap and panel but collapses once more, bringing collapses
    // to 3; the next sample shows in the new format.
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::rgb).has_value());
    EXPECT_EQ(tap, firstTap);
    EXPECT_EQ(panelsShown, 2);
    EXPECT_EQ(collapses, 3);
    answerSample(Platform::Color{1, 0, 0});
    EXPECT_EQ(controller.overlayModel().code(), "rgb(255, 0, 0)");
}

// The desktop's picker takes the click; the pick is copied and recorded once
// and the overlay shows it with the same badge, for as long, as a Ctrl+C in
// the overlay does; then it closes. A declined pick shows and copies nothing.
TEST_F(ColorEyedropperControllerTest, ADesktopPickShowsTheCopiedBadgeAsACtrlCDoesThenCloses)
{
    ColorEyedropperController controller(desktopPickEnvironment());
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
    EXPECT_EQ(collapses, 1);
    EXPECT_EQ(panelsShown, 0) << "the desktop's picker has the pointer";
    ASSERT_EQ(pendingDesktopPicks.size(), 1u);

    // The test answers the desktop pick itself, clearing the queue first.
    auto done = std::move(pendingDesktopPicks.back());
    pendingDesktopPicks.clear();
    // 0.5 rounds to 128, hex 80, so this writes #0080FF.
    done(Platform::Color{0, 0.5, 1});
    EXPECT_EQ(pasteboard.writtenTexts, std::vector<std::string>{"#0080FF"});
    EXPECT_EQ(recordedCopies, std::vector<long>{pasteboard.changeCount()});
    // Only after the pick does a panel open, beside the pointer at {316, 316}.
    EXPECT_EQ(panelsOnScreen, 1);
    ASSERT_FALSE(panelFrames.empty());
    EXPECT_EQ(panelFrames.front(), (Rect{316, 316, 176, 68})) << "beside the pointer, as an X11 pick's";
    EXPECT_EQ(controller.overlayModel().code(), "#0080FF");
    EXPECT_TRUE(controller.overlayModel().sampledColor().has_value());
    EXPECT_TRUE(controller.overlayModel().showsCopiedFeedback());
    // The panel stays up for copiedFeedbackDuration and closes with the badge.
    clock.advance(ColorEyedropperController::copiedFeedbackDuration - 1ms);
    EXPECT_TRUE(controller.overlayModel().showsCopiedFeedback());
    EXPECT_EQ(panelsOnScreen, 1);
    clock.advance(1ms);
    EXPECT_FALSE(controller.overlayModel().showsCopiedFeedback());
    EXPECT_EQ(panelsOnScreen, 0);
    EXPECT_TRUE(samplePoints.empty()) << "the screen is never read";

    // A second pick declined with no reason writes nothing and opens no panel, so panelsShown
    // stays at 1.
    ASSERT_TRUE(controller.start(ColorEyedropperFormat::rgb).has_value());
    ASSERT_EQ(pendingDesktopPicks.size(), 1u);
    pendingDesktopPicks.back()(std::unexpected(std::nullopt));
    EXPECT_EQ(pasteboard.writtenTexts.size(), 1u);
    EXPECT_EQ(panelsShown, 1);
}

}  // namespace

// Where the screen cannot be read the desktop's own picker answers: its
// colour is copied and recorded; a refusal the desktop keeps, or a picker
// that declined or failed, is told until the user closes it (with the way
// back for a refusal); the user's own cancellation says nothing.
TEST(ColorEyedropperDesktopPickTest, TheDesktopsAnswerIsCopiedOrToldButACancellationSaysNothing)
{
    using Reason = DesktopCaptureNotice::Reason;
    using Answer = std::expected<Platform::Color, std::optional<Reason>>;
    // Each case is one desktop answer and what should follow: a copy, a notice with this title,
    // and whether the notice holds the permission-store command.
    struct Case {
        const char* name;
        Answer answer;
        bool copied;
        std::optional<std::string> title;
        bool offersCommand;
    };
    const std::vector<Case> cases{
        {"picked", Platform::Color{1, 0, 0}, true, std::nullopt, false},
        {"cancelled by the user", std::unexpected(std::optional<Reason>{}), false, std::nullopt, false},
        {"refused", std::unexpected(Reason::refused), false, "デスクトップが画面の色の読み取りを拒否しています", true},
        {"declined", std::unexpected(Reason::declined), false, "デスクトップが画面の色の読み取りを取り消しました",
         false},
        {"failed", std::unexpected(Reason::failed), false, "画面の色を読み取れませんでした", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::FakeClock clock;
        DockTest::FakeScreens screens;
        DockTest::FakePointer pointer;
        ClipboardTest::FakePasteboard pasteboard;
        std::vector<long> recorded;
        std::vector<DesktopCaptureNotice> notices;
        int collapses = 0;
        // Input monitoring and screen capture both refuse and no tap or panel can be made, yet
        // start succeeds through the desktop picker, which answers inside start.
        ColorEyedropperController controller({
            .clock = clock,
            .screens = screens,
            .pointer = pointer,
            .pasteboard = pasteboard,
            .hasInputMonitoringAccess = [] { return false; },
            .requestInputMonitoringAccess = [] { return false; },
            .ensureScreenCaptureAccess = [] { return false; },
            .sampleColor = [](Point, ColorEyedropperController::SampleCompletion) { FAIL() << "no screen read"; },
            .makeEventTap = [] { return std::unique_ptr<Platform::GlobalEventTap>(); },
            .makePanel = [](ColorEyedropperOverlayModel&,
                            const Rect&) { return std::unique_ptr<ColorEyedropperPanel>(); },
            .collapseDockedWindow = [&] { ++collapses; },
            .recordCopy = [&](long count) { recorded.push_back(count); },
            .activateWindowUnderPointer = [](Point) {},
            .pickColorFromDesktop =
                [&](ColorEyedropperController::DesktopPickCompletion done) { done(testCase.answer); },
            .presentNotice = [&](const DesktopCaptureNotice& notice) { notices.push_back(notice); },
        });
        // The start collapses the docked window once, whatever the answer.
        ASSERT_TRUE(controller.start(ColorEyedropperFormat::hex).has_value());
        EXPECT_EQ(collapses, 1);
        EXPECT_EQ(recorded.size(), testCase.copied ? 1u : 0u);
        // Only refused, declined and failed give a notice; the user's cancellation gives none.
        ASSERT_EQ(notices.size(), testCase.title ? 1u : 0u);
        if (testCase.title) {
            EXPECT_EQ(notices[0].title, *testCase.title);
            EXPECT_FALSE(notices[0].message.empty());
            // Only the refusal carries the permission-store command as the way back.
            EXPECT_EQ(notices[0].command.find("PermissionStore.SetPermission screenshot true screenshot") !=
                          std::string::npos,
                      testCase.offersCommand)
                << notices[0].command;
        }
    }
}
