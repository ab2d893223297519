#pragma once

#include <filesystem>

// The drop shelf's files: "ClipboardDropShelf" in the caches folder, one
// folder per shelf entry.
class ClipboardDropCacheService {
public:
    explicit ClipboardDropCacheService(std::filesystem::path cachesDirectory);
    static ClipboardDropCacheService& shared();

    std::filesystem::path cacheRoot() const { return cachesDirectory_ / "ClipboardDropShelf"; }

    // Empties the shelf: removes its folder with everything in it and makes
    // it anew. Silent on failure.
    void prepareTemporaryCache();

private:
    std::filesystem::path cachesDirectory_;
};
