#pragma once

#include <memory>

#include <gtkmm/window.h>

#include "Features/ColorEyedropper/ColorEyedropperController.h"
#include "Features/ColorEyedropper/ColorEyedropperOverlayView.h"
#include "Platform/PlatformWindow.h"

// The picker's floating panel: an override-redirect popup above every window
// that clicks pass through, translucent where a compositor blends it and an
// opaque themed card otherwise.
class ColorEyedropperOverlayPanel final : public ColorEyedropperPanel {
public:
    ColorEyedropperOverlayPanel(ColorEyedropperOverlayModel& model, const Platform::Rect& frame);
    ~ColorEyedropperOverlayPanel() override;

    void moveTo(const Platform::Rect& frame) override;

    Gtk::Window& window() { return window_; }
    ColorEyedropperOverlayView& view() { return view_; }

private:
    bool drawBackground(const Cairo::RefPtr<Cairo::Context>& cr);

    Gtk::Window window_{Gtk::WINDOW_POPUP};
    ColorEyedropperOverlayView view_;
    std::unique_ptr<Platform::PlatformWindow> platformWindow_;
    bool translucent_ = false;
};
