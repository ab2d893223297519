/*
 * Puts a border panel on every monitor, covering the monitor's visible frame, and keeps that set
 * of panels in step with the monitors while the border is shown. show sets the showing flag and
 * rebuilds the panels. hide clears the flag, takes each panel off screen and destroys it. A change
 * of the screens rebuilds the panels only while the flag is set.
 */
#include "Features/KeepAwake/MacAwakeBorderController.h"

#include <gdkmm/screen.h>

MacAwakeBorderPanel::MacAwakeBorderPanel(const Platform::Rect& visibleFrame, int borderWidth)
    : window_(Gtk::WINDOW_POPUP),
      view_(visibleFrame, borderWidth),
      platformWindow_(Platform::PlatformWindow::wrap(window_))
{
    window_.get_style_context()->add_class("mac-awake-border-panel");
    window_.set_app_paintable(true);
    window_.set_accept_focus(false);
    window_.set_focus_on_map(false);
    // Translucent where a compositor blends it; without one the drawn shape
    // leaves only the frame, so the desktop stays visible either way.
    if (auto screen = window_.get_screen(); screen->is_composited()) {
        if (auto visual = screen->get_rgba_visual()) {
            gtk_widget_set_visual(GTK_WIDGET(window_.gobj()), visual->gobj());
        }
    }
    window_.add(view_);
    view_.show();
    platformWindow_->applyPanelStyle(Platform::WindowLevel::aboveFloating);
    platformWindow_->setIgnoresMouseEvents(true);
    platformWindow_->setShapeToBorder(borderWidth);
    platformWindow_->setFrame(visibleFrame);
}

MacAwakeBorderPanel::~MacAwakeBorderPanel()
{
    // Releases the wrapper in the destructor body, while window_ and view_ still exist.
    platformWindow_.reset();
}

MacAwakeBorderController::MacAwakeBorderController(Platform::Screens& screens) : screens_(screens)
{
    // Since the controller is a sigc::trackable, this connection ends when the controller is
    // destroyed.
    screens_.signalChanged().connect(sigc::mem_fun(*this, &MacAwakeBorderController::handleScreenParametersChange));
}

MacAwakeBorderController::~MacAwakeBorderController() = default;

void MacAwakeBorderController::setVisible(bool isVisible)
{
    if (isVisible) {
        show();
    } else {
        hide();
    }
}

void MacAwakeBorderController::show()
{
    isShowing_ = true;
    rebuildPanels();
}

void MacAwakeBorderController::hide()
{
    isShowing_ = false;
    for (const auto& panel : panels_) {
        panel->orderOut();
    }
    panels_.clear();
}

void MacAwakeBorderController::rebuildPanels()
{
    // The old panels leave the screen before new ones are made, so the two sets never show
    // together.
    for (const auto& panel : panels_) {
        panel->orderOut();
    }
    std::vector<std::unique_ptr<MacAwakeBorderPanel>> rebuilt;
    for (const auto& screen : screens_.all()) {
        rebuilt.push_back(std::make_unique<MacAwakeBorderPanel>(screen.visibleFrame, borderWidth));
    }
    // This assignment destroys the old panels. With no screens, panels_ ends up empty.
    panels_ = std::move(rebuilt);
    for (const auto& panel : panels_) {
        panel->orderFrontRegardless();
    }
}

void MacAwakeBorderController::handleScreenParametersChange()
{
    if (isShowing_) {
        rebuildPanels();
    }
}
