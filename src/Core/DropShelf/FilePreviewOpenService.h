#pragma once

#include <filesystem>
#include <functional>

// How a shelf file opens on a double click. An image the annotation editor
// can edit opens in a new editor window; folders and movie-typed files (by
// their extension) go to a default application; every other file, desktop
// entries, scripts and executables included, is shown read-only in the
// application's own preview window, which holds one file at a time, so
// nothing on the shelf is ever launched. The opener lives above this floor,
// so the application makes the one instance, with its opener.
class FilePreviewOpenService {
public:
    // Where the files go.
    class Opener {
    public:
        virtual ~Opener() = default;
        // The default application of the file's type, by its extension.
        virtual void openWithDefaultApplication(const std::filesystem::path& file) = 0;
        // The preview window; its previous file gives way.
        virtual void showInPreview(const std::filesystem::path& file) = 0;
    };

    // Opens an editor window for the image. The editor lives above this
    // floor, so the wiring hands it in.
    using AnnotationEditor = std::function<void(const std::filesystem::path& file)>;

    enum class Destination { annotationEditor, defaultApplication, preview };

    // `opener` must outlive the service.
    explicit FilePreviewOpenService(Opener& opener, AnnotationEditor annotationEditor = {})
        : opener_(opener), annotationEditor_(std::move(annotationEditor))
    {
    }

    // Until an editor is set, editable images go to the preview.
    void setAnnotationEditor(AnnotationEditor annotationEditor) { annotationEditor_ = std::move(annotationEditor); }

    // Main thread; reports nothing.
    void openPreferred(const std::filesystem::path& file);

    // An editable image: the annotation editor; a folder or a movie-typed
    // file: its default application; the preview otherwise.
    static Destination destination(const std::filesystem::path& file);

private:
    Opener& opener_;
    AnnotationEditor annotationEditor_;
};
