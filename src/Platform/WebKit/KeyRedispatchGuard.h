#pragma once

// Keeps the two passes of a key press through a GTK 3 WebKit view together.
// Only the web engine's own .cpp files include this header.
//
// The view hands every press to its page and answers GTK at once; when the
// page later declines the press, WebKit runs the same press through GTK a
// second time and marks the view so that its next press goes on to GTK's own
// handling instead of to the page. Nothing ties the mark to that press: on a
// busy machine the page can answer after the keyboard has moved on (a shortcut
// opened a find field), the second pass lands on the new focus, and the mark
// stays. The first key later typed into the page is then dropped: the page sees
// its release and never its press.
//
// The guard sends such a late second pass to the view it came from: the view
// spends the mark there, and nothing of the old key reaches the new focus.

#include <cstddef>
#include <deque>

#include <gtk/gtk.h>

namespace Platform {

class KeyRedispatchGuard {
public:
    explicit KeyRedispatchGuard(GtkWidget* view);
    ~KeyRedispatchGuard();
    KeyRedispatchGuard(const KeyRedispatchGuard&) = delete;
    KeyRedispatchGuard& operator=(const KeyRedispatchGuard&) = delete;

private:
    // A press is known again by what GDK read from the X server: a copy of
    // it carries the same values.
    struct KeyPress {
        guint32 time = 0;
        guint16 keycode = 0;
        guint keyval = 0;
        guint state = 0;
        bool operator==(const KeyPress&) const = default;
    };
    static KeyPress keyPressOf(const GdkEventKey& event) noexcept;

    bool hasSeen(const KeyPress& key) const;
    void note(const KeyPress& key);

    static gboolean onViewKeyPress(GtkWidget* view, GdkEventKey* event, gpointer data);
    static gboolean onToplevelKeyPress(GtkWidget* toplevel, GdkEventKey* event, gpointer data);

    void watchToplevel();
    void stopWatchingToplevel();

    GtkWidget* view_;
    gulong viewPressId_ = 0;
    // The window the view was in when it last received a press: a second
    // pass reaches the window first.
    GtkWidget* toplevel_ = nullptr;  // a weak pointer
    gulong toplevelPressId_ = 0;
    // The presses the view received last, oldest first.
    std::deque<KeyPress> seen_;
    static constexpr std::size_t maximumSeen = 32;
};

}  // namespace Platform
