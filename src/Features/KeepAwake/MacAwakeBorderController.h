#pragma once

#include <memory>
#include <vector>

#include <gtkmm/window.h>
#include <sigc++/sigc++.h>

#include "Features/KeepAwake/MacAwakeBorderView.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Screens.h"

// One monitor's border: a popup window over the monitor's visible frame
// holding the border view.
class MacAwakeBorderPanel {
public:
    MacAwakeBorderPanel(const Platform::Rect& visibleFrame, int borderWidth);
    ~MacAwakeBorderPanel();
    MacAwakeBorderPanel(const MacAwakeBorderPanel&) = delete;
    MacAwakeBorderPanel& operator=(const MacAwakeBorderPanel&) = delete;

    Platform::Rect frame() const { return platformWindow_->frame(); }
    void orderFrontRegardless() { platformWindow_->orderFrontRegardless(); }
    void orderOut() { platformWindow_->orderOut(); }

    Gtk::Window& window() { return window_; }
    MacAwakeBorderView& view() { return view_; }

private:
    Gtk::Window window_;
    MacAwakeBorderView view_;
    std::unique_ptr<Platform::PlatformWindow> platformWindow_;
};

// The red border drawn around the visible area of every monitor while the
// system's sleep is switched off. One panel per monitor: an override-redirect
// popup over the monitor's work area whose drawn and input shapes leave only
// the frame, which never takes the focus or a click. While shown, the panels
// are rebuilt whenever the monitors change.
class MacAwakeBorderController : public sigc::trackable {
public:
    static constexpr int borderWidth = 6;

    explicit MacAwakeBorderController(Platform::Screens& screens);
    ~MacAwakeBorderController();
    MacAwakeBorderController(const MacAwakeBorderController&) = delete;
    MacAwakeBorderController& operator=(const MacAwakeBorderController&) = delete;

    // true shows the border, false hides it.
    void setVisible(bool isVisible);
    void show();
    void hide();

    bool isShowing() const { return isShowing_; }
    const std::vector<std::unique_ptr<MacAwakeBorderPanel>>& panels() const { return panels_; }

private:
    void rebuildPanels();
    void handleScreenParametersChange();

    Platform::Screens& screens_;
    std::vector<std::unique_ptr<MacAwakeBorderPanel>> panels_;
    bool isShowing_ = false;
};
