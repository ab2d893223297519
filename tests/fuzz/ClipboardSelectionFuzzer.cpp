// What another program's clipboard sends us, read whenever the history
// records a copy: the owner's target list (any atoms, repeated, None, meta-
// targets) and the bytes of one target, whole or in INCR chunks of any size,
// under a cap and two deadlines.
//
// The input: a flags byte (1 text read, 2 keep the prefix past the cap, 4 the
// answer announces INCR, 8 the answer is truncated), the most targets, the
// cap (two bytes, little-endian), an atom count and the atoms (four bytes
// each), the answer's length and bytes, then chunks: a header byte (length
// in its low seven bits, truncated in its high one) and the chunk's bytes.
// Each chunk comes the header's length × 20 ms after the one before.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Platform/TypeRegistry.h"
#include "Platform/X11/SelectionTransfer.h"

namespace {

using namespace Platform::SelectionTransfer;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
    std::string_view bytes(std::size_t count)
    {
        count = std::min(count, size_ - std::min(size_, offset_));
        std::string_view taken(reinterpret_cast<const char*>(data_) + offset_, count);
        offset_ += count;
        return taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// A name for each atom, as a server might give: real targets, text targets,
// meta-targets, and nothing for an atom it does not know.
std::string nameOf(std::uint32_t atom)
{
    static const char* const known[] = {"TARGETS", "UTF8_STRING", "", "text/plain", "MULTIPLE", "STRING", "INCR"};
    const std::uint32_t pick = atom % 12;
    return pick < std::size(known) ? known[pick] : "application/x-" + std::to_string(atom);
}

void checkTargetList(Input& input, bool textOnly, std::size_t maxTargets)
{
    const std::size_t count = input.byte();
    const auto raw = input.bytes(count * 4);
    std::vector<std::uint32_t> atoms(raw.size() / 4);
    if (!atoms.empty()) {
        std::memcpy(atoms.data(), raw.data(), atoms.size() * 4);
    }

    const std::size_t limit = maxTargets + 6;
    const auto distinct = distinctAtoms(atoms, limit);
    // The first occurrences in order, by the slow and obvious way.
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t atom : atoms) {
        if (atom != 0 && std::ranges::find(expected, atom) == expected.end() && expected.size() < limit) {
            expected.push_back(atom);
        }
    }
    FuzzSupport::check(distinct == expected, "distinct atoms differ from their first occurrences in order");

    std::vector<std::string> names;
    for (const std::uint32_t atom : distinct) {
        names.push_back(nameOf(atom));
    }
    const auto chosen = chosenTargets(names, textOnly, maxTargets);
    FuzzSupport::check(chosen.size() <= maxTargets, "more targets chosen than allowed");
    std::set<std::size_t> seen;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        FuzzSupport::check(chosen[k] < names.size(), "a chosen target outside the list");
        FuzzSupport::check(seen.insert(chosen[k]).second, "a target chosen twice");
        const auto& name = names[chosen[k]];
        FuzzSupport::check(!name.empty() && !Platform::TypeRegistry::isMetaTarget(name),
                           "an empty name or a meta-target chosen");
        if (textOnly) {
            const auto texts = Platform::TypeRegistry::plainTextTargets();
            FuzzSupport::check(std::ranges::find(texts, name) != texts.end(), "a text read chose another target");
        } else {
            FuzzSupport::check(k == 0 || chosen[k - 1] < chosen[k], "targets chosen out of the owner's order");
        }
    }
}

void checkTransfer(Input& input, std::uint8_t flags, std::size_t maxBytes)
{
    const auto overflow = (flags & 2) != 0 ? Overflow::keepPrefix : Overflow::abandon;
    Incoming incoming(maxBytes, overflow);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start{};
    Deadlines deadlines(start, std::chrono::seconds(1), std::chrono::seconds(10));
    Clock::time_point now = start;
    Clock::time_point lastHeard = start;

    std::string sent;  // every byte the owner sent for the target
    const auto reply = input.bytes(input.byte());
    const bool incremental = (flags & 4) != 0;
    incoming.receiveReply(incremental, reply, (flags & 8) != 0);
    if (!incremental) {
        sent.append(reply);
    }
    while (!input.empty() && !incoming.isFinished()) {
        FuzzSupport::check(incoming.nextReadLength() >= 1 && incoming.nextReadLength() <= maxBytes + 1,
                           "a property read outside 1...cap + 1 bytes");
        const std::uint8_t header = input.byte();
        now += std::chrono::milliseconds(20 * (header & 0x7f));
        FuzzSupport::check(deadlines.expired(now) ==
                               (now >= std::min(lastHeard + std::chrono::seconds(1), start + std::chrono::seconds(10))),
                           "a deadline other than silence or the whole target's time");
        if (deadlines.expired(now)) {
            break;  // the reader gives the target up here
        }
        deadlines.heardFromOwner(now);
        lastHeard = now;
        const auto chunk = input.bytes(header & 0x7f);
        const bool truncated = (header & 0x80) != 0;
        incoming.receiveChunk(chunk, truncated);
        sent.append(chunk);
    }
    FuzzSupport::check(now < start + std::chrono::seconds(10) || deadlines.expired(now),
                       "a trickle outlived the target's deadline");

    const bool complete = incoming.state() == Incoming::State::complete;
    auto bytes = incoming.take();
    FuzzSupport::check(bytes.has_value() == complete, "bytes handed out of a read that did not complete");
    if (!bytes) {
        return;
    }
    FuzzSupport::check(bytes->size() <= maxBytes, "more bytes kept than the cap");
    FuzzSupport::check(sent.starts_with(*bytes), "bytes kept that the owner did not send in that order");
    if (overflow == Overflow::abandon) {
        FuzzSupport::check(*bytes == sent, "a part of a transfer handed out as the whole");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const std::uint8_t flags = input.byte();
    const std::size_t maxTargets = input.byte();
    const std::size_t maxBytes = input.byte() | (static_cast<std::size_t>(input.byte()) << 8);
    checkTargetList(input, (flags & 1) != 0, maxTargets);
    checkTransfer(input, flags, maxBytes);
    return 0;
}
