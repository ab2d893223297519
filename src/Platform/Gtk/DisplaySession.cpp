#include "Platform/DisplaySession.h"

#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>

namespace Platform::DisplaySession {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

Kind current()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (isSet("WAYLAND_DISPLAY") || (type != nullptr && std::string_view(type) == "wayland")) {
        return Kind::wayland;
    }
    return Kind::x11;
}

bool isWayland()
{
    return current() == Kind::wayland;
}

bool openX11Display()
{
    // Every window, the dock, the global input and the screen reading are
    // X11: on GDK's Wayland backend the X11 calls would meet a Wayland
    // display. The allowed backends must be set before GDK opens a display.
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
}

std::string noX11DisplayMessage()
{
    if (isSet("DISPLAY")) {
        return std::string("quorvelaiを起動できません。Xディスプレイ「") + std::getenv("DISPLAY") + "」に接続できません。";
    }
    if (isWayland()) {
        return "quorvelaiを起動できません。このWaylandセッションにはXWaylandがありません。"
               "XWaylandを有効にするか、X11セッションで起動してください。";
    }
    return "quorvelaiを起動できません。Xディスプレイがありません（DISPLAYが設定されていません）。";
}

}  // namespace Platform::DisplaySession
