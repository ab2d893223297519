#pragma once

namespace Gtk {
class ScrolledWindow;
class TextView;
}  // namespace Gtk

// A text view scrolled inside `frame` gets the keyboard and the caret from a
// click anywhere in the frame. Inside the header's pass-through overlay layer
// a click on such an editor lands on the scrolled window's own window rather
// than on the text view's, so without this the editor never takes the focus.
// Call before the frame is realized.
void focusTextViewOnClick(Gtk::ScrolledWindow& frame, Gtk::TextView& view);
