/*
 * Every fake keeps its state in public fields that tests set and inspect, and keeps its signals as
 * public members that the test emits. FakeWindow moves to an animation's target at once but queues
 * each completion, so the controller sees an animation end only when the test calls
 * finishAnimation. The panel factory hands out FakePanels and counts how many of each kind it
 * made. The pointer tap, activation monitor, screens and pointer just report their fields.
 */
#pragma once

// Stand-ins for the docked window's surroundings, so the controller's state
// machine runs without a display: windows whose animations end when the test
// says so, screens and a pointer the test sets, and signals it emits.

#include <deque>
#include <functional>
#include <memory>

#include "Features/Dock/EdgePanel.h"
#include "Platform/AppActivation.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Screens.h"

namespace DockTest {

class FakeWindow : public Platform::PlatformWindow {
public:
    const void* identity() const override { return id; }
    bool exists() const override { return alive; }
    Platform::Rect frame() const override { return currentFrame; }
    std::optional<Platform::Screen> screen() const override { return reportedScreen; }
    bool isVisible() const override { return visible; }
    bool isKey() const override { return key; }
    bool isMain() const override { return main; }
    bool isApplicationKeyWindow() const override { return applicationKey; }

    void setFrame(const Platform::Rect& frame) override
    {
        currentFrame = frame;
        // Counts only direct placements; frames set through animateFrame are not counted.
        ++setFrameCount;
    }
    // Keeps every completion: a careless platform might still call an old one.
    void animateFrame(const Platform::Rect& target, std::chrono::milliseconds duration,
                      std::function<void()> completion) override
    {
        animations.push_back({target, duration, std::move(completion)});
        // The frame jumps to the target at once, so frame() reports the end position while the
        // completion is still pending.
        currentFrame = target;
    }
    void orderOut() override
    {
        visible = false;
        key = false;
    }
    void makeKeyAndOrderFront() override
    {
        visible = true;
        key = true;
    }
    void orderFrontRegardless() override { visible = true; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouseEvents = ignores; }
    void applyPanelStyle(Platform::WindowLevel level) override { styledLevel = level; }
    sigc::signal<void()>& signalDidResignKey() override { return resignKey; }
    sigc::signal<void()>& signalCloseRequested() override { return closeRequested; }
    sigc::signal<void()>& signalDidHide() override { return didHide; }

    // Ends the oldest running animation.
    void finishAnimation()
    {
        // Needs at least one pending animation. The entry is taken off the queue before its
        // completion runs, so a completion that starts another animation can append it safely.
        auto animation = std::move(animations.front());
        animations.pop_front();
        animation.completion();
    }
    void finishAllAnimations()
    {
        // Also ends animations that completions start while it runs, because the loop checks the
        // queue afresh each time.
        while (!animations.empty()) {
            finishAnimation();
        }
    }

    struct Animation {
        Platform::Rect target;
        std::chrono::milliseconds duration;
        std::function<void()> completion;
    };

    const void* id = this;  // a copy stands for the same window
    bool alive = true;
    // Windows start hidden and not key. orderOut clears both, makeKeyAndOrderFront sets both, and
    // orderFrontRegardless only shows the window.
    bool visible = false;
    bool key = false;
    bool main = false;
    bool applicationKey = false;
    bool ignoresMouseEvents = false;
    int setFrameCount = 0;
    Platform::Rect currentFrame;
    // Empty unless a test sets it, so by default screen() reports no screen.
    std::optional<Platform::Screen> reportedScreen;
    // Empty until applyPanelStyle runs, so a test can tell an unstyled window from one styled at
    // any level.
    std::optional<Platform::WindowLevel> styledLevel;
    std::deque<Animation> animations;
    sigc::signal<void()> resignKey;
    sigc::signal<void()> closeRequested;
    sigc::signal<void()> didHide;
};

class FakeScreens : public Platform::Screens {
public:
    std::vector<Platform::Screen> all() const override { return screens; }
    sigc::signal<void()>& signalChanged() override { return changed; }

    std::vector<Platform::Screen> screens;
    sigc::signal<void()> changed;
};

class FakePointer : public Platform::Pointer {
public:
    Platform::Point location() const override { return point; }
    bool isAnyButtonPressed() const override { return buttonHeld; }

    // This is the default position; tests overwrite it before the code under test reads
    // location().
    Platform::Point point{700, 450};
    bool buttonHeld = false;
};

class FakePanel : public EdgePanel {
public:
    // Each panel owns its HotZoneView, built with the style the factory was given.
    FakePanel(const Platform::Rect& frame, HotZoneView::Style style) : currentFrame(frame), hotZoneView(style) {}

    Platform::Rect frame() const override { return currentFrame; }
    void setFrame(const Platform::Rect& frame) override { currentFrame = frame; }
    bool isVisible() const override { return visible; }
    void orderFrontRegardless() override { visible = true; }
    void orderOut() override { visible = false; }
    HotZoneView& view() override { return hotZoneView; }
    // Only counts the requests; no animation runs.
    void startBackgroundColorAnimation() override { ++pulses; }

    Platform::Rect currentFrame;
    HotZoneView hotZoneView;
    bool visible = false;
    int pulses = 0;
};

class FakePanelFactory : public EdgePanelFactory {
public:
    // Both makers build the same FakePanel, and only the counters tell indicator panels from
    // hot-zone panels.
    std::unique_ptr<EdgePanel> makeIndicatorPanel(const Platform::Rect& frame, HotZoneView::Style style) override
    {
        ++indicatorsMade;
        return std::make_unique<FakePanel>(frame, style);
    }
    std::unique_ptr<EdgePanel> makeHotZonePanel(const Platform::Rect& frame, HotZoneView::Style style) override
    {
        ++hotZonesMade;
        return std::make_unique<FakePanel>(frame, style);
    }

    int indicatorsMade = 0;
    int hotZonesMade = 0;
};

class FakeActivation : public Platform::ActivationMonitor {
public:
    bool isApplicationActive() const override { return active; }
    sigc::signal<void()>& signalApplicationDidResignActive() override { return resignActive; }
    sigc::signal<void()>& signalActiveDesktopDidChange() override { return desktopChanged; }

    // Starts active, and isApplicationActive reports that until a test changes it.
    bool active = true;
    sigc::signal<void()> resignActive;
    sigc::signal<void()> desktopChanged;
};

class FakePointerTap : public Platform::PointerEventTap {
public:
    // start() always succeeds and returns the new running state; events reach listeners only when
    // the test emits them.
    bool start() override { return running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    sigc::signal<void(Platform::PointerEvent)>& signalPointerEvent() override { return events; }

    bool running = false;
    sigc::signal<void(Platform::PointerEvent)> events;
};

}  // namespace DockTest
