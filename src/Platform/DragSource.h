#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <cairomm/surface.h>
#include <gtkmm/gesturesingle.h>
#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

namespace Platform {

// What a drag offers to the place it is dropped on.
struct DragContent {
    // Offered under every text target (UTF8_STRING, text/plain, ...).
    std::optional<std::string> text;
    // Offered as text/uri-list, one file: URI a line, in this order.
    std::vector<std::filesystem::path> files;

    bool empty() const { return !text && files.empty(); }
};

// The picture that follows the pointer, with the point of it that sits under
// the pointer (it may lie outside the picture).
struct DragIcon {
    Cairo::RefPtr<Cairo::ImageSurface> image;
    int hotX = 0;
    int hotY = 0;
};

// Drags out of one widget, always with the copy action only. The widget
// decides itself when a drag starts (GTK's own threshold is 8 px) and calls
// begin() from its gesture while the button is still held; the content is
// kept until the drag ends, wherever it ends.
class DragSource : public sigc::trackable {
public:
    explicit DragSource(Gtk::Widget& widget);
    ~DragSource();
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // Starts a drag for the press that `gesture` is tracking, at (x, y) in
    // the widget's coordinates. Answers whether a drag began; an empty
    // content never does.
    bool begin(const Glib::RefPtr<Gtk::GestureSingle>& gesture, DragContent content, double x, double y,
               std::optional<DragIcon> icon = std::nullopt);

    bool isDragging() const { return context_ != nullptr; }

    // After the drag ended: dropped, refused or cancelled.
    sigc::signal<void()>& signalDragEnded() { return signalDragEnded_; }

    // GTK's threshold for drags that start on their own (gtk-dnd-drag-threshold).
    static int systemDragThreshold();

private:
    void onDragBegin(const Glib::RefPtr<Gdk::DragContext>& context);
    void onDragDataGet(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& selection, guint info,
                       guint time);
    void onDragEnd(const Glib::RefPtr<Gdk::DragContext>& context);

    Gtk::Widget& widget_;
    DragContent content_;
    std::optional<DragIcon> pendingIcon_;
    GdkDragContext* context_ = nullptr;
    bool starting_ = false;
    sigc::connection beginConnection_;
    sigc::connection dataGetConnection_;
    sigc::connection endConnection_;
    sigc::signal<void()> signalDragEnded_;
};

}  // namespace Platform
