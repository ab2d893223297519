#include "Core/DesktopIcons/DesktopIconBackend.h"

#include <algorithm>

const std::vector<DesktopIconBackend>& DesktopIconBackend::all()
{
    static const std::vector<DesktopIconBackend> backends = {
        {"MATE", "Caja", "caja", Setting::mateShowDesktopIcons, {"caja", "--quit"}, {"caja", "-n"}, {}},
        // Nemo 5.6 reads show-desktop-icons only when the session starts: the
        // layout is the switch nemo-desktop follows while it runs.
        {"X-Cinnamon", "Nemo", "nemo-desktop", Setting::nemoDesktopLayout, {"nemo", "--quit"}, {"nemo-desktop"}, {}},
        // `xfdesktop --reload` starts a desktop of its own when none runs:
        // it is only sent to a running one.
        {"XFCE",
         "xfdesktop",
         "xfdesktop",
         Setting::xfdesktopIconStyle,
         {"xfdesktop", "--quit"},
         {"xfdesktop"},
         {"xfdesktop", "--reload"}},
    };
    return backends;
}

std::optional<DesktopIconBackend> DesktopIconBackend::forCurrentDesktop(std::string_view currentDesktop)
{
    std::size_t position = 0;
    while (position <= currentDesktop.size()) {
        const auto end = std::min(currentDesktop.find(':', position), currentDesktop.size());
        const auto entry = currentDesktop.substr(position, end - position);
        const auto match = std::ranges::find(all(), entry, &DesktopIconBackend::desktopName);
        if (!entry.empty() && match != all().end()) {
            return *match;
        }
        position = end + 1;
    }
    return std::nullopt;
}
