#pragma once

#include <filesystem>

// How a shelf file opens on a double click. Only folders and movie-typed
// files (by their extension) go to a default application; every other file,
// desktop entries, scripts and executables included, is shown read-only in
// the application's own preview window, which holds one file at a time, so
// nothing on the shelf is ever launched.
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

    enum class Destination { defaultApplication, preview };

    static FilePreviewOpenService& shared();
    // `opener` must outlive the service.
    explicit FilePreviewOpenService(Opener& opener) : opener_(opener) {}

    // Main thread; reports nothing.
    void openPreferred(const std::filesystem::path& file);

    // A folder or a movie-typed file: its default application; the preview otherwise.
    static Destination destination(const std::filesystem::path& file);

private:
    Opener& opener_;
};
