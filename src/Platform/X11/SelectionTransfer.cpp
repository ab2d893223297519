/*
 * Applies the selection-reading rules with no X connection involved. distinctAtoms trims the
 * owner's target list, chosenTargets picks indexes into its names, and readChosenTargets drives a
 * caller-given reader over them, sharing one shrinking byte budget. Incoming is a small state
 * machine for one target: a plain reply goes straight to complete, while an INCR reply moves to
 * awaitingChunk and collects chunks until an empty one arrives. A refusal, a truncated read, or an
 * overflow under Overflow::abandon leaves it failed with no bytes. Deadlines gives the reader the
 * moment to stop waiting.
 */
#include "Platform/X11/SelectionTransfer.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "Platform/TypeRegistry.h"

namespace Platform::SelectionTransfer {

// Example: atoms {5,3,5,0,3} sort to positions [3,1,4,0,2]; the first of each run of equal atoms
// gives [1,0], which sorts back to [0,1] and yields {5,3}.
std::vector<std::uint32_t> distinctAtoms(std::span<const std::uint32_t> atoms, std::size_t limit)
{
    // Positions sorted by atom (ties by position): the first position of
    // each atom is kept, then the kept positions are put back in order.
    std::vector<std::size_t> order(atoms.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The position tie-break puts each atom's earliest position first in its run, so that position
    // is the one kept.
    std::ranges::sort(order, {}, [&](std::size_t i) { return std::pair(atoms[i], i); });
    std::vector<std::size_t> first;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t atom = atoms[order[k]];
        // Zero (None) is never kept, but it still acts as the previous atom, so the first real
        // atom after it starts a new run.
        if (atom != 0 && (k == 0 || atoms[order[k - 1]] != atom)) {
            first.push_back(order[k]);
        }
    }
    // The limit is applied after restoring list order, so it keeps the owner's first distinct
    // atoms rather than the numerically smallest ones.
    std::ranges::sort(first);
    if (first.size() > limit) {
        first.resize(limit);
    }
    std::vector<std::uint32_t> distinct;
    distinct.reserve(first.size());
    for (const std::size_t i : first) {
        distinct.push_back(atoms[i]);
    }
    return distinct;
}

std::vector<std::size_t> chosenTargets(std::span<const std::string> names, bool textOnly, std::size_t maxTargets)
{
    std::vector<std::size_t> chosen;
    if (textOnly) {
        // Order here follows the preference list, not the owner's; a preferred name the owner
        // lacks is skipped.
        for (const auto target : TypeRegistry::plainTextTargets()) {
            const auto found = std::ranges::find(names, target);
            if (found != names.end()) {
                chosen.push_back(static_cast<std::size_t>(found - names.begin()));
            }
        }
    } else {
        for (std::size_t i = 0; i < names.size() && chosen.size() < maxTargets; ++i) {
            if (!names[i].empty() && !TypeRegistry::isMetaTarget(names[i])) {
                chosen.push_back(i);
            }
        }
    }
    // Only the text branch can exceed maxTargets, because the general loop stops on its own.
    if (chosen.size() > maxTargets) {
        chosen.resize(maxTargets);
    }
    return chosen;
}

std::optional<PasteboardSnapshot> readChosenTargets(std::span<const std::string> names,
                                                    std::span<const std::size_t> chosen, bool textOnly,
                                                    const PasteboardReadLimits& limits, const std::stop_token& stop,
                                                    const TargetRead& readTarget)
{
    if (chosen.empty() || stop.stop_requested()) {
        return std::nullopt;
    }
    PasteboardSnapshot snapshot;
    for (const std::size_t i : chosen) {
        snapshot.types.push_back(names[i]);
    }
    // Types list every chosen name, but slots never read, such as those after a text read's break,
    // stay empty.
    snapshot.data.assign(chosen.size(), std::nullopt);
    std::size_t budget = limits.maxTotalBytes;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        // Example: maxTotalBytes 10 and maxBytesPerTarget 8 allow the first read 8 bytes; if it
        // returns 6, the next is allowed 4.
        snapshot.data[k] = readTarget(chosen[k], std::min(limits.maxBytesPerTarget, budget));
        if (snapshot.data[k]) {
            // The min keeps the budget from wrapping if a reader returns more than it was allowed.
            budget -= std::min(budget, snapshot.data[k]->size());
        }
        // A stop after any read discards everything gathered so far.
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        if (textOnly && snapshot.data[k]) {
            break;  // a text read stops at the first text target that answered
        }
    }
    return snapshot;
}

void Incoming::receiveReply(bool incremental, std::string_view bytes, bool truncated)
{
    if (state_ != State::awaitingReply) {
        return;
    }
    if (!incremental) {
        append(bytes, truncated);
        // append may already have ended the read, by overflow or by a truncated property, so only
        // a read still waiting becomes complete.
        if (state_ == State::awaitingReply) {
            state_ = State::complete;
        }
        return;
    }
    // The announced size is a lower bound: one past the cap ends the read at
    // once, before a single chunk is asked for.
    std::uint64_t announced = 0;
    // A reply shorter than 4 bytes announces 0, which never triggers the early abandon.
    if (bytes.size() >= 4) {
        std::uint32_t value = 0;
        std::copy_n(bytes.data(), 4, reinterpret_cast<char*>(&value));
        announced = value;
    }
    state_ = State::awaitingChunk;
    // Under keepPrefix the announcement is ignored; append enforces the cap as chunks arrive.
    if (announced > maxBytes_ && overflow_ == Overflow::abandon) {
        overflow();
    }
}

void Incoming::receiveRefusal()
{
    // A finished read stays as it is, so a late refusal cannot erase completed bytes.
    if (!isFinished()) {
        state_ = State::failed;
        bytes_.clear();
    }
}

void Incoming::receiveChunk(std::string_view bytes, bool truncated)
{
    if (state_ != State::awaitingChunk) {
        return;
    }
    // An empty chunk with more still pending is not the end marker; it goes through append, which
    // fails it as truncated.
    if (bytes.empty() && !truncated) {
        state_ = State::complete;
        return;
    }
    append(bytes, truncated);
}

std::size_t Incoming::nextReadLength() const
{
    // Example: with a cap of 100 and 30 bytes held, the next read asks for 71; at or past the cap,
    // it asks for 1.
    return maxBytes_ - std::min(maxBytes_, bytes_.size()) + 1;
}

void Incoming::append(std::string_view bytes, bool truncated)
{
    const std::size_t room = maxBytes_ - std::min(maxBytes_, bytes_.size());
    // With a cap of 100 and 30 held, room is 70: 71 bytes overflow, and exactly 70 with more still
    // on the server overflows too.
    if (bytes.size() > room || (truncated && bytes.size() == room)) {
        bytes_.append(bytes.substr(0, room));
        overflow();
        return;
    }
    bytes_.append(bytes);
    if (truncated) {
        // The server gave less than was asked for and still holds more: a
        // property changed while it was read. Nothing of it can be trusted.
        state_ = State::failed;
        bytes_.clear();
    }
}

void Incoming::overflow()
{
    // keepPrefix completes with the bytes cut at the cap.
    if (overflow_ == Overflow::keepPrefix) {
        state_ = State::complete;
        return;
    }
    state_ = State::failed;
    bytes_.clear();
    // Abandoned bytes also give back their storage.
    bytes_.shrink_to_fit();
}

std::optional<std::string> Incoming::take()
{
    if (state_ != State::complete) {
        return std::nullopt;
    }
    return std::move(bytes_);
}

void Deadlines::heardFromOwner(TimePoint now)
{
    // The max means a stale timestamp never pulls the silence deadline earlier.
    lastHeard_ = std::max(lastHeard_, now);
}

Deadlines::TimePoint Deadlines::next() const
{
    // Example: start 0, silence 2s, total 5s; heard at 4s gives min(6s, 5s) = 5s.
    return std::min(lastHeard_ + silence_, end_);
}

}  // namespace Platform::SelectionTransfer
