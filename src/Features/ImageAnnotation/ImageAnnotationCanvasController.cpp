/*
 * Turns pointer, scroll and key events on a zoomable image view into edits of an
 * ImageAnnotationDocument, and gives the renderer the annotations and selection handles to draw.
 * View points map to canvas points through a rectangle fitted into the view, scaled by zoomScale_
 * and shifted by panOffset_, which clampPanOffset keeps in range. A press stores one gesture
 * alternative in interaction_; drags update it, with move, resize and handle gestures writing to
 * the document live, and release or abandonment turns it into one undo step from the snapshot
 * taken at press. Inline text editing lives in textEditing_ and drives a host editor through the
 * textEditor callbacks, while the document gets a hook back to commit it. One copied annotation is
 * shared by every controller instance.
 */
#include "Features/ImageAnnotation/ImageAnnotationCanvasController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"
#include "Core/Support/Text.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace {

namespace Shapes = ImageAnnotationShapes;
namespace Gestures = ImageAnnotationCanvasInteractions;
namespace Geometry = ImageAnnotationGestureGeometry;
namespace HitTesting = ImageAnnotationHitTesting;

// Pen strokes skip samples closer than this to the previous point (canvas units).
constexpr double penSampleSpacing = 1.4;

// A function-local static, so an annotation copied in one canvas controller can be pasted in any
// other for the rest of the program's run.
std::optional<ImageAnnotation>& sharedCopiedAnnotation()
{
    static std::optional<ImageAnnotation> copied;
    return copied;
}

// Used on release to drop pen samples with NaN or infinite coordinates before the stroke is
// stored.
bool isFinite(ImageAnnotationPoint p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The right and bottom edges count as outside, so a view point exactly on them is not mapped by
// imagePoint.
bool containsHalfOpen(const ImageAnnotationRect& rect, ImageAnnotationPoint p)
{
    return p.x >= rect.minX() && p.x < rect.maxX() && p.y >= rect.minY() && p.y < rect.maxY();
}

// The undo step's name of a gesture that edits the document live.
const char* directEditActionName(const Gestures::Moving&)
{
    return ImageAnnotationCanvasController::moveActionName;
}

const char* directEditActionName(const Gestures::Resizing&)
{
    return ImageAnnotationCanvasController::resizeActionName;
}

const char* directEditActionName(const Gestures::AdjustingLineHandle&)
{
    return ImageAnnotationCanvasController::adjustLineActionName;
}

const char* directEditActionName(const Gestures::AdjustingArrowHandle&)
{
    return ImageAnnotationCanvasController::adjustArrowActionName;
}

// The line or arrow with a handle dragged to p; none when the annotation no
// longer has the shape. Handle drags stay unclamped: their points are on the canvas.
template <class Shape, class Handle>
std::optional<ImageAnnotation> adjustedByHandle(const ImageAnnotation& original, Handle handle, ImageAnnotationPoint p,
                                                bool isAxisLocked)
{
    // Returns none when the annotation's geometry is no longer of this Shape, which lets the
    // caller skip the redraw.
    const auto* shape = std::get_if<Shape>(&original.geometry);
    if (!shape) {
        return std::nullopt;
    }
    namespace Geometry = ImageAnnotationGestureGeometry;
    // With the axis lock on, the dragged point snaps relative to the reference point that
    // axisLockReference picks for this handle.
    const auto target = isAxisLocked ? Geometry::axisLockedPoint(p, Geometry::axisLockReference(handle, *shape)) : p;
    ImageAnnotation adjusted = original;
    adjusted.geometry = Geometry::movingHandle(handle, target, *shape);
    return adjusted;
}

ImageAnnotationPoint centre(const ImageAnnotationRect& rect)
{
    return {rect.midX(), rect.midY()};
}

}  // namespace

ImageAnnotationCanvasController::ImageAnnotationCanvasController(ImageAnnotationDocument& document)
    : document_(document)
{
    // The document can ask the controller to commit an open editor, for example before it acts on
    // its own. The destructor clears the hook again, so the document keeps no callback into a
    // destroyed controller.
    document_.commitActiveTextEditing = [this] { commitTextEditing(); };
}

ImageAnnotationCanvasController::~ImageAnnotationCanvasController()
{
    document_.commitActiveTextEditing = nullptr;
}

const std::optional<ImageAnnotation>& ImageAnnotationCanvasController::copiedAnnotation()
{
    return sharedCopiedAnnotation();
}

void ImageAnnotationCanvasController::requestRedraw()
{
    // The host may leave redraw unset; every redraw request is then a no-op.
    if (redraw) {
        redraw();
    }
}

void ImageAnnotationCanvasController::zoomOrLayoutChanged()
{
    // The inline editor keeps covering its canvas area, in a font at the new scale.
    if (textEditing_ && textEditor.place) {
        textEditor.place();
    }
    requestRedraw();
}

// Layout.

void ImageAnnotationCanvasController::setViewSize(double width, double height)
{
    viewWidth_ = width;
    viewHeight_ = height;
    // Pan limits depend on the view size, so they are clamped before the display scale is
    // recomputed and the editor is repositioned.
    clampPanOffset();
    document_.updateDisplayScale(fitImageScale());
    zoomOrLayoutChanged();
}

ImageAnnotationRect ImageAnnotationCanvasController::availableRect() const
{
    // margin is taken off every side, so the image never touches the view edge at zoom 1.
    return ImageAnnotationRect{0, 0, viewWidth_, viewHeight_}.insetBy(margin, margin);
}

ImageAnnotationRect ImageAnnotationCanvasController::fitImageRect() const
{
    const auto available = availableRect();
    // A view smaller than two margins falls back to the whole view, and the canvas aspect ratio is
    // not kept.
    if (available.width <= 0 || available.height <= 0) {
        return {0, 0, viewWidth_, viewHeight_};
    }
    const auto canvas = document_.canvasSize();
    // Example: available 800x600 and canvas 1600x900 give s = min(0.5, 0.667) = 0.5, so the image
    // is 800x450, centred vertically in the available area. The max with 1.0 keeps a zero canvas
    // size from dividing by zero.
    const double s =
        std::min(available.width / std::max(1.0, canvas.width), available.height / std::max(1.0, canvas.height));
    const double width = canvas.width * s;
    const double height = canvas.height * s;
    return {available.midX() - width / 2, available.midY() - height / 2, width, height};
}

double ImageAnnotationCanvasController::fitImageScale() const
{
    const auto fit = fitImageRect();
    const auto canvas = document_.canvasSize();
    // Scale at zoom 1. In the fallback branch the two ratios differ, and the smaller one is used.
    return std::min(fit.width / std::max(1.0, canvas.width), fit.height / std::max(1.0, canvas.height));
}

ImageAnnotationRect ImageAnnotationCanvasController::imageRect() const
{
    const auto fit = fitImageRect();
    // The fitted rectangle is scaled about its own centre by the zoom, then moved by the pan
    // offset.
    const double width = fit.width * zoomScale_;
    const double height = fit.height * zoomScale_;
    const double centreX = fit.midX() + panOffset_.x;
    const double centreY = fit.midY() + panOffset_.y;
    return {centreX - width / 2, centreY - height / 2, width, height};
}

double ImageAnnotationCanvasController::imageScale() const
{
    const auto rect = imageRect();
    const auto canvas = document_.canvasSize();
    return std::min(rect.width / std::max(1.0, canvas.width), rect.height / std::max(1.0, canvas.height));
}

ImageAnnotationCanvasTransform ImageAnnotationCanvasController::transform() const
{
    return {imageRect(), imageScale(), document_.canvasSize()};
}

std::optional<ImageAnnotationPoint> ImageAnnotationCanvasController::imagePoint(ImageAnnotationPoint viewPoint) const
{
    const auto rect = imageRect();
    if (!containsHalfOpen(rect, viewPoint)) {
        return std::nullopt;
    }
    // Both axes share the smaller ratio from imageScale, so canvas points come out in canvas units
    // even if the rectangle's aspect differs.
    const double scale = imageScale();
    return ImageAnnotationPoint{(viewPoint.x - rect.minX()) / scale, (viewPoint.y - rect.minY()) / scale};
}

ImageAnnotationPoint ImageAnnotationCanvasController::clampedImagePoint(ImageAnnotationPoint viewPoint) const
{
    if (const auto point = imagePoint(viewPoint)) {
        return *point;
    }
    const auto rect = imageRect();
    // The 0.001 floor avoids a division by zero for an empty image rectangle. Clamping keeps drags
    // that leave the image on the canvas edge.
    const double scale = std::max(imageScale(), 0.001);
    const auto canvas = document_.canvasSize();
    return {std::clamp((viewPoint.x - rect.minX()) / scale, 0.0, canvas.width),
            std::clamp((viewPoint.y - rect.minY()) / scale, 0.0, canvas.height)};
}

double ImageAnnotationCanvasController::imageLength(double displayLength) const
{
    // Converts view lengths to canvas units. Example: at scale 2, 12 view points become 6 canvas
    // units.
    return displayLength / std::max(imageScale(), 0.001);
}

// Zoom and pan.

void ImageAnnotationCanvasController::clampPanOffset()
{
    const auto available = availableRect();
    const auto fit = fitImageRect();
    // At zoom 1 or below, or when the zoomed image still fits, the image is centred with no pan.
    // Otherwise the pan may be at most half the overflow: fit width 800 at zoom 2 in 800 available
    // gives limit (1600 - 800) / 2 = 400.
    const auto clampAxis = [&](double& offset, double fitLength, double availableLength) {
        const double zoomed = fitLength * zoomScale_;
        if (zoomScale_ > 1 && availableLength < zoomed) {
            const double limit = (zoomed - availableLength) / 2;
            offset = std::clamp(offset, -limit, limit);
        } else {
            offset = 0;
        }
    };
    clampAxis(panOffset_.x, fit.width, available.width);
    clampAxis(panOffset_.y, fit.height, available.height);
}

void ImageAnnotationCanvasController::magnify(double magnification, ImageAnnotationPoint p)
{
    const double old = zoomScale_;
    // The zoom is clamped to [minimumZoom, maximumZoom]; when that leaves it unchanged, nothing
    // moves and no redraw happens.
    const double zoom = std::clamp(old * (1 + magnification), minimumZoom, maximumZoom);
    if (zoom == old) {
        return;
    }
    const auto c = centre(imageRect());
    const auto fitCentre = centre(fitImageRect());
    zoomScale_ = zoom;
    // The canvas point under the pointer stays under it.
    panOffset_ = {p.x - zoom / old * (p.x - c.x) - fitCentre.x, p.y - zoom / old * (p.y - c.y) - fitCentre.y};
    clampPanOffset();
    zoomOrLayoutChanged();
}

void ImageAnnotationCanvasController::smartMagnify()
{
    // Any zoom above 1 returns to 1, and anything else jumps to 2. The kept pan is then clamped to
    // the new limits.
    zoomScale_ = zoomScale_ > 1 ? 1 : 2;
    clampPanOffset();
    zoomOrLayoutChanged();
}

bool ImageAnnotationCanvasController::scroll(ImageAnnotationPoint viewPoint, double deltaX, double deltaY,
                                             ImageAnnotationCanvasModifiers modifiers)
{
    if (modifiers.control) {
        // Zooms about the pointer; a negative deltaY gives a positive magnification and zooms in.
        magnify(-deltaY * magnificationPerNotch, viewPoint);
        return true;
    }
    // Without zoom there is nothing to pan, so false leaves the scroll to the caller.
    if (zoomScale_ <= 1) {
        return false;
    }
    // Scrolling down shows what lies below: the image moves up.
    const double horizontal = modifiers.shift ? deltaX + deltaY : deltaX;
    const double vertical = modifiers.shift ? 0 : deltaY;
    panOffset_.x -= horizontal * panPerNotch;
    panOffset_.y -= vertical * panPerNotch;
    clampPanOffset();
    zoomOrLayoutChanged();
    return true;
}

// Pointer.

void ImageAnnotationCanvasController::pointerPressed(ImageAnnotationPoint viewPoint, int clickCount,
                                                     ImageAnnotationCanvasModifiers modifiers)
{
    // The first press of a double click may have begun a gesture.
    finishAbandonedGesture();
    // An open inline editor is committed before the press is interpreted.
    commitTextEditing();
    // A control double click toggles the zoom and starts no gesture.
    if (clickCount >= 2 && modifiers.control) {
        smartMagnify();
        return;
    }
    const auto image = imagePoint(viewPoint);
    // A press outside the image clears the selection and returns to the select tool.
    if (!image) {
        switchToPointerAfterEmptyClick();
        requestRedraw();
        return;
    }
    // A double click on a text annotation opens its editor under any tool.
    if (clickCount >= 2 && beginTextEditingIfNeeded(*image)) {
        requestRedraw();
        return;
    }
    const auto tool = document_.selectedTool();
    // With a drawing tool, a press on the selected annotation or one of its handles edits that
    // annotation instead of starting a new shape.
    if (tool != ImageAnnotationTool::select && beginSelectedAnnotationInteraction(viewPoint, *image)) {
        requestRedraw();
        return;
    }
    const auto* kind = ImageAnnotationKinds::forTool(tool);
    // Tools with no annotation kind fall back to selecting, moving and handle dragging.
    if (!kind) {
        beginSelectionInteraction(viewPoint, *image);
        return;
    }
    switch (kind->creation()) {
    // drag and stroke start a gesture that adds nothing until release, place adds a counter at
    // once, and type opens an empty editor.
    case ImageAnnotationCreation::drag: interaction_ = Gestures::Drawing{kind->kind(), *image, *image}; break;
    case ImageAnnotationCreation::stroke: interaction_ = Gestures::Pen{kind->kind(), {*image}}; break;
    case ImageAnnotationCreation::place:
        document_.addCounterAnnotation(*image, document_.activeCounterRadius());
        requestRedraw();
        break;
    case ImageAnnotationCreation::type: beginTextEditing(*image); break;
    }
}

void ImageAnnotationCanvasController::pointerCancelled()
{
    finishAbandonedGesture();
    requestRedraw();
}

void ImageAnnotationCanvasController::finishAbandonedGesture()
{
    if (!interaction_) {
        return;
    }
    // The gesture is moved out and cleared before committing, so anything the document triggers
    // sees no gesture in progress.
    const auto gesture = std::move(*interaction_);
    interaction_.reset();
    // Live edits are kept as one step; a shape not yet released is dropped.
    std::visit(
        [&](const auto& ended) {
            // A compile-time test: only gesture types with a snapshot member have written to the
            // document and need an undo step.
            if constexpr (requires { ended.snapshot; }) {
                document_.commitDirectChange(ended.snapshot, directEditActionName(ended));
            }
        },
        gesture);
}

void ImageAnnotationCanvasController::beginSelectionInteraction(ImageAnnotationPoint viewPoint,
                                                                ImageAnnotationPoint imagePoint)
{
    // Handles of the selected annotation take precedence over hitting any annotation's body.
    if (const auto selected = document_.selectedAnnotation();
        selected && beginHandleInteraction(*selected, viewPoint)) {
        return;
    }
    if (const auto* hit = HitTesting::hitAnnotation(document_.annotations(), imagePoint, imageScale())) {
        // Copied before selectAnnotation, so the gesture keeps no pointer into the document's
        // list.
        const ImageAnnotation annotation = *hit;
        document_.selectAnnotation(annotation.id);
        startMoving(annotation, imagePoint);
    } else {
        // A press on empty canvas only deselects; no gesture starts.
        document_.selectAnnotation(std::nullopt);
    }
    requestRedraw();
}

bool ImageAnnotationCanvasController::beginSelectedAnnotationInteraction(ImageAnnotationPoint viewPoint,
                                                                         ImageAnnotationPoint imagePoint)
{
    const auto selected = document_.selectedAnnotation();
    if (!selected) {
        return false;
    }
    if (beginHandleInteraction(*selected, viewPoint)) {
        return true;
    }
    if (!HitTesting::hit(*selected, imagePoint, imageScale())) {
        return false;
    }
    startMoving(*selected, imagePoint);
    return true;
}

bool ImageAnnotationCanvasController::beginHandleInteraction(const ImageAnnotation& selected,
                                                             ImageAnnotationPoint viewPoint)
{
    const auto frame = transform();
    // Checked in the order line, arrow, resize, and the first hit wins. Each gesture keeps the
    // original annotation and a document snapshot, so drags are computed from the original and
    // release commits a single undo step.
    if (const auto handle = HitTesting::hitLineHandle(frame, viewPoint, selected)) {
        interaction_ = Gestures::AdjustingLineHandle{selected.id, *handle, selected, document_.snapshot()};
        return true;
    }
    if (const auto handle = HitTesting::hitArrowHandle(frame, viewPoint, selected)) {
        interaction_ = Gestures::AdjustingArrowHandle{selected.id, *handle, selected, document_.snapshot()};
        return true;
    }
    if (const auto handle = HitTesting::hitResizeHandle(frame, viewPoint, selected)) {
        interaction_ = Gestures::Resizing{selected.id, *handle, selected, selected.bounds(), document_.snapshot()};
        return true;
    }
    return false;
}

void ImageAnnotationCanvasController::startMoving(const ImageAnnotation& annotation, ImageAnnotationPoint imagePoint)
{
    // The start point is in canvas units, and every drag offset is measured from it.
    interaction_ = Gestures::Moving{annotation.id, imagePoint, annotation, document_.snapshot()};
}

void ImageAnnotationCanvasController::pointerDragged(ImageAnnotationPoint viewPoint,
                                                     ImageAnnotationCanvasModifiers modifiers)
{
    if (!interaction_) {
        return;
    }
    // Clamped rather than dropped, so a drag beyond the image still updates the gesture at the
    // canvas edge.
    const auto p = clampedImagePoint(viewPoint);
    const auto canvas = document_.canvasSize();
    const bool shift = modifiers.shift;
    // Set to false when a drag changes nothing, which skips the redraw.
    bool changed = true;
    std::visit(
        [&](auto& gesture) {
            using Gesture = std::decay_t<decltype(gesture)>;
            if constexpr (std::is_same_v<Gesture, Gestures::Drawing>) {
                gesture.current = Geometry::drawingPoint(gesture.kind, gesture.start, p, shift, canvas);
            } else if constexpr (std::is_same_v<Gesture, Gestures::Pen>) {
                // Shift reduces the stroke to a straight, axis-locked segment from its first
                // point. Releasing shift goes on appending samples after that segment.
                if (shift) {
                    const auto first = gesture.points.front();
                    gesture.points = {first, Geometry::axisLockedPoint(p, first)};
                } else {
                    const auto last = gesture.points.back();
                    // Example: last (10, 10) and p (11, 10.5) are about 1.12 apart, below 1.4, so
                    // the sample is skipped.
                    if (std::hypot(p.x - last.x, p.y - last.y) < penSampleSpacing) {
                        changed = false;
                    } else {
                        gesture.points.push_back(p);
                    }
                }
            } else if constexpr (std::is_same_v<Gesture, Gestures::Moving>) {
                const auto target = shift ? Geometry::axisLockedPoint(p, gesture.start) : p;
                // The offset is always applied to the original annotation, so repeated drag events
                // do not accumulate error.
                const auto moved = gesture.original.movingBy(target.x - gesture.start.x, target.y - gesture.start.y);
                document_.updateAnnotationDirectly(Geometry::clamped(moved, canvas));
            } else if constexpr (std::is_same_v<Gesture, Gestures::Resizing>) {
                // Width-reshaping annotations such as text change their width and font size
                // instead of scaling the box.
                if (ImageAnnotationKinds::behavior(gesture.original.kind).reshaping() ==
                    ImageAnnotationReshaping::width) {
                    document_.updateAnnotationDirectly(resizedTextAnnotationWidth(gesture.original, gesture.handle, p));
                    return;
                }
                // The handle maths uses standardized bounds, while resizing maps from the stored
                // originalBounds to the new bounds.
                const auto bounds = gesture.originalBounds.standardized();
                const auto target = shift ? Geometry::axisLockedPoint(
                                                p, ImageAnnotationResizeHandles::oppositePoint(gesture.handle, bounds))
                                          : p;
                const auto newBounds = Geometry::resizedBounds(bounds, gesture.handle, target, canvas);
                const auto resized = gesture.original.resizing(gesture.originalBounds, newBounds);
                document_.updateAnnotationDirectly(Geometry::clamped(resized, canvas));
            } else {
                using Shape = std::conditional_t<std::is_same_v<Gesture, Gestures::AdjustingLineHandle>, Shapes::Line,
                                                 Shapes::Arrow>;
                if (const auto adjusted = adjustedByHandle<Shape>(gesture.original, gesture.handle, p, shift)) {
                    document_.updateAnnotationDirectly(*adjusted);
                } else {
                    changed = false;
                }
            }
        },
        *interaction_);
    if (changed) {
        requestRedraw();
    }
}

void ImageAnnotationCanvasController::pointerReleased(ImageAnnotationPoint viewPoint,
                                                      ImageAnnotationCanvasModifiers modifiers)
{
    if (!interaction_) {
        // A release with no gesture still redraws, for example after a place or type press.
        requestRedraw();
        return;
    }
    const auto p = clampedImagePoint(viewPoint);
    // Cleared first: the document's signals may redraw, and the gesture is over.
    const auto gesture = std::move(*interaction_);
    interaction_.reset();
    std::visit(
        [&](const auto& ended) {
            using Gesture = std::decay_t<decltype(ended)>;
            if constexpr (std::is_same_v<Gesture, Gestures::Drawing>) {
                // The end point is recomputed from the release position and the shift state at
                // release.
                const auto end =
                    Geometry::drawingPoint(ended.kind, ended.start, p, modifiers.shift, document_.canvasSize());
                // A shape too small or invalid to keep is treated like a click on empty canvas.
                if (!addDrawnAnnotation(ended.kind, ended.start, end)) {
                    switchToPointerAfterEmptyClick();
                }
            } else if constexpr (std::is_same_v<Gesture, Gestures::Pen>) {
                std::vector<ImageAnnotationPoint> points;
                std::copy_if(ended.points.begin(), ended.points.end(), std::back_inserter(points), isFinite);
                // A stroke needs two finite points; otherwise it counts as an empty click.
                if (points.size() < 2) {
                    switchToPointerAfterEmptyClick();
                    return;
                }
                document_.addAnnotation({Text::makeUUID(), ended.kind, Shapes::Pen{std::move(points)},
                                         document_.styleForNewAnnotation(ended.kind)},
                                        addPenActionName);
            } else {
                // Live-edit gestures have already written to the document; this folds those writes
                // into one undo step from the press snapshot.
                document_.commitDirectChange(ended.snapshot, directEditActionName(ended));
            }
        },
        gesture);
    requestRedraw();
}

bool ImageAnnotationCanvasController::addDrawnAnnotation(ImageAnnotationKind kind, ImageAnnotationPoint start,
                                                         ImageAnnotationPoint end)
{
    const auto& behavior = ImageAnnotationKinds::behavior(kind);
    const auto geometry = behavior.draggedGeometry(start, end);
    // Both a dragged geometry and the kind's size check are needed; a tiny drag adds nothing.
    if (!geometry || !behavior.isLargeEnough(start, end)) {
        return false;
    }
    document_.addAnnotation({Text::makeUUID(), kind, *geometry, document_.styleForNewAnnotation(kind)}, addActionName);
    return true;
}

void ImageAnnotationCanvasController::switchToPointerAfterEmptyClick()
{
    document_.selectAnnotation(std::nullopt);
    // selectTool is called only when the tool actually changes.
    if (document_.selectedTool() != ImageAnnotationTool::select) {
        document_.selectTool(ImageAnnotationTool::select);
    }
}

ImageAnnotation ImageAnnotationCanvasController::resizedTextAnnotationWidth(const ImageAnnotation& original,
                                                                            ImageAnnotationResizeHandle handle,
                                                                            ImageAnnotationPoint p) const
{
    const auto* text = std::get_if<Shapes::Text>(&original.geometry);
    // Only text geometry with the left or right handle changes; anything else is returned
    // unchanged.
    if (!text || (handle != ImageAnnotationResizeHandle::left && handle != ImageAnnotationResizeHandle::right)) {
        return original;
    }
    const auto r = text->rect.standardized();
    const auto canvas = document_.canvasSize();
    // The width never goes below 10 view points, expressed in canvas units.
    const double minimumWidth = imageLength(10);
    double x = r.minX();
    double width = 0;
    if (handle == ImageAnnotationResizeHandle::right) {
        // The left edge stays fixed, and the right edge lies between left + minimum and the canvas
        // width. Example: minX 100, minimum 5, canvas width 1000 and p.x 50 give right 105 and
        // width 5.
        const double right = std::clamp(p.x, std::min(canvas.width, r.minX() + minimumWidth), canvas.width);
        width = right - r.minX();
    } else {
        // The right edge stays fixed, and the left edge stays on the canvas and at least
        // minimumWidth left of it.
        x = std::clamp(p.x, 0.0, std::max(0.0, r.maxX() - minimumWidth));
        width = r.maxX() - x;
    }
    ImageAnnotation resized = original;
    // The font is rescaled so the widest line fills the new width. The height is then measured
    // again, and the box is recentred on the old middle and kept on the canvas.
    resized.style.fontSize = fittedTextFontSize(text->value, width, original.style);
    const double height = document_.measuredTextSize(text->value, resized.style, 0, 0, imageLength(4)).height;
    const double y = std::min(std::max(0.0, canvas.height - height), std::max(0.0, r.midY() - height / 2));
    resized.geometry = Shapes::Text{{x, y, width, height}, text->value};
    return resized;
}

ImageAnnotationCanvasCursor ImageAnnotationCanvasController::cursorAt(ImageAnnotationPoint viewPoint) const
{
    const auto image = imagePoint(viewPoint);
    // Outside the image the cursor is always the arrow.
    if (!image || shouldUsePointerCursor(viewPoint, *image)) {
        return ImageAnnotationCanvasCursor::arrow;
    }
    return ImageAnnotationCanvasCursor::crosshair;
}

bool ImageAnnotationCanvasController::shouldUsePointerCursor(ImageAnnotationPoint viewPoint,
                                                             ImageAnnotationPoint imagePoint) const
{
    // Under the select tool the cursor is always the arrow. Under other tools it is the arrow only
    // over the selected annotation or its handles, which matches where
    // beginSelectedAnnotationInteraction takes over a press.
    if (document_.selectedTool() == ImageAnnotationTool::select) {
        return true;
    }
    const auto selected = document_.selectedAnnotation();
    if (!selected) {
        return false;
    }
    const auto frame = transform();
    return HitTesting::hitArrowHandle(frame, viewPoint, *selected) ||
           HitTesting::hitLineHandle(frame, viewPoint, *selected) ||
           HitTesting::hitResizeHandle(frame, viewPoint, *selected) ||
           HitTesting::hit(*selected, imagePoint, imageScale());
}

// Keys, copy and paste.

bool ImageAnnotationCanvasController::keyPressed(ImageAnnotationCanvasKey key, ImageAnnotationCanvasModifiers modifiers)
{
    const bool isCopyOrPaste = key == ImageAnnotationCanvasKey::c || key == ImageAnnotationCanvasKey::v;
    // Control with C or V, without alt, is always consumed, even when nothing is copied or pasted.
    if (isCopyOrPaste && modifiers.control && !modifiers.alt) {
        if (key == ImageAnnotationCanvasKey::c) {
            copySelectedAnnotation();
        } else {
            pasteCopiedAnnotation();
        }
        return true;
    }
    switch (key) {
    case ImageAnnotationCanvasKey::backspace:
    case ImageAnnotationCanvasKey::deleteForward:
        // Delete is blocked during a gesture but is still reported as handled.
        if (!isGestureInProgress()) {
            document_.deleteSelectedAnnotation();
        }
        requestRedraw();
        return true;
    case ImageAnnotationCanvasKey::escape:
        document_.selectAnnotation(std::nullopt);
        requestRedraw();
        return true;
    case ImageAnnotationCanvasKey::zero:
        // Only control+0 without alt toggles the zoom; other combinations are left to the caller.
        if (!modifiers.control || modifiers.alt) {
            return false;
        }
        smartMagnify();
        return true;
    default: return false;
    }
}

void ImageAnnotationCanvasController::copySelectedAnnotation()
{
    // Copy is ignored mid-gesture. The editor is committed first, so an edited text annotation is
    // copied with its new text.
    if (isGestureInProgress()) {
        return;
    }
    commitTextEditing();
    const auto selected = document_.selectedAnnotation();
    if (!selected) {
        if (beep) {
            beep();
        }
        return;
    }
    // Stores the annotation by value in the shared slot, replacing any earlier copy.
    sharedCopiedAnnotation() = *selected;
}

void ImageAnnotationCanvasController::pasteCopiedAnnotation()
{
    if (isGestureInProgress()) {
        return;
    }
    commitTextEditing();
    const auto& copied = sharedCopiedAnnotation();
    if (!copied) {
        if (beep) {
            beep();
        }
        return;
    }
    // The copy's top-left is placed 12 view points, in canvas units, past the anchor. Example:
    // anchor (200, 150), offset 6 and bounds top-left (50, 40) move it by (156, 116) to (206,
    // 156). It is then clamped onto the canvas.
    const double offset = imageLength(12);
    const auto anchor = pasteImagePoint();
    const auto bounds = copied->bounds().standardized();
    const auto placed = copied->movingBy(anchor.x + offset - bounds.minX(), anchor.y + offset - bounds.minY());
    const auto inside = Geometry::clamped(placed, document_.canvasSize());
    // A fresh UUID, so pasting twice never adds two annotations with the same id.
    document_.addAnnotation({Text::makeUUID(), inside.kind, inside.geometry, inside.style}, pasteActionName);
    requestRedraw();
}

ImageAnnotationPoint ImageAnnotationCanvasController::pasteImagePoint() const
{
    // The pointer location callback is optional and may report none; the paste then falls back to
    // the canvas centre.
    if (pointerLocation) {
        if (const auto location = pointerLocation()) {
            return clampedImagePoint(*location);
        }
    }
    const auto canvas = document_.canvasSize();
    return {canvas.width / 2, canvas.height / 2};
}

void ImageAnnotationCanvasController::undo()
{
    if (acceptsHistoryCommands()) {
        document_.triggerUndo();
    }
}

void ImageAnnotationCanvasController::redo()
{
    if (acceptsHistoryCommands()) {
        document_.triggerRedo();
    }
}

// Inline text editing.

std::optional<std::string> ImageAnnotationCanvasController::textEditingAnnotationID() const
{
    // None both when no editor is open and when the editor is creating a new text.
    return textEditing_ ? textEditing_->annotationID : std::nullopt;
}

std::optional<ImageAnnotationRect> ImageAnnotationCanvasController::textEditingImageRect() const
{
    return textEditing_ ? std::optional(textEditing_->rect) : std::nullopt;
}

std::optional<ImageAnnotationRect> ImageAnnotationCanvasController::textEditorFrame() const
{
    if (!textEditing_) {
        return std::nullopt;
    }
    return transform().toView(textEditing_->rect);
}

ImageAnnotationStyle ImageAnnotationCanvasController::textEditorStyle() const
{
    return textStyle(textEditingAnnotationID());
}

double ImageAnnotationCanvasController::textEditorFontSize() const
{
    // The editor font is the annotation's font size in view points, at least 1.
    return std::max(1.0, imageScale() * textEditorStyle().fontSize);
}

ImageAnnotationStyle ImageAnnotationCanvasController::textStyle(const std::optional<std::string>& annotationID) const
{
    // An id with no matching annotation falls back to the style for new text, just like a new
    // text.
    if (annotationID) {
        const auto& annotations = document_.annotations();
        const auto found = std::find_if(annotations.begin(), annotations.end(),
                                        [&](const ImageAnnotation& a) { return a.id == *annotationID; });
        if (found != annotations.end()) {
            return found->style;
        }
    }
    return document_.styleForNewAnnotation(ImageAnnotationKind::text);
}

bool ImageAnnotationCanvasController::beginTextEditingIfNeeded(ImageAnnotationPoint imagePoint)
{
    const auto& annotations = document_.annotations();
    // Searches from the back of the list so that, where texts overlap, the last one in the list
    // wins.
    const auto found = std::find_if(annotations.rbegin(), annotations.rend(), [&](const ImageAnnotation& a) {
        return std::holds_alternative<Shapes::Text>(a.geometry) && HitTesting::hit(a, imagePoint, imageScale());
    });
    if (found == annotations.rend()) {
        return false;
    }
    // Copied because the document may change its list when the selection changes.
    const ImageAnnotation annotation = *found;
    const auto& text = std::get<Shapes::Text>(annotation.geometry);
    document_.selectAnnotation(annotation.id);
    const auto rect = textEditingRect(text.rect, text.value, annotation.style);
    // The snapshot taken now lets commitTextEditing record the whole edit as one undo step.
    beginTextEditing(rect, text.value, annotation.id, document_.snapshot());
    return true;
}

void ImageAnnotationCanvasController::beginTextEditing(ImageAnnotationPoint p)
{
    const auto style = document_.styleForNewAnnotation(ImageAnnotationKind::text);
    const auto canvas = document_.canvasSize();
    // The width is the minimum editor display width in canvas units, capped at the canvas width.
    const double width = std::min(canvas.width, imageLength(minimumTextEditingDisplayWidth));
    // One line of the face and 8 view points of padding.
    const double height = document_.measuredTextSize("", style, 0, 0, imageLength(8)).height;
    // The editor's left edge sits at the press and it is centred on the press vertically, shifted
    // to stay on the canvas. Example: canvas 1000x800, size 200x40 and p (950, 10) give x = 800
    // and y = 0.
    const double x = std::min(std::max(0.0, canvas.width - width), p.x);
    const double y = std::min(std::max(0.0, canvas.height - height), std::max(0.0, p.y - height / 2));
    beginTextEditing({x, y, width, height}, "", std::nullopt, std::nullopt);
}

void ImageAnnotationCanvasController::beginTextEditing(const ImageAnnotationRect& rect, const std::string& initialText,
                                                       std::optional<std::string> annotationID,
                                                       std::optional<ImageAnnotationDocument::Snapshot> snapshot)
{
    // An editor still open is replaced without committing it.
    if (textEditing_) {
        // Reset before close, so a commit triggered by the editor losing focus finds nothing open.
        textEditing_.reset();
        if (textEditor.close) {
            textEditor.close();
        }
    }
    textEditing_ = TextEditing{rect, std::move(annotationID), std::move(snapshot)};
    document_.setTextEditingActive(true);
    if (textEditor.open) {
        textEditor.open(initialText);
    }
    // The rectangle is fitted to the initial text before the first redraw.
    resizeActiveTextEditingToFitContent();
}

void ImageAnnotationCanvasController::textChanged()
{
    resizeActiveTextEditingToFitContent();
}

void ImageAnnotationCanvasController::resizeActiveTextEditingToFitContent()
{
    if (!textEditing_) {
        return;
    }
    // The text as shown in the editor is preferred over its stored text; without either callback
    // the text is treated as empty.
    const std::string value = textEditor.shownText ? textEditor.shownText()
                              : textEditor.text    ? textEditor.text()
                                                   : std::string();
    textEditing_->rect = textEditingRect(textEditing_->rect, value, textStyle(textEditing_->annotationID));
    if (textEditor.place) {
        textEditor.place();
    }
    requestRedraw();
}

void ImageAnnotationCanvasController::commitTextEditing()
{
    if (!textEditing_) {
        return;
    }
    // Surrounding whitespace is trimmed. An empty result adds nothing, and an existing annotation
    // is left as it was.
    const std::string text = Text::trimmedWhitespaceAndNewlines(textEditor.text ? textEditor.text() : std::string());
    // Copied because cleanupTextEditing resets textEditing_.
    const auto editing = *textEditing_;
    const auto style = textStyle(editing.annotationID);
    const auto rect = textAnnotationRect(text, editing.rect, style);
    // The editor is closed before the document changes, so signals from those changes see no open
    // editor.
    cleanupTextEditing();
    if (!text.empty()) {
        // An existing annotation is written directly and then committed against the snapshot from
        // when editing began, giving one undo step.
        if (editing.annotationID && editing.snapshot) {
            document_.updateAnnotationDirectly(
                {*editing.annotationID, ImageAnnotationKind::text, Shapes::Text{rect, text}, style});
            document_.selectAnnotation(*editing.annotationID);
            document_.commitDirectChange(*editing.snapshot, editTextActionName);
        } else {
            document_.addAnnotation({Text::makeUUID(), ImageAnnotationKind::text, Shapes::Text{rect, text}, style},
                                    addTextActionName);
        }
    }
    requestRedraw();
}

void ImageAnnotationCanvasController::cancelTextEditing()
{
    cleanupTextEditing();
    requestRedraw();
}

void ImageAnnotationCanvasController::cleanupTextEditing()
{
    if (!textEditing_) {
        return;
    }
    // Cleared before the editor goes, so its loss of focus commits nothing.
    textEditing_.reset();
    if (textEditor.close) {
        textEditor.close();
    }
    document_.setTextEditingActive(false);
}

ImageAnnotationRect ImageAnnotationCanvasController::textEditingRect(const ImageAnnotationRect& anchor,
                                                                     const std::string& value,
                                                                     const ImageAnnotationStyle& style) const
{
    // The editing rectangle is at least the minimum editor display width, capped by the canvas,
    // with view-point extras converted to canvas units.
    const double minimumWidth = std::min(document_.canvasSize().width, imageLength(minimumTextEditingDisplayWidth));
    return textRect(anchor, document_.measuredTextSize(value, style, minimumWidth, imageLength(12), imageLength(8)));
}

ImageAnnotationRect ImageAnnotationCanvasController::textAnnotationRect(const std::string& text,
                                                                        const ImageAnnotationRect& editingRect,
                                                                        const ImageAnnotationStyle& style) const
{
    if (text.empty()) {
        // An empty text keeps the editing rectangle as it is.
        return editingRect;
    }
    // The minimum width is the larger of 0.75 font sizes and 8 view points, capped by the canvas
    // width.
    const double minimumWidth = std::min(document_.canvasSize().width, std::max(0.75 * style.fontSize, imageLength(8)));
    return textRect(editingRect, document_.measuredTextSize(text, style, minimumWidth, imageLength(6), imageLength(4)));
}

ImageAnnotationRect ImageAnnotationCanvasController::textRect(const ImageAnnotationRect& anchor,
                                                              ImageAnnotationSize size) const
{
    const auto canvas = document_.canvasSize();
    // The anchor's left edge and vertical middle are kept, then shifted to stay on the canvas. A
    // size larger than the canvas is pinned to 0.
    const double x = std::min(std::max(0.0, canvas.width - size.width), std::max(0.0, anchor.minX()));
    const double y =
        std::min(std::max(0.0, canvas.height - size.height), std::max(0.0, anchor.midY() - size.height / 2));
    return {x, y, size.width, size.height};
}

double ImageAnnotationCanvasController::fittedTextFontSize(const std::string& text, double targetWidth,
                                                           const ImageAnnotationStyle& style) const
{
    const double widest = document_.maxTextLineWidth(text, style.fontSize);
    // A text with no measured width, for example an empty one, keeps its font size.
    if (widest <= 0) {
        return style.fontSize;
    }
    // The font scales with the width less 6 view points. Example: font 20, widest 100 and target
    // 206 with 6 canvas units of margin give 20 * 200 / 100 = 40. The result is at least 1 view
    // point.
    const double size = style.fontSize * std::max(1.0, targetWidth - imageLength(6)) / widest;
    return std::max(size, imageLength(1));
}

// Drawing.

std::optional<ImageAnnotation> ImageAnnotationCanvasController::draftAnnotation() const
{
    if (!interaction_) {
        return std::nullopt;
    }
    // Each call makes a new UUID, so a draft's id is not stable between calls.
    if (const auto* drawing = std::get_if<Gestures::Drawing>(&*interaction_)) {
        auto geometry = ImageAnnotationKinds::behavior(drawing->kind).draggedGeometry(drawing->start, drawing->current);
        if (!geometry) {
            return std::nullopt;
        }
        return ImageAnnotation{Text::makeUUID(), drawing->kind, std::move(*geometry),
                               document_.styleForNewAnnotation(drawing->kind)};
    }
    if (const auto* pen = std::get_if<Gestures::Pen>(&*interaction_)) {
        return ImageAnnotation{Text::makeUUID(), pen->kind, Shapes::Pen{pen->points},
                               document_.styleForNewAnnotation(pen->kind)};
    }
    return std::nullopt;
}

std::vector<ImageAnnotation> ImageAnnotationCanvasController::annotationsToDraw() const
{
    auto annotations = document_.annotations();
    if (const auto editing = textEditingAnnotationID()) {
        // The annotation being edited is hidden while the editor is open, so the editor shows in
        // its place.
        std::erase_if(annotations, [&](const ImageAnnotation& a) { return a.id == *editing; });
    }
    // The in-progress shape is appended, after every stored annotation, only when its kind's
    // drawing says isDrawnTogether.
    if (const auto draft = draftAnnotation(); draft && ImageAnnotationKindDrawings::of(draft->kind).isDrawnTogether()) {
        annotations.push_back(*draft);
    }
    return annotations;
}

ImageAnnotationCanvasDecoration ImageAnnotationCanvasController::selectionDecoration() const
{
    ImageAnnotationCanvasDecoration decoration;
    const auto selected = document_.selectedAnnotation();
    // An annotation open in the inline editor gets no handles or outline.
    if (!selected || selected->id == textEditingAnnotationID()) {
        return decoration;
    }
    const auto frame = transform();
    // Every handle box is computed in view coordinates from the transform, so handles keep their
    // screen size at any zoom.
    switch (ImageAnnotationKinds::behavior(selected->kind).reshaping()) {
    case ImageAnnotationReshaping::arrowPoints:
        if (const auto* arrow = std::get_if<Shapes::Arrow>(&selected->geometry)) {
            for (auto handle : {ImageAnnotationArrowHandle::start, ImageAnnotationArrowHandle::middle,
                                ImageAnnotationArrowHandle::end}) {
                decoration.circleHandles.push_back(
                    HitTesting::pointHandleBox(frame.toView(HitTesting::arrowHandlePoint(handle, *arrow))));
            }
        }
        break;
    case ImageAnnotationReshaping::lineEnds:
        if (const auto* line = std::get_if<Shapes::Line>(&selected->geometry)) {
            for (auto point : {line->start, line->end}) {
                decoration.circleHandles.push_back(HitTesting::pointHandleBox(frame.toView(point)));
            }
        }
        break;
    case ImageAnnotationReshaping::width:
        decoration.dashedOutline = frame.toView(selected->bounds());
        for (auto handle : {ImageAnnotationResizeHandle::left, ImageAnnotationResizeHandle::right}) {
            decoration.textWidthHandles.push_back(
                HitTesting::textWidthHandleBox(ImageAnnotationResizeHandles::point(handle, *decoration.dashedOutline)));
        }
        break;
    case ImageAnnotationReshaping::box:
        decoration.dashedOutline = frame.toView(selected->bounds());
        // Only the handles resizeHandles reports for this annotation are drawn.
        for (auto handle : ImageAnnotationResizeHandles::resizeHandles(*selected)) {
            decoration.squareHandles.push_back(
                HitTesting::resizeHandleBox(ImageAnnotationResizeHandles::point(handle, *decoration.dashedOutline)));
        }
        break;
    }
    return decoration;
}
