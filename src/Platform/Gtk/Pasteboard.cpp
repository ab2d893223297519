#include "Platform/Pasteboard.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <glib.h>
#include <gtk/gtk.h>

#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "Platform/TypeRegistry.h"

namespace Platform {

namespace {

// How long the owner may stay silent while one target (or the target list)
// is read. An INCR transfer of several megabytes comes in many chunks, each
// of which gives it this time again: a busy machine slows it down but does not
// cut it off, while an owner that stops answering is given up on.
constexpr auto targetDeadline = std::chrono::milliseconds(1000);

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

std::string atomName(GdkAtom atom)
{
    gchar* name = gdk_atom_name(atom);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

class GtkPasteboard;

// What we offer while we own the clipboard: one per write, freed by GTK's
// clear function when that ownership ends (another write of ours included).
struct OwnedContents {
    GtkPasteboard* pasteboard = nullptr;
    std::vector<PasteboardEntry> entries;
};

// One asynchronous read of the current owner: its targets, then each chosen
// target's bytes one after another, each with its own deadline. It ends with
// nothing as soon as the change count moves.
class ClipboardRead : public std::enable_shared_from_this<ClipboardRead> {
public:
    using Completion = sigc::slot<void(std::optional<PasteboardSnapshot>)>;

    ClipboardRead(GtkPasteboard& pasteboard, GtkClipboard* clipboard, bool textOnly, long startCount,
                  Completion completion)
        : pasteboard_(pasteboard), clipboard_(clipboard), textOnly_(textOnly), completion_(std::move(completion))
    {
        snapshot_.changeCount = startCount;
    }

    void start();
    // The change count moved: the owner is no longer the one being read.
    void abandon() { finish(false); }
    // A chunk of an INCR transfer arrived: the owner is still answering.
    void progress();

private:
    // What a GTK callback carries: the read (which may be gone by the time a
    // late answer arrives) and which request of it the answer is for.
    struct Ticket {
        std::weak_ptr<ClipboardRead> read;
        unsigned request;
    };

    static void onTargets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data);
    static void onContents(GtkClipboard*, GtkSelectionData* selection, gpointer data);

    Ticket* ticket() { return new Ticket{weak_from_this(), ++request_}; }
    void awaitAnswerTo(unsigned request);
    void armDeadline();
    void receiveTargets(unsigned request, GdkAtom* atoms, gint count);
    void receiveContents(unsigned request, GtkSelectionData* selection);
    void missDeadline();
    void chooseTargets(std::vector<std::string> offered);
    void requestNext();
    void finish(bool complete);

    GtkPasteboard& pasteboard_;
    GtkClipboard* clipboard_;
    bool textOnly_;
    Completion completion_;
    PasteboardSnapshot snapshot_;
    std::size_t next_ = 0;
    unsigned request_ = 0;
    bool finished_ = false;
    ClockTimer deadline_;
};

class GtkPasteboard final : public Pasteboard {
public:
    explicit GtkPasteboard(GtkClipboard* clipboard) : clipboard_(clipboard)
    {
        if (clipboard_ != nullptr) {
            g_object_ref(clipboard_);
            g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&GtkPasteboard::onOwnerChange), this);
            watchIncrChunks();
        }
    }

    long changeCount() const override { return changeCount_; }
    std::optional<std::uint32_t> lastOwnerChangeTime() const override { return lastOwnerChangeTime_; }

    void readSnapshot(sigc::slot<void(std::optional<PasteboardSnapshot>)> completion) override
    {
        startRead(false, std::move(completion));
    }

    void readText(sigc::slot<void(std::optional<std::string>)> completion) override
    {
        startRead(true, [completion = std::move(completion)](std::optional<PasteboardSnapshot> snapshot) {
            completion(snapshot ? snapshot->plainText() : std::nullopt);
        });
    }

    void write(std::vector<PasteboardEntry> entries) override
    {
        auto contents = std::make_unique<OwnedContents>();
        for (auto& entry : entries) {
            const bool repeated = std::ranges::any_of(
                contents->entries, [&](const PasteboardEntry& kept) { return kept.type == entry.type; });
            if (!entry.type.empty() && !repeated && !TypeRegistry::isMetaTarget(entry.type)) {
                contents->entries.push_back(std::move(entry));
            }
        }
        offer(std::move(contents));
    }

    void writeText(const std::string& text) override
    {
        // UTF-8 under every UTF-8 name (text/plain too, as browsers write
        // it), Latin-1 under STRING; TEXT is answered as UTF8_STRING.
        auto contents = std::make_unique<OwnedContents>();
        contents->entries = {{"UTF8_STRING", text},
                             {"text/plain;charset=utf-8", text},
                             {"text/plain", text},
                             {"STRING", utf8ToLatin1(text)},
                             {"TEXT", text}};
        offer(std::move(contents));
    }

    void forget(const ClipboardRead* read)
    {
        std::erase_if(reads_, [read](const std::shared_ptr<ClipboardRead>& entry) { return entry.get() == read; });
    }

private:
    void startRead(bool textOnly, ClipboardRead::Completion completion)
    {
        if (clipboard_ == nullptr) {
            MainLoop::post([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        if (owned_ != nullptr && answersOwnReads_) {
            // GTK would answer our own requests itself; skip the round trips.
            auto snapshot = ownSnapshot(textOnly);
            MainLoop::post([completion = std::move(completion), snapshot = std::move(snapshot)] {
                completion(snapshot);
            });
            return;
        }
        auto read = std::make_shared<ClipboardRead>(*this, clipboard_, textOnly, changeCount_, std::move(completion));
        reads_.push_back(read);
        read->start();
    }

    std::optional<PasteboardSnapshot> ownSnapshot(bool textOnly) const
    {
        PasteboardSnapshot snapshot;
        snapshot.changeCount = changeCount_;
        for (const auto& entry : owned_->entries) {
            if (!textOnly || isTextTarget(entry.type)) {
                snapshot.types.push_back(entry.type);
                snapshot.data.emplace_back(entry.bytes);
            }
        }
        if (snapshot.types.empty()) {
            return std::nullopt;
        }
        return snapshot;
    }

    void offer(std::unique_ptr<OwnedContents> contents)
    {
        if (clipboard_ == nullptr) {
            return;
        }
        std::vector<GtkTargetEntry> targets;
        targets.reserve(contents->entries.size());
        for (std::size_t i = 0; i < contents->entries.size(); ++i) {
            targets.push_back({const_cast<gchar*>(contents->entries[i].type.c_str()), 0, static_cast<guint>(i)});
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
        moveChangeCount();
    }

    static void provide(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data)
    {
        const auto* contents = static_cast<const OwnedContents*>(data);
        if (index >= contents->entries.size()) {
            return;
        }
        const auto& entry = contents->entries[index];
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
        // The time the owner took the selection with, or the server's time
        // then when it gave none: on the server's clock, as key events are.
        self->lastOwnerChangeTime_ = std::uint32_t(event->owner_change.selection_time);
        const GdkWindow* owner = event->owner_change.owner;
        // GDK hands the owner back as one of our own windows when this process
        // owns the clipboard (GTK's selection window), as a foreign one else.
        const bool ours = owner != nullptr && gdk_window_get_window_type(const_cast<GdkWindow*>(owner)) !=
                                                  GDK_WINDOW_FOREIGN;
        if (ours && self->pendingOwnChanges_ > 0) {
            --self->pendingOwnChanges_;  // the report of a write already counted
            return;
        }
        if (!ours) {
            self->answersOwnReads_ = false;
        }
        self->moveChangeCount();
    }

    // GTK reads INCR transfers itself, through property notifications of
    // GDK_SELECTION on the window it asked with; every new value is a chunk.
    void watchIncrChunks()
    {
        const gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
        g_signal_add_emission_hook(g_signal_lookup("property-notify-event", GTK_TYPE_WIDGET), 0,
                                   &GtkPasteboard::onPropertyNotify, this, nullptr);
        g_type_class_unref(widgetClass);
    }

    static gboolean onPropertyNotify(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
    {
        const auto* event = count > 1 ? static_cast<const GdkEventProperty*>(g_value_get_boxed(&values[1])) : nullptr;
        if (event != nullptr && event->state == GDK_PROPERTY_NEW_VALUE &&
            event->atom == gdk_atom_intern_static_string("GDK_SELECTION")) {
            const auto reads = static_cast<GtkPasteboard*>(data)->reads_;
            for (const auto& read : reads) {
                read->progress();
            }
        }
        return TRUE;  // stay connected
    }

    void moveChangeCount()
    {
        ++changeCount_;
        const auto reads = reads_;
        for (const auto& read : reads) {
            read->abandon();
        }
    }

    GtkClipboard* clipboard_;
    long changeCount_ = 0;
    std::optional<std::uint32_t> lastOwnerChangeTime_;
    // Our writes whose owner change X11 has not reported yet.
    int pendingOwnChanges_ = 0;
    OwnedContents* owned_ = nullptr;
    // False from the moment another client's ownership is reported, even
    // before GTK has processed its selection clear.
    bool answersOwnReads_ = false;
    std::vector<std::shared_ptr<ClipboardRead>> reads_;
};

void ClipboardRead::start()
{
    const auto keep = shared_from_this();
    Ticket* const sent = ticket();
    const unsigned request = sent->request;
    gtk_clipboard_request_targets(clipboard_, &ClipboardRead::onTargets, sent);
    awaitAnswerTo(request);
}

// The owner's time starts once the request is out: GTK's first request sets
// up its selection widget and window, which a loaded machine (or a sanitized
// build, by seconds) takes long over, and that is not the owner staying
// silent. GTK may also have answered inside the call (targets it keeps, an
// owner in this process); the read has then moved on without this request.
void ClipboardRead::awaitAnswerTo(unsigned request)
{
    if (!finished_ && request == request_) {
        armDeadline();
    }
}

void ClipboardRead::armDeadline()
{
    deadline_ = Clock::system().schedule(targetDeadline, [weak = weak_from_this()] {
        if (const auto read = weak.lock()) {
            read->missDeadline();
        }
    });
}

void ClipboardRead::progress()
{
    if (!finished_) {
        armDeadline();
    }
}

void ClipboardRead::onTargets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data)
{
    const std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
    if (const auto read = ticket->read.lock()) {
        read->receiveTargets(ticket->request, atoms, count);
    }
}

void ClipboardRead::onContents(GtkClipboard*, GtkSelectionData* selection, gpointer data)
{
    const std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
    if (const auto read = ticket->read.lock()) {
        read->receiveContents(ticket->request, selection);
    }
}

void ClipboardRead::receiveTargets(unsigned request, GdkAtom* atoms, gint count)
{
    if (finished_ || request != request_) {
        return;
    }
    const auto keep = shared_from_this();
    deadline_.cancel();
    std::vector<std::string> offered;
    for (gint i = 0; i < count; ++i) {
        offered.push_back(atomName(atoms[i]));
    }
    chooseTargets(std::move(offered));
    if (snapshot_.types.empty()) {
        finish(false);
        return;
    }
    requestNext();
}

void ClipboardRead::chooseTargets(std::vector<std::string> offered)
{
    if (textOnly_) {
        for (const auto target : TypeRegistry::plainTextTargets()) {
            if (std::ranges::find(offered, target) != offered.end()) {
                snapshot_.types.emplace_back(target);
            }
        }
    } else {
        for (auto& target : offered) {
            if (!target.empty() && !TypeRegistry::isMetaTarget(target) &&
                std::ranges::find(snapshot_.types, target) == snapshot_.types.end()) {
                snapshot_.types.push_back(std::move(target));
            }
        }
    }
    snapshot_.data.assign(snapshot_.types.size(), std::nullopt);
}

void ClipboardRead::requestNext()
{
    // A text read stops at the first text target that answered.
    const bool haveText = textOnly_ && std::ranges::any_of(snapshot_.data, [](const auto& bytes) {
        return bytes.has_value();
    });
    if (next_ >= snapshot_.types.size() || haveText) {
        finish(true);
        return;
    }
    Ticket* const sent = ticket();
    const unsigned request = sent->request;
    gtk_clipboard_request_contents(clipboard_, gdk_atom_intern(snapshot_.types[next_].c_str(), FALSE),
                                   &ClipboardRead::onContents, sent);
    awaitAnswerTo(request);
}

void ClipboardRead::receiveContents(unsigned request, GtkSelectionData* selection)
{
    if (finished_ || request != request_) {
        return;  // a late answer to a request given up on
    }
    const auto keep = shared_from_this();
    deadline_.cancel();
    const gint length = gtk_selection_data_get_length(selection);
    if (length >= 0) {
        const guchar* bytes = gtk_selection_data_get_data(selection);
        snapshot_.data[next_] = bytes != nullptr
                                    ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
                                    : std::string();
    }
    ++next_;
    requestNext();
}

void ClipboardRead::missDeadline()
{
    if (finished_) {
        return;
    }
    const auto keep = shared_from_this();
    ++request_;  // the answer, should it still come, is no longer awaited
    if (snapshot_.types.empty()) {
        finish(false);  // the target list never came
        return;
    }
    ++next_;
    requestNext();
}

void ClipboardRead::finish(bool complete)
{
    if (finished_) {
        return;
    }
    const auto keep = shared_from_this();
    finished_ = true;
    deadline_.cancel();
    std::optional<PasteboardSnapshot> result;
    if (complete) {
        result = std::move(snapshot_);
    }
    // Always on a later turn of the main loop, never inside the caller's
    // readSnapshot() even when GTK answers synchronously.
    MainLoop::post([completion = std::move(completion_), result = std::move(result)] { completion(result); });
    pasteboard_.forget(this);
}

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
                                                    : nullptr);
    }();
    return *pasteboard;
}

}  // namespace Platform
