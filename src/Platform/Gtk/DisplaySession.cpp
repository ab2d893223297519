#include "Platform/DisplaySession.h"

#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>

#include "Platform/WebView.h"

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
    // Opening a display, GDK tries GL on it to choose its visuals (unless an
    // earlier GTK program on this X server left its choice behind). Where
    // web content renders in software that loads the software GL driver and
    // the LLVM library it links, about 8 MiB of private memory, for windows
    // that never draw with GL. GDK reads the variable while it opens the
    // display; afterwards it is emptied (not removed: that could move the
    // environment under a thread reading it), so the programs we start get
    // GDK's default. A value the user set stays theirs.
    const bool skipGLProbe = !isSet("GDK_GL") && Platform::WebView::rendersInSoftware();
    if (skipGLProbe) {
        ::setenv("GDK_GL", "disable", 1);
    }
    const bool opened = gtk_init_check(nullptr, nullptr);
    if (skipGLProbe) {
        ::setenv("GDK_GL", "", 1);
    }
    return opened;
}

std::string noX11DisplayTitle()
{
    return "quorvelaiを起動できません";
}

std::string noX11DisplayReason()
{
    if (isSet("DISPLAY")) {
        return std::string("Xディスプレイ「") + std::getenv("DISPLAY") + "」に接続できません。";
    }
    if (isWayland()) {
        return "このWaylandセッションにはXWaylandがありません。"
               "XWaylandを有効にするか、X11セッションで起動してください。";
    }
    return "Xディスプレイがありません（DISPLAYが設定されていません）。";
}

std::string noX11DisplayMessage()
{
    return noX11DisplayTitle() + "。" + noX11DisplayReason();
}

}  // namespace Platform::DisplaySession
