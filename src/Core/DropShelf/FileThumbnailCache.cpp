/*
 * Keeps thumbnails and two key sets, loading and failed, all keyed by the path string, and fills
 * them from background jobs. loadThumbnailIfNeeded marks a key loading and starts a job with its
 * own stop source. finishLoading runs with the key bound in: it clears both entries and files the
 * result as a picture or as a failure, emitting the matching signals. transferCachedThumbnail
 * copies a picture to a file's new path.
 */
#include "Core/DropShelf/FileThumbnailCache.h"

#include <stop_token>
#include <utility>

#include "Platform/MainLoop.h"

FileThumbnailCache::FileThumbnailCache(Platform::Thumbnailer& thumbnailer) : thumbnailer_(thumbnailer) {}

FileThumbnailCache& FileThumbnailCache::shared()
{
    static FileThumbnailCache cache(Platform::Thumbnailer::system());
    return cache;
}

FileThumbnailCache::Image FileThumbnailCache::thumbnail(const std::filesystem::path& file) const
{
    const auto found = thumbnails_.find(cacheKey(file));
    return found != thumbnails_.end() ? found->second : nullptr;
}

FileThumbnailLoadState FileThumbnailCache::state(const std::filesystem::path& file) const
{
    const std::string key = cacheKey(file);
    // A path whose picture is ready also reports idle; only thumbnail() tells it apart from one
    // never asked for.
    if (loadingKeys_.contains(key)) {
        return FileThumbnailLoadState::loading;
    }
    return failedKeys_.contains(key) ? FileThumbnailLoadState::failed : FileThumbnailLoadState::idle;
}

void FileThumbnailCache::loadThumbnailIfNeeded(const std::filesystem::path& file)
{
    const std::string key = cacheKey(file);
    // A failed key is never retried here; only transferCachedThumbnail clears a failure, and only
    // for the destination path.
    if (thumbnails_.contains(key) || loadingKeys_.contains(key) || failedKeys_.contains(key)) {
        return;
    }
    loadingKeys_.insert(key);
    loadingKeysChanged_.emit();
    // Square and in pixels: at display scale 2, 48 points ask for 96 × 96.
    const Platform::PixelSize size{pixelSize(), pixelSize()};
    // operator[] creates the stop source in the map; it stays reachable for cancelLoading until
    // finishLoading erases it.
    std::stop_source& stop = loadingStops_[key];
    Platform::runInBackground<std::optional<Platform::ImageCodec::Image>>(
        [&thumbnailer = thumbnailer_, file, size](std::stop_token stopToken) {
            // A stop requested before the job runs skips the thumbnailer, and the empty result is
            // then filed as a failure like any thumbnailer that returns nothing.
            return stopToken.stop_requested() ? std::nullopt : thumbnailer.thumbnail(file, size, stopToken);
        },
        stop.get_token(), sigc::bind(sigc::mem_fun(*this, &FileThumbnailCache::finishLoading), key),
        Platform::MainLoop::BackgroundThread::pictures);
}

void FileThumbnailCache::cancelLoading(const std::filesystem::path& file)
{
    if (const auto found = loadingStops_.find(cacheKey(file)); found != loadingStops_.end()) {
        // Only requests the stop; the key stays loading until the job's completion reaches
        // finishLoading.
        found->second.request_stop();
    }
}

void FileThumbnailCache::finishLoading(std::optional<Platform::ImageCodec::Image> image, std::string key)
{
    loadingKeys_.erase(key);
    loadingStops_.erase(key);
    loadingKeysChanged_.emit();
    if (image) {
        // emplace never overwrites, so a picture already moved here by transferCachedThumbnail is
        // kept.
        thumbnails_.emplace(key, std::make_shared<const Platform::ImageCodec::Image>(std::move(*image)));
        thumbnailsChanged_.emit();
    } else {
        failedKeys_.insert(key);
        failedKeysChanged_.emit();
    }
}

FileThumbnailCache::Image FileThumbnailCache::fallbackIcon(const std::filesystem::path& file) const
{
    auto icon = thumbnailer_.fileIcon(file, pixelSize());
    return icon ? std::make_shared<const Platform::ImageCodec::Image>(std::move(*icon)) : nullptr;
}

void FileThumbnailCache::transferCachedThumbnail(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::string oldKey = cacheKey(from);
    const std::string newKey = cacheKey(to);
    if (oldKey == newKey) {
        return;
    }
    const auto found = thumbnails_.find(oldKey);
    // emplace inserts only when `to` has no picture; an existing one wins and no signal fires.
    if (found != thumbnails_.end() && thumbnails_.emplace(newKey, found->second).second) {
        thumbnailsChanged_.emit();
    }
    // Clearing the failure lets loadThumbnailIfNeeded try `to` again if no picture came across.
    if (failedKeys_.erase(newKey) > 0) {
        failedKeysChanged_.emit();
    }
}
