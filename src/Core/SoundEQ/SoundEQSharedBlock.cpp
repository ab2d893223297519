/*
 * Implements the shared settings block: value sanitising, a reader that never waits, key text, the
 * file path, and the writer and reader mappings. Writer::create makes the file exclusively at its
 * full size, maps it, writes the values, and writes the header last with magic released; read
 * accepts a block only after its header matches. The writer updates values under an odd sequence
 * and the reader retries a few times, giving up rather than waiting. Mapping opens the file
 * read-only after checking owner, mode and size.
 */
#include "Core/SoundEQ/SoundEQSharedBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace SoundEQSharedBlock {

namespace {

constexpr const char* filePrefix = "quorvelai-eq-";
constexpr const char* fileSuffix = ".block";
// A write takes well under a microsecond; a reader that meets one this many
// times in a row keeps its values until its next turn.
constexpr int readTries = 4;

// The Layout fields are plain uint32_t in shared memory, so each access goes through the GCC
// atomic builtins with an explicit order.
uint32_t load(const uint32_t* value, int order)
{
    return __atomic_load_n(value, order);
}

void store(uint32_t* value, uint32_t bits, int order)
{
    __atomic_store_n(value, bits, order);
}

}  // namespace

// NaN or an infinity gives 0 dB; 20 gives 12 and -15 gives -12.
float sanitizedGain(float gain)
{
    if (!std::isfinite(gain)) {
        return 0;
    }
    return std::clamp(gain, static_cast<float>(minimumGain), static_cast<float>(maximumGain));
}

// NaN or an infinity gives no change; 500 gives 300 and -500 gives -300.
float sanitizedPitchCents(float cents)
{
    if (!std::isfinite(cents)) {
        return 0;
    }
    return std::clamp(cents, static_cast<float>(-maximumPitchCents), static_cast<float>(maximumPitchCents));
}

std::optional<Settings> read(const void* data, size_t size)
{
    // Null, short or misaligned memory is refused before it is cast to Layout.
    if (!data || size < sizeof(Layout) || reinterpret_cast<uintptr_t>(data) % alignof(Layout) != 0) {
        return std::nullopt;
    }
    const auto* layout = static_cast<const Layout*>(data);
    // A freshly sized file is all zeros until create stores the header, so it fails here and reads
    // as nothing.
    if (load(&layout->magic, __ATOMIC_RELAXED) != magic || load(&layout->version, __ATOMIC_RELAXED) != version ||
        load(&layout->size, __ATOMIC_RELAXED) != sizeof(Layout)) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < readTries; ++attempt) {
        const uint32_t before = load(&layout->sequence, __ATOMIC_ACQUIRE);
        // An odd sequence means a write is in progress; the values are not read.
        if (before % 2 != 0) {
            continue;
        }
        Settings settings;
        for (size_t band = 0; band < bandCount; ++band) {
            settings.gains[band] = std::bit_cast<float>(load(&layout->gains[band], __ATOMIC_RELAXED));
        }
        settings.pitchCents = std::bit_cast<float>(load(&layout->pitchCents, __ATOMIC_RELAXED));
        // The fence keeps the value loads ahead of the second sequence load. For example, if the
        // first load sees 6 and a write moves it to 7 and then 8, the second load sees 8, differs
        // from 6, and the try is repeated.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (load(&layout->sequence, __ATOMIC_RELAXED) != before) {
            continue;
        }
        // Values come from one complete write, yet the writer stores them as given, so each is
        // still clamped here.
        for (auto& gain : settings.gains) {
            gain = sanitizedGain(gain);
        }
        settings.pitchCents = sanitizedPitchCents(settings.pitchCents);
        return settings;
    }
    // Every try met a write: the caller keeps its previous settings.
    return std::nullopt;
}

std::string keyText(uint64_t key)
{
    char text[16];
    // The key is first reduced below 2^48, so it always fits in twelve hex digits; for example
    // 0x1234 gives "000000001234".
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(key % keyLimit));
    return text;
}

std::optional<uint64_t> keyOfText(std::string_view text)
{
    // Exactly twelve lower-case hex digits; "00000000001F" is refused for its upper-case F. Twelve
    // digits cannot overflow 64 bits.
    if (text.size() != 12) {
        return std::nullopt;
    }
    uint64_t key = 0;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'a' && c <= 'f';
        if (!digit && !letter) {
            return std::nullopt;
        }
        key = key * 16 + static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
    }
    return key;
}

std::filesystem::path path(const std::filesystem::path& directory, uint64_t key)
{
    return directory / (std::string(filePrefix) + keyText(key) + fileSuffix);
}

std::filesystem::path runtimeDirectory()
{
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise the path is built from the effective
    // uid.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        return runtime;
    }
    return "/run/user/" + std::to_string(geteuid());
}

// MARK: - Writer

std::expected<Writer, std::string> Writer::create(const std::filesystem::path& path, const Settings& settings)
{
    // O_EXCL never reuses an existing file, and O_NOFOLLOW refuses a symbolic link as the last
    // component.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // Its full size at once, before anyone can map it; never changed again.
    if (::ftruncate(descriptor, sizeof(Layout)) != 0) {
        // The error text is taken before close and unlink can change errno; the empty file is
        // removed so no partial block is left.
        const std::string error = std::strerror(errno);
        ::close(descriptor);
        ::unlink(path.c_str());
        return std::unexpected(error);
    }
    void* memory = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    // errno is saved before close runs; the mapping stays valid after the descriptor is closed.
    const int mapError = errno;
    ::close(descriptor);
    if (memory == MAP_FAILED) {
        ::unlink(path.c_str());
        return std::unexpected(std::string(std::strerror(mapError)));
    }
    auto* layout = static_cast<Layout*>(memory);
    // The header last: a reader takes nothing before it is complete.
    Writer writer(path, layout);
    // ftruncate zero-filled the file, so the sequence starts at 0 and this first write takes it to
    // 2 while the magic is still 0.
    writer.write(settings);
    store(&layout->version, version, __ATOMIC_RELAXED);
    store(&layout->size, sizeof(Layout), __ATOMIC_RELAXED);
    // The release store on magic makes every earlier store visible to a reader that sees the
    // magic.
    store(&layout->magic, magic, __ATOMIC_RELEASE);
    return writer;
}

// The source's layout becomes null, so its destructor neither unmaps nor deletes anything.
Writer::Writer(Writer&& other) noexcept : path_(std::move(other.path_)), layout_(std::exchange(other.layout_, nullptr))
{
}

Writer& Writer::operator=(Writer&& other) noexcept
{
    if (this != &other) {
        // The block this writer held is unmapped and deleted before it takes the other's.
        remove();
        path_ = std::move(other.path_);
        layout_ = std::exchange(other.layout_, nullptr);
    }
    return *this;
}

Writer::~Writer()
{
    remove();
}

void Writer::write(const Settings& settings)
{
    if (!layout_) {
        return;
    }
    // Only this side writes, so a relaxed load of its own sequence suffices. For example, 4
    // becomes 5 here, the release fence orders that before the value stores, and the final release
    // store makes it 6.
    const uint32_t sequence = load(&layout_->sequence, __ATOMIC_RELAXED);
    store(&layout_->sequence, sequence + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    for (size_t band = 0; band < bandCount; ++band) {
        store(&layout_->gains[band], std::bit_cast<uint32_t>(settings.gains[band]), __ATOMIC_RELAXED);
    }
    store(&layout_->pitchCents, std::bit_cast<uint32_t>(settings.pitchCents), __ATOMIC_RELAXED);
    store(&layout_->sequence, sequence + 2, __ATOMIC_RELEASE);
}

void Writer::remove()
{
    // After a move or an earlier remove the layout is null, so calling this again does nothing.
    if (!layout_) {
        return;
    }
    ::munmap(layout_, sizeof(Layout));
    layout_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

// MARK: - Mapping

std::optional<Mapping> Mapping::open(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting; the regular-file check then refuses it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct stat status {};
    // The file must be a regular file of the same effective user, writable by neither group nor
    // others, and exactly the size of Layout.
    const bool acceptable = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                            status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                            status.st_size == static_cast<off_t>(sizeof(Layout));
    // Nothing is mapped unless every check passed; a refused file falls through as MAP_FAILED.
    void* memory = acceptable ? ::mmap(nullptr, sizeof(Layout), PROT_READ, MAP_SHARED, descriptor, 0) : MAP_FAILED;
    ::close(descriptor);
    if (memory == MAP_FAILED) {
        return std::nullopt;
    }
    return Mapping(memory);
}

Mapping::Mapping(Mapping&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept
{
    if (this != &other) {
        if (data_) {
            ::munmap(const_cast<void*>(data_), sizeof(Layout));
        }
        // Any mapping this object held was unmapped first; the source is left null so its
        // destructor unmaps nothing.
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

Mapping::~Mapping()
{
    if (data_) {
        ::munmap(const_cast<void*>(data_), sizeof(Layout));
    }
}

}  // namespace SoundEQSharedBlock
