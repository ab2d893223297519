#pragma once

#include "Features/Dock/EdgePanel.h"

// The docked window's edge panels on X11: the indicator bar is a small
// override-redirect window painted with the view's colour and pulse; the hot
// zone is an InputOnly window, invisible with or without a compositor.
class GtkEdgePanelFactory final : public EdgePanelFactory {
public:
    std::unique_ptr<EdgePanel> makeIndicatorPanel(const Platform::Rect& frame, HotZoneView::Style style) override;
    std::unique_ptr<EdgePanel> makeHotZonePanel(const Platform::Rect& frame, HotZoneView::Style style) override;
};
