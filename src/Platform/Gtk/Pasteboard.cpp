#include "Platform/Pasteboard.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

#include <glib.h>
#include <gtk/gtk.h>

#include "Platform/DisplaySession.h"
#include "Platform/MainLoop.h"
#include "Platform/TypeRegistry.h"
#include "Platform/Wayland/DataControlClipboard.h"
#include "Platform/X11/SelectionReader.h"

namespace Platform {

namespace {

bool isTextTarget(std::string_view type)
{
    return std::ranges::find(TypeRegistry::plainTextTargets(), type) != TypeRegistry::plainTextTargets().end();
}

std::string latin1ToUTF8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            text += byte;
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

// Characters outside Latin-1 become "?".
std::string utf8ToLatin1(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (position < end) {
        const gunichar character = g_utf8_get_char_validated(position, end - position);
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            bytes += '?';
            ++position;
            continue;
        }
        bytes += character <= 0xFF ? static_cast<char>(character) : '?';
        position = g_utf8_next_char(position);
    }
    return bytes;
}

std::string validUTF8(std::string_view bytes)
{
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
        return std::string(bytes);
    }
    gchar* repaired = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(repaired);
    g_free(repaired);
    return text;
}

// The bytes of a text target as UTF-8. STRING is Latin-1; TEXT is whatever
// encoding the owner chose, UTF-8 in practice, Latin-1 otherwise.
std::string textFromTarget(std::string_view target, std::string_view bytes)
{
    while (!bytes.empty() && bytes.back() == '\0') {
        bytes.remove_suffix(1);  // some owners count the terminator
    }
    if (target == "STRING") {
        return latin1ToUTF8(bytes);
    }
    if (target == "TEXT" && !g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
        return latin1ToUTF8(bytes);
    }
    return validUTF8(bytes);
}

class GtkPasteboard;

// How long after a write of ours the compositor's copy of it may come back
// through the seat's clipboard (see GtkPasteboard::onSeatSelection).
constexpr std::chrono::seconds ownWriteEchoWindow{2};

// What we offer while we own the clipboard: one per write, freed by GTK's
// clear function when that ownership ends (another write of ours included).
// The Wayland seat's selection of the same write shares the entries.
struct OwnedContents {
    GtkPasteboard* pasteboard = nullptr;
    std::shared_ptr<const std::vector<PasteboardEntry>> entries;
};

// One read of another owner's clipboard, made off the main thread. It ends
// with nothing as soon as the change count moves.
struct ForeignRead {
    using Completion = sigc::slot<void(std::optional<PasteboardSnapshot>)>;

    long startCount = 0;
    Completion completion;
    std::stop_source stop;
    bool finished = false;
};

class GtkPasteboard final : public Pasteboard {
public:
    GtkPasteboard(GtkClipboard* clipboard, std::string displayName, bool watchWaylandSeat)
        : clipboard_(clipboard), displayName_(std::move(displayName))
    {
        if (clipboard_ != nullptr) {
            g_object_ref(clipboard_);
            g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&GtkPasteboard::onOwnerChange), this);
            if (watchWaylandSeat) {
                seat_ = DataControlClipboard::watch(
                    [this](DataControlClipboard::Event event, std::uint64_t generation,
                           const std::vector<std::string>& types) { onSeatSelection(event, generation, types); });
            }
        }
    }

    long changeCount() const override { return changeCount_; }
    std::optional<std::uint32_t> lastOwnerChangeTime() const override { return lastOwnerChangeTime_; }

    void readSnapshot(const PasteboardReadLimits& limits,
                      sigc::slot<void(std::optional<PasteboardSnapshot>)> completion) override
    {
        startRead(false, limits, std::move(completion));
    }

    void readText(sigc::slot<void(std::optional<std::string>)> completion) override
    {
        startRead(true, PasteboardReadLimits{},
                  [completion = std::move(completion)](std::optional<PasteboardSnapshot> snapshot) {
                      completion(snapshot ? snapshot->plainText() : std::nullopt);
                  });
    }

    void write(std::vector<PasteboardEntry> entries) override
    {
        std::vector<PasteboardEntry> offered;
        for (auto& entry : entries) {
            const bool repeated =
                std::ranges::any_of(offered, [&](const PasteboardEntry& kept) { return kept.type == entry.type; });
            if (!entry.type.empty() && !repeated && !TypeRegistry::isMetaTarget(entry.type)) {
                offered.push_back(std::move(entry));
            }
        }
        offer(std::move(offered));
    }

    void writeText(const std::string& text) override
    {
        // UTF-8 under every UTF-8 name (text/plain too, as browsers write
        // it), Latin-1 under STRING; TEXT is answered as UTF8_STRING.
        offer({{"UTF8_STRING", text},
               {"text/plain;charset=utf-8", text},
               {"text/plain", text},
               {"STRING", utf8ToLatin1(text)},
               {"TEXT", text}});
    }

private:
    void startRead(bool textOnly, const PasteboardReadLimits& limits, ForeignRead::Completion completion)
    {
        if (clipboard_ == nullptr) {
            MainLoop::post([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        if (owned_ != nullptr && answersOwnReads_) {
            // GTK would answer our own requests itself; skip the round trips.
            auto snapshot = ownSnapshot(textOnly, limits);
            MainLoop::post(
                [completion = std::move(completion), snapshot = std::move(snapshot)] { completion(snapshot); });
            return;
        }
        // However many targets the owner lists and however it sends their
        // bytes, the main loop never waits on it: the read runs on a thread
        // of its own, on a connection of its own.
        auto read = std::make_shared<ForeignRead>();
        read->startCount = changeCount_;
        read->completion = std::move(completion);
        reads_.push_back(read);
        runInBackground<std::optional<PasteboardSnapshot>>(
            [displayName = displayName_, seat = seat_.get(), seatGeneration = seatGeneration_, textOnly, limits,
             stop = read->stop.get_token()](std::stop_token) {
                if (seatGeneration) {
                    return seat->read(*seatGeneration, textOnly, limits, stop);
                }
                return SelectionReader::read(displayName, textOnly, limits, stop);
            },
            {}, [this, read](std::optional<PasteboardSnapshot> snapshot) { finishRead(read, std::move(snapshot)); },
            MainLoop::BackgroundThread::own);
    }

    void finishRead(const std::shared_ptr<ForeignRead>& read, std::optional<PasteboardSnapshot> snapshot)
    {
        if (snapshot) {
            snapshot->changeCount = read->startCount;
        }
        // The owner changed while it was read.
        complete(read, changeCount_ == read->startCount ? std::move(snapshot) : std::nullopt);
    }

    // Always on a later turn of the main loop, never inside the caller's
    // readSnapshot() or write().
    void complete(const std::shared_ptr<ForeignRead>& read, std::optional<PasteboardSnapshot> result)
    {
        if (read->finished) {
            return;
        }
        read->finished = true;
        read->stop.request_stop();
        std::erase(reads_, read);
        MainLoop::post([completion = std::move(read->completion), result = std::move(result)] { completion(result); });
    }

    std::optional<PasteboardSnapshot> ownSnapshot(bool textOnly, const PasteboardReadLimits& limits) const
    {
        PasteboardSnapshot snapshot;
        snapshot.changeCount = changeCount_;
        for (const auto& entry : *owned_->entries) {
            if (snapshot.types.size() == limits.maxTargets) {
                break;
            }
            if (!textOnly || isTextTarget(entry.type)) {
                snapshot.types.push_back(entry.type);
                snapshot.data.push_back(entry.bytes.size() <= limits.maxBytesPerTarget
                                            ? std::optional<std::string>(entry.bytes)
                                            : std::nullopt);
            }
        }
        if (snapshot.types.empty()) {
            return std::nullopt;
        }
        return snapshot;
    }

    void offer(std::vector<PasteboardEntry> entries)
    {
        if (clipboard_ == nullptr) {
            return;
        }
        auto contents = std::make_unique<OwnedContents>();
        contents->entries = std::make_shared<const std::vector<PasteboardEntry>>(std::move(entries));
        std::vector<GtkTargetEntry> targets;
        targets.reserve(contents->entries->size());
        for (std::size_t i = 0; i < contents->entries->size(); ++i) {
            targets.push_back({const_cast<gchar*>((*contents->entries)[i].type.c_str()), 0, static_cast<guint>(i)});
        }
        contents->pasteboard = this;
        // GTK calls the clear function of what we offered before from inside
        // this call.
        if (!gtk_clipboard_set_with_data(clipboard_, targets.data(), static_cast<guint>(targets.size()),
                                         &GtkPasteboard::provide, &GtkPasteboard::release, contents.get())) {
            return;  // the server kept the previous owner; nothing changed
        }
        owned_ = contents.release();
        answersOwnReads_ = true;
        ++pendingOwnChanges_;
        if (seatSelectionSeen_) {
            offerToSeat(owned_->entries);
        }
        moveChangeCount();
    }

    // The compositor hands X11's clipboard to the seat only while an X11
    // window has the focus (KWin): while a native one has it, a write of ours
    // would never reach the native applications. The seat gets it directly,
    // and the compositor's own copy of the X11 one, where it makes one, is
    // then an echo to skip.
    void offerToSeat(std::shared_ptr<const std::vector<PasteboardEntry>> entries)
    {
        seatGeneration_.reset();
        ownWrite_ = std::move(entries);
        seatEchoDeadline_ = std::chrono::steady_clock::now() + ownWriteEchoWindow;
        stopEchoCheck();  // of an older write's echo
        seatAheadOfX11_ = true;
        x11CopyAwaitingSeat_ = false;  // replaced by ours before the seat showed it
        seat_->offer(ownWrite_);
    }

    // Whether a seat selection offering `types` can be the compositor's copy
    // of our latest write on X11: soon after it, and every type one we
    // wrote, or a text or meta type the compositor names our text by.
    bool mayEchoOwnWrite(const std::vector<std::string>& types) const
    {
        if (ownWrite_ == nullptr || std::chrono::steady_clock::now() >= seatEchoDeadline_) {
            return false;
        }
        const auto wrote = [&](std::string_view type) {
            return std::ranges::any_of(*ownWrite_, [&](const PasteboardEntry& entry) { return entry.type == type; });
        };
        const bool wroteText =
            std::ranges::any_of(*ownWrite_, [](const PasteboardEntry& entry) { return isTextTarget(entry.type); });
        return std::ranges::all_of(types, [&](const std::string& type) {
            return wrote(type) || TypeRegistry::isMetaTarget(type) ||
                   (wroteText && (isTextTarget(type) || type.starts_with("text/plain")));
        });
    }

    // Whether the seat's selection holds what we wrote: the same text, or
    // the same bytes under the types both have.
    bool holdsOwnWrite(const PasteboardSnapshot& snapshot) const
    {
        PasteboardSnapshot own;
        for (const auto& entry : *ownWrite_) {
            own.types.push_back(entry.type);
            own.data.emplace_back(entry.bytes);
        }
        if (const auto text = own.plainText()) {
            return snapshot.plainText() == text;
        }
        bool compared = false;
        for (std::size_t i = 0; i < snapshot.types.size() && i < snapshot.data.size(); ++i) {
            const auto mine = own.dataFor(snapshot.types[i]);
            if (mine && snapshot.data[i]) {
                if (*mine != *snapshot.data[i]) {
                    return false;
                }
                compared = true;
            }
        }
        return compared;
    }

    // A selection that may be the compositor's copy of our write is read
    // before it counts: only our own bytes make it an echo. A newer
    // selection or write makes the check moot.
    void checkSeatEcho(std::uint64_t generation)
    {
        auto check = std::make_shared<std::stop_source>();
        echoCheck_ = check;
        runInBackground<std::optional<PasteboardSnapshot>>(
            [seat = seat_.get(), generation, stop = check->get_token()](std::stop_token) {
                return seat->read(generation, false, PasteboardReadLimits{}, stop);
            },
            {},
            [this, generation, check](std::optional<PasteboardSnapshot> snapshot) {
                if (echoCheck_ != check || !seatSelectionSeen_) {
                    return;
                }
                echoCheck_.reset();
                if (snapshot && holdsOwnWrite(*snapshot)) {
                    ownWrite_ = nullptr;  // its one echo came
                    return;
                }
                countSeatSelection(generation);
            },
            MainLoop::BackgroundThread::own);
    }

    void stopEchoCheck()
    {
        if (echoCheck_) {
            echoCheck_->request_stop();
            echoCheck_.reset();
        }
    }

    void countSeatSelection(std::uint64_t generation)
    {
        seatGeneration_ = generation;
        answersOwnReads_ = false;  // X11 may still name us, but the newest copy is another's
        moveChangeCount();
    }

    // The seat's clipboard changed, as the compositor's data-control protocol
    // tells it. Where it does, every copy shows there once and at once: a
    // native application's, an X11 one's (the compositor hands it on) and
    // ours. The seat then alone moves the change count for other owners, and
    // X11's owner changes, which also come when the compositor hands a native
    // copy on to X11 (KWin does so whenever an X11 window gets the focus),
    // move it no more: one copy is one change.
    //
    // The compositor also hands the seat's selection on to X11 (KWin when an
    // X11 window gets the focus), and X11's to the seat: an X11 owner change
    // right after a selection the seat showed is that hand-on, while one
    // that comes first is an X11 client's copy, which the seat then shows.
    void onSeatSelection(DataControlClipboard::Event event, std::uint64_t generation,
                         const std::vector<std::string>& types)
    {
        using Event = DataControlClipboard::Event;
        if (event == Event::ended) {
            // Back to X11 alone: its next owner change counts again, and an
            // X11 client's copy the seat never showed counts now.
            const bool unreported = x11CopyAwaitingSeat_;
            seatSelectionSeen_ = false;
            seatGeneration_.reset();
            ownWrite_ = nullptr;
            stopEchoCheck();
            seatAheadOfX11_ = false;
            x11CopyAwaitingSeat_ = false;
            if (unreported) {
                moveChangeCount();
            }
            return;
        }
        seatSelectionSeen_ = true;
        if (event == Event::initial) {
            seatGeneration_ = generation;  // what was there before we started: no copy
            seatAheadOfX11_ = !types.empty();
            return;
        }
        seatAheadOfX11_ = !x11CopyAwaitingSeat_;
        x11CopyAwaitingSeat_ = false;
        // A selection still being checked was superseded before it was
        // read: whatever it was, the newest selection is what counts now.
        stopEchoCheck();
        if (event == Event::own) {
            return;  // our offer to the seat: counted at the write
        }
        // The compositor's copy of a write of ours on X11 (made while an X11
        // window has the focus) is already counted; a native copy soon after
        // our write may look the same until its bytes are read.
        if (mayEchoOwnWrite(types)) {
            checkSeatEcho(generation);
            return;
        }
        ownWrite_ = nullptr;
        countSeatSelection(generation);
    }

    static void provide(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data)
    {
        const auto* contents = static_cast<const OwnedContents*>(data);
        if (index >= contents->entries->size()) {
            return;
        }
        const auto& entry = (*contents->entries)[index];
        // TEXT names no encoding of its own: say which one the bytes are in.
        GdkAtom type = gtk_selection_data_get_target(selection);
        if (entry.type == "TEXT") {
            const bool utf8 = g_utf8_validate(entry.bytes.data(), static_cast<gssize>(entry.bytes.size()), nullptr);
            type = gdk_atom_intern_static_string(utf8 ? "UTF8_STRING" : "STRING");
        }
        gtk_selection_data_set(selection, type, 8, reinterpret_cast<const guchar*>(entry.bytes.data()),
                               static_cast<gint>(entry.bytes.size()));
    }

    static void release(GtkClipboard*, gpointer data)
    {
        auto* contents = static_cast<OwnedContents*>(data);
        if (contents->pasteboard->owned_ == contents) {
            contents->pasteboard->owned_ = nullptr;
        }
        delete contents;
    }

    static void onOwnerChange(GtkClipboard*, GdkEvent* event, gpointer data)
    {
        auto* self = static_cast<GtkPasteboard*>(data);
        // When the server saw the owner change, on its clock, as key events
        // are. Not the time the owner states (`selection_time`): xterm gives
        // the time its text was selected, seconds before the copy.
        self->lastOwnerChangeTime_ = std::uint32_t(event->owner_change.time);
        const GdkWindow* owner = event->owner_change.owner;
        // GDK hands the owner back as one of our own windows when this process
        // owns the clipboard (GTK's selection window), as a foreign one else.
        const bool ours =
            owner != nullptr && gdk_window_get_window_type(const_cast<GdkWindow*>(owner)) != GDK_WINDOW_FOREIGN;
        if (ours && self->pendingOwnChanges_ > 0) {
            --self->pendingOwnChanges_;  // the report of a write already counted
            return;
        }
        if (!ours) {
            self->answersOwnReads_ = false;
            if (self->seatSelectionSeen_) {
                // The seat's clipboard reports this copy itself (unless it
                // is the seat's own selection handed on); until it does, a
                // read asks the new X11 owner.
                self->seatGeneration_.reset();
                self->x11CopyAwaitingSeat_ = !self->seatAheadOfX11_;
                self->seatAheadOfX11_ = false;
                return;
            }
        }
        self->moveChangeCount();
    }

    void moveChangeCount()
    {
        ++changeCount_;
        const auto reads = reads_;
        for (const auto& read : reads) {
            complete(read, std::nullopt);  // the owner being read is gone
        }
    }

    GtkClipboard* clipboard_;
    // Where other clients' clipboards are read, on connections of their own.
    std::string displayName_;
    long changeCount_ = 0;
    std::optional<std::uint32_t> lastOwnerChangeTime_;
    // Our writes whose owner change X11 has not reported yet.
    int pendingOwnChanges_ = 0;
    OwnedContents* owned_ = nullptr;
    // False from the moment another client's ownership is reported, even
    // before GTK has processed its selection clear.
    bool answersOwnReads_ = false;
    std::vector<std::shared_ptr<ForeignRead>> reads_;
    // The Wayland seat's clipboard, where the compositor lets us watch it.
    std::unique_ptr<DataControlClipboard> seat_;
    bool seatSelectionSeen_ = false;
    // The seat's selection that reads of another owner go to; none while
    // reads go to X11.
    std::optional<std::uint64_t> seatGeneration_;
    // Our latest write, while the compositor's copy of it may still come
    // back through the seat, and until when.
    std::shared_ptr<const std::vector<PasteboardEntry>> ownWrite_;
    std::chrono::steady_clock::time_point seatEchoDeadline_;
    // The seat's selection being read to tell an echo of that write.
    std::shared_ptr<std::stop_source> echoCheck_;
    // The seat showed a selection that X11 has not been handed yet.
    bool seatAheadOfX11_ = false;
    // An X11 client's copy the seat has not shown yet.
    bool x11CopyAwaitingSeat_ = false;
};

}  // namespace

std::optional<std::string> PasteboardSnapshot::dataFor(std::string_view type) const
{
    for (std::size_t i = 0; i < types.size() && i < data.size(); ++i) {
        if (types[i] == type) {
            return data[i];
        }
    }
    return std::nullopt;
}

std::optional<std::string> PasteboardSnapshot::plainText() const
{
    for (const auto target : TypeRegistry::plainTextTargets()) {
        if (const auto bytes = dataFor(target)) {
            return textFromTarget(target, *bytes);
        }
    }
    return std::nullopt;
}

Pasteboard& Pasteboard::general()
{
    // Never destroyed: no static destructor may touch GTK after exit.
    static auto* pasteboard = [] {
        GdkDisplay* display = gdk_display_get_default();
        return new GtkPasteboard(display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                                                    : nullptr,
                                 display != nullptr ? gdk_display_get_name(display) : "", DisplaySession::isWayland());
    }();
    return *pasteboard;
}

}  // namespace Platform
