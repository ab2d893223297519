/*
 * Resolves dropped data against type identifiers and runs a widget's drop site. DropTarget::Impl
 * hooks the widget's drag signals: motion and leave track whether an accepted copy drag hovers,
 * and a drop computes the accepted targets, then requests them one at a time through
 * drag_get_data. onDataReceived stores each answer and asks for the next. Once every target has
 * answered, finish() tells the source the drop succeeded without deletion and emits a DropSnapshot
 * whose provider and drag pasteboard hold the same collected representations. The pending drop is
 * the state these handlers share.
 */
#include "Platform/DropSnapshot.h"

#include <algorithm>

#include <gtkmm/selectiondata.h>
#include <gtkmm/widget.h>

#include "Platform/TypeRegistry.h"

namespace Platform {

// True as soon as one representation conforms; an item with no representations gives false.
bool DropItemProvider::hasItemConformingToTypeIdentifier(std::string_view identifier) const
{
    return std::ranges::any_of(representations_, [&](const DropRepresentation& representation) {
        return TypeRegistry::conformsTo(representation.type, identifier);
    });
}

std::optional<std::string> DropItemProvider::loadItem(std::string_view identifier) const
{
    // The earliest representation in stored order wins when several conform, so the order the
    // targets answered in decides which bytes come back.
    for (const auto& representation : representations_) {
        if (TypeRegistry::conformsTo(representation.type, identifier)) {
            return representation.bytes;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DropSnapshot::dragPasteboardData(std::string_view identifier) const
{
    for (const auto& representation : dragPasteboard) {
        // Matches the raw target name or the identifier TypeRegistry gives for it, with no
        // conformance: unlike loadItem, asking for a broader type that a representation merely
        // conforms to finds nothing.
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
        // A target offered twice is kept once, at its first position, so the drop never asks the
        // source for the same target twice.
        if (TypeRegistry::isMetaTarget(target) || std::ranges::find(targets, target) != targets.end()) {
            continue;
        }
        // Kept when it conforms to any accepted identifier; with no accepted identifiers, nothing
        // is kept.
        const bool accepted = std::ranges::any_of(acceptedTypeIdentifiers, [&](const std::string& identifier) {
            return TypeRegistry::conformsTo(target, identifier);
        });
        if (accepted) {
            targets.push_back(target);
        }
    }
    return targets;
}

// The drop site on the widget. GTK hands a drop's data one target at a time
// (drag-data-received for each request), so the targets are asked for one
// after another and the drop is finished once the last has answered.
struct DropTarget::Impl : public sigc::trackable {
    // `next` indexes the target whose answer is awaited, and `collected` grows only for targets
    // that answered with data.
    struct PendingDrop {
        Glib::RefPtr<Gdk::DragContext> context;
        guint32 time = 0;
        std::vector<std::string> targets;
        std::size_t next = 0;
        std::vector<DropRepresentation> collected;
    };

    Gtk::Widget& widget;
    std::vector<std::string> acceptedTypeIdentifiers;
    bool targeted = false;
    // Set from onDrop until finish(); only while it is set does onDataReceived take data.
    std::optional<PendingDrop> pending;
    sigc::signal<void(bool)> signalTargetedChanged;
    sigc::signal<void(const DropSnapshot&)> signalDrop;
    std::vector<sigc::connection> connections;

    Impl(Gtk::Widget& widget, std::vector<std::string> accepted)
        : widget(widget), acceptedTypeIdentifiers(std::move(accepted))
    {
        // No default handling: the handlers below decide, and only a copy is
        // ever offered back to the source.
        widget.drag_dest_set(Gtk::DestDefaults(0), Gdk::ACTION_COPY);
        // Connected with after = false, so these handlers run before GTK's default ones and their
        // return value is what GTK sees.
        connections.push_back(widget.signal_drag_motion().connect(sigc::mem_fun(*this, &Impl::onMotion), false));
        connections.push_back(widget.signal_drag_leave().connect(sigc::mem_fun(*this, &Impl::onLeave), false));
        connections.push_back(widget.signal_drag_drop().connect(sigc::mem_fun(*this, &Impl::onDrop), false));
        connections.push_back(
            widget.signal_drag_data_received().connect(sigc::mem_fun(*this, &Impl::onDataReceived), false));
    }

    ~Impl()
    {
        // A drop still waiting for data is reported to the source as failed, and no signalDrop is
        // emitted for it.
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
        // Undoes drag_dest_set, so the widget stops acting as a drop site once this object is
        // gone.
        widget.drag_dest_unset();
    }

    bool offersCopy(const Glib::RefPtr<Gdk::DragContext>& context) const
    {
        return (context->get_actions() & Gdk::ACTION_COPY) != 0;
    }

    void setTargeted(bool value)
    {
        // Emits only on a change, so repeated motion events over the widget do not repeat the
        // signal.
        if (targeted == value) {
            return;
        }
        targeted = value;
        signalTargetedChanged.emit(value);
    }

    bool onMotion(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time)
    {
        // Returning false tells GTK this widget takes no drop at this point; the targeted flag
        // falls back at once.
        if (!offersCopy(context) || acceptedTargets(context->list_targets(), acceptedTypeIdentifiers).empty()) {
            setTargeted(false);
            return false;
        }
        // Answered as a copy whatever else the source offers: a drag offering both move and copy
        // is taken as a copy.
        context->drag_status(Gdk::ACTION_COPY, time);
        setTargeted(true);
        return true;
    }

    void onLeave(const Glib::RefPtr<Gdk::DragContext>&, guint) { setTargeted(false); }

    bool onDrop(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time)
    {
        // The hover ends with the drop, whether or not the drop is taken.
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
        pending = PendingDrop{context, time, std::move(targets), 0, {}};
        requestNext();
        return true;
    }

    void requestNext()
    {
        // When every target has answered, the drop is finished here; onDrop always has at least
        // one target, so its first call always sends a request.
        if (pending->next >= pending->targets.size()) {
            finish();
            return;
        }
        // Only one request is outstanding at a time; its answer comes through onDataReceived,
        // which advances `next` and calls back here.
        widget.drag_get_data(pending->context, pending->targets[pending->next], pending->time);
    }

    void onDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data,
                        guint, guint)
    {
        // Answers for another drag context, or after the targets ran out, are ignored.
        if (!pending || pending->context != context || pending->next >= pending->targets.size()) {
            return;
        }
        const std::string& target = pending->targets[pending->next];
        // A negative length means the source sent nothing for this target: it is skipped but still
        // counted, so the drop moves on. A zero-length answer without a data pointer is kept as
        // empty bytes.
        if (data.get_length() >= 0) {
            const guchar* bytes = data.get_data();
            pending->collected.push_back(
                {target, bytes == nullptr ? std::string()
                                          : std::string(reinterpret_cast<const char*>(bytes),
                                                        static_cast<std::size_t>(data.get_length()))});
        }
        ++pending->next;
        requestNext();
    }

    void finish()
    {
        // Moved out and cleared before anything is emitted, so `pending` is already empty when
        // signalDrop's handlers run.
        PendingDrop drop = std::move(*pending);
        pending.reset();
        // Reported as a copy: the source is never asked to delete anything.
        drop.context->drag_finish(true, false, drop.time);
        DropSnapshot snapshot;
        // When no target delivered bytes, the snapshot has no provider and an empty pasteboard,
        // but signalDrop is still emitted.
        if (!drop.collected.empty()) {
            // The provider copies the vector here; the move on the next line must come after, or
            // the provider would be built from an emptied vector.
            snapshot.providers.emplace_back(drop.collected);
        }
        snapshot.dragPasteboard = std::move(drop.collected);
        signalDrop.emit(snapshot);
    }
};

DropTarget::DropTarget(Gtk::Widget& widget, std::vector<std::string> acceptedTypeIdentifiers)
    : impl_(std::make_unique<Impl>(widget, std::move(acceptedTypeIdentifiers)))
{
}

DropTarget::~DropTarget() = default;

bool DropTarget::isTargeted() const { return impl_->targeted; }

sigc::signal<void(bool)>& DropTarget::signalTargetedChanged() { return impl_->signalTargetedChanged; }

sigc::signal<void(const DropSnapshot&)>& DropTarget::signalDrop() { return impl_->signalDrop; }

}  // namespace Platform
