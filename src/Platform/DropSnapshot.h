#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

namespace Gtk {
class Widget;
}

namespace Platform {

class Clock;

// One representation a drag offered: its X11 target (a MIME name in
// practice, such as "text/uri-list" or "image/png") and the bytes the source
// sent for it.
struct DropRepresentation {
    std::string type;
    std::string bytes;
    bool operator==(const DropRepresentation&) const = default;
};

// One dropped item with every representation copied into memory while the
// drop was handled, so it can be resolved later without the drag source.
class DropItemProvider {
public:
    DropItemProvider() = default;
    explicit DropItemProvider(std::vector<DropRepresentation> representations)
        : representations_(std::move(representations))
    {
    }

    const std::vector<DropRepresentation>& representations() const { return representations_; }

    // Whether a representation's type conforms to the type identifier
    // ("text/uri-list" conforms to "public.file-url", "public.url",
    // "public.data" and "public.item"; see TypeRegistry::conformsTo).
    bool hasItemConformingToTypeIdentifier(std::string_view identifier) const;
    // The bytes of the first representation that conforms to the identifier;
    // nothing when none does.
    std::optional<std::string> loadItem(std::string_view identifier) const;

    // The address the drag stands for: the first entry of "text/uri-list"
    // that is not a file URL, else the first line of "text/x-moz-url"
    // (UTF-16, as browsers write it); nothing when neither has one.
    std::optional<std::string> urlObject() const;

    bool operator==(const DropItemProvider&) const = default;

private:
    std::vector<DropRepresentation> representations_;
};

// What one drop carried. X11 drags carry one item, so a drop has at most one
// provider; the drag's selection read as a whole (the "drag pasteboard") holds
// the same representations.
struct DropSnapshot {
    std::vector<DropItemProvider> providers;
    std::vector<DropRepresentation> dragPasteboard;

    // The bytes the drag pasteboard holds for exactly this type identifier
    // (or one of its MIME names); nothing when absent.
    std::optional<std::string> dragPasteboardData(std::string_view identifier) const;
};

// Makes a widget a drop target for drags that offer a type conforming to one
// of `acceptedTypeIdentifiers`. Drops are taken as copies only: a drag that
// offers no copy is refused, and the source is never asked to delete its
// data, so a file manager's move never removes what was dropped.
//
// Every accepted target is asked for at once when the drop happens; the drop
// ends when all have answered or when `dropTimeLimit` has passed, with what
// arrived by then. A target's bytes above `maximumTargetBytes` are left out.
class DropTarget : public sigc::trackable {
public:
    struct Limits {
        std::size_t maximumTargetBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds dropTimeLimit{5'000};
    };

    DropTarget(Gtk::Widget& widget, std::vector<std::string> acceptedTypeIdentifiers);
    // `clock` times the drop and must outlive the target.
    DropTarget(Gtk::Widget& widget, std::vector<std::string> acceptedTypeIdentifiers, Limits limits, Clock& clock);
    ~DropTarget();
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    // Whether an accepted drag hovers over the widget now.
    bool isTargeted() const;
    sigc::signal<void(bool)>& signalTargetedChanged();
    // Once per drop, after the bytes of every accepted target were copied
    // and the source was told the drop succeeded as a copy.
    sigc::signal<void(const DropSnapshot&)>& signalDrop();

    // The targets of an offer that the accepted identifiers take, in the
    // offer's order, without X11's meta-targets. Public for tests.
    static std::vector<std::string> acceptedTargets(const std::vector<std::string>& offered,
                                                    const std::vector<std::string>& acceptedTypeIdentifiers);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
