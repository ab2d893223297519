#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"
#include "Core/Annotation/ImageAnnotationMosaicCache.h"
#include "Core/Annotation/ImageAnnotationUndoStack.h"
#include "Platform/TextMetrics.h"

// The model of one annotation editor window: the image, the annotations on
// it, the selection, the tool, the style new annotations get, and a history
// of whole-document undo steps.
//
// Every undoable edit compares a snapshot before and after and records one
// step, under a Japanese action name, only when they differ. "Unsaved" means
// that the undo position differs from the one at the last save; markSaved()
// empties the history, so that position is always the empty undo stack.
//
// Main thread only; background removal does its image work wherever the
// injected remover runs it and answers on the main thread.
class ImageAnnotationDocument : public sigc::trackable {
public:
    // The unit of undo. The base image is shared, never copied; its revision
    // stands for it when snapshots are compared.
    struct Snapshot {
        ImageAnnotationImage baseImage;
        std::int64_t baseImageRevision = 0;
        std::vector<ImageAnnotation> annotations;
        std::optional<std::string> selectedAnnotationID;
        std::int64_t nextCounterValue = 1;

        bool operator==(const Snapshot& other) const;
    };

    // The new base image, or the user-visible description of the failure.
    using BackgroundRemovalResult = std::expected<ImageAnnotationImage, std::string>;
    // Starts removing the background of `image` (of the given canvas size) and
    // later calls `onDone` on the main thread. The stop token is triggered
    // when the document goes away (its editor closed): the work should then
    // end early. `onDone` may be called after the document is gone: it then
    // does nothing.
    using BackgroundRemover =
        std::function<void(ImageAnnotationImage image, ImageAnnotationSize canvasSize, std::stop_token stopToken,
                           sigc::slot<void(BackgroundRemovalResult)> onDone)>;

    ImageAnnotationDocument(std::filesystem::path sourcePath, ImageAnnotationImage baseImage,
                            const Platform::TextMetrics& textMetrics, BackgroundRemover removeBackground);
    // Stops a running background removal.
    ~ImageAnnotationDocument();
    ImageAnnotationDocument(const ImageAnnotationDocument&) = delete;
    ImageAnnotationDocument& operator=(const ImageAnnotationDocument&) = delete;

    // The action names of the document's own steps.
    static constexpr const char* addCounterActionName = "番号を追加";
    static constexpr const char* deleteActionName = "注釈を削除";
    static constexpr const char* colorActionName = "色を変更";
    static constexpr const char* lineWidthActionName = "線の太さを変更";
    static constexpr const char* fillOpacityActionName = "塗りの薄さを変更";
    static constexpr const char* fontSizeActionName = "文字サイズを変更";
    static constexpr const char* counterRadiusActionName = "番号サイズを変更";
    static constexpr const char* removeBackgroundActionName = "背景を透過";

    const std::filesystem::path& sourcePath() const { return sourcePath_; }
    // The pixel size of the decoded, upright image (1 × 1 for an empty one).
    ImageAnnotationSize canvasSize() const { return canvasSize_; }
    ImageAnnotationUndoStack& undoStack() { return undoStack_; }
    const ImageAnnotationUndoStack& undoStack() const { return undoStack_; }
    // Always built from the current base image.
    ImageAnnotationMosaicCache& mosaicCache() { return *mosaicCache_; }

    // Published properties, each with the signal emitted after it changed.
    const ImageAnnotationImage& baseImage() const { return baseImage_; }
    ImageAnnotationTool selectedTool() const { return selectedTool_; }
    const std::vector<ImageAnnotation>& annotations() const { return annotations_; }
    const std::optional<std::string>& selectedAnnotationID() const { return selectedAnnotationID_; }
    const ImageAnnotationStyle& draftStyle() const { return draftStyle_; }
    double draftCounterRadius() const { return draftCounterRadius_; }
    double displayScale() const { return displayScale_; }
    std::int64_t nextCounterValue() const { return nextCounterValue_; }
    bool hasUnsavedChanges() const { return hasUnsavedChanges_; }
    bool isTextEditingActive() const { return isTextEditingActive_; }
    bool isRemovingBackground() const { return isRemovingBackground_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    sigc::signal<void()>& signalBaseImageChanged() { return baseImageChanged_; }
    sigc::signal<void()>& signalSelectedToolChanged() { return selectedToolChanged_; }
    sigc::signal<void()>& signalAnnotationsChanged() { return annotationsChanged_; }
    sigc::signal<void()>& signalSelectedAnnotationIDChanged() { return selectedAnnotationIDChanged_; }
    sigc::signal<void()>& signalDraftStyleChanged() { return draftStyleChanged_; }
    sigc::signal<void()>& signalDraftCounterRadiusChanged() { return draftCounterRadiusChanged_; }
    sigc::signal<void()>& signalDisplayScaleChanged() { return displayScaleChanged_; }
    sigc::signal<void()>& signalNextCounterValueChanged() { return nextCounterValueChanged_; }
    sigc::signal<void()>& signalHasUnsavedChangesChanged() { return hasUnsavedChangesChanged_; }
    sigc::signal<void()>& signalTextEditingActiveChanged() { return textEditingActiveChanged_; }
    sigc::signal<void()>& signalRemovingBackgroundChanged() { return removingBackgroundChanged_; }
    sigc::signal<void()>& signalErrorMessageChanged() { return errorMessageChanged_; }

    // The canvas's operation that finishes an open inline text edit at once.
    std::function<void()> commitActiveTextEditing;

    // Derived values.
    std::optional<ImageAnnotation> selectedAnnotation() const;
    ImageAnnotationStyle activeStyle() const;
    double activeCounterRadius() const;
    double activeLineWidthDisplayValue() const { return activeStyle().lineWidth * displayScale_; }
    double activeFontSizeDisplayValue() const { return activeStyle().fontSize * displayScale_; }
    double activeCounterRadiusDisplayValue() const { return activeCounterRadius() * displayScale_; }
    Snapshot snapshot() const;
    // A brush is at least 12 display points wide; every other kind takes the
    // active style.
    ImageAnnotationStyle styleForNewAnnotation(ImageAnnotationKind kind) const;

    // Selection, tool and view state: no undo step.
    void selectTool(ImageAnnotationTool tool);
    void selectAnnotation(std::optional<std::string> id);
    void setTextEditingActive(bool active);
    void updateDisplayScale(double scale);
    void clearErrorMessage();

    // Edits: each records at most one undo step.
    void addAnnotation(ImageAnnotation annotation, const std::string& actionName);
    void addCounterAnnotation(ImageAnnotationPoint center, double radius);
    void deleteSelectedAnnotation();
    void updateActiveStyle(const std::string& actionName, const std::function<void(ImageAnnotationStyle&)>& mutation);
    void updateActiveColor(const Platform::Color& color);
    void updateLineWidthDisplayValue(double value);
    void updateFillOpacity(double value);
    void updateFontSizeDisplayValue(double value);
    void updateCounterRadius(double displayValue);
    void removeBackground();

    // Text in the annotation face, for the canvas's inline editor and width
    // handles: the widest line (empty lines measured as a space, a final line
    // break counting as one more line), and the size of the whole text with
    // the paddings (canvas units), at least `minimumWidth`, within the canvas.
    double maxTextLineWidth(const std::string& text, double fontSize) const;
    ImageAnnotationSize measuredTextSize(const std::string& text, const ImageAnnotationStyle& style,
                                         double minimumWidth, double horizontalPadding, double verticalPadding) const;

    // Live edits of a gesture: changed in place, committed once at its end.
    void updateAnnotationDirectly(const ImageAnnotation& annotation);
    void commitDirectChange(const Snapshot& before, const std::string& actionName);

    void triggerUndo();
    void triggerRedo();
    void markSaved();

private:
    void performUndoableChange(const std::string& actionName, const std::function<void()>& change);
    void registerUndo(Snapshot before, Snapshot after, const std::string& actionName);
    void restoreSnapshot(const Snapshot& state, const Snapshot& redoState, const std::string& actionName);
    void setBaseImage(ImageAnnotationImage image, std::int64_t revision);
    void setAnnotations(std::vector<ImageAnnotation> annotations);
    void setSelectedAnnotationID(std::optional<std::string> id);
    void setNextCounterValue(std::int64_t value);
    void setRemovingBackground(bool removing);
    void setErrorMessage(std::optional<std::string> message);
    void refreshUnsavedChanges();
    void finishBackgroundRemoval(std::int64_t startRevision, const BackgroundRemovalResult& result);
    ImageAnnotation* findSelected();
    ImageAnnotationRect fittedTextRect(const std::string& text, const ImageAnnotationRect& anchor,
                                       const ImageAnnotationStyle& style) const;
    double canvasLength(double displayLength) const;

    std::filesystem::path sourcePath_;
    ImageAnnotationSize canvasSize_;
    const Platform::TextMetrics& textMetrics_;
    BackgroundRemover removeBackground_;
    std::stop_source removalStop_;
    ImageAnnotationUndoStack undoStack_;

    ImageAnnotationImage baseImage_;
    ImageAnnotationTool selectedTool_ = ImageAnnotationTool::select;
    std::vector<ImageAnnotation> annotations_;
    std::optional<std::string> selectedAnnotationID_;
    ImageAnnotationStyle draftStyle_;
    double draftCounterRadius_ = 20;
    double displayScale_ = 1;
    std::int64_t nextCounterValue_ = 1;
    bool hasUnsavedChanges_ = false;
    bool isTextEditingActive_ = false;
    bool isRemovingBackground_ = false;
    std::optional<std::string> errorMessage_;

    std::unique_ptr<ImageAnnotationMosaicCache> mosaicCache_;
    // Every base image gets a revision never given before, so a revision names
    // one image even after undo and a later removal.
    std::int64_t baseImageRevision_ = 0;
    std::int64_t lastIssuedRevision_ = 0;

    sigc::signal<void()> baseImageChanged_;
    sigc::signal<void()> selectedToolChanged_;
    sigc::signal<void()> annotationsChanged_;
    sigc::signal<void()> selectedAnnotationIDChanged_;
    sigc::signal<void()> draftStyleChanged_;
    sigc::signal<void()> draftCounterRadiusChanged_;
    sigc::signal<void()> displayScaleChanged_;
    sigc::signal<void()> nextCounterValueChanged_;
    sigc::signal<void()> hasUnsavedChangesChanged_;
    sigc::signal<void()> textEditingActiveChanged_;
    sigc::signal<void()> removingBackgroundChanged_;
    sigc::signal<void()> errorMessageChanged_;
};
