#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Pasteboard.h"

namespace Platform {

// The Wayland seat's clipboard as a clipboard manager sees it: through the
// compositor's data-control protocol (ext_data_control_v1, or the wlroots
// zwlr_data_control_v1 that KWin offers), on a Wayland connection and a
// thread of its own. It hears every copy at once, those of the desktop's
// native applications included, which XWayland sees late or not at all.
//
// Each change of the selection is one generation; a read names the
// generation it wants and comes back empty once a newer one exists.
//
// It can also set the seat's selection itself (offer()), which reaches
// native applications however the compositor's own XWayland bridge behaves.
class DataControlClipboard {
public:
    enum class Event {
        initial,  // the selection found at connection: no new copy
        changed,  // a new selection (or none)
        own,      // the selection is what offer() set: no new copy
        ended,    // the watch is over (the compositor or its seat went): nothing more comes
    };
    // Called on the main loop: for every generation, with the types the
    // selection offers (none for an empty one), and once at the end of a
    // watch that began.
    using SelectionChanged =
        std::function<void(Event event, std::uint64_t generation, const std::vector<std::string>& types)>;

    // Connects to the session's Wayland display (WAYLAND_DISPLAY) in the
    // background. Nothing when no Wayland display is named; when the display
    // cannot be reached or the compositor offers no data-control protocol,
    // the watch ends quietly and never calls `onChange`.
    static std::unique_ptr<DataControlClipboard> watch(SelectionChanged onChange);

    ~DataControlClipboard();
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Reads the selection of `generation` on the calling thread (never the
    // main one), with the same choice of types and the same caps on count,
    // size and time as a read of an X11 owner (see PasteboardReadLimits).
    // Nothing when the selection is empty or newer, it offers nothing worth
    // reading, or `stop` was requested. The change count is left for the
    // caller to set.
    std::optional<PasteboardSnapshot> read(std::uint64_t generation, bool textOnly, const PasteboardReadLimits& limits,
                                           std::stop_token stop);

    // Makes these entries the seat's selection, in place of whatever it
    // holds, as a copy of ours; returns at once. Their bytes are served from
    // the connection's thread to whoever pastes, until another selection
    // replaces them. Entries under X11's text targets alone are also offered
    // as text/plain;charset=utf-8, the name Wayland clients paste text by.
    // Nothing happens while the watch is not connected.
    void offer(std::shared_ptr<const std::vector<PasteboardEntry>> entries);

    class Connection;

private:
    explicit DataControlClipboard(SelectionChanged onChange);

    std::shared_ptr<Connection> connection_;
    std::jthread thread_;
};

}  // namespace Platform
