#include "Platform/DragSource.h"

#include <cmath>

#include <glibmm/convert.h>
#include <gtk/gtk.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/settings.h>

namespace Platform {

namespace {

enum TargetInfo : guint { textInfo = 1, fileInfo = 2 };

}  // namespace

DragSource::DragSource(Gtk::Widget& widget) : widget_(widget)
{
    beginConnection_ = widget_.signal_drag_begin().connect(sigc::mem_fun(*this, &DragSource::onDragBegin));
    dataGetConnection_ = widget_.signal_drag_data_get().connect(sigc::mem_fun(*this, &DragSource::onDragDataGet));
    endConnection_ = widget_.signal_drag_end().connect(sigc::mem_fun(*this, &DragSource::onDragEnd));
}

DragSource::~DragSource()
{
    beginConnection_.disconnect();
    dataGetConnection_.disconnect();
    endConnection_.disconnect();
}

int DragSource::systemDragThreshold()
{
    const auto settings = Gtk::Settings::get_default();
    return settings ? settings->property_gtk_dnd_drag_threshold().get_value() : 8;
}

bool DragSource::begin(const Glib::RefPtr<Gtk::GestureSingle>& gesture, DragContent content, double x, double y,
                       std::optional<DragIcon> icon)
{
    if (content.empty() || !gesture || context_ != nullptr) {
        return false;
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (!content.files.empty()) {
        gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, fileInfo);
    }
    if (content.text) {
        gtk_target_list_add_text_targets(targets, textInfo);
    }
    GdkEventSequence* sequence = gesture->get_current_sequence();
    const GdkEvent* trigger = gtk_gesture_get_last_event(GTK_GESTURE(gesture->gobj()), sequence);
    const int button = static_cast<int>(gesture->get_current_button());

    content_ = std::move(content);
    pendingIcon_ = std::move(icon);
    starting_ = true;
    GdkDragContext* context = gtk_drag_begin_with_coordinates(
        widget_.gobj(), targets, GDK_ACTION_COPY, button != 0 ? button : 1, const_cast<GdkEvent*>(trigger),
        static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    starting_ = false;
    gtk_target_list_unref(targets);
    if (context == nullptr) {
        content_ = {};
        pendingIcon_.reset();
        return false;
    }
    context_ = context;
    return true;
}

void DragSource::onDragBegin(const Glib::RefPtr<Gdk::DragContext>& context)
{
    // Only the drag that begin() is starting: the widget may carry other drags.
    if (!starting_ || !pendingIcon_ || !pendingIcon_->image) {
        return;
    }
    cairo_surface_t* surface = pendingIcon_->image->cobj();
    cairo_surface_set_device_offset(surface, -pendingIcon_->hotX, -pendingIcon_->hotY);
    gtk_drag_set_icon_surface(context->gobj(), surface);
    pendingIcon_.reset();
}

void DragSource::onDragDataGet(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& selection, guint info,
                               guint)
{
    if (context_ == nullptr || context->gobj() != context_) {
        return;
    }
    if (info == fileInfo && !content_.files.empty()) {
        std::vector<Glib::ustring> uris;
        for (const auto& file : content_.files) {
            try {
                uris.push_back(Glib::filename_to_uri(file.string()));
            } catch (const Glib::Error&) {
            }
        }
        selection.set_uris(uris);
    } else if (info == textInfo && content_.text) {
        selection.set_text(*content_.text);
    }
}

void DragSource::onDragEnd(const Glib::RefPtr<Gdk::DragContext>& context)
{
    if (context_ == nullptr || context->gobj() != context_) {
        return;
    }
    context_ = nullptr;
    content_ = {};
    signalDragEnded_.emit();
}

}  // namespace Platform
