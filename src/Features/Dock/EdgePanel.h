#pragma once

#include <memory>

#include "Features/Dock/HotZoneView.h"
#include "Platform/Geometry.h"

// One of the docked window's two thin panels: the indicator bar along the
// right edge or the invisible hot zone along the bottom edge. Both carry a
// HotZoneView that receives the pointer.
class EdgePanel {
public:
    virtual ~EdgePanel() = default;

    virtual Platform::Rect frame() const = 0;
    virtual void setFrame(const Platform::Rect& frame) = 0;
    virtual bool isVisible() const = 0;
    // Shows the panel above every other window without taking the focus.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    virtual HotZoneView& view() = 0;
    // Plays the view's colour pulse once, from the start.
    virtual void startBackgroundColorAnimation() = 0;
};

class EdgePanelFactory {
public:
    virtual ~EdgePanelFactory() = default;
    // A visible bar painted by its view's style.
    virtual std::unique_ptr<EdgePanel> makeIndicatorPanel(const Platform::Rect& frame, HotZoneView::Style style) = 0;
    // An invisible zone that only receives the pointer.
    virtual std::unique_ptr<EdgePanel> makeHotZonePanel(const Platform::Rect& frame, HotZoneView::Style style) = 0;
};
