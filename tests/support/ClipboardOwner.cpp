/*
 * Provides a second X client that owns the CLIPBOARD selection, by starting this same test program
 * again. startClipboardOwner writes the offers to a file and launches /proc/self/exe with an
 * environment variable naming it. In the child, a static initializer sees that variable before
 * main, reads the offers and runs serveClipboard, then exits without running any test.
 * serveClipboard answers TARGETS with every offer's atom, and answers each target whole, in INCR
 * chunks, or not at all, logging each request to stdout until another client takes the clipboard.
 * readClipboardWithXclip reads the selection from a worker thread while this process keeps
 * spinning its own main loop.
 */
#include "ClipboardOwner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include "MainLoopSpin.h"

// X11 last: Xlib's macros break GoogleTest and glibmm.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "X11Client.h"

namespace TestSupport {

namespace {

constexpr const char* offersVariable = "QUORVELAI_TEST_CLIPBOARD_OWNER";

// The offers file: per offer, the type on a line, the byte count on a line
// (-1 for a target never answered), the chunk pause in milliseconds, the
// streamed size, the chunk size and the announced size (-1 for none) on a
// line each, then the bytes.
void writeOffers(const std::filesystem::path& file, const std::vector<ClipboardOffer>& offers)
{
    // Truncated, so a reused name replaces earlier offers; the bytes follow their header raw, so
    // they may hold newlines and are read back by count, not by line.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& offer : offers) {
        out << offer.type << '\n'
            << (offer.bytes ? static_cast<long long>(offer.bytes->size()) : -1LL) << '\n'
            << offer.chunkPause.count() << '\n'
            << offer.streamedSize << '\n'
            << offer.chunkSize << '\n'
            << (offer.announcedSize ? std::to_string(*offer.announcedSize) : "-1") << '\n';
        if (offer.bytes) {
            out << *offer.bytes;
        }
    }
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// nullopt when the file cannot be opened or a record stops early; the loop ends normally only when
// no type line follows a whole record.
std::optional<std::vector<ClipboardOffer>> readOffers(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<ClipboardOffer> offers;
    std::string type;
    while (std::getline(in, type)) {
        // Pause, streamed size, chunk size and announced size, in the order writeOffers writes
        // them.
        std::string lines[4];
        std::string countLine;
        if (!std::getline(in, countLine)) {
            return std::nullopt;
        }
        for (auto& line : lines) {
            if (!std::getline(in, line)) {
                return std::nullopt;
            }
        }
        const long long count = std::stoll(countLine);
        // Bytes stay empty unless the count is non-negative, so a -1 count comes back as a target
        // that is never answered.
        ClipboardOffer offer{type, std::nullopt, std::chrono::milliseconds(std::stoll(lines[0]))};
        offer.streamedSize = std::stoull(lines[1]);
        offer.chunkSize = std::stoull(lines[2]);
        if (lines[3] != "-1") {
            offer.announcedSize = std::stoull(lines[3]);
        }
        if (count >= 0) {
            std::string bytes(static_cast<std::size_t>(count), '\0');
            if (!in.read(bytes.data(), count)) {
                return std::nullopt;
            }
            offer.bytes = std::move(bytes);
        }
        offers.push_back(std::move(offer));
    }
    return offers;
}

// Each byte depends only on its offset, so streamedBytes(n) rebuilds exactly the first n bytes a
// streamed transfer sent, without either side holding it whole.
char streamedByte(std::uint64_t offset)
{
    return static_cast<char>((offset * 131 + offset / 251 + 7) & 0xFF);
}

// Waits for the requestor to delete `property` (it read the last chunk),
// leaving every other event queued. False when the requestor's window went
// away first: it gave the transfer up.
bool awaitDeletion(Display* display, ::Window requestor, Atom property)
{
    // The predicate is a captureless lambda passed as a function pointer, so what it matches
    // against travels through the XPointer.
    struct Awaited {
        ::Window window;
        Atom property;
    } awaited{requestor, property};
    XEvent event{};
    // XIfEvent blocks until the predicate matches and removes only that event.
    XIfEvent(
        display, &event,
        [](Display*, XEvent* candidate, XPointer data) -> Bool {
            const auto* wanted = reinterpret_cast<const Awaited*>(data);
            if (candidate->type == DestroyNotify) {
                return candidate->xdestroywindow.window == wanted->window;
            }
            const XPropertyEvent& notify = candidate->xproperty;
            return candidate->type == PropertyNotify && notify.window == wanted->window &&
                   notify.atom == wanted->property && notify.state == PropertyDelete;
        },
        reinterpret_cast<XPointer>(&awaited));
    return event.type == PropertyNotify;
}

// The ICCCM's INCR transfer: the announced size under the INCR type, then
// each chunk once the requestor has deleted the one before, ending with an
// empty chunk. Logs how it ended.
void serveIncrementally(Display* display, const XSelectionRequestEvent& request, XSelectionEvent reply,
                        const ClipboardOffer& offer, const std::string& target)
{
    const Atom property = replyPropertyOf(request);
    const bool streamed = offer.streamedSize > 0;
    const std::uint64_t size = streamed ? offer.streamedSize : offer.bytes->size();
    // Without these masks the requestor's deletions and destruction would never reach this
    // connection.
    XSelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
    // Format-32 data is passed to Xlib as a long; the size is capped at 0xFFFFFFFF, so an
    // endlessTransfer announces that value.
    const long announced = static_cast<long>(std::min<std::uint64_t>(offer.announcedSize.value_or(size), 0xFFFFFFFFu));
    XChangeProperty(display, request.requestor, property, XInternAtom(display, "INCR", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&announced), 1);
    reply.property = property;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
    std::string chunk;
    std::uint64_t offset = 0;
    for (;;) {
        // The first wait is for the requestor deleting the INCR header itself; each later one is
        // for the previous chunk.
        if (!awaitDeletion(display, request.requestor, property)) {
            std::printf("abandoned %s after %llu bytes\n", target.c_str(), static_cast<unsigned long long>(offset));
            std::fflush(stdout);
            return;
        }
        if (offset > 0) {
            std::this_thread::sleep_for(offer.chunkPause);
        }
        // E.g. size 100000 with chunkSize 65536 gives chunks of 65536, 34464 and then 0, the empty
        // chunk that ends the transfer.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(offer.chunkSize, size - offset));
        if (streamed) {
            chunk.resize(length);
            for (std::size_t i = 0; i < length; ++i) {
                chunk[i] = streamedByte(offset + i);
            }
        } else {
            chunk.assign(*offer.bytes, static_cast<std::size_t>(offset), length);
        }
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(length));
        XFlush(display);
        if (length == 0) {
            break;
        }
        offset += length;
    }
    // Stops the property and structure events from the requestor once the transfer is done.
    XSelectInput(display, request.requestor, NoEventMask);
    std::printf("served %s\n", target.c_str());
    std::fflush(stdout);
}

// Exit status: 2 without a display or offers, 3 when the selection cannot be taken, 0 once another
// client takes the clipboard.
int serveClipboard(const std::vector<ClipboardOffer>& offers)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || offers.empty()) {
        return 2;
    }
    // A requestor that gave a transfer up takes its window along: writing to
    // it is no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);

    // Every offer's atom at once: an owner of thousands of targets answers
    // TARGETS without a round trip per target.
    std::vector<char*> names;
    for (const auto& offer : offers) {
        // XInternAtoms takes char**; the pointers stay valid as long as `offers` does.
        names.push_back(const_cast<char*>(offer.type.c_str()));
    }
    std::vector<Atom> offerAtoms(offers.size());
    XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, offerAtoms.data());
    std::unordered_map<Atom, std::size_t> offerOf;
    // Walking backwards lets the first of several offers of the same type win.
    for (std::size_t i = offers.size(); i-- > 0;) {
        offerOf[offerAtoms[i]] = i;
    }
    // TARGETS comes first, then the offers in their given order.
    std::vector<Atom> listed{targets};
    listed.insert(listed.end(), offerAtoms.begin(), offerAtoms.end());

    XSelectInput(display, window, PropertyChangeMask);
    if (!takeSelection(display, window, clipboard)) {
        return 3;
    }
    // Descriptor 3 is the readyDescriptor startClipboardOwner asks for, written only once the
    // selection is held.
    dprintf(3, "owned\n");

    XEvent event{};
    for (;;) {
        XNextEvent(display, &event);
        if (event.type == SelectionClear) {
            return 0;
        }
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply = selectionNotifyFor(request);
        const Atom property = replyPropertyOf(request);
        // The name is only for the log; a null name is logged as empty.
        char* requested = XGetAtomName(display, request.target);
        const std::string target = requested != nullptr ? requested : "";
        XFree(requested);
        if (request.target == targets) {
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(listed.data()), static_cast<int>(listed.size()));
            reply.property = property;
        } else {
            // A target not offered gets the reply unchanged from selectionNotifyFor.
            const auto found = offerOf.find(request.target);
            const ClipboardOffer* offer = found != offerOf.end() ? &offers[found->second] : nullptr;
            if (offer != nullptr && !offer->bytes && offer->streamedSize == 0) {
                std::printf("asked %s\n", target.c_str());
                std::fflush(stdout);
                // No SelectionNotify is sent, so the requestor waits until its own deadline.
                continue;  // never answered
            }
            if (offer != nullptr && (offer->chunkPause.count() > 0 || offer->streamedSize > 0)) {
                // serveIncrementally sends its own reply, so the send below is skipped.
                serveIncrementally(display, request, reply, *offer, target);
                continue;
            }
            if (offer != nullptr) {
                XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offer->bytes->data()),
                                static_cast<int>(offer->bytes->size()));
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
        // Only requests whose reply names a property are logged as served.
        if (reply.property != None) {
            std::printf("served %s\n", target.c_str());
            std::fflush(stdout);
        }
    }
}

// Runs before main in any program that links this file; without the variable it returns false and
// the program runs as usual, while with it _Exit ends the process without static destructors.
[[maybe_unused]] const bool startedAsOwner = [] {
    if (const char* file = std::getenv(offersVariable)) {
        const auto offers = readOffers(file);
        std::_Exit(offers ? serveClipboard(*offers) : 2);
    }
    return false;
}();

}  // namespace

std::string streamedBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = streamedByte(i);
    }
    return bytes;
}

ChildProcess startClipboardOwner(const std::vector<ClipboardOffer>& offers, const std::filesystem::path& folder,
                                 const std::string& name)
{
    const auto offersFile = folder / (name + ".offers");
    writeOffers(offersFile, offers);
    // The program is started with no arguments; only the environment variable makes it an owner,
    // and its printf lines go to the log file.
    return ChildProcess(ChildLaunch{
        .arguments = {std::filesystem::read_symlink("/proc/self/exe").string()},
        .environment = {{offersVariable, offersFile.string()}},
        .outputFile = folder / (name + ".log"),
        .readyDescriptor = 3,
    });
}

CommandResult readClipboardWithXclip(const std::string& target, std::chrono::milliseconds limit)
{
    auto reading = std::async(std::launch::async, [target, limit] {
        // runCommand blocks, so it runs on its own thread while this one spins the main context.
        return runCommand({"xclip", "-selection", "clipboard", "-t", target, "-o"}, {}, limit);
    });
    // runCommand ends the command at `limit`; the margin only covers its start.
    spinMainLoopUntil([&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      limit + std::chrono::seconds(10));
    // If the spin gives up first, get() blocks until runCommand ends the command at `limit`.
    return reading.get();
}

}  // namespace TestSupport
