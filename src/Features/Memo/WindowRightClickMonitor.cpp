#include "Features/Memo/WindowRightClickMonitor.h"

#include <gdk/gdk.h>

WindowRightClickMonitor::WindowRightClickMonitor(ToggleHandler toggle) : toggle_(std::move(toggle)) {}

WindowRightClickMonitor::~WindowRightClickMonitor()
{
    anchorChanged_.disconnect();
    update(nullptr);
}

void WindowRightClickMonitor::update(Gtk::Window* window)
{
    if (window == window_) {
        return;
    }
    if (window_ != nullptr) {
        window_->remove_destroy_notify_callback(this);
    }
    // Dropping the gesture takes it off its window.
    gesture_.reset();
    window_ = window;
    if (window_ == nullptr) {
        return;
    }
    // The window may go first: the monitor then watches nothing.
    window_->add_destroy_notify_callback(this, [](void* data) -> void* {
        auto* self = static_cast<WindowRightClickMonitor*>(data);
        self->gesture_.reset();
        self->window_ = nullptr;
        return nullptr;
    });
    gesture_ = Gtk::GestureMultiPress::create(*window_);
    gesture_->set_button(GDK_BUTTON_SECONDARY);
    gesture_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    gesture_->signal_pressed().connect(sigc::mem_fun(*this, &WindowRightClickMonitor::pressed));
}

void WindowRightClickMonitor::follow(Gtk::Widget& anchor)
{
    anchorChanged_.disconnect();
    anchor_ = &anchor;
    anchorChanged_ = anchor.signal_hierarchy_changed().connect([this](Gtk::Widget*) { anchorHierarchyChanged(); });
    anchorHierarchyChanged();
}

void WindowRightClickMonitor::anchorHierarchyChanged()
{
    Gtk::Widget* toplevel = anchor_ != nullptr ? anchor_->get_toplevel() : nullptr;
    auto* window = toplevel != nullptr && toplevel->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(toplevel) : nullptr;
    update(window);
}

void WindowRightClickMonitor::pressed(int, double, double)
{
    // Claimed: the press and its release reach no widget of the window.
    gesture_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    if (toggle_) {
        // Copied: the handler may replace the monitor's handler.
        const ToggleHandler toggle = toggle_;
        toggle();
    }
}
