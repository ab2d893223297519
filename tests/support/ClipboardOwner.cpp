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

#include "MainLoopSpin.h"

// X11 last: Xlib's macros break GoogleTest and glibmm.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "X11Client.h"

namespace TestSupport {

namespace {

constexpr const char* offersVariable = "QUORVELAI_TEST_CLIPBOARD_OWNER";

// The offers file: per offer, the type on a line, the byte count on a line
// (-1 for a target never answered), the chunk pause in milliseconds on a line,
// then the bytes.
void writeOffers(const std::filesystem::path& file, const std::vector<ClipboardOffer>& offers)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& offer : offers) {
        out << offer.type << '\n' << (offer.bytes ? static_cast<long long>(offer.bytes->size()) : -1LL) << '\n'
            << offer.chunkPause.count() << '\n';
        if (offer.bytes) {
            out << *offer.bytes;
        }
    }
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::optional<std::vector<ClipboardOffer>> readOffers(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<ClipboardOffer> offers;
    std::string type;
    while (std::getline(in, type)) {
        std::string countLine;
        std::string pauseLine;
        if (!std::getline(in, countLine) || !std::getline(in, pauseLine)) {
            return std::nullopt;
        }
        const long long count = std::stoll(countLine);
        ClipboardOffer offer{type, std::nullopt, std::chrono::milliseconds(std::stoll(pauseLine))};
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

// Waits for the requestor to delete `property` (it read the last chunk),
// leaving every other event queued.
void awaitDeletion(Display* display, ::Window requestor, Atom property)
{
    struct Awaited {
        ::Window window;
        Atom property;
    } awaited{requestor, property};
    XEvent event{};
    XIfEvent(
        display, &event,
        [](Display*, XEvent* candidate, XPointer data) -> Bool {
            const auto* wanted = reinterpret_cast<const Awaited*>(data);
            const XPropertyEvent& notify = candidate->xproperty;
            return candidate->type == PropertyNotify && notify.window == wanted->window &&
                   notify.atom == wanted->property && notify.state == PropertyDelete;
        },
        reinterpret_cast<XPointer>(&awaited));
}

// The ICCCM's INCR transfer: the total size under the INCR type, then each
// chunk once the requestor has deleted the one before, ending with an empty
// chunk.
void serveIncrementally(Display* display, const XSelectionRequestEvent& request, XSelectionEvent reply,
                        const ClipboardOffer& offer)
{
    constexpr std::size_t chunkSize = 64 * 1024;
    const Atom property = replyPropertyOf(request);
    const std::string& bytes = *offer.bytes;
    XSelectInput(display, request.requestor, PropertyChangeMask);
    const long total = static_cast<long>(bytes.size());
    XChangeProperty(display, request.requestor, property, XInternAtom(display, "INCR", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&total), 1);
    reply.property = property;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
    for (std::size_t offset = 0;;) {
        awaitDeletion(display, request.requestor, property);
        if (offset > 0) {
            std::this_thread::sleep_for(offer.chunkPause);
        }
        const std::size_t size = std::min(chunkSize, bytes.size() - offset);
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(size));
        XFlush(display);
        if (size == 0) {
            break;
        }
        offset += size;
    }
    XSelectInput(display, request.requestor, NoEventMask);
}

int serveClipboard(const std::vector<ClipboardOffer>& offers)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || offers.empty()) {
        return 2;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);

    XSelectInput(display, window, PropertyChangeMask);
    if (!takeSelection(display, window, clipboard)) {
        return 3;
    }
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
        char* requested = XGetAtomName(display, request.target);
        const std::string target = requested != nullptr ? requested : "";
        XFree(requested);
        if (request.target == targets) {
            std::vector<Atom> atoms{targets};
            for (const auto& offer : offers) {
                atoms.push_back(XInternAtom(display, offer.type.c_str(), False));
            }
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            reply.property = property;
        } else {
            const auto offer = std::ranges::find(offers, target, &ClipboardOffer::type);
            if (offer != offers.end() && !offer->bytes) {
                std::printf("asked %s\n", target.c_str());
                std::fflush(stdout);
                continue;  // never answered
            }
            if (offer != offers.end() && offer->chunkPause.count() > 0) {
                serveIncrementally(display, request, reply, *offer);
                std::printf("served %s\n", target.c_str());
                std::fflush(stdout);
                continue;
            }
            if (offer != offers.end()) {
                XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offer->bytes->data()),
                                static_cast<int>(offer->bytes->size()));
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
        if (reply.property != None) {
            std::printf("served %s\n", target.c_str());
            std::fflush(stdout);
        }
    }
}

[[maybe_unused]] const bool startedAsOwner = [] {
    if (const char* file = std::getenv(offersVariable)) {
        const auto offers = readOffers(file);
        std::_Exit(offers ? serveClipboard(*offers) : 2);
    }
    return false;
}();

}  // namespace

ChildProcess startClipboardOwner(const std::vector<ClipboardOffer>& offers, const std::filesystem::path& folder,
                                 const std::string& name)
{
    const auto offersFile = folder / (name + ".offers");
    writeOffers(offersFile, offers);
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
        return runCommand({"xclip", "-selection", "clipboard", "-t", target, "-o"}, {}, limit);
    });
    // runCommand ends the command at `limit`; the margin only covers its start.
    spinMainLoopUntil([&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      limit + std::chrono::seconds(10));
    return reading.get();
}

}  // namespace TestSupport
