#include "Platform/X11/SelectionReader.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "Platform/X11/SelectionTransfer.h"

namespace Platform::SelectionReader {

namespace {

using namespace SelectionTransfer;
using SteadyClock = std::chrono::steady_clock;

// Replies and events come from xcb in malloc'ed blocks.
struct FreeWithFree {
    void operator()(void* block) const { std::free(block); }
};
template <typename T>
using XcbPointer = std::unique_ptr<T, FreeWithFree>;

// How often a wait looks at the stop request.
constexpr auto stopCheckInterval = std::chrono::milliseconds(50);

// The meta-targets a list may hold besides the real ones (TypeRegistry's
// isMetaTarget names six): the distinct atoms named are the targets wanted
// plus these.
constexpr std::size_t metaTargetRoom = 6;
// Owners that list a target more than once use up room in the list read:
// the list is read up to this many atoms per target wanted.
constexpr std::size_t atomsReadPerTarget = 4;

struct Property {
    xcb_atom_t type = XCB_NONE;
    std::string bytes;
    bool truncated = false;
};

// One connection to the display, used by one thread; xcb reports refused
// requests in their replies, never through Xlib's process-wide error handler.
class Connection {
public:
    explicit Connection(const std::string& displayName)
    {
        int screenNumber = 0;
        connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem > 0) {
            root_ = screens.data->root;
        }
        const auto atoms = intern({"CLIPBOARD", "TARGETS", "INCR", "QUORVELAI_SELECTION"});
        clipboard_ = atoms[0];
        targets_ = atoms[1];
        incr_ = atoms[2];
        property_ = atoms[3];
    }

    ~Connection()
    {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isUsable() const
    {
        return xcb_connection_has_error(connection_) == 0 && root_ != XCB_NONE && clipboard_ != XCB_NONE &&
               targets_ != XCB_NONE && incr_ != XCB_NONE && property_ != XCB_NONE;
    }

    xcb_atom_t targetsAtom() const { return targets_; }

    // The bytes of one target, asked for on a window of their own: a transfer
    // given up on goes with its window, and nothing the owner still sends for
    // it can be mistaken for the next target's answer.
    std::optional<std::string> readTarget(xcb_atom_t target, std::size_t maxBytes, Overflow overflow,
                                          const PasteboardReadLimits& limits, SteadyClock::time_point wholeEnd,
                                          const std::stop_token& stop)
    {
        const auto start = SteadyClock::now();
        if (start >= wholeEnd) {
            return std::nullopt;
        }
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, 0, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
        xcb_convert_selection(connection_, window, clipboard_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(connection_);

        Deadlines deadlines(start, limits.silenceDeadline,
                            std::min<SteadyClock::duration>(limits.targetDeadline, wholeEnd - start));
        Incoming incoming(maxBytes, overflow);
        // Where the owner put its answer, and then its chunks.
        xcb_atom_t replyProperty = property_;
        while (!incoming.isFinished()) {
            XcbPointer<xcb_generic_event_t> event(nextEvent(deadlines.next(), stop));
            if (!event) {
                break;  // silent too long, too slow, stopped, or the display is gone
            }
            const auto kind = event->response_type & 0x7f;
            if (kind == XCB_SELECTION_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
                if (notify->requestor != window || incoming.state() != Incoming::State::awaitingReply) {
                    continue;
                }
                deadlines.heardFromOwner(SteadyClock::now());
                if (notify->property == XCB_NONE) {
                    incoming.receiveRefusal();
                    continue;
                }
                replyProperty = notify->property;
                const auto reply = takeProperty(window, replyProperty, incoming.nextReadLength());
                if (!reply) {
                    incoming.receiveRefusal();
                    continue;
                }
                incoming.receiveReply(reply->type == incr_, reply->bytes, reply->truncated);
            } else if (kind == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                if (notify->window != window || notify->atom != replyProperty ||
                    notify->state != XCB_PROPERTY_NEW_VALUE || incoming.state() != Incoming::State::awaitingChunk) {
                    continue;
                }
                deadlines.heardFromOwner(SteadyClock::now());
                const auto chunk = takeProperty(window, replyProperty, incoming.nextReadLength());
                if (!chunk) {
                    incoming.receiveRefusal();
                    continue;
                }
                incoming.receiveChunk(chunk->bytes, chunk->truncated);
            }
        }
        // An owner still sending chunks finds the window gone and gives up.
        xcb_destroy_window(connection_, window);
        xcb_flush(connection_);
        return incoming.take();
    }

    // The names of `atoms`, asked for all at once: one round trip for the
    // whole list. An atom the server does not know has an empty name.
    std::vector<std::string> namesOf(std::span<const std::uint32_t> atoms)
    {
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(atoms.size());
        for (const std::uint32_t atom : atoms) {
            cookies.push_back(xcb_get_atom_name(connection_, atom));
        }
        std::vector<std::string> names;
        names.reserve(atoms.size());
        for (const auto cookie : cookies) {
            xcb_generic_error_t* error = nullptr;
            XcbPointer<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection_, cookie, &error));
            std::free(error);
            names.emplace_back(reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                                   static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                                     : std::string());
        }
        return names;
    }

private:
    std::vector<xcb_atom_t> intern(std::initializer_list<std::string_view> names)
    {
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto name : names) {
            cookies.push_back(xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
        }
        std::vector<xcb_atom_t> atoms;
        for (const auto cookie : cookies) {
            xcb_generic_error_t* error = nullptr;
            XcbPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, &error));
            std::free(error);
            atoms.push_back(reply ? reply->atom : XCB_NONE);
        }
        return atoms;
    }

    // Reads and deletes the property, at most `length` bytes of it. (A
    // property larger than that is left in place: its transfer ends here.)
    std::optional<Property> takeProperty(xcb_window_t window, xcb_atom_t property, std::size_t length)
    {
        const auto units = static_cast<std::uint32_t>(std::min<std::size_t>((length + 3) / 4, UINT32_MAX));
        const auto cookie = xcb_get_property(connection_, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
        xcb_generic_error_t* error = nullptr;
        XcbPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
        std::free(error);
        if (!reply) {
            return std::nullopt;
        }
        const auto size = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return Property{reply->type, std::string(value, size), reply->bytes_after > 0};
    }

    // The next event, or nothing once `deadline` has passed, the read is
    // stopped or the connection broke.
    xcb_generic_event_t* nextEvent(SteadyClock::time_point deadline, const std::stop_token& stop)
    {
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                return event;
            }
            if (xcb_connection_has_error(connection_) != 0 || stop.stop_requested()) {
                return nullptr;
            }
            const auto now = SteadyClock::now();
            if (now >= deadline) {
                return nullptr;
            }
            const auto wait = std::min<SteadyClock::duration>(deadline - now, stopCheckInterval);
            pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&watched, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE;
    xcb_atom_t targets_ = XCB_NONE;
    xcb_atom_t incr_ = XCB_NONE;
    xcb_atom_t property_ = XCB_NONE;
};

}  // namespace

std::optional<PasteboardSnapshot> read(const std::string& displayName, bool textOnly,
                                       const PasteboardReadLimits& limits, std::stop_token stop)
{
    Connection connection(displayName);
    if (!connection.isUsable() || limits.maxTargets == 0) {
        return std::nullopt;
    }
    const auto wholeEnd = SteadyClock::now() + limits.wholeReadDeadline;

    // The list: only as much of it as can hold the targets wanted.
    const std::size_t distinctWanted = limits.maxTargets + metaTargetRoom;
    const auto list = connection.readTarget(connection.targetsAtom(), distinctWanted * atomsReadPerTarget * 4,
                                            Overflow::keepPrefix, limits, wholeEnd, stop);
    if (!list || stop.stop_requested()) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> atoms(list->size() / 4);
    if (!atoms.empty()) {
        std::memcpy(atoms.data(), list->data(), atoms.size() * 4);
    }
    const auto distinct = distinctAtoms(atoms, distinctWanted);
    const auto names = connection.namesOf(distinct);
    const auto chosen = chosenTargets(names, textOnly, limits.maxTargets);
    return readChosenTargets(names, chosen, textOnly, limits, stop, [&](std::size_t index, std::size_t maxBytes) {
        return connection.readTarget(distinct[index], maxBytes, Overflow::abandon, limits, wholeEnd, stop);
    });
}

}  // namespace Platform::SelectionReader
