#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/window.h>

#include "Platform/Geometry.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Screens.h"

class ImageAnnotationTooltipContentView;

// The editor's instant tooltip: one small dark label for the whole process,
// shown at once next to the pointer when it enters a button of the editor
// and hidden when it leaves. The label never takes input. The application
// makes one and hands it to every editor window, so moving from one button
// straight to the next hands the label over instead of hiding it.
//
// Main thread only.
class ImageAnnotationTooltipPresenter {
public:
    static constexpr double horizontalPadding = 8;
    static constexpr double verticalPadding = 5;

    explicit ImageAnnotationTooltipPresenter(const Platform::Screens& screens);
    ~ImageAnnotationTooltipPresenter();
    ImageAnnotationTooltipPresenter(const ImageAnnotationTooltipPresenter&) = delete;
    ImageAnnotationTooltipPresenter& operator=(const ImageAnnotationTooltipPresenter&) = delete;

    // Shows `text` next to `point` (screen coordinates).
    void show(const std::string& text, Platform::Point point);
    // Hides the tooltip only while it shows `text`.
    void hide(const std::optional<std::string>& text);

    const std::optional<std::string>& currentText() const { return currentText_; }
    // The label's window, once it was first shown.
    Gtk::Window* panel() { return panel_.get(); }
    // The label's frame as last placed, in screen coordinates.
    std::optional<Platform::Rect> frame() const;

    // Below the pointer (its top 14 points under it); above it (18 points)
    // where that would leave the work area at the bottom; then pushed inside
    // the work area by 4 points on every side.
    static Platform::Point tooltipOrigin(Platform::Point point, Platform::Size size, const Platform::Rect& area);
    // The work area of the monitor under the point, else the primary one's,
    // else 1440 × 900 at the origin.
    static Platform::Rect workArea(const Platform::Screens& screens, Platform::Point point);

private:
    void makePanel();

    const Platform::Screens& screens_;
    std::optional<std::string> currentText_;
    std::unique_ptr<Gtk::Window> panel_;
    ImageAnnotationTooltipContentView* contentView_ = nullptr;
    std::unique_ptr<Platform::PlatformWindow> platformPanel_;
};
