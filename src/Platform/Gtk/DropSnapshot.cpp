#include "Platform/DropSnapshot.h"

#include <algorithm>
#include <map>

#include <glib.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/widget.h>

#include "Platform/Clock.h"
#include "Platform/TextEncoding.h"
#include "Platform/TypeRegistry.h"

namespace Platform {

namespace {

const DropRepresentation* representationOfType(const std::vector<DropRepresentation>& representations,
                                               std::string_view type)
{
    for (const auto& representation : representations) {
        if (g_ascii_strcasecmp(representation.type.c_str(), std::string(type).c_str()) == 0) {
            return &representation;
        }
    }
    return nullptr;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        result.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return result;
}

// Browsers write "text/x-moz-url" in UTF-16, in the machine's order unless a
// byte-order mark says otherwise.
std::optional<std::string> utf16Text(std::string_view bytes)
{
    const char* encoding = "UTF-16LE";
    if (bytes.starts_with("\xFE\xFF")) {
        encoding = "UTF-16BE";
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFF\xFE")) {
        bytes.remove_prefix(2);
    }
    return textInEncoding(bytes, encoding);
}

}  // namespace

bool DropItemProvider::hasItemConformingToTypeIdentifier(std::string_view identifier) const
{
    return std::ranges::any_of(representations_, [&](const DropRepresentation& representation) {
        return TypeRegistry::conformsTo(representation.type, identifier);
    });
}

std::optional<std::string> DropItemProvider::loadItem(std::string_view identifier) const
{
    for (const auto& representation : representations_) {
        if (TypeRegistry::conformsTo(representation.type, identifier)) {
            return representation.bytes;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DropItemProvider::urlObject() const
{
    if (const auto* list = representationOfType(representations_, "text/uri-list")) {
        for (const std::string_view line : lines(list->bytes)) {
            if (line.empty() || line.starts_with('#')) {
                continue;
            }
            const std::string entry(line);
            // Lower-cased and interned by GLib: not to be freed.
            const char* scheme = g_uri_peek_scheme(entry.c_str());
            if (scheme != nullptr && std::string_view(scheme) != "file") {
                return entry;
            }
        }
    }
    if (const auto* mozURL = representationOfType(representations_, "text/x-moz-url")) {
        const std::optional<std::string> text = utf16Text(mozURL->bytes);
        const auto found = text ? lines(*text) : std::vector<std::string_view>{};
        if (!found.empty() && !found.front().empty()) {
            return std::string(found.front());
        }
    }
    return std::nullopt;
}

std::optional<std::string> DropSnapshot::dragPasteboardData(std::string_view identifier) const
{
    for (const auto& representation : dragPasteboard) {
        if (representation.type == identifier || TypeRegistry::identifier(representation.type) == identifier) {
            return representation.bytes;
        }
    }
    return std::nullopt;
}

std::vector<std::string> DropTarget::acceptedTargets(const std::vector<std::string>& offered,
                                                     const std::vector<std::string>& acceptedTypeIdentifiers)
{
    std::vector<std::string> targets;
    for (const auto& target : offered) {
        if (TypeRegistry::isMetaTarget(target) || std::ranges::find(targets, target) != targets.end()) {
            continue;
        }
        const bool accepted = std::ranges::any_of(acceptedTypeIdentifiers, [&](const std::string& identifier) {
            return TypeRegistry::conformsTo(target, identifier);
        });
        if (accepted) {
            targets.push_back(target);
        }
    }
    return targets;
}

// The drop site on the widget. Every accepted target is asked for inside the
// drop handler; GTK answers each through drag-data-received, in any order,
// and the drop is finished once all have answered or its time is up.
struct DropTarget::Impl : public sigc::trackable {
    struct PendingDrop {
        Glib::RefPtr<Gdk::DragContext> context;
        guint32 time = 0;
        std::vector<std::string> targets;
        std::map<std::string, std::optional<std::string>> answers;
        ClockTimer deadline;
    };

    Gtk::Widget& widget;
    std::vector<std::string> acceptedTypeIdentifiers;
    Limits limits;
    Clock& clock;
    bool targeted = false;
    std::optional<PendingDrop> pending;
    sigc::signal<void(bool)> signalTargetedChanged;
    sigc::signal<void(const DropSnapshot&)> signalDrop;
    std::vector<sigc::connection> connections;

    Impl(Gtk::Widget& widget, std::vector<std::string> accepted, Limits limits, Clock& clock)
        : widget(widget), acceptedTypeIdentifiers(std::move(accepted)), limits(limits), clock(clock)
    {
        // No default handling: the handlers below decide, and only a copy is
        // ever offered back to the source.
        widget.drag_dest_set(Gtk::DestDefaults(0), Gdk::ACTION_COPY);
        connections.push_back(widget.signal_drag_motion().connect(sigc::mem_fun(*this, &Impl::onMotion), false));
        connections.push_back(widget.signal_drag_leave().connect(sigc::mem_fun(*this, &Impl::onLeave), false));
        connections.push_back(widget.signal_drag_drop().connect(sigc::mem_fun(*this, &Impl::onDrop), false));
        connections.push_back(
            widget.signal_drag_data_received().connect(sigc::mem_fun(*this, &Impl::onDataReceived), false));
    }

    ~Impl()
    {
        if (pending) {
            pending->context->drag_finish(false, false, pending->time);
        }
        // When GTK has destroyed the widget already, its handlers went with it.
        if (widget.gobj() == nullptr) {
            return;
        }
        for (auto& connection : connections) {
            connection.disconnect();
        }
        widget.drag_dest_unset();
    }

    bool offersCopy(const Glib::RefPtr<Gdk::DragContext>& context) const
    {
        return (context->get_actions() & Gdk::ACTION_COPY) != 0;
    }

    void setTargeted(bool value)
    {
        if (targeted == value) {
            return;
        }
        targeted = value;
        signalTargetedChanged.emit(value);
    }

    bool onMotion(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time)
    {
        if (!offersCopy(context) || acceptedTargets(context->list_targets(), acceptedTypeIdentifiers).empty()) {
            setTargeted(false);
            return false;
        }
        context->drag_status(Gdk::ACTION_COPY, time);
        setTargeted(true);
        return true;
    }

    void onLeave(const Glib::RefPtr<Gdk::DragContext>&, guint) { setTargeted(false); }

    bool onDrop(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time)
    {
        setTargeted(false);
        std::vector<std::string> targets = acceptedTargets(context->list_targets(), acceptedTypeIdentifiers);
        if (!offersCopy(context) || targets.empty()) {
            return false;
        }
        if (pending) {
            // A new drop while the last one still waits for its data: the
            // earlier one ends with what it has.
            finish();
        }
        pending = PendingDrop{context, time, targets, {}, {}};
        pending->deadline = clock.schedule(limits.dropTimeLimit, [this] { finish(); });
        for (const auto& target : targets) {
            widget.drag_get_data(context, target, time);
        }
        return true;
    }

    void onDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint,
                        guint)
    {
        if (!pending || pending->context != context) {
            return;
        }
        const std::string target = data.get_target();
        if (std::ranges::find(pending->targets, target) == pending->targets.end() ||
            pending->answers.contains(target)) {
            return;
        }
        // A refused conversion and a target above the cap are answers without bytes.
        std::optional<std::string> bytes;
        const int length = data.get_length();
        if (length >= 0 && std::size_t(length) <= limits.maximumTargetBytes) {
            const guchar* raw = data.get_data();
            bytes =
                raw == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(raw), std::size_t(length));
        }
        pending->answers.emplace(target, std::move(bytes));
        if (pending->answers.size() == pending->targets.size()) {
            finish();
        }
    }

    void finish()
    {
        PendingDrop drop = std::move(*pending);
        pending.reset();
        drop.deadline.cancel();
        // Reported as a copy: the source is never asked to delete anything.
        drop.context->drag_finish(true, false, drop.time);
        std::vector<DropRepresentation> collected;
        for (const auto& target : drop.targets) {
            const auto answer = drop.answers.find(target);
            if (answer != drop.answers.end() && answer->second) {
                collected.push_back({target, *answer->second});
            }
        }
        DropSnapshot snapshot;
        if (!collected.empty()) {
            snapshot.providers.emplace_back(collected);
        }
        snapshot.dragPasteboard = std::move(collected);
        signalDrop.emit(snapshot);
    }
};

DropTarget::DropTarget(Gtk::Widget& widget, std::vector<std::string> acceptedTypeIdentifiers)
    : DropTarget(widget, std::move(acceptedTypeIdentifiers), Limits{}, Clock::system())
{
}

DropTarget::DropTarget(Gtk::Widget& widget, std::vector<std::string> acceptedTypeIdentifiers, Limits limits,
                       Clock& clock)
    : impl_(std::make_unique<Impl>(widget, std::move(acceptedTypeIdentifiers), limits, clock))
{
}

DropTarget::~DropTarget() = default;

bool DropTarget::isTargeted() const
{
    return impl_->targeted;
}

sigc::signal<void(bool)>& DropTarget::signalTargetedChanged()
{
    return impl_->signalTargetedChanged;
}

sigc::signal<void(const DropSnapshot&)>& DropTarget::signalDrop()
{
    return impl_->signalDrop;
}

}  // namespace Platform
