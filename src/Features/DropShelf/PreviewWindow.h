#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The application's own read-only preview of one file, in a window of its
// own: an image (an animated GIF plays), the pages of a PDF, the beginning of
// a text file as plain text, or for anything else its icon, name and size.
// Each show() replaces the file shown before. Nothing in a file is ever run
// or interpreted as markup. The application makes one. Main thread.
class PreviewWindow {
public:
    // What the window shows for a file.
    enum class ContentKind { image, animation, pdf, text, fileInfo };

    // Texts at most this long are shown; the rest is left out.
    static constexpr std::size_t maxTextBytes = 1 << 20;
    // At most this many pages of a PDF are drawn.
    static constexpr int maxPDFPages = 20;

    PreviewWindow();
    ~PreviewWindow();
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    // Shows the file, replacing the one before, and brings the window to the
    // front. Reading and decoding run on a worker; the window shows the
    // file's name at once and its content when it is ready.
    void show(const std::filesystem::path& file);
    void close();

    bool isVisible() const;
    // The file shown (or being read) last; nothing before the first show().
    std::optional<std::filesystem::path> shownFile() const;
    // What the window shows once its content is ready; nothing while it is
    // still being read.
    std::optional<ContentKind> contentKind() const;
    // The text shown: the text file's, or the name and size line.
    std::string shownText() const;
    // The native window, for tests that click and look at it.
    void* gtkWindow() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
