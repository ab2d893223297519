#pragma once

#include <memory>

#include <gtkmm/messagedialog.h>
#include <gtkmm/overlay.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasView.h"

// The editor window's content: the canvas, at least 920 × 560 points, and
// the alert "背景透過できませんでした" that shows while the document holds an
// error message. However the alert closes, the message is cleared.
//
// Main thread only.
class ImageAnnotationEditorView : public Gtk::Overlay {
public:
    static constexpr const char* alertTitle = "背景透過できませんでした";
    static constexpr int minimumCanvasWidth = 920;
    static constexpr int minimumCanvasHeight = 560;

    ImageAnnotationEditorView(ImageAnnotationDocument& document, const Platform::PangoTextMetrics& text);
    ~ImageAnnotationEditorView() override;

    ImageAnnotationCanvasView& canvasView() { return canvas_; }
    ImageAnnotationCanvasController& canvasController() { return canvas_.controller(); }
    // The alert while it is shown.
    Gtk::MessageDialog* alert() { return alert_.get(); }

private:
    void errorMessageChanged();
    void showAlert(const std::string& message);
    void alertEnded();

    ImageAnnotationDocument& document_;
    ImageAnnotationCanvasView canvas_;
    std::unique_ptr<Gtk::MessageDialog> alert_;
};
