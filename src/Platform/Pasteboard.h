#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

namespace Platform {

// One representation on the clipboard: an X11 target name (a MIME name in
// practice) and its bytes.
struct PasteboardEntry {
    std::string type;
    std::string bytes;
    bool operator==(const PasteboardEntry&) const = default;
};

// Everything one owner offered at one moment.
struct PasteboardSnapshot {
    // The change count the contents belong to.
    long changeCount = 0;
    // The targets the owner offers, in the owner's order, each once, without
    // X11's meta-targets (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE,
    // INCR): all of them, or the first ones up to the read's maxTargets.
    std::vector<std::string> types;
    // The bytes of each type, at the same index; nothing when that target
    // could not be read within the read's limits (the owner refused or
    // stayed silent, or it was too large or too slow).
    std::vector<std::optional<std::string>> data;

    std::optional<std::string> dataFor(std::string_view type) const;
    // The plain text: the first of UTF8_STRING, text/plain;charset=utf-8,
    // text/plain, STRING (Latin-1) and TEXT that the owner offers, as UTF-8.
    std::optional<std::string> plainText() const;
};

// How much one read of another owner's clipboard takes at most. Whatever the
// owner offers, a read holds at most `maxTotalBytes` and ends within
// `wholeReadDeadline`.
struct PasteboardReadLimits {
    // The owner's first distinct targets read (meta-targets aside); the rest
    // of a longer list are left out, as if the owner had not offered them.
    std::size_t maxTargets = 256;
    // A target whose bytes pass this is given up on at once, mid-transfer,
    // and has no bytes; one of exactly this size is read.
    std::size_t maxBytesPerTarget = 64 * 1024 * 1024;
    // All targets' bytes together: a target that would take the read past
    // this has no bytes, so hundreds of targets at the cap each are never
    // held at once.
    std::size_t maxTotalBytes = 128 * 1024 * 1024;
    // A target is given up on when its owner stays silent this long...
    std::chrono::milliseconds silenceDeadline{1000};
    // ...or when it takes this long in all, however its chunks trickle in.
    std::chrono::milliseconds targetDeadline{10'000};
    // Targets not yet read by then have no bytes.
    std::chrono::milliseconds wholeReadDeadline{30'000};
};

// The desktop's clipboard (the X11 CLIPBOARD selection).
//
// The change count moves once for every new owner and exactly once for every
// write of ours, at once inside the write; the owner change that X11 reports
// later for our own ownership does not move it again.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual long changeCount() const = 0;
    // The X server time at which the clipboard's latest owner (ours included)
    // took it, as the server reported it; nothing before the first owner
    // change seen since start-up.
    virtual std::optional<std::uint32_t> lastOwnerChangeTime() const = 0;

    // Reads the targets of the current owner off the main thread, within
    // `limits`: the target list first, then each target's bytes. A target
    // that is too large, whose owner stays silent or that takes too long has
    // no bytes, never a part of them.
    // Nothing when nobody owns the clipboard, it offers no target, or the
    // owner changed while it was read. The completion runs on the main loop.
    virtual void readSnapshot(const PasteboardReadLimits& limits,
                              sigc::slot<void(std::optional<PasteboardSnapshot>)> completion) = 0;
    // Reads only the plain text (see PasteboardSnapshot::plainText), within
    // the default limits.
    virtual void readText(sigc::slot<void(std::optional<std::string>)> completion) = 0;

    // Replaces the clipboard's contents with these representations, offered
    // together; we own the clipboard until another client takes it.
    virtual void write(std::vector<PasteboardEntry> entries) = 0;
    // Replaces the contents with a text, offered under every text target.
    virtual void writeText(const std::string& text) = 0;

    // The desktop's clipboard, on the default GDK display.
    static Pasteboard& general();
};

}  // namespace Platform
