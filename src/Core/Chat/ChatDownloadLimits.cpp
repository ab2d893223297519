/*
 * Enforces the download bounds for chat pages. admit() refuses downloads the user did not start
 * and counts each admitted start per page in a sliding one-minute window. check() compares a size
 * against the byte cap and the free space that must be kept. shouldTell() throttles refusal
 * notices per page and refusal kind. Start times and notice times are kept in maps keyed by the
 * caller's page pointer, and description() turns a refusal into the Japanese text shown to the
 * user.
 */
#include "Core/Chat/ChatDownloadLimits.h"

#include "Core/Support/LocalizedFormat.h"

std::string ChatDownloadRefusal::description() const
{
    switch (code) {
    case Code::notStartedByUser: return "ページがクリックなしに始めたダウンロードは保存しません。";
    case Code::tooManyDownloads:
        return "このページのダウンロードが1分間に" + std::to_string(limit) + "件を超えたため、保存しません。";
    case Code::tooLarge:
        return "ファイルが大きすぎるため中止しました（上限 " + LocalizedFormat::byteLimitText(limit) + "）。";
    case Code::notEnoughSpace: return "空き容量が足りないため中止しました。";
    }
    // Reached only for a code value outside the enumerators, and then yields an empty text.
    return {};
}

ChatDownloadLimits::ChatDownloadLimits(Platform::Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

void ChatDownloadLimits::forgetOldStarts(std::deque<Platform::Clock::TimePoint>& starts) const
{
    const auto now = clock_.now();
    // Starts are appended in call order, so the oldest is at the front and popping stops at the
    // first one under a minute old. A start exactly one minute old is already dropped.
    while (!starts.empty() && now - starts.front() >= countingPeriod) {
        starts.pop_front();
    }
}

std::optional<ChatDownloadRefusal> ChatDownloadLimits::admit(const void* page, bool userInitiated)
{
    if (!userInitiated) {
        return ChatDownloadRefusal{ChatDownloadRefusal::Code::notStartedByUser};
    }
    auto& starts = starts_[page];
    forgetOldStarts(starts);
    // With the default of 10, the eleventh start within a minute is refused. A refused start is
    // never pushed, so it does not count against later ones.
    if (starts.size() >= limits_.maximumDownloadsPerMinute) {
        return ChatDownloadRefusal{ChatDownloadRefusal::Code::tooManyDownloads, limits_.maximumDownloadsPerMinute};
    }
    starts.push_back(clock_.now());
    return std::nullopt;
}

std::optional<ChatDownloadRefusal> ChatDownloadLimits::check(std::uint64_t bytes,
                                                             std::optional<std::uint64_t> freeDiskBytes,
                                                             bool announced) const
{
    if (bytes > limits_.maximumDownloadBytes) {
        return ChatDownloadRefusal{ChatDownloadRefusal::Code::tooLarge, limits_.maximumDownloadBytes};
    }
    if (freeDiskBytes) {
        // What is announced is still to be written; what was received is
        // on the disk already.
        const std::uint64_t stillToWrite = announced ? bytes : 0;
        // The first test keeps the unsigned subtraction from wrapping. With the 512 MiB reserve,
        // 600 MiB free and 100 MiB announced leaves only 88 MiB for the file, so it is refused.
        // The same 100 MiB already received needs nothing more and passes.
        if (*freeDiskBytes < limits_.minimumFreeDiskBytes ||
            *freeDiskBytes - limits_.minimumFreeDiskBytes < stillToWrite) {
            return ChatDownloadRefusal{ChatDownloadRefusal::Code::notEnoughSpace};
        }
    }
    return std::nullopt;
}

bool ChatDownloadLimits::shouldTell(const void* page, const ChatDownloadRefusal& refusal)
{
    const auto now = clock_.now();
    const auto key = std::pair{page, refusal.code};
    const auto told = told_.find(key);
    // A refusal last told a minute ago or more is told again and restarts its minute. Different
    // codes for the same page are tracked separately.
    if (told != told_.end() && now - told->second < countingPeriod) {
        return false;
    }
    told_[key] = now;
    return true;
}
