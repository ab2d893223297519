/*
 * Holds an annotation editor's state: the base image and its revision, the annotations, the
 * selection, counter numbering, the draft style, the tool and the display scale. Each setter emits
 * its signal only when the value really changes. Every undoable edit runs through
 * performUndoableChange, which snapshots the state before and after and registers an undo closure
 * only when the two differ. Undoing restores a snapshot and registers the reverse step, so redo
 * uses the same path. Background removal is asynchronous: its callback is tied to the document's
 * lifetime and is ignored once the base image revision has moved on. Text sizes are measured with
 * the platform text metrics and converted to canvas units through the display scale.
 */
#include "Core/Annotation/ImageAnnotationDocument.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"
#include "Core/Support/Text.h"

namespace {

// The canvas is the image's pixel size; a missing or empty image gives 1×1 rather than a zero
// size.
ImageAnnotationSize normalizedCanvasSize(const ImageAnnotationImage& image)
{
    if (image && image->width() > 0 && image->height() > 0) {
        return {static_cast<double>(image->width()), static_cast<double>(image->height())};
    }
    return {1, 1};
}

// An empty text is measured as a space, and a text ending in a line break
// gets a space so its empty last line counts.
std::string textForMeasurement(const std::string& text)
{
    if (text.empty()) {
        return " ";
    }
    if (text.back() == '\n' || text.back() == '\r') {
        return text + " ";
    }
    return text;
}

// Lines broken at line feeds, carriage returns (CR LF counts once), and the
// other Unicode line and paragraph breaks.
std::vector<std::string> splitLines(const std::string& text)
{
    // "\r\n" is listed first so find_if matches it before "\r", which makes CR LF a single break.
    // Each break is compared as a whole byte sequence, so a multi-byte break is consumed at once.
    static const std::vector<std::string> breaks = {"\r\n", "\n",       "\r",           "\v",
                                                    "\f",   "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::vector<std::string> lines;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto found = std::find_if(breaks.begin(), breaks.end(),
                                        [&](const std::string& b) { return text.compare(i, b.size(), b) == 0; });
        if (found != breaks.end()) {
            lines.push_back(std::move(current));
            current.clear();
            i += found->size();
        } else {
            current += text[i++];
        }
    }
    // The last segment is always pushed: "a\n" gives two lines, "a" and "", and an empty text
    // gives one empty line.
    lines.push_back(std::move(current));
    return lines;
}

// Sets a published property and tells its observers, only when it changes.
template <class T>
void publish(T& property, T value, sigc::signal<void()>& changed)
{
    // Setting a value equal to the current one emits nothing, so observers see only real changes.
    if (property == value) {
        return;
    }
    property = std::move(value);
    changed.emit();
}

}  // namespace

bool ImageAnnotationDocument::Snapshot::operator==(const Snapshot& other) const
{
    // The image pointer is not compared; the revision stands for the image.
    return baseImageRevision == other.baseImageRevision && annotations == other.annotations &&
           selectedAnnotationID == other.selectedAnnotationID && nextCounterValue == other.nextCounterValue;
}

// mosaicCache_ is built from the stored base image and the canvas size.
ImageAnnotationDocument::ImageAnnotationDocument(std::filesystem::path sourcePath, ImageAnnotationImage baseImage,
                                                 const Platform::TextMetrics& textMetrics,
                                                 BackgroundRemover removeBackground)
    : sourcePath_(std::move(sourcePath)),
      canvasSize_(normalizedCanvasSize(baseImage)),
      textMetrics_(textMetrics),
      removeBackground_(std::move(removeBackground)),
      baseImage_(std::move(baseImage)),
      mosaicCache_(std::make_unique<ImageAnnotationMosaicCache>(baseImage_, canvasSize_))
{
    // Any change to the undo history recomputes whether there are unsaved changes.
    undoStack_.signalChanged().connect(sigc::mem_fun(*this, &ImageAnnotationDocument::refreshUnsavedChanges));
}

ImageAnnotationDocument::~ImageAnnotationDocument()
{
    // Lets a running removal stop early. Its callback is tracked to this document, so it is not
    // called after destruction.
    removalStop_.request_stop();
}

std::optional<ImageAnnotation> ImageAnnotationDocument::selectedAnnotation() const
{
    if (!selectedAnnotationID_) {
        return std::nullopt;
    }
    const auto found = std::find_if(annotations_.begin(), annotations_.end(),
                                    [&](const ImageAnnotation& a) { return a.id == *selectedAnnotationID_; });
    // Returns a copy; an ID that names no annotation gives nullopt.
    return found == annotations_.end() ? std::nullopt : std::optional(*found);
}

ImageAnnotation* ImageAnnotationDocument::findSelected()
{
    if (!selectedAnnotationID_) {
        return nullptr;
    }
    const auto found = std::find_if(annotations_.begin(), annotations_.end(),
                                    [&](const ImageAnnotation& a) { return a.id == *selectedAnnotationID_; });
    // The pointer targets annotations_ and is invalidated when setAnnotations replaces the vector.
    return found == annotations_.end() ? nullptr : &*found;
}

ImageAnnotationStyle ImageAnnotationDocument::activeStyle() const
{
    const auto selected = selectedAnnotation();
    // The selected annotation's style wins; otherwise the draft style used for new annotations.
    return selected ? selected->style : draftStyle_;
}

double ImageAnnotationDocument::activeCounterRadius() const
{
    const auto selected = selectedAnnotation();
    if (selected) {
        if (const auto* counter = std::get_if<ImageAnnotationShapes::Counter>(&selected->geometry)) {
            return counter->radius;
        }
    }
    return draftCounterRadius_;
}

ImageAnnotationDocument::Snapshot ImageAnnotationDocument::snapshot() const
{
    return {baseImage_, baseImageRevision_, annotations_, selectedAnnotationID_, nextCounterValue_};
}

ImageAnnotationStyle ImageAnnotationDocument::styleForNewAnnotation(ImageAnnotationKind kind) const
{
    // The kind's behaviour derives the style and converts on-screen lengths to canvas units
    // through canvasLength.
    return ImageAnnotationKinds::behavior(kind).styleForNewAnnotation(
        activeStyle(), [this](double displayLength) { return canvasLength(displayLength); });
}

double ImageAnnotationDocument::canvasLength(double displayLength) const
{
    // Converts on-screen length to canvas units: at scale 0.5, a 4-point line is 8 canvas units.
    // The 0.001 floor keeps the divisor above zero.
    return displayLength / std::max(displayScale_, 0.001);
}

// Selection, tool and view state.

void ImageAnnotationDocument::selectTool(ImageAnnotationTool tool)
{
    // A text edit in progress is committed first, so it is recorded before the tool or the
    // selection changes.
    if (commitActiveTextEditing) {
        commitActiveTextEditing();
    }
    publish(selectedTool_, tool, selectedToolChanged_);
    // Any tool other than select clears the selection.
    if (tool != ImageAnnotationTool::select) {
        setSelectedAnnotationID(std::nullopt);
    }
}

void ImageAnnotationDocument::selectAnnotation(std::optional<std::string> id)
{
    setSelectedAnnotationID(std::move(id));
}

void ImageAnnotationDocument::setTextEditingActive(bool active)
{
    publish(isTextEditingActive_, active, textEditingActiveChanged_);
}

void ImageAnnotationDocument::updateDisplayScale(double scale)
{
    const double s = std::max(0.001, scale);
    // Differences of 0.0001 or less count as no change and emit nothing.
    if (std::abs(s - displayScale_) <= 0.0001) {
        return;
    }
    const bool hadUnsavedChanges = hasUnsavedChanges_;
    displayScale_ = s;
    displayScaleChanged_.emit();
    // Draft sizes follow the scale only while nothing is unsaved. At scale 2 they become line
    // width 2, font size 12 and counter radius 10.
    if (hadUnsavedChanges) {
        return;
    }
    // A fresh document starts with 4-point lines, 24-point text and 20-point
    // counters as seen on screen, whatever the image's size.
    ImageAnnotationStyle style = draftStyle_;
    style.lineWidth = 4 / s;
    style.fontSize = 24 / s;
    publish(draftStyle_, style, draftStyleChanged_);
    publish(draftCounterRadius_, 20 / s, draftCounterRadiusChanged_);
}

void ImageAnnotationDocument::clearErrorMessage()
{
    setErrorMessage(std::nullopt);
}

// Edits.

void ImageAnnotationDocument::addAnnotation(ImageAnnotation annotation, const std::string& actionName)
{
    // The change runs synchronously inside performUndoableChange, so capturing by reference is
    // sufficient.
    performUndoableChange(actionName, [&] {
        auto list = annotations_;
        list.push_back(annotation);
        setAnnotations(std::move(list));
        // Selecting the new annotation is part of the same undo step, so undo also restores the
        // previous selection.
        setSelectedAnnotationID(annotation.id);
    });
}

void ImageAnnotationDocument::addCounterAnnotation(ImageAnnotationPoint center, double radius)
{
    // The counter takes the current number. The increment is inside the undoable change, so undo
    // rolls the numbering back as well.
    ImageAnnotation counter{Text::makeUUID(), ImageAnnotationKind::counter,
                            ImageAnnotationShapes::Counter{center, radius, nextCounterValue_},
                            styleForNewAnnotation(ImageAnnotationKind::counter)};
    performUndoableChange(addCounterActionName, [&] {
        auto list = annotations_;
        list.push_back(counter);
        setAnnotations(std::move(list));
        setSelectedAnnotationID(counter.id);
        setNextCounterValue(nextCounterValue_ + 1);
    });
}

void ImageAnnotationDocument::deleteSelectedAnnotation()
{
    if (!selectedAnnotationID_) {
        return;
    }
    // A selection that names no annotation is only cleared: nothing on the
    // image changes, so there is nothing to undo.
    if (!findSelected()) {
        setSelectedAnnotationID(std::nullopt);
        return;
    }
    performUndoableChange(deleteActionName, [&] {
        auto list = annotations_;
        // Removes every annotation carrying the selected ID.
        std::erase_if(list, [&](const ImageAnnotation& a) { return a.id == *selectedAnnotationID_; });
        setAnnotations(std::move(list));
        setSelectedAnnotationID(std::nullopt);
    });
}

void ImageAnnotationDocument::updateActiveStyle(const std::string& actionName,
                                                const std::function<void(ImageAnnotationStyle&)>& mutation)
{
    // A selected annotation is changed as an undoable step. Without a selection only the draft
    // style changes, and nothing is recorded for undo.
    if (findSelected()) {
        performUndoableChange(actionName, [&] {
            auto list = annotations_;
            auto selected = std::find_if(list.begin(), list.end(),
                                         [&](const ImageAnnotation& a) { return a.id == *selectedAnnotationID_; });
            mutation(selected->style);
            setAnnotations(std::move(list));
        });
        return;
    }
    ImageAnnotationStyle style = draftStyle_;
    mutation(style);
    publish(draftStyle_, style, draftStyleChanged_);
}

void ImageAnnotationDocument::updateActiveColor(const Platform::Color& color)
{
    const auto* selected = findSelected();
    const auto toolKind = ImageAnnotationTools::annotationKind(selectedTool_);
    // The fill colour also follows when either the selected annotation's kind or the current
    // tool's kind says colour sets the fill.
    const bool fills = (selected && ImageAnnotationKinds::behavior(selected->kind).colorSetsFill()) ||
                       (toolKind && ImageAnnotationKinds::behavior(*toolKind).colorSetsFill());
    updateActiveStyle(colorActionName, [&](ImageAnnotationStyle& style) {
        style.strokeColor = color;
        if (fills) {
            style.fillColor = color;
        }
    });
}

void ImageAnnotationDocument::updateLineWidthDisplayValue(double value)
{
    const double width = canvasLength(value);
    updateActiveStyle(lineWidthActionName, [&](ImageAnnotationStyle& style) { style.lineWidth = width; });
}

void ImageAnnotationDocument::updateFillOpacity(double value)
{
    // Opacity is kept between 0.05 and 1; for example, 0 becomes 0.05.
    const double opacity = std::clamp(value, 0.05, 1.0);
    updateActiveStyle(fillOpacityActionName, [&](ImageAnnotationStyle& style) { style.fillOpacity = opacity; });
}

void ImageAnnotationDocument::updateFontSizeDisplayValue(double value)
{
    const double size = canvasLength(value);
    const auto* selected = findSelected();
    const auto* text = selected ? std::get_if<ImageAnnotationShapes::Text>(&selected->geometry) : nullptr;
    // Anything that is not a selected text takes the generic style path, whether a selected
    // annotation or the draft.
    if (!text) {
        updateActiveStyle(fontSizeActionName, [&](ImageAnnotationStyle& style) { style.fontSize = size; });
        return;
    }
    performUndoableChange(fontSizeActionName, [&] {
        auto list = annotations_;
        auto target = std::find_if(list.begin(), list.end(),
                                   [&](const ImageAnnotation& a) { return a.id == *selectedAnnotationID_; });
        // A copy, because the geometry is replaced below.
        const auto shape = std::get<ImageAnnotationShapes::Text>(target->geometry);
        target->style.fontSize = size;
        // The box is refitted to the new font size, keeping the old left edge and vertical centre.
        target->geometry =
            ImageAnnotationShapes::Text{fittedTextRect(shape.value, shape.rect, target->style), shape.value};
        setAnnotations(std::move(list));
    });
}

void ImageAnnotationDocument::updateCounterRadius(double displayValue)
{
    // The on-screen value is clamped to 10…80 before conversion: 100 at scale 2 becomes 80 and
    // then 40 canvas units.
    const double radius = canvasLength(std::clamp(displayValue, 10.0, 80.0));
    const auto* selected = findSelected();
    if (selected && std::holds_alternative<ImageAnnotationShapes::Counter>(selected->geometry)) {
        performUndoableChange(counterRadiusActionName, [&] {
            auto list = annotations_;
            auto target = std::find_if(list.begin(), list.end(),
                                       [&](const ImageAnnotation& a) { return a.id == *selectedAnnotationID_; });
            auto& counter = std::get<ImageAnnotationShapes::Counter>(target->geometry);
            counter.radius = radius;
            setAnnotations(std::move(list));
        });
        return;
    }
    publish(draftCounterRadius_, radius, draftCounterRadiusChanged_);
}

void ImageAnnotationDocument::removeBackground()
{
    if (commitActiveTextEditing) {
        commitActiveTextEditing();
    }
    // A second request while one runs, or a document without a remover, is ignored. Pending text
    // has still been committed.
    if (isRemovingBackground_ || !removeBackground_) {
        return;
    }
    setRemovingBackground(true);
    setErrorMessage(std::nullopt);
    // Stored in the callback so the result can be checked against the image current at completion.
    const std::int64_t startRevision = baseImageRevision_;
    // track_obj drops the callback if the document no longer exists when the result arrives.
    removeBackground_(
        baseImage_, canvasSize_, removalStop_.get_token(),
        sigc::track_obj(
            [this, startRevision](BackgroundRemovalResult result) { finishBackgroundRemoval(startRevision, result); },
            *this));
}

void ImageAnnotationDocument::finishBackgroundRemoval(std::int64_t startRevision, const BackgroundRemovalResult& result)
{
    // Cleared first, so the busy state ends even when the result is dropped or failed.
    setRemovingBackground(false);
    // A result for an image that undo, redo or another removal has replaced
    // meanwhile would overwrite the newer state: it is dropped.
    if (startRevision != baseImageRevision_) {
        return;
    }
    if (!result) {
        setErrorMessage(result.error());
        return;
    }
    // The new image gets a fresh revision from the issued counter, so another removal started on
    // the old image is dropped when it finishes.
    performUndoableChange(removeBackgroundActionName, [&] { setBaseImage(*result, ++lastIssuedRevision_); });
}

// Live edits.

void ImageAnnotationDocument::updateAnnotationDirectly(const ImageAnnotation& annotation)
{
    const auto found = std::find_if(annotations_.begin(), annotations_.end(),
                                    [&](const ImageAnnotation& a) { return a.id == annotation.id; });
    // An unknown ID or an identical annotation changes nothing. No undo is recorded here; callers
    // take a snapshot beforehand and finish with commitDirectChange.
    if (found == annotations_.end() || *found == annotation) {
        return;
    }
    *found = annotation;
    annotationsChanged_.emit();
}

// Makes a whole live gesture, started from `before`, into one undo step, or none when it ended
// where it began.
void ImageAnnotationDocument::commitDirectChange(const Snapshot& before, const std::string& actionName)
{
    Snapshot after = snapshot();
    if (after == before) {
        return;
    }
    registerUndo(before, std::move(after), actionName);
}

void ImageAnnotationDocument::triggerUndo()
{
    if (commitActiveTextEditing) {
        commitActiveTextEditing();
    }
    undoStack_.undo();
}

void ImageAnnotationDocument::triggerRedo()
{
    if (commitActiveTextEditing) {
        commitActiveTextEditing();
    }
    undoStack_.redo();
}

void ImageAnnotationDocument::markSaved()
{
    // With the history emptied, canUndo is false, so the document counts as saved.
    undoStack_.removeAllActions();
    refreshUnsavedChanges();
}

// Undo.

void ImageAnnotationDocument::performUndoableChange(const std::string& actionName, const std::function<void()>& change)
{
    Snapshot before = snapshot();
    // `change` must finish its edits before returning, because the second snapshot is taken right
    // after it.
    change();
    Snapshot after = snapshot();
    // A change that altered nothing adds no undo step and so cannot mark the document unsaved.
    if (after == before) {
        return;
    }
    registerUndo(std::move(before), std::move(after), actionName);
}

void ImageAnnotationDocument::registerUndo(Snapshot before, Snapshot after, const std::string& actionName)
{
    // The closure captures `this` and is held by the document's own undo stack.
    undoStack_.registerUndo(actionName, [this, before = std::move(before), after = std::move(after), actionName] {
        restoreSnapshot(before, after, actionName);
    });
}

void ImageAnnotationDocument::restoreSnapshot(const Snapshot& state, const Snapshot& redoState,
                                              const std::string& actionName)
{
    // Registering the inverse before restoring is what lets the restored step be redone, and
    // undone again.
    registerUndo(redoState, state, actionName);
    setBaseImage(state.baseImage, state.baseImageRevision);
    setAnnotations(state.annotations);
    setSelectedAnnotationID(state.selectedAnnotationID);
    setNextCounterValue(state.nextCounterValue);
}

// Setters that publish a real change.

void ImageAnnotationDocument::setBaseImage(ImageAnnotationImage image, std::int64_t revision)
{
    // Restoring the same revision emits no signal, but the mosaic cache below is still rebuilt.
    const bool changed = revision != baseImageRevision_;
    baseImage_ = std::move(image);
    baseImageRevision_ = revision;
    // The cache always belongs to the current base image; a restore builds a
    // fresh one even for the same image.
    mosaicCache_ = std::make_unique<ImageAnnotationMosaicCache>(baseImage_, canvasSize_);
    if (changed) {
        baseImageChanged_.emit();
    }
}

void ImageAnnotationDocument::setAnnotations(std::vector<ImageAnnotation> annotations)
{
    publish(annotations_, std::move(annotations), annotationsChanged_);
}

void ImageAnnotationDocument::setSelectedAnnotationID(std::optional<std::string> id)
{
    publish(selectedAnnotationID_, std::move(id), selectedAnnotationIDChanged_);
}

void ImageAnnotationDocument::setNextCounterValue(std::int64_t value)
{
    publish(nextCounterValue_, value, nextCounterValueChanged_);
}

void ImageAnnotationDocument::setRemovingBackground(bool removing)
{
    publish(isRemovingBackground_, removing, removingBackgroundChanged_);
}

void ImageAnnotationDocument::setErrorMessage(std::optional<std::string> message)
{
    publish(errorMessage_, std::move(message), errorMessageChanged_);
}

void ImageAnnotationDocument::refreshUnsavedChanges()
{
    // markSaved() empties the history, so the position of the last save is
    // the empty undo stack: undoing back to it leaves nothing unsaved, and a
    // change undone and redone is unsaved again.
    publish(hasUnsavedChanges_, undoStack_.canUndo(), hasUnsavedChangesChanged_);
}

// Text fitting for a font-size change of a selected text.

ImageAnnotationRect ImageAnnotationDocument::fittedTextRect(const std::string& text, const ImageAnnotationRect& anchor,
                                                            const ImageAnnotationStyle& style) const
{
    // The minimum width is the larger of 8 on-screen points and 0.75 × font size, capped at the
    // canvas width. At scale 1 and font 24 this is max(8, 18) = 18.
    const double minimumWidth = std::min(canvasSize_.width, std::max(canvasLength(8), 0.75 * style.fontSize));
    const auto size = measuredTextSize(text, style, minimumWidth, canvasLength(6), canvasLength(4));
    // The left edge and the vertical centre follow the anchor, clamped so the box stays on the
    // canvas. On a 100-high canvas, a 30-high text with anchor midY 95 asks for y 80 and gets
    // min(70, 80) = 70.
    const double x = std::min(std::max(0.0, canvasSize_.width - size.width), std::max(0.0, anchor.minX()));
    const double y =
        std::min(std::max(0.0, canvasSize_.height - size.height), std::max(0.0, anchor.midY() - size.height / 2));
    return {x, y, size.width, size.height};
}

ImageAnnotationSize ImageAnnotationDocument::measuredTextSize(const std::string& text,
                                                              const ImageAnnotationStyle& style, double minimumWidth,
                                                              double horizontalPadding, double verticalPadding) const
{
    const auto lines = splitLines(textForMeasurement(text));
    const double widest = maxTextLineWidth(text, style.fontSize);
    // The line height and the widest line are rounded up to whole units.
    const double lineHeight = std::ceil(textMetrics_.lineHeight(style.fontSize));
    // For example, a widest line of 50.3 with padding 6 gives 6 + 51 = 57.
    double width = horizontalPadding + (lines.empty() ? style.fontSize : std::ceil(widest));
    double height = verticalPadding + static_cast<double>(lines.size()) * lineHeight;
    // The box is at least the minimum width and 1 unit high, and never larger than the canvas.
    width = std::min(std::max(width, minimumWidth), canvasSize_.width);
    height = std::min(std::max(height, 1.0), canvasSize_.height);
    return {width, height};
}

double ImageAnnotationDocument::maxTextLineWidth(const std::string& text, double fontSize) const
{
    double widest = 0;
    for (const auto& line : splitLines(textForMeasurement(text))) {
        // An empty line is measured as a space, so it still has a width.
        widest = std::max(widest, textMetrics_.lineWidth(line.empty() ? " " : line, fontSize));
    }
    return widest;
}
