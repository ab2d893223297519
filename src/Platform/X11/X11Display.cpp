/*
 * Looks up GDK's default display name and opens short-lived Xlib connections of its own: ask runs
 * a caller's predicate on such a connection and closes it before returning the answer.
 */
#include "Platform/X11/X11Display.h"

#include <gdk/gdk.h>

namespace Platform::X11Display {

std::optional<std::string> defaultName()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    return std::string(gdk_display_get_name(display));
}

bool ask(const std::string& displayName, bool (*question)(Display* connection))
{
    Display* connection = XOpenDisplay(displayName.c_str());
    if (connection == nullptr) {
        return false;
    }
    const bool answer = question(connection);
    // Closed right after the question, so `question` must not keep the connection.
    XCloseDisplay(connection);
    return answer;
}

bool askDefault(bool (*question)(Display* connection))
{
    const auto name = defaultName();
    return name && ask(*name, question);
}

}  // namespace Platform::X11Display
