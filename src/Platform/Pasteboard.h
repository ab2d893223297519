#pragma once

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
    // Every target the owner offers, in the owner's order, without X11's
    // meta-targets (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE, INCR).
    std::vector<std::string> types;
    // The bytes of each type, at the same index; nothing when that target
    // could not be read in time (the owner stayed silent).
    std::vector<std::optional<std::string>> data;

    std::optional<std::string> dataFor(std::string_view type) const;
    // The plain text: the first of UTF8_STRING, text/plain;charset=utf-8,
    // text/plain, STRING (Latin-1) and TEXT that the owner offers, as UTF-8.
    std::optional<std::string> plainText() const;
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

    // Reads every target of the current owner without blocking: the targets
    // first, then each target's bytes. A target is given up on after about a
    // second in which its owner sends nothing (a long INCR transfer that keeps
    // sending chunks is read to its end); its bytes are then nothing, never a
    // part of them.
    // Nothing when nobody owns the clipboard, it offers no target, or the
    // owner changed while it was read. The completion runs on the main loop.
    virtual void readSnapshot(sigc::slot<void(std::optional<PasteboardSnapshot>)> completion) = 0;
    // Reads only the plain text (see PasteboardSnapshot::plainText).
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
