#include "Core/Transforms/TransformFileSupport.h"

#include <system_error>

#include <sys/stat.h>

#include "Core/Support/FileErrors.h"

namespace fs = std::filesystem;

namespace TransformFileSupport {

namespace {

Result fileFailure(const Path& path, std::error_code error)
{
    return std::unexpected(ClipboardDropTransformError::platformFailure(FileErrors::description(path, error)));
}

}  // namespace

std::optional<std::int64_t> fileByteCount(const Path& url)
{
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::int64_t(info.st_size);
}

Result removeExistingFile(const Path& url)
{
    std::error_code error;
    if (fs::symlink_status(url, error).type() == fs::file_type::not_found) {
        return {};
    }
    fs::remove_all(url, error);
    if (error) {
        return fileFailure(url, error);
    }
    return {};
}

Result copyReplacingItem(const Path& from, const Path& to)
{
    if (auto removed = removeExistingFile(to); !removed) {
        return removed;
    }
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return fileFailure(to, error);
    }
    return {};
}

bool outputIsSmallerThanSource(const Path& sourceURL, const Path& outputURL)
{
    const auto source = fileByteCount(sourceURL);
    const auto output = fileByteCount(outputURL);
    return source && output && *output < *source;
}

Result replaceWithOriginalIfOutputIsNotSmaller(const Path& sourceURL, const Path& outputURL)
{
    if (outputIsSmallerThanSource(sourceURL, outputURL)) {
        return {};
    }
    return copyReplacingItem(sourceURL, outputURL);
}

Result replaceWithOriginalIfOutputDoesNotBeat(const Path& sourceURL, const Path& outputURL, double maxOutputRatio)
{
    const auto source = fileByteCount(sourceURL);
    const auto output = fileByteCount(outputURL);
    if (source && output && double(*source) * maxOutputRatio > double(*output)) {
        return {};
    }
    return copyReplacingItem(sourceURL, outputURL);
}

}  // namespace TransformFileSupport
