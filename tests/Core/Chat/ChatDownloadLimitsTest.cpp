/*
 * Tests ChatDownloadLimits against a FakeClock that the tests advance by hand. admit counts only
 * user-started downloads per page in a minute that slides from each start. check compares a size
 * with the cap and the free disk with a reserve. shouldTell lets each kind of refusal through once
 * per page and minute, and description renders refusals as Japanese sentences with their limits.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Chat/ChatDownloadLimits.h"
#include "FakeClock.h"

namespace {

using namespace std::chrono_literals;
using Code = ChatDownloadRefusal::Code;

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// Drops the refusal's limit value so table cases compare only the kind.
std::optional<Code> codeOf(const std::optional<ChatDownloadRefusal>& refusal)
{
    return refusal ? std::optional(refusal->code) : std::nullopt;
}

TEST(ChatDownloadLimitsTest, APageStartsOnlyUserDownloadsAndItsCountPerMinute)
{
    TestSupport::FakeClock clock;
    ChatDownloadLimits limits(clock, {.maximumDownloadsPerMinute = 3});
    // Two distinct objects with equal values, so pages are told apart by address.
    const int pageA = 0;
    const int pageB = 0;

    EXPECT_EQ(codeOf(limits.admit(&pageA, false)), Code::notStartedByUser);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(limits.admit(&pageA, true), std::nullopt) << i;
        // Starts are counted at 0 s, 10 s and 20 s, which leaves the clock at 30 s after the loop.
        clock.advance(10s);
    }
    const auto refused = limits.admit(&pageA, true);
    // The refusal carries the limit of 3.
    EXPECT_EQ(refused, (ChatDownloadRefusal{Code::tooManyDownloads, 3}));
    EXPECT_EQ(codeOf(limits.admit(&pageA, false)), Code::notStartedByUser) << "a page's own is never counted";
    // Another page has a minute of its own.
    EXPECT_EQ(limits.admit(&pageB, true), std::nullopt);

    // The first start leaves the minute at 60 s after it, not a moment sooner.
    clock.advance(29999ms);  // 59.999 s after the first
    // At 59.999 s the start from 0 s still counts.
    EXPECT_EQ(codeOf(limits.admit(&pageA, true)), Code::tooManyDownloads);
    // At exactly 60 s the start from 0 s leaves the window, freeing one place.
    clock.advance(1ms);
    EXPECT_EQ(limits.admit(&pageA, true), std::nullopt);
    // Only that one place opened: the starts from 10 s and 20 s still count, and the refused
    // attempts never took a place.
    EXPECT_EQ(codeOf(limits.admit(&pageA, true)), Code::tooManyDownloads) << "refusals took no place";
}

TEST(ChatDownloadLimitsTest, SizeCapAndTheDisksReserve)
{
    TestSupport::FakeClock clock;
    const ChatDownloadLimits limits(clock, {.maximumDownloadBytes = 100 * MiB, .minimumFreeDiskBytes = 50 * MiB});
    struct Case {
        const char* what;
        std::uint64_t bytes;
        std::optional<std::uint64_t> free;
        bool announced;
        std::optional<Code> expected;
    };
    // The cap is inclusive. An announced size needs free space of at least size plus reserve: 10 +
    // 50 = 60 MiB passes, and 1 byte less fails. A received file is already on disk, so free space
    // only has to reach the reserve, 50 MiB. An unknown free size passes.
    const std::vector<Case> cases = {
        {"announced at the cap, room for it", 100 * MiB, 150 * MiB, true, std::nullopt},
        {"announced past the cap", 100 * MiB + 1, 10000 * MiB, true, Code::tooLarge},
        {"received past the cap", 100 * MiB + 1, 10000 * MiB, false, Code::tooLarge},
        {"announced, the reserve would be touched", 10 * MiB, 60 * MiB - 1, true, Code::notEnoughSpace},
        {"announced, exactly the reserve left", 10 * MiB, 60 * MiB, true, std::nullopt},
        {"nothing announced, the disk above its reserve", 0, 51 * MiB, true, std::nullopt},
        {"nothing announced, the disk below its reserve", 0, 49 * MiB, true, Code::notEnoughSpace},
        {"received: on the disk already", 90 * MiB, 50 * MiB, false, std::nullopt},
        {"received, the disk fell below its reserve", 90 * MiB, 50 * MiB - 1, false, Code::notEnoughSpace},
        {"a disk that cannot be asked", 90 * MiB, std::nullopt, true, std::nullopt},
        {"an empty disk", 0, 0, false, Code::notEnoughSpace},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf(limits.check(c.bytes, c.free, c.announced)), c.expected) << c.what;
    }
}

TEST(ChatDownloadLimitsTest, EachKindOfRefusalIsToldOncePerPageAndMinute)
{
    TestSupport::FakeClock clock;
    // Default limits, since only notice suppression is tested here.
    ChatDownloadLimits limits(clock, {});
    const int pageA = 0;
    const int pageB = 0;
    const ChatDownloadRefusal own{Code::notStartedByUser};
    const ChatDownloadRefusal many{Code::tooManyDownloads, 10};

    EXPECT_TRUE(limits.shouldTell(&pageA, own));
    EXPECT_FALSE(limits.shouldTell(&pageA, own));
    EXPECT_TRUE(limits.shouldTell(&pageA, many));
    EXPECT_TRUE(limits.shouldTell(&pageB, own));
    // At 59 s the notice is still within its minute.
    clock.advance(59s);
    EXPECT_FALSE(limits.shouldTell(&pageA, own));
    clock.advance(1s);
    // At 60 s the same notice is allowed again.
    EXPECT_TRUE(limits.shouldTell(&pageA, own));
}

TEST(ChatDownloadLimitsTest, RefusalsReadAsJapaneseSentencesWithTheirLimits)
{
    EXPECT_EQ((ChatDownloadRefusal{Code::notStartedByUser}).description(),
              "ページがクリックなしに始めたダウンロードは保存しません。");
    EXPECT_EQ((ChatDownloadRefusal{Code::tooManyDownloads, 10}).description(),
              "このページのダウンロードが1分間に10件を超えたため、保存しません。");
    // 2 << 30 bytes is a whole number of GiB and reads as 2 GB. 1536 MiB is not whole, so it stays
    // in MB.
    EXPECT_EQ((ChatDownloadRefusal{Code::tooLarge, std::uint64_t(2) << 30}).description(),
              "ファイルが大きすぎるため中止しました（上限 2 GB）。");
    EXPECT_EQ((ChatDownloadRefusal{Code::tooLarge, 1536 * MiB}).description(),
              "ファイルが大きすぎるため中止しました（上限 1536 MB）。");
    EXPECT_EQ((ChatDownloadRefusal{Code::notEnoughSpace}).description(), "空き容量が足りないため中止しました。");
}

}  // namespace
