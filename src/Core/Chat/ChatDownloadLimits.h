#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Clock.h"

// Why a chat page's download is not saved, or stopped while it runs.
struct ChatDownloadRefusal {
    enum class Code {
        // The page started it on its own, not on the user's click or key.
        notStartedByUser,
        // The page started more downloads within a minute than it may.
        tooManyDownloads,
        // The file is larger than a download may be (announced, or so far).
        tooLarge,
        // The shelf's disk would be left with less free space than it keeps.
        notEnoughSpace,
    };

    Code code = Code::notStartedByUser;
    // The limit the description names: downloads a minute, or bytes.
    std::uint64_t limit = 0;

    std::string description() const;
    bool operator==(const ChatDownloadRefusal&) const = default;
};

// The bounds of the downloads chat pages start: only the ones the user
// started, a number per page and minute, a size per file, and free space
// kept on the shelf's disk. One instance for every chat view; a page is
// known by the key its caller gives (its view).
class ChatDownloadLimits {
public:
    struct Limits {
        std::size_t maximumDownloadsPerMinute = 10;
        std::uint64_t maximumDownloadBytes = std::uint64_t(2) << 30;
        // A download stops before the disk has less than this left.
        std::uint64_t minimumFreeDiskBytes = std::uint64_t(512) << 20;
    };

    static constexpr auto countingPeriod = std::chrono::minutes(1);

    ChatDownloadLimits(Platform::Clock& clock, Limits limits);

    const Limits& limits() const { return limits_; }

    // A download `page` starts now: nothing when it may go on (it then
    // counts against the page's minute), or why it may not.
    std::optional<ChatDownloadRefusal> admit(const void* page, bool userInitiated);

    // Whether a download of `bytes` (announced, or received so far) may go
    // on while its disk has `freeDiskBytes` left (none: the disk could not
    // be asked). `announced` says the bytes are still to be written.
    std::optional<ChatDownloadRefusal> check(std::uint64_t bytes, std::optional<std::uint64_t> freeDiskBytes,
                                             bool announced) const;

    // Whether the user is told of this refusal of `page`'s download: the
    // first of its kind within a minute is, the ones that follow it are not
    // (a page that starts hundreds of downloads is named once).
    bool shouldTell(const void* page, const ChatDownloadRefusal& refusal);

private:
    // Drops what lies a counting period or more behind now.
    void forgetOldStarts(std::deque<Platform::Clock::TimePoint>& starts) const;

    Platform::Clock& clock_;
    Limits limits_;
    std::map<const void*, std::deque<Platform::Clock::TimePoint>> starts_;
    std::map<std::pair<const void*, ChatDownloadRefusal::Code>, Platform::Clock::TimePoint> told_;
};
