#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include <sigc++/sigc++.h>

#include "Platform/ImageCodec.h"
#include "Platform/Thumbnailer.h"

enum class FileThumbnailLoadState { idle, loading, failed };

// The shelf's small file pictures, keyed by path: made on demand on a worker
// of the pictures' own pool (a slow file never holds up the copies of drops),
// once per path for the whole process, and carried over when the store gives
// a file a new name. A file no picture can be made of is remembered as failed
// and shown with its type's icon. Main thread only.
class FileThumbnailCache : public sigc::trackable {
public:
    using Image = std::shared_ptr<const Platform::ImageCodec::Image>;

    // Every thumbnail asks for 48 × 48 points, in pixels at the display's scale.
    static constexpr int thumbnailPointSize = 48;

    static FileThumbnailCache& shared();
    // `thumbnailer` must outlive the cache and every request it started.
    explicit FileThumbnailCache(Platform::Thumbnailer& thumbnailer);

    // The picture made for the file's path; null when there is none (yet).
    Image thumbnail(const std::filesystem::path& file) const;
    FileThumbnailLoadState state(const std::filesystem::path& file) const;
    // Starts making the file's picture unless it exists, is being made or failed.
    void loadThumbnailIfNeeded(const std::filesystem::path& file);
    // The icon of the file's type, 48 points square; null when the theme has none.
    Image fallbackIcon(const std::filesystem::path& file) const;
    // Gives up making the file's picture, when one is being made: its shelf
    // entry has gone. The file then counts as failed.
    void cancelLoading(const std::filesystem::path& file);
    // After the file at `from` was moved to `to`: `to` shows the picture of
    // `from` (an existing one of `to` is kept), and is no longer failed.
    void transferCachedThumbnail(const std::filesystem::path& from, const std::filesystem::path& to);

    sigc::signal<void()>& signalThumbnailsChanged() { return thumbnailsChanged_; }
    sigc::signal<void()>& signalLoadingKeysChanged() { return loadingKeysChanged_; }
    sigc::signal<void()>& signalFailedKeysChanged() { return failedKeysChanged_; }

private:
    // The path as given, without standardisation.
    static std::string cacheKey(const std::filesystem::path& file) { return file.string(); }
    void finishLoading(std::optional<Platform::ImageCodec::Image> image, std::string key);
    int pixelSize() const { return thumbnailPointSize * thumbnailer_.displayScale(); }

    Platform::Thumbnailer& thumbnailer_;
    std::map<std::string, Image> thumbnails_;
    std::set<std::string> loadingKeys_;
    // How to stop each picture being made, by key.
    std::map<std::string, std::stop_source> loadingStops_;
    std::set<std::string> failedKeys_;
    sigc::signal<void()> thumbnailsChanged_;
    sigc::signal<void()> loadingKeysChanged_;
    sigc::signal<void()> failedKeysChanged_;
};
