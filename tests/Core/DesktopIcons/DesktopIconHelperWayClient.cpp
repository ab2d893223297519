// Hides MATE's desktop icons through the application's desktop-icon service,
// with every restart way but the privileged helper failing, against the helper
// on the bus at $DBUS_SYSTEM_BUS_ADDRESS. Its stand-in tools live in the
// folder given as the only argument. Exits 0 once the change is verified;
// otherwise prints why and exits 1. Run by tests/Programs/PowerHelper's bus
// check as the application the helper serves.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "DesktopIconStubTools.h"
#include "MainLoopSpin.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const TestSupport::DesktopIconStubTools stubs(folder / "bin");
    stubs.answer("pkill", {"1 no caja of this user"});
    stubs.answer("caja", {"1 no session"});
    stubs.answer("systemctl", {"1 no user manager"});
    stubs.answer("gsettings-get", {"0 false"});

    Platform::Preferences preferences(folder / "quorvelai.conf");
    PowerHelperClient helper(Platform::HelperConnection::system(), {folder, folder, folder});
    DesktopIconVisibilityService service({preferences, helper, Platform::Clock::system()}, "MATE", stubs.tools());

    std::optional<DesktopIconVisibilityService::ChangeResult> result;
    service.setDesktopIconsHidden(true, [&](DesktopIconVisibilityService::ChangeResult r) { result = std::move(r); });
    if (!TestSupport::spinMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the change did not finish\n");
        return 1;
    }
    if (!*result) {
        std::fprintf(stderr, "%s\n", result->error().description().c_str());
        return 1;
    }
    return 0;
}
