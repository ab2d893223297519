#include "Core/DropShelf/ClipboardDropCacheService.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gio/gio.h>

#include "Core/Support/FileErrors.h"
#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Platform/AppPaths.h"
#include "Platform/ImageCodec.h"
#include "Platform/MainLoop.h"
#include "Platform/Media.h"
#include "Platform/TextEncoding.h"

namespace fs = std::filesystem;

namespace {

// The longest file name the usual Linux file systems take, in bytes.
constexpr std::size_t maxNameBytes = 255;

// How much of a file is read to find an image's size in its header. A file
// that looks like an image but whose header lies further in (a HEIF file with
// its metadata after the pixels, a JPEG with large blocks before its frame
// header) is read whole when it is not larger than maxWholeImageBytes.
constexpr std::size_t imageHeaderBytes = 1 << 20;
constexpr std::uintmax_t maxWholeImageBytes = std::uintmax_t(256) << 20;

// A file-system error whose text is what the user reads after the shelf's
// own words: the system's description of the error, then the path concerned.
class DropCacheError final : public fs::filesystem_error {
public:
    DropCacheError(const fs::path& path, std::error_code code)
        : fs::filesystem_error(code.message(), path, code),
          text_(std::make_shared<const std::string>(FileErrors::description(path, code)))
    {
    }
    DropCacheError(const fs::path& path, int errorNumber)
        : DropCacheError(path, std::error_code(errorNumber, std::generic_category()))
    {
    }
    const char* what() const noexcept override { return text_->c_str(); }

private:
    std::shared_ptr<const std::string> text_;
};

using FileNames::SplitName;
using Platform::utf8Prefix;
using FileNames::dotted;
using FileNames::lastPathComponent;
using FileNames::splitExtension;

// `base` followed by `suffix`, the base shortened so that the whole stays a
// valid file name; the suffix (a number, an extension) is kept when it can be.
std::string fittedName(const std::string& base, const std::string& suffix)
{
    if (base.size() + suffix.size() <= maxNameBytes) {
        return base + suffix;
    }
    if (suffix.size() < maxNameBytes) {
        const std::string kept = utf8Prefix(base, maxNameBytes - suffix.size());
        if (!kept.empty()) {
            return kept + suffix;
        }
    }
    return utf8Prefix(base + suffix, maxNameBytes);
}

// Anything at all at the path, a dangling symbolic link included: a name is
// free only when nothing can be reached or overwritten through it.
bool somethingExistsAt(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// --- measuring ----------------------------------------------------------------

// The sum of `measure` over the regular files at any depth, hidden ones
// included. Folders and symbolic links add nothing, and links are not
// followed. Absent when the folder itself cannot be read; a subfolder that
// cannot be read is skipped.
template <typename Measure>
std::optional<std::int64_t> sumOverRegularFiles(const fs::path& folder, Measure measure)
{
    std::int64_t total = 0;
    std::vector<fs::path> pending{folder};
    bool isTop = true;
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator entries(current, error);
        if (error) {
            if (isTop) {
                return std::nullopt;
            }
            continue;
        }
        isTop = false;
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) {
                break;
            }
            struct stat info {};
            if (::lstat(entries->path().c_str(), &info) != 0) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                pending.push_back(entries->path());
            } else if (S_ISREG(info.st_mode)) {
                total += measure(info);
            }
        }
    }
    return total;
}

// The sum of the regular files' sizes at any depth (see sumOverRegularFiles).
std::optional<std::int64_t> directoryByteCount(const fs::path& folder)
{
    return sumOverRegularFiles(folder, [](const struct stat& info) { return std::int64_t(info.st_size); });
}

// A file's size, or a folder's sum; absent when the location cannot be read.
std::optional<std::int64_t> byteCount(const fs::path& location)
{
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        return directoryByteCount(location);
    }
    return std::int64_t(info.st_size);
}

bool looksLikeImage(const fs::path& location, std::string_view head)
{
    gboolean uncertain = FALSE;
    const std::unique_ptr<gchar, decltype(&g_free)> type(
        g_content_type_guess(location.filename().c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(),
                             &uncertain),
        g_free);
    if (!type) {
        return false;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> mime(g_content_type_get_mime_type(type.get()), g_free);
    return mime && std::string_view(mime.get()).starts_with("image/");
}

// The size of an image as it is displayed (a JPEG turned by its Exif
// orientation reports its sides swapped), read from the headers only.
std::optional<Platform::PixelSize> imagePixelSize(const fs::path& location)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::status(location, error))) {
        return std::nullopt;
    }
    std::ifstream file(location, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes(imageHeaderBytes, '\0');
    file.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(file.gcount()));
    auto header = Platform::ImageCodec::inspect(bytes);
    if (!header && bytes.size() == imageHeaderBytes && looksLikeImage(location, bytes)) {
        const std::uintmax_t size = fs::file_size(location, error);
        if (!error && size <= maxWholeImageBytes) {
            bytes.resize(std::size_t(size));
            file.read(bytes.data() + imageHeaderBytes, std::streamsize(size - imageHeaderBytes));
            bytes.resize(imageHeaderBytes + std::size_t(file.gcount()));
            header = Platform::ImageCodec::inspect(bytes);
        }
    }
    if (!header) {
        return std::nullopt;
    }
    return Platform::PixelSize{header->width, header->height};
}

// The image's size, or only when there is none a video's: movie-typed
// extensions only, whatever the file holds.
std::optional<Platform::PixelSize> pixelSize(const fs::path& location,
                                             const ClipboardDropCacheService::VideoPixelSizeReader& videoPixelSize)
{
    if (auto size = imagePixelSize(location)) {
        return size;
    }
    if (!videoPixelSize || !ClipboardDropTransformService::isMovieFile(location)) {
        return std::nullopt;
    }
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(location, error))) {
        return std::nullopt;
    }
    return videoPixelSize(location);
}

// A drop the shelf does not copy; its text is the shelf's own.
class DropRefusal final : public std::runtime_error {
public:
    DropRefusal() : std::runtime_error(ClipboardDropCacheService::refusedDropMessage) {}
    explicit DropRefusal(const char* message) : std::runtime_error(message) {}
};

// Whether `inner` is `outer` or lies inside it, symbolic links resolved as
// far as the paths exist.
bool isSameOrInside(const fs::path& inner, const fs::path& outer)
{
    std::error_code error;
    const fs::path innerPath = fs::weakly_canonical(inner, error);
    if (error) {
        return false;
    }
    const fs::path outerPath = fs::weakly_canonical(outer, error);
    if (error) {
        return false;
    }
    auto innerPart = innerPath.begin();
    for (auto outerPart = outerPath.begin(); outerPart != outerPath.end(); ++outerPart, ++innerPart) {
        if (outerPart->empty()) {
            continue;  // the empty last part of a path that ends in a slash
        }
        if (innerPart == innerPath.end() || *innerPart != *outerPart) {
            return false;
        }
    }
    return true;
}

// A descriptor that closes itself.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    int get() const { return descriptor_; }
    // Closes now, answering whether everything written reached the file.
    bool close()
    {
        const int descriptor = std::exchange(descriptor_, -1);
        return ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

// Writes `count` bytes of `source` from `offset` at the same offset of
// `destination`. Throws DropCacheError.
void copyRange(int source, int destination, off_t offset, off_t count, std::vector<char>& buffer, const fs::path& from,
               const fs::path& to)
{
    while (count > 0) {
        const ssize_t read =
            ::pread(source, buffer.data(), std::size_t(std::min<off_t>(count, off_t(buffer.size()))), offset);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            throw DropCacheError(from, errno);
        }
        if (read == 0) {
            return;  // the file was cut short meanwhile: what is left is copied as it is
        }
        for (ssize_t written = 0; written < read;) {
            const ssize_t step =
                ::pwrite(destination, buffer.data() + written, std::size_t(read - written), offset + written);
            if (step < 0 && errno == EINTR) {
                continue;
            }
            if (step < 0) {
                throw DropCacheError(to, errno);
            }
            written += step;
        }
        offset += read;
        count -= read;
    }
}

// The kernel's own file systems: their files are the state of the machine and
// of its processes (a process's environment, its memory maps), made up when
// read, never documents to keep.
bool isKernelFileSystem(const struct statfs& info)
{
    switch (info.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case TRACEFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC: return true;
    default: return false;
    }
}

// Whether the location is one of the kernel's or under /dev (whose files
// on a memory file system, /dev/shm's, are other programs' shared memory).
bool isSystemLocation(const fs::path& location)
{
    struct statfs info {};
    if (::statfs(location.c_str(), &info) == 0 && isKernelFileSystem(info)) {
        return true;
    }
    return isSameOrInside(location, "/dev");
}

// What a copy of a file writes: its data, without the holes a sparse file has.
std::uint64_t dataBytes(const struct stat& info)
{
    return std::min<std::uint64_t>(std::uint64_t(info.st_size), std::uint64_t(info.st_blocks) * 512);
}

// The room the disk of `folder` has left for the user; none when it cannot
// be asked.
std::optional<std::uint64_t> freeBytesOfDisk(const fs::path& folder)
{
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    return std::uint64_t(disk.f_bavail) * disk.f_frsize;
}

// Refuses a copy of `bytes` of data into `folder` when its disk has less room
// left than that for the user. A disk that cannot be asked is tried.
void refuseWhatTheDiskCannotHold(std::uint64_t bytes, const fs::path& folder)
{
    const auto free = freeBytesOfDisk(folder);
    if (free && bytes > *free) {
        throw DropRefusal(ClipboardDropCacheService::notEnoughSpaceMessage);
    }
}

// Copies the regular file at `from` to a new file at `to`. What is opened is
// checked, not only what the path named a moment before: a pipe or device
// put in the file's place is refused instead of read (opening never waits
// on a pipe). The copy keeps the source's mode, readable and writable by
// its owner, and its holes: only the data of a sparse file is written,
// and only when the shelf's disk has room for it.
void copyRegularFile(const fs::path& from, const fs::path& to)
{
    const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) {
        throw DropCacheError(from, errno);
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) {
        throw DropCacheError(from, errno);
    }
    struct statfs fileSystem {};
    if (!S_ISREG(info.st_mode) || (::fstatfs(source.get(), &fileSystem) == 0 && isKernelFileSystem(fileSystem))) {
        throw DropRefusal();
    }
    refuseWhatTheDiskCannotHold(dataBytes(info), to.parent_path());
    FileDescriptor destination(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (info.st_mode & 07777) | S_IRUSR | S_IWUSR));
    if (destination.get() < 0) {
        throw DropCacheError(to, errno);
    }
    std::vector<char> buffer(std::size_t(256) << 10);
    // Each stretch of data, hole to hole; a file system that knows no holes
    // answers the whole file as one stretch.
    off_t position = 0;
    for (;;) {
        off_t data = ::lseek(source.get(), position, SEEK_DATA);
        off_t hole = data < 0 ? -1 : ::lseek(source.get(), data, SEEK_HOLE);
        if (data < 0 && errno == ENXIO) {
            break;  // nothing but a hole from here on
        }
        if (data < 0 || hole < 0) {
            // No hole search here: the rest read through to its end.
            data = position;
            hole = std::numeric_limits<off_t>::max();
        }
        copyRange(source.get(), destination.get(), data, hole - data, buffer, from, to);
        if (hole == std::numeric_limits<off_t>::max()) {
            break;
        }
        position = hole;
    }
    // The holes at the end, and the length, as the source has them.
    const off_t length = ::lseek(source.get(), 0, SEEK_END);
    const off_t written = ::lseek(destination.get(), 0, SEEK_END);
    if (length > written && ::ftruncate(destination.get(), length) != 0) {
        throw DropCacheError(to, errno);
    }
    if (!destination.close()) {
        throw DropCacheError(to, errno);
    }
}

// Copies the item at `from` to `to`, where nothing exists yet: a folder
// whole, symbolic links as links. Each folder of the copy is the user's to
// fill, rename in and remove, also when the dropped one was read-only (a
// module cache, a mounted disc): it gets the source's mode plus the owner's
// full access. Sockets, pipes and devices are refused. Throws DropCacheError
// or DropRefusal.
void copyItem(const fs::path& from, const fs::path& to)
{
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        throw DropCacheError(from, errno);
    }
    std::error_code error;
    if (S_ISLNK(info.st_mode)) {
        fs::copy_symlink(from, to, error);
        if (error) {
            throw DropCacheError(from, error);
        }
        return;
    }
    if (S_ISREG(info.st_mode)) {
        copyRegularFile(from, to);
        return;
    }
    if (!S_ISDIR(info.st_mode) || isSystemLocation(from)) {
        throw DropRefusal();
    }
    if (::mkdir(to.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) {
        throw DropCacheError(to, errno);
    }
    fs::directory_iterator entries(from, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        copyItem(entries->path(), to / entries->path().filename());
    }
    if (error) {
        throw DropCacheError(from, error);
    }
}

// A folder of the shelf and the shelf's root above it, private like every
// folder we make. Throws DropCacheError.
void makeShelfFolder(const fs::path& folder)
{
    if (auto made = Platform::AppPaths::ensureDirectory(folder); !made) {
        throw DropCacheError(folder, made.error());
    }
}

// A dropped location without the slash a folder may end in.
fs::path withoutTrailingSlash(const fs::path& url)
{
    const fs::path normal = url.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

// What is copied for a dropped location: the location itself, or for a
// symbolic link its target, resolved once. It must be a regular file or a
// folder that does not hold the shelf, and none of the kernel's or of /dev.
// Throws DropCacheError or DropRefusal.
fs::path dropSource(const fs::path& location, const fs::path& shelfRoot)
{
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0) {
        throw DropCacheError(location, errno);
    }
    fs::path source = location;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        source = fs::canonical(location, error);
        if (error) {
            throw DropCacheError(location, error);
        }
        if (::lstat(source.c_str(), &info) != 0) {
            throw DropCacheError(location, errno);
        }
    }
    if (!(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) || isSystemLocation(source)) {
        throw DropRefusal();
    }
    if (S_ISREG(info.st_mode)) {
        return source;
    }
    if (isSameOrInside(shelfRoot, source)) {
        throw DropRefusal();
    }
    return source;
}

struct DropSource {
    std::string droppedName;  // the name the shelf shows
    fs::path source;          // what is copied
};

// The copy itself, on a worker thread. Throws DropCacheError or DropRefusal.
ClipboardDropItem copiedDropItem(const fs::path& root, const std::vector<fs::path>& urls,
                                 const ClipboardDropCacheService::VideoPixelSizeReader& videoPixelSize)
{
    std::vector<DropSource> sources;
    for (const auto& url : urls) {
        const fs::path location = withoutTrailingSlash(url);
        sources.push_back(DropSource{lastPathComponent(location.string()), dropSource(location, root)});
    }

    // The whole drop must fit before anything is copied: a drop that fills
    // the disk halfway would fail anyway, after minutes of writing.
    std::uint64_t bytes = 0;
    for (const auto& dropped : sources) {
        struct stat info {};
        if (::lstat(dropped.source.c_str(), &info) != 0) {
            continue;  // the copy says why
        }
        if (!S_ISDIR(info.st_mode)) {
            bytes += dataBytes(info);
            continue;
        }
        const auto fileData = [](const struct stat& file) { return std::int64_t(dataBytes(file)); };
        bytes += std::uint64_t(sumOverRegularFiles(dropped.source, fileData).value_or(0));
    }
    refuseWhatTheDiskCannotHold(bytes, root);

    ClipboardDropItem item;
    item.id = Text::makeUUID();
    item.cacheDirectoryURL = root / item.id;
    item.isConverted = false;
    item.processingState = ClipboardDropItemProcessingState::ready();
    try {
        makeShelfFolder(item.cacheDirectoryURL);
        for (const auto& [droppedName, source] : sources) {
            // The dropped name is what the shelf shows; on disk it is made a
            // safe file name ("/" or ".." never reach a path) and numbered
            // when taken.
            const fs::path destination = ClipboardDropCacheService::uniqueDestinationURL(
                ClipboardDropCacheService::normalizedDownloadFileName(droppedName), item.cacheDirectoryURL);
            copyItem(source, destination);
            item.files.push_back(ClipboardDropFile{Text::makeUUID(), droppedName, destination, byteCount(destination),
                                                   pixelSize(destination, videoPixelSize)});
        }
    } catch (const std::exception& failure) {
        // The entry never reaches the shelf: nothing of it stays on the disk,
        // least of all what filled it.
        std::error_code ignored;
        fs::remove_all(item.cacheDirectoryURL, ignored);
        const auto* error = dynamic_cast<const fs::filesystem_error*>(&failure);
        if (error && FileErrors::isOutOfSpace(error->code())) {
            throw DropRefusal(ClipboardDropCacheService::notEnoughSpaceMessage);
        }
        throw;
    }
    return item;
}

// Every file of the entry measured again: byte count and pixel size.
ClipboardDropItem measuredItem(ClipboardDropItem item,
                               const ClipboardDropCacheService::VideoPixelSizeReader& videoPixelSize)
{
    for (auto& file : item.files) {
        file.byteCount = byteCount(file.cachedURL);
        file.pixelSize = pixelSize(file.cachedURL, videoPixelSize);
    }
    return item;
}

}  // namespace

ClipboardDropCacheService::ClipboardDropCacheService(std::filesystem::path cachesDirectory,
                                                     VideoPixelSizeReader videoPixelSize)
    : cachesDirectory_(std::move(cachesDirectory)), videoPixelSize_(std::move(videoPixelSize))
{
}

ClipboardDropCacheService& ClipboardDropCacheService::shared()
{
    static ClipboardDropCacheService service(Platform::AppPaths::shared().cachesDirectory(),
                                             [](const fs::path& file) -> std::optional<Platform::PixelSize> {
                                                 if (const auto size = Platform::Media::videoPixelSize(file)) {
                                                     return Platform::PixelSize{size->width, size->height};
                                                 }
                                                 return std::nullopt;
                                             });
    return service;
}

void ClipboardDropCacheService::prepareTemporaryCache()
{
    wipeOnce();
}

// Entries of this launch are never wiped: the wipe runs before the first
// entry is made, whichever comes first, and never again.
void ClipboardDropCacheService::wipeOnce()
{
    std::call_once(wipeFlag_, [root = cacheRoot()] {
        if (!root.is_absolute() || root.filename() != "ClipboardDropShelf") {
            return;
        }
        std::error_code error;
        fs::remove_all(root, error);
        if (error) {
            return;
        }
        (void)Platform::AppPaths::ensureDirectory(root);
    });
}

void ClipboardDropCacheService::copyDrop(std::vector<std::filesystem::path> urls,
                                         sigc::slot<void(CopyDropResult)> completion)
{
    wipeOnce();
    Platform::runInBackground<CopyDropResult>(
        [root = cacheRoot(), urls = std::move(urls),
         videoPixelSize = videoPixelSize_](std::stop_token) -> CopyDropResult {
            try {
                return copiedDropItem(root, urls, videoPixelSize);
            } catch (const std::exception& error) {
                return std::unexpected(std::string(error.what()));
            }
        },
        std::stop_token(), std::move(completion));
}

ClipboardDropDownloadReservation ClipboardDropCacheService::reserveDownloadedDropItem(
    std::string_view suggestedFilename)
{
    return reservedItem(suggestedFilename);
}

std::optional<std::uint64_t> ClipboardDropCacheService::availableDiskBytes() const
{
    // The shelf's folder, or the caches folder before the shelf made it.
    const fs::path root = cacheRoot();
    std::error_code error;
    return freeBytesOfDisk(fs::is_directory(root, error) ? root : cachesDirectory_);
}

ClipboardDropProcessingReservation ClipboardDropCacheService::reserveProcessedDropItem(std::string_view fileName,
                                                                                       std::string operationTitle)
{
    auto [item, destination] = reservedItem(fileName);
    item.isConverted = true;
    item.processingState = ClipboardDropItemProcessingState::processing(std::move(operationTitle));
    return ClipboardDropProcessingReservation{std::move(item), std::move(destination)};
}

ClipboardDropDownloadReservation ClipboardDropCacheService::reservedItem(std::string_view fileName)
{
    wipeOnce();
    const fs::path root = cacheRoot();
    const std::string id = Text::makeUUID();
    const fs::path folder = root / id;
    makeShelfFolder(folder);
    const std::string name = normalizedDownloadFileName(fileName);
    const fs::path destination = uniqueDestinationURL(name, folder);

    ClipboardDropItem item;
    item.id = id;
    item.files.push_back(ClipboardDropFile{Text::makeUUID(), name, destination, std::nullopt, std::nullopt});
    item.cacheDirectoryURL = folder;
    item.isConverted = false;
    item.processingState = ClipboardDropItemProcessingState::ready();
    return ClipboardDropDownloadReservation{std::move(item), destination};
}

void ClipboardDropCacheService::itemWithUpdatedFileMetadata(ClipboardDropItem item,
                                                            sigc::slot<void(ClipboardDropItem)> completion)
{
    Platform::runInBackground<ClipboardDropItem>(
        [item = std::move(item), videoPixelSize = videoPixelSize_](std::stop_token) mutable {
            return measuredItem(std::move(item), videoPixelSize);
        },
        std::stop_token(), std::move(completion));
}

ClipboardDropItem ClipboardDropCacheService::itemWithUpdatedFileMetadataNow(ClipboardDropItem item) const
{
    return measuredItem(std::move(item), videoPixelSize_);
}

void ClipboardDropCacheService::removeDropItem(const ClipboardDropItem& item)
{
    // Only ever an entry folder of this shelf: the root's child named by a
    // UUID. Anything else handed in is left alone.
    const fs::path folder = item.cacheDirectoryURL.lexically_normal();
    if (folder.parent_path() != cacheRoot().lexically_normal() || !Text::canonicalUUID(folder.filename().string())) {
        return;
    }
    std::error_code error;
    fs::remove_all(folder, error);
}

ClipboardDropItem ClipboardDropCacheService::renamedDropItem(const ClipboardDropItem& item, const std::string& fileID,
                                                             std::string_view newFileName)
{
    const auto file = std::ranges::find(item.files, fileID, &ClipboardDropFile::id);
    if (file == item.files.end()) {
        return item;
    }
    const std::string name = normalizedDownloadFileName(newFileName);
    const fs::path folder = file->cachedURL.parent_path();
    const fs::path target = folder / name;

    fs::path destination = file->cachedURL;
    if (file->cachedURL.lexically_normal() != target.lexically_normal()) {
        destination = uniqueDestinationURL(name, folder);
        std::error_code error;
        fs::rename(file->cachedURL, destination, error);
        if (error) {
            throw DropCacheError(file->cachedURL, error);
        }
    }

    ClipboardDropItem renamed = item;
    auto& changed = renamed.files[std::size_t(file - item.files.begin())];
    changed.cachedURL = destination;
    changed.originalName = destination.filename().string();
    return renamed;
}

std::string ClipboardDropCacheService::normalizedDownloadFileName(std::string_view name)
{
    // A control character (a pasted tab, an escape sequence) is dropped, not
    // the whole name: the rest of it and its extension are kept.
    const std::string component =
        lastPathComponent(Text::trimmedWhitespaceAndNewlines(FileNames::withoutControlCharacters(name)));
    if (component.empty() || component == "/" || component == "." || component == "..") {
        return "download";
    }
    if (component.size() <= maxNameBytes) {
        return component;
    }
    const SplitName split = splitExtension(component);
    std::string fitted = fittedName(split.base, dotted(split.extension));
    // A long run of bytes that start no character shortens to nothing, or
    // to the dots before it.
    return fitted.empty() || fitted == "." || fitted == ".." ? std::string("download") : fitted;
}

std::filesystem::path ClipboardDropCacheService::uniqueDestinationURL(std::string_view name,
                                                                      const std::filesystem::path& folder)
{
    const fs::path direct = folder / std::string(name);
    if (!somethingExistsAt(direct)) {
        return direct;
    }
    const SplitName split = splitExtension(name);
    const std::string extension = dotted(split.extension);
    for (int n = 2; n <= 999; ++n) {
        const fs::path candidate = folder / fittedName(split.base, " " + std::to_string(n) + extension);
        if (!somethingExistsAt(candidate)) {
            return candidate;
        }
    }
    return folder / fittedName(Text::makeUUID() + "-" + split.base, extension);
}
