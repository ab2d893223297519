#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>
#include <sigc++/sigc++.h>

#include "Core/Annotation/ImageAnnotationBitmap.h"
#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"
#include "Platform/PangoTextMetrics.h"

class ImageAnnotationEditorView;
class ImageAnnotationTitlebarSaveView;
class ImageAnnotationTitlebarView;
class ImageAnnotationTooltipPresenter;

// One annotation editor window for an image of the drop shelf: it owns the
// window's document, builds the window (the tool bar and the save button in
// its title bar, the editor view as content), saves the flattened result as a
// new shelf entry named "<source>-edited.png", and asks before a window with
// unsaved edits closes. The source file is never written. Several editors
// may be open at once, also for the same file; a process-wide list keeps
// each controller alive until its window closes.
//
// Main thread only. The prompts and the save alert are modal.
class ImageAnnotationWindowController : public sigc::trackable {
public:
    struct Environment {
        // Where the saved image goes: a new entry on top of the shelf.
        ImageAnnotationShelfOutput shelfOutput;
        // The face texts are measured and drawn in.
        const Platform::PangoTextMetrics& textMetrics;
        // The one instant tooltip every editor window shares.
        ImageAnnotationTooltipPresenter& tooltips;
        ImageAnnotationDocument::BackgroundRemover removeBackground;
        // Shows the clipboard panel near the pointer after a save from the
        // title bar.
        std::function<void()> showClipboardNearMouse;
        // The shelf's own safe opening, for a file that is not a decodable
        // image: never a handler that could run it.
        std::function<void(const std::filesystem::path&)> openUndecodableFile;
        // Makes the window one of the application's, so its shortcuts
        // (Ctrl+Q) work there.
        std::function<void(Gtk::Window&)> addApplicationWindow;
    };

    static constexpr int defaultWidth = 980;
    static constexpr int defaultHeight = 700;
    static constexpr int minimumWidth = 920;
    static constexpr int minimumHeight = 560;

    static constexpr const char* saveErrorTitle = "画像を保存できませんでした";
    static constexpr const char* unsavedPromptTitle = "未保存の編集があります";
    static constexpr const char* unsavedPromptText = "編集済み画像を保存しますか？";
    static constexpr const char* saveButtonTitle = "保存";
    static constexpr const char* discardButtonTitle = "破棄";
    static constexpr const char* cancelButtonTitle = "キャンセル";

    // The editor's one entry, the shelf's open action: an editor window for
    // the file, shown in front. A file that cannot be decoded goes to
    // `openUndecodableFile` instead and no editor opens. Answers the new
    // controller, or null.
    static ImageAnnotationWindowController* present(const std::filesystem::path& sourcePath,
                                                    const Environment& environment);
    // The open editors, oldest first.
    static std::vector<ImageAnnotationWindowController*> activeControllers();
    // Quitting from the keyboard: every editor with unsaved edits asks, in
    // turn; those that agree close. False as soon as one is cancelled (the
    // quit is then cancelled too).
    static bool reviewUnsavedEditorsBeforeQuit();
    // Quitting on a signal: every prompt still open is cancelled, and no
    // editor asks anything.
    static void abandonPromptsForTermination();
    // At the application's end: every editor goes, without asking.
    static void closeAllWithoutAsking();

    // Builds the document and the window; does not show it.
    ImageAnnotationWindowController(const std::filesystem::path& sourcePath, ImageAnnotationImage image,
                                    const Environment& environment);
    ~ImageAnnotationWindowController();
    ImageAnnotationWindowController(const ImageAnnotationWindowController&) = delete;
    ImageAnnotationWindowController& operator=(const ImageAnnotationWindowController&) = delete;

    ImageAnnotationDocument& document() { return *document_; }
    Gtk::Window& window() { return window_; }
    ImageAnnotationEditorView& editorView() { return *editorView_; }
    ImageAnnotationTitlebarView& titlebarView() { return *titlebarView_; }
    ImageAnnotationTitlebarSaveView& titlebarSaveView() { return *saveView_; }
    Gtk::HeaderBar& headerBar() { return headerBar_; }

    // A text being typed is committed first. With unsaved edits: the prompt;
    // "保存" answers whether the save succeeded, "破棄" true, anything else
    // false. Without: true.
    bool windowShouldClose();
    // Writes a new shelf entry from the document; true only when the entry
    // is on the shelf. Nothing is written without unsaved edits. A failure
    // shows the save alert and keeps the edits and their history.
    bool performSave();
    // Closes the window without asking, and lets the controller go.
    void close();

private:
    void buildWindow();
    void installTitlebar();
    void installKeyEquivalents();
    bool handleKeyEquivalent(GdkEventKey* event);
    bool handleCloseRequest();
    void saveFromTitlebar();
    void presentSaveError(const std::string& reason);
    // Runs a modal dialog of this window; answers its response.
    int runModal(Gtk::Dialog& dialog);

    Environment environment_;
    std::unique_ptr<ImageAnnotationDocument> document_;
    Gtk::Window window_;
    Gtk::HeaderBar headerBar_;
    Gtk::Box hiddenTitle_;
    Gtk::Box titlebarContainer_;
    Gtk::Box saveContainer_;
    std::unique_ptr<ImageAnnotationTitlebarView> titlebarView_;
    std::unique_ptr<ImageAnnotationTitlebarSaveView> saveView_;
    std::unique_ptr<ImageAnnotationEditorView> editorView_;
    // The modal dialog running now, if any.
    Gtk::Dialog* runningDialog_ = nullptr;
    bool isClosed_ = false;
};
