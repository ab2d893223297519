// The application's own desktop-portal calls, run in a desktop session of the
// tests (its environment and bus).
//   portal_round_trip screenshot   the screen's PNG on standard output
//   portal_round_trip pick         the picked colour: "R G B", each 0 … 255
// Exits 3 when the portal is unavailable, 4 when declined, 5 when the
// desktop keeps a refusal, 1 on failure.
#include <cmath>
#include <cstdio>
#include <string_view>

#include <glib.h>

#include "Platform/DesktopPortal.h"

namespace {

using Platform::DesktopPortal::Error;

int status(const Error& error)
{
    std::fprintf(stderr, "portal_round_trip: %s\n", error.detail.c_str());
    switch (error.kind) {
    case Error::Kind::unavailable: return 3;
    case Error::Kind::cancelled: return 4;
    case Error::Kind::refused: return 5;
    case Error::Kind::failed:
    case Error::Kind::unsupported: break;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: portal_round_trip screenshot | pick\n");
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int exitStatus = 1;
    const std::string_view what = argv[1];
    if (what == "screenshot") {
        Platform::DesktopPortal::takeScreenshot([&](std::expected<std::string, Error> image) {
            if (image) {
                std::fwrite(image->data(), 1, image->size(), stdout);
                exitStatus = 0;
            } else {
                exitStatus = status(image.error());
            }
            g_main_loop_quit(loop);
        });
    } else if (what == "pick") {
        Platform::DesktopPortal::pickColor([&](std::expected<Platform::Color, Error> colour) {
            if (colour) {
                std::printf("%ld %ld %ld\n", std::lround(colour->red * 255), std::lround(colour->green * 255),
                            std::lround(colour->blue * 255));
                exitStatus = 0;
            } else {
                exitStatus = status(colour.error());
            }
            g_main_loop_quit(loop);
        });
    } else {
        std::fprintf(stderr, "usage: portal_round_trip screenshot | pick\n");
        return 2;
    }
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return exitStatus;
}
