#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasInteraction.h"

enum class ImageAnnotationCanvasCursor { arrow, crosshair };

struct ImageAnnotationCanvasModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
};

// The keys the canvas acts on; letters are the key's own, whatever the modifiers.
enum class ImageAnnotationCanvasKey { backspace, deleteForward, escape, c, v, zero, other };

// What the canvas paints over the annotations for the selected one, in view
// points.
struct ImageAnnotationCanvasDecoration {
    std::optional<ImageAnnotationRect> dashedOutline;
    std::vector<ImageAnnotationRect> squareHandles;
    std::vector<ImageAnnotationRect> textWidthHandles;
    std::vector<ImageAnnotationRect> circleHandles;
};

// The widget's inline text editor, as the controller drives it.
struct ImageAnnotationCanvasTextEditor {
    // Shows the editor with the text, the insertion point at its end, and gives it the keyboard.
    std::function<void(const std::string& initialText)> open;
    // Removes it without committing anything and gives the keyboard back to the canvas.
    std::function<void()> close;
    std::function<std::string()> text;
    // The text as shown while an input method composes: the composition
    // inserted at the insertion point. The editor is sized to this; when
    // unset, to text().
    std::function<std::string()> shownText;
    // Its frame or font changed (textEditorFrame(), textEditorFontSize()).
    std::function<void()> place;
};

// The annotation canvas without its widget: the image fitted into the view
// with a 24-point margin, zoom (0.5 to 8 around the pointer) and pan, the
// pointer gestures that draw, select, move, resize and bend, inline text
// editing, the keys, copy and paste of one annotation between canvases, hit
// testing and the cursor. Input comes as view points (y downward), modifiers,
// click counts and scroll deltas in notches; output is document calls, a
// redraw request, the cursor and the text editor's frame.
//
// Every gesture edits the document live and ends in one undo step. While a
// gesture runs, delete, copy, paste, undo and redo do nothing: the release
// commits from the snapshot of the press, which would bring back whatever
// they changed.
//
// Main thread only.
class ImageAnnotationCanvasController {
public:
    static constexpr double margin = 24;
    static constexpr double minimumTextEditingDisplayWidth = 24;
    static constexpr double minimumZoom = 0.5;
    static constexpr double maximumZoom = 8;
    // One scroll notch: this much magnification with Ctrl, this many view points of pan.
    static constexpr double magnificationPerNotch = 0.1;
    static constexpr double panPerNotch = 20;

    static constexpr const char* addActionName = "注釈を追加";
    static constexpr const char* addPenActionName = "ペンを追加";
    static constexpr const char* moveActionName = "注釈を移動";
    static constexpr const char* resizeActionName = "注釈をリサイズ";
    static constexpr const char* adjustLineActionName = "直線を調整";
    static constexpr const char* adjustArrowActionName = "矢印を調整";
    static constexpr const char* addTextActionName = "テキストを追加";
    static constexpr const char* editTextActionName = "テキストを編集";
    static constexpr const char* pasteActionName = "注釈をペースト";

    explicit ImageAnnotationCanvasController(ImageAnnotationDocument& document);
    ~ImageAnnotationCanvasController();
    ImageAnnotationCanvasController(const ImageAnnotationCanvasController&) = delete;
    ImageAnnotationCanvasController& operator=(const ImageAnnotationCanvasController&) = delete;

    // Hooks of the widget.
    std::function<void()> redraw;
    std::function<void()> beep;
    // Where the pointer is in view points; none when it cannot be told.
    std::function<std::optional<ImageAnnotationPoint>()> pointerLocation;
    ImageAnnotationCanvasTextEditor textEditor;

    ImageAnnotationDocument& document() { return document_; }

    // Layout.
    void setViewSize(double width, double height);
    double viewWidth() const { return viewWidth_; }
    double viewHeight() const { return viewHeight_; }
    ImageAnnotationRect fitImageRect() const;
    double fitImageScale() const;
    ImageAnnotationRect imageRect() const;
    double imageScale() const;
    ImageAnnotationCanvasTransform transform() const;
    // The canvas point under a view point; none outside the image (its right
    // and bottom edges are outside).
    std::optional<ImageAnnotationPoint> imagePoint(ImageAnnotationPoint viewPoint) const;
    // The canvas point under a view point, kept on the canvas.
    ImageAnnotationPoint clampedImagePoint(ImageAnnotationPoint viewPoint) const;
    double imageLength(double displayLength) const;

    // Zoom and pan.
    double zoomScale() const { return zoomScale_; }
    ImageAnnotationPoint panOffset() const { return panOffset_; }
    void magnify(double magnification, ImageAnnotationPoint viewPoint);
    void smartMagnify();
    // Deltas in notches (smooth deltas alike), positive down and right.
    // Ctrl zooms; a zoomed canvas pans (Shift turns vertical into
    // horizontal). False when the scroll is not the canvas's.
    bool scroll(ImageAnnotationPoint viewPoint, double deltaX, double deltaY, ImageAnnotationCanvasModifiers modifiers);

    // Pointer. A press with a click count of 2 follows the first press of a double click.
    void pointerPressed(ImageAnnotationPoint viewPoint, int clickCount, ImageAnnotationCanvasModifiers modifiers);
    void pointerDragged(ImageAnnotationPoint viewPoint, ImageAnnotationCanvasModifiers modifiers);
    void pointerReleased(ImageAnnotationPoint viewPoint, ImageAnnotationCanvasModifiers modifiers);
    // The release will not come (the pointer grab was lost): live edits are
    // kept as one step, a shape being drawn is dropped.
    void pointerCancelled();
    ImageAnnotationCanvasCursor cursorAt(ImageAnnotationPoint viewPoint) const;
    bool isGestureInProgress() const { return interaction_.has_value(); }

    // Keys; true when the canvas handled the key.
    bool keyPressed(ImageAnnotationCanvasKey key, ImageAnnotationCanvasModifiers modifiers);
    void copySelectedAnnotation();
    void pasteCopiedAnnotation();
    // The editor window's undo and redo go through the canvas.
    bool acceptsHistoryCommands() const { return !isGestureInProgress(); }
    void undo();
    void redo();
    // The annotation copied last in any canvas of the process.
    static const std::optional<ImageAnnotation>& copiedAnnotation();

    // Inline text editing.
    bool isTextEditing() const { return textEditing_.has_value(); }
    std::optional<std::string> textEditingAnnotationID() const;
    std::optional<ImageAnnotationRect> textEditingImageRect() const;
    std::optional<ImageAnnotationRect> textEditorFrame() const;
    double textEditorFontSize() const;
    ImageAnnotationStyle textEditorStyle() const;
    void textChanged();
    void commitTextEditing();
    void cancelTextEditing();
    // The font size that makes the widest line plus 6 view points fill `targetWidth`.
    double fittedTextFontSize(const std::string& text, double targetWidth, const ImageAnnotationStyle& style) const;

    // Drawing.
    std::optional<ImageAnnotation> draftAnnotation() const;
    // The document's annotations without the text being edited, a highlight
    // draft among them.
    std::vector<ImageAnnotation> annotationsToDraw() const;
    ImageAnnotationCanvasDecoration selectionDecoration() const;

private:
    struct TextEditing {
        ImageAnnotationRect rect;
        std::optional<std::string> annotationID;
        std::optional<ImageAnnotationDocument::Snapshot> snapshot;
    };

    void requestRedraw();
    void zoomOrLayoutChanged();
    void clampPanOffset();
    ImageAnnotationRect availableRect() const;

    void beginSelectionInteraction(ImageAnnotationPoint viewPoint, ImageAnnotationPoint imagePoint);
    bool beginSelectedAnnotationInteraction(ImageAnnotationPoint viewPoint, ImageAnnotationPoint imagePoint);
    bool beginHandleInteraction(const ImageAnnotation& selected, ImageAnnotationPoint viewPoint);
    void startMoving(const ImageAnnotation& annotation, ImageAnnotationPoint imagePoint);
    void finishAbandonedGesture();
    bool addDrawnAnnotation(ImageAnnotationKind kind, ImageAnnotationPoint start, ImageAnnotationPoint end);
    void switchToPointerAfterEmptyClick();
    ImageAnnotation resizedTextAnnotationWidth(const ImageAnnotation& original, ImageAnnotationResizeHandle handle,
                                               ImageAnnotationPoint point) const;
    bool shouldUsePointerCursor(ImageAnnotationPoint viewPoint, ImageAnnotationPoint imagePoint) const;

    bool beginTextEditingIfNeeded(ImageAnnotationPoint imagePoint);
    void beginTextEditing(ImageAnnotationPoint imagePoint);
    void beginTextEditing(const ImageAnnotationRect& rect, const std::string& initialText,
                          std::optional<std::string> annotationID,
                          std::optional<ImageAnnotationDocument::Snapshot> snapshot);
    ImageAnnotationStyle textStyle(const std::optional<std::string>& annotationID) const;
    void resizeActiveTextEditingToFitContent();
    void cleanupTextEditing();
    ImageAnnotationRect textEditingRect(const ImageAnnotationRect& anchor, const std::string& value,
                                        const ImageAnnotationStyle& style) const;
    ImageAnnotationRect textAnnotationRect(const std::string& text, const ImageAnnotationRect& editingRect,
                                           const ImageAnnotationStyle& style) const;
    ImageAnnotationRect textRect(const ImageAnnotationRect& anchor, ImageAnnotationSize size) const;
    ImageAnnotationPoint pasteImagePoint() const;

    ImageAnnotationDocument& document_;
    std::optional<ImageAnnotationCanvasInteraction> interaction_;
    std::optional<TextEditing> textEditing_;
    double viewWidth_ = 0;
    double viewHeight_ = 0;
    double zoomScale_ = 1;
    ImageAnnotationPoint panOffset_;
};
