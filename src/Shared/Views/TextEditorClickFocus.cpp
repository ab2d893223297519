/*
 * Connects a press handler to the scrolled frame that moves the caret to the clicked spot in the
 * text view and gives the view the keyboard focus.
 */
#include "Shared/Views/TextEditorClickFocus.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

void focusTextViewOnClick(Gtk::ScrolledWindow& frame, Gtk::TextView& view)
{
    // Without this mask the frame does not receive presses to emit the signal for.
    frame.add_events(Gdk::BUTTON_PRESS_MASK);
    frame.signal_button_press_event().connect(
        [&frame, &view](GdkEventButton* event) {
            // Only a single press of the primary button is taken; double and triple clicks and
            // other buttons pass on.
            if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) {
                return false;
            }
            // The caret goes where the click was, as a click on the text view itself would put it.
            int x = 0;
            int y = 0;
            if (frame.translate_coordinates(view, static_cast<int>(event->x), static_cast<int>(event->y), x, y)) {
                int bufferX = 0;
                int bufferY = 0;
                view.window_to_buffer_coords(Gtk::TEXT_WINDOW_WIDGET, x, y, bufferX, bufferY);
                Gtk::TextIter iter;
                view.get_iter_at_location(iter, bufferX, bufferY);
                view.get_buffer()->place_cursor(iter);
            }
            view.grab_focus();
            // True stops the press from going any further.
            return true;
        },
        false);
}
