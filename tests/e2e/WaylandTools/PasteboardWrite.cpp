// The application's own clipboard write, run inside a test's Wayland
// session: opens XWayland's display as the application does, waits the
// given milliseconds, writes the text through the application's pasteboard
// and stays the clipboard's owner until it is killed. "written" on stdout
// once the write is made.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "Platform/DisplaySession.h"
#include "Platform/Pasteboard.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pasteboard_write <milliseconds before> <text>\n");
        return 2;
    }
    if (!Platform::DisplaySession::openX11Display()) {
        std::fprintf(stderr, "pasteboard_write: no X display\n");
        return 1;
    }
    // Made now, as the application makes it at launch.
    Platform::Pasteboard& pasteboard = Platform::Pasteboard::general();
    static std::string text;
    text = argv[2];
    g_timeout_add(
        static_cast<guint>(std::atoi(argv[1])),
        [](gpointer data) -> gboolean {
            static_cast<Platform::Pasteboard*>(data)->writeText(text);
            std::printf("written\n");
            std::fflush(stdout);
            return G_SOURCE_REMOVE;
        },
        &pasteboard);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
