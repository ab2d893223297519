#pragma once

// Other clients of the desktop's clipboard (the X11 CLIPBOARD selection) for
// tests on a real X server: an owner that offers several targets at once, and
// a reader that reads it back while this process keeps its main loop running.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PrivateXServer.h"

namespace TestSupport {

struct ClipboardOffer {
    std::string type;
    // Nothing: the owner lists the target but never answers a request for it.
    std::optional<std::string> bytes{};
    // Above zero: the bytes go through the INCR protocol in chunks of 64 KiB,
    // the owner waiting this long before each chunk after the first, as a slow
    // owner would.
    std::chrono::milliseconds chunkPause{0};
    // Above zero, instead of `bytes`: a transfer of this many bytes through
    // the INCR protocol, made while they are sent (streamedBytes() gives
    // them) and never held whole; endlessTransfer never ends.
    std::uint64_t streamedSize = 0;
    std::size_t chunkSize = 64 * 1024;
    // What the INCR header announces (by the protocol, a lower bound of the
    // size); the real size when nothing.
    std::optional<std::uint64_t> announcedSize{};
};

constexpr std::uint64_t endlessTransfer = UINT64_MAX;

// The bytes of a streamed offer of this size.
std::string streamedBytes(std::size_t size);

// Starts this test program again as another X client that takes the
// clipboard with `offers` (in this order, after TARGETS) on its own
// connection. It reports "owned" on descriptor 3 (read it with
// readReadyLine), answers the requests of others, and exits when it loses the
// clipboard. Into `folder`/`name`.log it writes one line per request:
// "served <target>" for a target it answered (TARGETS included), "asked
// <target>" for one it leaves unanswered, "abandoned <target> after <n>
// bytes" for an INCR transfer whose requestor went away before its end. The offers are handed over in
// `folder`/`name`.offers.
//
// Any program that links this file can be started so: the child takes its
// branch before main() and never runs the tests.
ChildProcess startClipboardOwner(const std::vector<ClipboardOffer>& offers, const std::filesystem::path& folder,
                                 const std::string& name);

// `xclip -selection clipboard -t <target> -o` run to its end on another thread
// while the default main context keeps running here, so this process can go
// on serving the clipboard it owns (reading our own selection with our loop
// blocked would wait until the deadline).
CommandResult readClipboardWithXclip(const std::string& target,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace TestSupport
