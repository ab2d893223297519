#pragma once

#include <functional>

#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/textview.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasController.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasDamage.h"
#include "Features/ImageAnnotation/ImageAnnotationScaledPicture.h"

namespace Platform {
class PangoTextMetrics;
}

// The annotation editor's canvas: a drawing area that paints the document
// through the renderer and forwards pointer, scroll and key events to the
// controller, with the inline text editor laid over it while a text is typed.
// A change repaints only the areas it touches (a stroke's box before and
// after), and the picture under the marks is scaled once per zoom, not on
// every frame.
// The editor window asks it before undoing or redoing (acceptsHistoryCommands).
//
// Main thread only.
class ImageAnnotationCanvasView : public Gtk::Overlay {
public:
    // The canvas's tooltip: the zoom keys, which nothing else shows. It is
    // shown once a window: the pointer leaving it or a press on the canvas
    // after it was shown ends it, so it never covers the drawing again.
    static constexpr const char* zoomKeysHelp =
        "Ctrl+ホイールで拡大・縮小、Ctrl+0またはCtrl+ダブルクリックで等倍と2倍を切り替えます";

    // Texts and counter numbers are drawn in `text`.
    ImageAnnotationCanvasView(ImageAnnotationDocument& document, const Platform::PangoTextMetrics& text);
    ~ImageAnnotationCanvasView() override;

    ImageAnnotationCanvasController& controller() { return controller_; }
    Gtk::DrawingArea& drawingArea() { return area_; }
    Gtk::TextView& textEditor() { return textView_; }

    // The alert sound of a copy without a selection or a paste without a
    // copy: the display's beep unless replaced.
    static std::function<void()>& beepHook();

    // The picture's scaled copy, for tests.
    const ImageAnnotationScaledPicture& scaledPicture() const { return picture_; }

private:
    void connectDocument(ImageAnnotationDocument& document);
    // Asks for a repaint of what changed since the last request.
    void repaintChanges();
    void installTextEditor();
    void openTextEditor(const std::string& text);
    void closeTextEditor();
    void placeTextEditor();
    std::optional<ImageAnnotationPoint> pointerLocation() const;
    void updateCursor(std::optional<ImageAnnotationPoint> viewPoint);

    bool onDraw(const Cairo::RefPtr<Cairo::Context>& cr);
    void drawDecoration(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& accent, const Gdk::RGBA& background);
    bool onButtonPress(GdkEventButton* event);
    bool onMotion(GdkEventMotion* event);
    bool onQueryTooltip(int x, int y, bool keyboardTooltip, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
    // Ends the zoom keys' tooltip once it has been shown.
    void retireZoomKeysHelpIfShown();
    bool onButtonRelease(GdkEventButton* event);
    bool onScroll(GdkEventScroll* event);
    bool onKeyPress(GdkEventKey* event);
    bool onTextEditorKeyPress(GdkEventKey* event);
    bool placeOverlayChild(Gtk::Widget* child, Gdk::Rectangle& allocation);
    static void onPreeditChanged(GtkTextView* view, const char* preedit, gpointer self);

    bool zoomKeysHelpShown_ = false;
    ImageAnnotationCanvasController controller_;
    const Platform::PangoTextMetrics& text_;
    Gtk::DrawingArea area_;
    Gtk::TextView textView_;
    Glib::RefPtr<Gtk::CssProvider> textStyle_;
    sigc::connection textChanged_;
    // What an input method is composing in the editor, not yet in its buffer.
    std::string preedit_;
    // The scene as of the last repaint request; none until the first.
    std::optional<ImageAnnotationCanvasScene> requestedScene_;
    ImageAnnotationScaledPicture picture_;
};
