#pragma once

// The rules of reading another client's selection, apart from the X
// connection that carries it: which of the owner's targets are read, how the
// bytes of one target are gathered (whole or in INCR chunks) under a running
// cap, and when a read is given up on. Nothing here waits or talks to a server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Pasteboard.h"

namespace Platform::SelectionTransfer {

// The owner's target list (an ATOM property, in its order): its first
// `limit` distinct atoms other than None, in that order. Sorting keeps this
// O(n log n) for any list.
std::vector<std::uint32_t> distinctAtoms(std::span<const std::uint32_t> atoms, std::size_t limit);

// The targets to read of a list of distinct names in the owner's order:
// every name that is not empty and not an X11 meta-target, at most
// `maxTargets` of them; for a text read only the text targets, in the order
// of preference (see PasteboardSnapshot::plainText).
std::vector<std::size_t> chosenTargets(std::span<const std::string> names, bool textOnly, std::size_t maxTargets);

// Reads the `chosen` targets of `names` one after another through
// `readTarget(index into names, most bytes it may keep)`, which gives up on
// a target past that size and keeps to the read's deadlines: all their
// bytes together stay within limits.maxTotalBytes, and a text read ends at
// the first text target that answered. Nothing when nothing is chosen or
// `stop` was requested; the change count is left for the caller to set.
using TargetRead = std::function<std::optional<std::string>(std::size_t index, std::size_t maxBytes)>;
std::optional<PasteboardSnapshot> readChosenTargets(std::span<const std::string> names,
                                                    std::span<const std::size_t> chosen, bool textOnly,
                                                    const PasteboardReadLimits& limits, const std::stop_token& stop,
                                                    const TargetRead& readTarget);

// What to do when a target's bytes pass the cap.
enum class Overflow {
    abandon,     // the target has no bytes (a payload)
    keepPrefix,  // the bytes up to the cap are kept (the target list)
};

// The bytes of one target as they arrive: the owner's answer, and when that
// announces an INCR transfer, its chunks up to the empty one that ends it.
class Incoming {
public:
    enum class State {
        awaitingReply,
        awaitingChunk,
        complete,
        // The owner refused, or the bytes passed the cap with
        // Overflow::abandon: no bytes.
        failed,
    };

    Incoming(std::size_t maxBytes, Overflow overflow) : maxBytes_(maxBytes), overflow_(overflow) {}

    // The property the owner answered with. `incremental`: its type is INCR,
    // and `bytes` hold the announced size (at least that many bytes will
    // follow). `truncated`: the property holds more than `bytes`.
    void receiveReply(bool incremental, std::string_view bytes, bool truncated);
    // The owner answered with no property: it will not convert the target.
    void receiveRefusal();
    // One chunk of an INCR transfer; an empty one ends it.
    void receiveChunk(std::string_view bytes, bool truncated);

    State state() const { return state_; }
    bool isFinished() const { return state_ == State::complete || state_ == State::failed; }
    // How many bytes the next property read may ask for: one more than may
    // still be kept, so that a property larger than the cap shows itself.
    std::size_t nextReadLength() const;
    // The bytes, once complete.
    std::optional<std::string> take();

private:
    void append(std::string_view bytes, bool truncated);
    void overflow();

    std::size_t maxBytes_;
    Overflow overflow_;
    State state_ = State::awaitingReply;
    std::string bytes_;
};

// When a read of one target is given up on: after `silence` without a word
// from the owner, or `total` after it began, whichever comes first. A chunk
// renews the first, never the second.
class Deadlines {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    Deadlines(TimePoint start, Duration silence, Duration total)
        : silence_(silence), lastHeard_(start), end_(start + total)
    {
    }

    void heardFromOwner(TimePoint now);
    TimePoint next() const;
    bool expired(TimePoint now) const { return now >= next(); }

private:
    Duration silence_;
    TimePoint lastHeard_;
    TimePoint end_;
};

}  // namespace Platform::SelectionTransfer
