#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The equaliser's live settings, shared between the application (the only
// writer) and our filter plugin inside the sound server (a reader that must
// never wait and never be hurt by what it finds).
//
// The block is a file of a fixed size under the runtime folder, mode 0600. It
// is made once at its full size and from then on only written in place (or
// removed, which a mapping survives): it never shrinks under a reader's
// mapping. Writes follow a sequence lock: the sequence is odd while the values
// change, and a reader keeps what it had when it sees an odd or changed
// sequence.
namespace SoundEQSharedBlock {

inline constexpr size_t bandCount = 10;
inline constexpr uint32_t magic = 0x51455142;  // "BQEQ" in memory
inline constexpr uint32_t version = 1;
inline constexpr double minimumGain = -12;
inline constexpr double maximumGain = 12;
inline constexpr double maximumPitchCents = 300;

// The layout in the file, in the machine's byte order. Values are floats
// stored by their bits, so both sides read them with plain atomic loads.
struct Layout {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    uint32_t sequence;
    std::array<uint32_t, bandCount> gains;
    uint32_t pitchCents;
    uint32_t reserved;
};
static_assert(sizeof(Layout) == 64);

// What the plugin applies: every value finite and in range.
struct Settings {
    std::array<float, bandCount> gains{};
    // 0: no pitch change.
    float pitchCents = 0;

    bool operator==(const Settings&) const = default;
};

// What the reader makes of each value it finds. A gain in range; not a
// number or infinite reads as 0 dB.
float sanitizedGain(float gain);
// A pitch in range; not a number or infinite reads as no change.
float sanitizedPitchCents(float cents);

// Reads `size` mapped bytes at `data` without waiting: nothing when the block
// is not ours (magic, version, size), or when a write was under way in each
// of a few tries (the caller keeps the values it had).
std::optional<Settings> read(const void* data, size_t size);

// A key as twelve lower-case hex digits, and back (nothing for other text).
std::string keyText(uint64_t key);
std::optional<uint64_t> keyOfText(std::string_view text);
// The block's file for `key` in `directory`.
std::filesystem::path path(const std::filesystem::path& directory, uint64_t key);
// Keys fit in two control values of the plugin (24 bits each, exact in a float).
inline constexpr uint64_t keyLimit = uint64_t{1} << 48;
inline constexpr uint32_t keyHalfLimit = uint32_t{1} << 24;

// The runtime folder the sound server of this session shares with us:
// $XDG_RUNTIME_DIR, or /run/user/<uid>.
std::filesystem::path runtimeDirectory();

// The application's side: owns the file and its mapping.
class Writer {
public:
    // Makes a new block (never an existing file) at `path` with `settings`.
    static std::expected<Writer, std::string> create(const std::filesystem::path& path, const Settings& settings);
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    ~Writer();

    // Writes in place, as given: the application's values come in range
    // from its setters, and the reader sanitises whatever it finds.
    void write(const Settings& settings);
    // Unmaps and deletes the file (a reader's mapping stays valid).
    void remove();
    const std::filesystem::path& path() const { return path_; }

private:
    Writer(std::filesystem::path path, Layout* layout) : path_(std::move(path)), layout_(layout) {}
    std::filesystem::path path_;
    Layout* layout_ = nullptr;
};

// The plugin's side: a read-only mapping of a block made by Writer. Refused
// unless the file is a regular one of the same owner, writable by nobody else,
// and of the block's exact size.
class Mapping {
public:
    static std::optional<Mapping> open(const std::filesystem::path& path);
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    ~Mapping();

    // Never waits; nothing as read() says.
    std::optional<Settings> read() const { return SoundEQSharedBlock::read(data_, sizeof(Layout)); }

private:
    explicit Mapping(const void* data) : data_(data) {}
    const void* data_ = nullptr;
};

}  // namespace SoundEQSharedBlock
