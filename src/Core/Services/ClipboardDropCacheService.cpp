/*
 * Holds the caches folder that the drop shelf lives under. Emptying the shelf deletes that folder
 * and makes it anew.
 */
#include "Core/Services/ClipboardDropCacheService.h"

#include "Platform/AppPaths.h"

ClipboardDropCacheService::ClipboardDropCacheService(std::filesystem::path cachesDirectory)
    : cachesDirectory_(std::move(cachesDirectory))
{
}

ClipboardDropCacheService& ClipboardDropCacheService::shared()
{
    static ClipboardDropCacheService service(Platform::AppPaths::shared().cachesDirectory());
    return service;
}

void ClipboardDropCacheService::prepareTemporaryCache()
{
    std::error_code error;
    std::filesystem::remove_all(cacheRoot(), error);
    // When the removal fails, the folder is not remade and is left as it was.
    if (error) {
        return;
    }
    (void)Platform::AppPaths::ensureDirectory(cacheRoot());
}
