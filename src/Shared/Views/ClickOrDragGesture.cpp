/*
 * Turns the primary-button drag gesture's begin, update, end and cancel signals into a click, a
 * drag out or nothing. The only state these handlers share is pendingPress_: it is set on press
 * and cleared when a drag is attempted, when the press ends or when the press is cancelled.
 */
#include "Shared/Views/ClickOrDragGesture.h"

ClickOrDragGesture::ClickOrDragGesture(Gtk::Widget& widget, std::optional<double> dragDistance, Handlers handlers)
    : dragDistance_(dragDistance), handlers_(std::move(handlers)), dragSource_(widget)
{
    // These event masks let the widget receive the presses, releases and button motion that the
    // gesture reads.
    widget.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);
    gesture_ = Gtk::GestureDrag::create(widget);
    gesture_->set_button(GDK_BUTTON_PRIMARY);
    gesture_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    gesture_->signal_drag_begin().connect(sigc::mem_fun(*this, &ClickOrDragGesture::onPressBegin));
    gesture_->signal_drag_update().connect(sigc::mem_fun(*this, &ClickOrDragGesture::onPressUpdate));
    gesture_->signal_drag_end().connect(sigc::mem_fun(*this, &ClickOrDragGesture::onPressEnd));
    gesture_->signal_cancel().connect(sigc::mem_fun(*this, &ClickOrDragGesture::onPressCancelled));
    dragSource_.signalDragEnded().connect([this] {
        if (handlers_.dragEnded) {
            handlers_.dragEnded();
        }
    });
}

ClickOrDragGesture::~ClickOrDragGesture() = default;

void ClickOrDragGesture::onPressBegin(double x, double y)
{
    pendingPress_ = std::make_pair(x, y);
}

void ClickOrDragGesture::onPressUpdate(double offsetX, double offsetY)
{
    const double distance = dragDistance_.value_or(Platform::DragSource::systemDragThreshold());
    // Squared distances avoid a square root. With a distance of 8, an offset of (5, 5) gives 50,
    // which is below 64, so the press can still become a click; (6, 6) gives 72 and starts the
    // drag.
    if (!pendingPress_ || offsetX * offsetX + offsetY * offsetY < distance * distance) {
        return;
    }
    const auto [pressX, pressY] = *pendingPress_;
    // The press is cleared before the drag is asked for, so a press that moved far enough never
    // becomes a click, even when the row offers nothing to drag.
    pendingPress_.reset();
    auto drag = handlers_.dragOut ? handlers_.dragOut(pressX, pressY) : std::nullopt;
    if (!drag) {
        return;
    }
    // The drag wins over any enclosing gesture from here on.
    gesture_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    if (dragSource_.begin(gesture_, std::move(drag->content), pressX, pressY, std::move(drag->icon)) &&
        handlers_.dragStarted) {
        handlers_.dragStarted();
    }
}

void ClickOrDragGesture::onPressEnd(double, double)
{
    // Still pending: no drag began and nothing cancelled the press.
    const bool click = pendingPress_.has_value();
    pendingPress_.reset();
    if (click && handlers_.click) {
        handlers_.click();
    }
}

void ClickOrDragGesture::onPressCancelled(GdkEventSequence*)
{
    pendingPress_.reset();
}
