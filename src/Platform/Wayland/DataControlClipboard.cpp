#include "Platform/Wayland/DataControlClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wayland-client.h>

#include "Platform/MainLoop.h"
#include "Platform/X11/SelectionTransfer.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace Platform {

namespace {

using namespace SelectionTransfer;
using SteadyClock = std::chrono::steady_clock;

// The two protocols carry the same messages under the same opcodes; only the
// names of their interfaces differ.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);

struct Family {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
};
// The standard protocol first: a compositor that offers both means it.
constexpr std::array families = {
    Family{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
           &ext_data_control_source_v1_interface},
    Family{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
           &zwlr_data_control_source_v1_interface},
};

// An offer's types kept at most: a read takes at most its maxTargets of
// them, and each name is at most one Wayland message long.
constexpr std::size_t maxOfferedTypes = 1024;
// How often a wait for an owner's bytes looks at the stop request.
constexpr auto stopCheckInterval = std::chrono::milliseconds(50);
// A paste of our selection that takes none of its bytes this long is given
// up on: a stuck reader holds neither the thread nor the bytes for ever.
constexpr auto servingSilenceDeadline = std::chrono::seconds(10);
// What Wayland clients paste text by; X11's own text targets mean nothing
// to most of them.
constexpr std::string_view waylandTextType = "text/plain;charset=utf-8";

// The events of the device and of an offer, in the protocols' order (the
// generated listeners' layout, with untyped proxies).
struct DeviceListener {
    void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct OfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* type);
};
struct SourceListener {
    void (*send)(void* data, wl_proxy* source, const char* type, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};

void destroyWithRequest(wl_proxy* proxy, std::uint32_t opcode)
{
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

class DataControlClipboard::Connection {
public:
    explicit Connection(SelectionChanged onChange)
        : onChange_(std::move(onChange)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    // The thread's whole life: connect, bind, then hand on every change of
    // the selection until stopped, and say when it ends otherwise.
    void run(const std::stop_token& stop)
    {
        // A paste whose reader went away fails with EPIPE on this thread
        // instead of ending the program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        if (wake_.get() < 0 || !connect()) {
            disconnect();
            return;
        }
        std::stop_callback wakeOnStop(stop, [this] { wake(); });
        watch(stop);
        disconnect();
        if (!stop.stop_requested()) {  // a stop comes from the owner, which is going
            MainLoop::post(
                [onChange = onChange_, generation = generation_] { onChange(Event::ended, generation, {}); });
        }
    }

    // Ends the thread's wait, to stop or to flush what a reader asked for.
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }

    std::optional<PasteboardSnapshot> read(std::uint64_t generation, bool textOnly, const PasteboardReadLimits& limits,
                                           const std::stop_token& stop)
    {
        std::vector<std::string> names;
        {
            std::lock_guard lock(mutex_);
            if (display_ == nullptr || generation != generation_ || current_ == nullptr) {
                return std::nullopt;
            }
            names = current_->types;
        }
        const auto wholeEnd = SteadyClock::now() + limits.wholeReadDeadline;
        const auto chosen = chosenTargets(names, textOnly, limits.maxTargets);
        auto snapshot =
            readChosenTargets(names, chosen, textOnly, limits, stop, [&](std::size_t index, std::size_t maxBytes) {
                return readType(generation, names[index], maxBytes, limits, wholeEnd, stop);
            });
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            return std::nullopt;  // a newer copy came while this one was read
        }
        return snapshot;
    }

    void offer(std::shared_ptr<const std::vector<PasteboardEntry>> entries)
    {
        {
            std::lock_guard lock(mutex_);
            if (display_ == nullptr) {
                return;  // not connected (yet, or any more)
            }
            requestedOffer_ = std::move(entries);  // a newer one replaces one not yet made
        }
        wake();
    }

private:
    using Event = DataControlClipboard::Event;

    // Hands on every change of the selection until stopped, the seat is
    // gone or the connection breaks.
    void watch(const std::stop_token& stop)
    {
        wl_display* display = display_;
        std::vector<pollfd> watched;
        while (!stop.stop_requested() && !finished_) {
            makeRequestedOffer();
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) {
                    return;
                }
            }
            wl_display_flush(display);
            watched = {pollfd{wl_display_get_fd(display), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
            for (const auto& transfer : transfers_) {
                watched.push_back(pollfd{transfer->fd.get(), POLLOUT, 0});
            }
            const int ready = ::poll(watched.data(), watched.size(), pollTimeout());
            if (ready > 0 && watched[0].revents != 0) {
                if (wl_display_read_events(display) < 0) {
                    return;
                }
            } else {
                wl_display_cancel_read(display);
            }
            if (watched[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(wake_.get(), &count, sizeof count);
            }
            serveTransfers(std::span(watched).subspan(2));
            if (wl_display_dispatch_pending(display) < 0) {
                return;
            }
        }
    }

    // One paste of our selection: the bytes of one entry written into the
    // reader's pipe as fast as it takes them, never waiting on it.
    struct Transfer {
        FileDescriptor fd;
        std::shared_ptr<const std::vector<PasteboardEntry>> entries;
        std::size_t index = 0;
        std::size_t written = 0;
        SteadyClock::time_point deadline;
    };

    // A selection of ours: the types it offers, each the index of the entry
    // whose bytes it serves.
    struct Source {
        std::shared_ptr<const std::vector<PasteboardEntry>> entries;
        std::vector<std::pair<std::string, std::size_t>> types;
    };

    static std::vector<std::pair<std::string, std::size_t>> offeredTypes(const std::vector<PasteboardEntry>& entries)
    {
        std::vector<std::pair<std::string, std::size_t>> types;
        std::optional<std::size_t> utf8;
        bool waylandText = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            types.emplace_back(entries[i].type, i);
            utf8 = entries[i].type == "UTF8_STRING" && !utf8 ? std::optional(i) : utf8;
            waylandText = waylandText || entries[i].type == waylandTextType;
        }
        if (utf8 && !waylandText) {
            types.emplace_back(waylandTextType, *utf8);
        }
        return types;
    }

    // Makes what offer() asked for the seat's selection (on this thread).
    void makeRequestedOffer()
    {
        std::shared_ptr<const std::vector<PasteboardEntry>> entries;
        {
            std::lock_guard lock(mutex_);
            entries = std::move(requestedOffer_);
            requestedOffer_ = nullptr;
        }
        if (entries == nullptr || entries->empty()) {
            return;
        }
        auto source = std::make_unique<Source>();
        source->entries = entries;
        source->types = offeredTypes(*entries);
        wl_proxy* proxy = wl_proxy_marshal_flags(manager_, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                                 family_->source, wl_proxy_get_version(manager_), 0, nullptr);
        if (proxy == nullptr) {
            return;
        }
        static constexpr SourceListener sourceListener{&Connection::onSend, &Connection::onCancelled};
        wl_proxy_add_listener(proxy, reinterpret_cast<void (**)()>(const_cast<SourceListener*>(&sourceListener)), this);
        for (const auto& [type, index] : source->types) {
            wl_proxy_marshal_flags(proxy, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, wl_proxy_get_version(proxy), 0,
                                   type.c_str());
        }
        wl_proxy_marshal_flags(device_, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
                               wl_proxy_get_version(device_), 0, proxy);
        ownSource_ = proxy;
        sources_.emplace(proxy, std::move(source));
    }

    int pollTimeout() const
    {
        if (transfers_.empty()) {
            return -1;
        }
        auto earliest = transfers_.front()->deadline;
        for (const auto& transfer : transfers_) {
            earliest = std::min(earliest, transfer->deadline);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - SteadyClock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
    }

    // Writes what each ready reader takes; a paste ends when all its bytes
    // are written, its reader closes the pipe, or it stays stuck too long.
    void serveTransfers(std::span<const pollfd> ready)
    {
        const auto now = SteadyClock::now();
        for (std::size_t i = 0; i < transfers_.size() && i < ready.size(); ++i) {
            if (ready[i].revents != 0 ? !serve(*transfers_[i], now) : now >= transfers_[i]->deadline) {
                transfers_[i].reset();  // closes the pipe: the reader has what it gets
            }
        }
        std::erase(transfers_, nullptr);
    }

    // Writes one chunk; false when the paste is over.
    static bool serve(Transfer& transfer, SteadyClock::time_point now)
    {
        const std::string& bytes = (*transfer.entries)[transfer.index].bytes;
        const auto length = ::write(transfer.fd.get(), bytes.data() + transfer.written,
                                    std::min<std::size_t>(bytes.size() - transfer.written, 64 * 1024));
        if (length < 0) {
            const int error = errno;
            if (error == EPIPE) {
                dropPendingPipeSignal();
            }
            return error == EAGAIN || error == EINTR;
        }
        transfer.written += static_cast<std::size_t>(length);
        transfer.deadline = now + servingSilenceDeadline;
        return transfer.written < bytes.size();
    }

    static void dropPendingPipeSignal()
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {}
    }

    struct Offer {
        wl_proxy* proxy = nullptr;
        std::vector<std::string> types;
        std::unordered_set<std::string> seen;
    };

    bool connect()
    {
        wl_display* display = wl_display_connect(nullptr);
        if (display == nullptr) {
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            display_ = display;
        }
        registry_ = wl_display_get_registry(display);
        static constexpr wl_registry_listener registryListener{&Connection::onGlobal, &Connection::onGlobalRemove};
        wl_registry_add_listener(registry_, &registryListener, this);
        if (wl_display_roundtrip(display) < 0 || seatName_ == 0) {
            return false;
        }
        const auto family =
            std::ranges::find_if(families, [&](const Family& f) { return managerNames_.contains(f.manager); });
        if (family == families.end()) {
            return false;
        }
        family_ = &*family;
        seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, seatName_, &wl_seat_interface, 1));
        manager_ =
            static_cast<wl_proxy*>(wl_registry_bind(registry_, managerNames_.at(family->manager), family->manager, 1));
        device_ = wl_proxy_marshal_flags(manager_, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, family->device,
                                         wl_proxy_get_version(manager_), 0, nullptr, seat_);
        if (device_ == nullptr) {
            return false;
        }
        static constexpr DeviceListener deviceListener{&Connection::onDataOffer, &Connection::onSelection,
                                                       &Connection::onFinished, &Connection::onPrimarySelection};
        wl_proxy_add_listener(device_, reinterpret_cast<void (**)()>(const_cast<DeviceListener*>(&deviceListener)),
                              this);
        // The compositor answers a new device with the selection it holds.
        // KWin says nothing while the seat holds none: the watch is
        // connected all the same, and a seat without a selection is its
        // initial state (until then a write of ours would not be offered).
        initial_ = true;
        initialSelectionSeen_ = false;
        const bool answered = wl_display_roundtrip(display) >= 0;
        initial_ = false;
        if (answered && !initialSelectionSeen_) {
            std::uint64_t generation = 0;
            {
                std::lock_guard lock(mutex_);
                generation = ++generation_;
            }
            MainLoop::post([onChange = onChange_, generation] { onChange(Event::initial, generation, {}); });
        }
        return answered;
    }

    void disconnect()
    {
        transfers_.clear();
        for (auto& [proxy, source] : sources_) {
            destroyWithRequest(proxy, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
        }
        sources_.clear();
        ownSource_ = nullptr;
        std::lock_guard lock(mutex_);
        for (auto& [proxy, offer] : offers_) {
            destroyWithRequest(proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
        }
        offers_.clear();
        current_ = nullptr;
        if (device_ != nullptr) {
            destroyWithRequest(device_, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
        }
        if (manager_ != nullptr) {
            destroyWithRequest(manager_, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
        }
        if (seat_ != nullptr) {
            wl_proxy_destroy(seat_);
        }
        if (registry_ != nullptr) {
            wl_registry_destroy(registry_);
        }
        device_ = manager_ = seat_ = nullptr;
        registry_ = nullptr;
        if (display_ != nullptr) {
            wl_display_disconnect(display_);
            display_ = nullptr;
        }
    }

    // The bytes of one type, through a pipe the owner writes and closes. The
    // owner's bytes are chunks of one incremental transfer, under the same
    // cap and deadlines as an X11 owner's.
    std::optional<std::string> readType(std::uint64_t generation, const std::string& type, std::size_t maxBytes,
                                        const PasteboardReadLimits& limits, SteadyClock::time_point wholeEnd,
                                        const std::stop_token& stop)
    {
        const auto start = SteadyClock::now();
        std::array<int, 2> ends{-1, -1};
        if (start >= wholeEnd || ::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            return std::nullopt;
        }
        FileDescriptor readEnd(ends[0]);
        FileDescriptor writeEnd(ends[1]);
        {
            std::lock_guard lock(mutex_);
            if (display_ == nullptr || generation != generation_ || current_ == nullptr) {
                return std::nullopt;
            }
            wl_proxy_marshal_flags(current_->proxy, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr,
                                   wl_proxy_get_version(current_->proxy), 0, type.c_str(), writeEnd.get());
            wl_display_flush(display_);
        }
        wake();            // whatever the flush left is sent by the connection's thread
        writeEnd.reset();  // the owner holds the only writing end now: its close ends the bytes

        Deadlines deadlines(start, limits.silenceDeadline,
                            std::min<SteadyClock::duration>(limits.targetDeadline, wholeEnd - start));
        Incoming incoming(maxBytes, Overflow::abandon);
        incoming.receiveReply(true, {}, false);
        std::string buffer(64 * 1024, '\0');
        while (!incoming.isFinished() && !stop.stop_requested()) {
            const auto now = SteadyClock::now();
            if (deadlines.expired(now)) {
                break;
            }
            const auto wait = std::min<SteadyClock::duration>(deadlines.next() - now, stopCheckInterval);
            pollfd watched{readEnd.get(), POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count())) <=
                0) {
                continue;
            }
            const auto length =
                ::read(readEnd.get(), buffer.data(), std::min(buffer.size(), incoming.nextReadLength()));
            if (length > 0) {
                deadlines.heardFromOwner(SteadyClock::now());
                incoming.receiveChunk(std::string_view(buffer.data(), static_cast<std::size_t>(length)), false);
            } else if (length == 0) {
                incoming.receiveChunk({}, false);
            } else if (errno != EINTR && errno != EAGAIN) {
                incoming.receiveRefusal();
            }
        }
        return incoming.take();
    }

    static void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t)
    {
        auto* self = static_cast<Connection*>(data);
        const std::string_view announced(interface);
        if (announced == wl_seat_interface.name && self->seatName_ == 0) {
            self->seatName_ = name;
        }
        for (const auto& family : families) {
            if (announced == family.manager->name) {
                self->managerNames_.emplace(family.manager, name);
            }
        }
    }

    static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

    static void onDataOffer(void* data, wl_proxy*, wl_proxy* proxy)
    {
        auto* self = static_cast<Connection*>(data);
        auto offer = std::make_unique<Offer>();
        offer->proxy = proxy;
        static constexpr OfferListener offerListener{&Connection::onOffer};
        wl_proxy_add_listener(proxy, reinterpret_cast<void (**)()>(const_cast<OfferListener*>(&offerListener)),
                              offer.get());
        std::lock_guard lock(self->mutex_);
        self->offers_.emplace(proxy, std::move(offer));
    }

    static void onOffer(void* data, wl_proxy*, const char* type)
    {
        auto* offer = static_cast<Offer*>(data);
        if (offer->types.size() < maxOfferedTypes && offer->seen.emplace(type).second) {
            offer->types.emplace_back(type);
        }
    }

    static void onSelection(void* data, wl_proxy*, wl_proxy* proxy)
    {
        auto* self = static_cast<Connection*>(data);
        std::uint64_t generation = 0;
        std::vector<std::string> types;
        {
            std::lock_guard lock(self->mutex_);
            // Every offer but the new selection's is done with.
            for (auto it = self->offers_.begin(); it != self->offers_.end();) {
                if (it->first != proxy) {
                    destroyWithRequest(it->first, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
                    it = self->offers_.erase(it);
                } else {
                    ++it;
                }
            }
            const auto found = self->offers_.find(proxy);
            self->current_ = found != self->offers_.end() ? found->second.get() : nullptr;
            generation = ++self->generation_;
            if (self->current_ != nullptr) {
                types = self->current_->types;
            }
        }
        self->initialSelectionSeen_ = self->initialSelectionSeen_ || self->initial_;
        const Event event = self->initial_ ? Event::initial : self->isOwnSelection(types) ? Event::own : Event::changed;
        MainLoop::post([onChange = self->onChange_, generation, event, types = std::move(types)] {
            onChange(event, generation, types);
        });
    }

    // The compositor tells every device of a new selection, the one that set
    // it included: ours is the one offering exactly our source's types while
    // that source has not been cancelled.
    bool isOwnSelection(const std::vector<std::string>& types) const
    {
        const auto own = sources_.find(ownSource_);
        if (own == sources_.end() || types.size() != own->second->types.size()) {
            return false;
        }
        return std::ranges::all_of(own->second->types, [&](const auto& offered) {
            return std::ranges::find(types, offered.first) != types.end();
        });
    }

    static void onSend(void* data, wl_proxy* proxy, const char* type, std::int32_t fd)
    {
        auto* self = static_cast<Connection*>(data);
        FileDescriptor reader(fd);
        const auto source = self->sources_.find(proxy);
        if (source == self->sources_.end()) {
            return;
        }
        const auto& types = source->second->types;
        const auto offered =
            std::ranges::find(types, std::string_view(type), [](const auto& t) -> std::string_view { return t.first; });
        if (offered == types.end() || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            return;  // closing the pipe answers nothing
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->fd = std::move(reader);
        transfer->entries = source->second->entries;
        transfer->index = offered->second;
        transfer->deadline = SteadyClock::now() + servingSilenceDeadline;
        self->transfers_.push_back(std::move(transfer));
    }

    static void onCancelled(void* data, wl_proxy* proxy)
    {
        // Another selection replaced it (a newer copy of ours included):
        // pastes already asked for still get their bytes.
        auto* self = static_cast<Connection*>(data);
        if (self->ownSource_ == proxy) {
            self->ownSource_ = nullptr;
        }
        if (self->sources_.erase(proxy) > 0) {
            destroyWithRequest(proxy, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
        }
    }

    static void onPrimarySelection(void* data, wl_proxy*, wl_proxy* proxy)
    {
        // The primary selection (the middle click's) is not the clipboard.
        auto* self = static_cast<Connection*>(data);
        std::lock_guard lock(self->mutex_);
        const auto found = self->offers_.find(proxy);
        if (found != self->offers_.end() && found->second.get() != self->current_) {
            destroyWithRequest(proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
            self->offers_.erase(found);
        }
    }

    static void onFinished(void* data, wl_proxy*)
    {
        // The seat is gone; the compositor will send nothing more.
        static_cast<Connection*>(data)->finished_ = true;
    }

    SelectionChanged onChange_;
    FileDescriptor wake_;
    // Touched by the connection's thread only.
    wl_registry* registry_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* manager_ = nullptr;
    wl_proxy* device_ = nullptr;
    std::uint32_t seatName_ = 0;
    std::map<const wl_interface*, std::uint32_t> managerNames_;
    const Family* family_ = nullptr;
    bool initial_ = false;
    // The compositor told a new device of its selection (see connect()).
    bool initialSelectionSeen_ = false;
    bool finished_ = false;
    // Our selections not cancelled yet, the newest one, and the pastes of
    // them being written.
    std::map<wl_proxy*, std::unique_ptr<Source>> sources_;
    wl_proxy* ownSource_ = nullptr;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    // Shared with readers: a reader asks for bytes only of the offer it read
    // the types of, and never while the offer is being destroyed.
    std::mutex mutex_;
    wl_display* display_ = nullptr;
    std::map<wl_proxy*, std::unique_ptr<Offer>> offers_;
    Offer* current_ = nullptr;
    std::uint64_t generation_ = 0;
    // What offer() asked for, until the thread makes it the selection.
    std::shared_ptr<const std::vector<PasteboardEntry>> requestedOffer_;
};

DataControlClipboard::DataControlClipboard(SelectionChanged onChange)
    : connection_(std::make_shared<Connection>(std::move(onChange)))
{
    thread_ = std::jthread([connection = connection_](std::stop_token stop) { connection->run(stop); });
}

// The thread is stopped and joined first (members go in reverse order).
DataControlClipboard::~DataControlClipboard() = default;

std::unique_ptr<DataControlClipboard> DataControlClipboard::watch(SelectionChanged onChange)
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;  // libwayland would try "wayland-0" on its own
    }
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(onChange)));
}

std::optional<PasteboardSnapshot> DataControlClipboard::read(std::uint64_t generation, bool textOnly,
                                                             const PasteboardReadLimits& limits, std::stop_token stop)
{
    return connection_->read(generation, textOnly, limits, stop);
}

void DataControlClipboard::offer(std::shared_ptr<const std::vector<PasteboardEntry>> entries)
{
    connection_->offer(std::move(entries));
}

}  // namespace Platform
