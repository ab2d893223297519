#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How one desktop draws its file and folder icons: the process that draws
// them, where it keeps the switch, and how that process is restarted.
struct DesktopIconBackend {
    // Where the switch lives and how it is written.
    enum class Setting {
        // gsettings boolean org.mate.background show-desktop-icons: false hides.
        mateShowDesktopIcons,
        // gsettings string org.nemo.desktop desktop-layout: 'false::false' hides.
        nemoDesktopLayout,
        // xfconf integer xfce4-desktop /desktop-icons/style: 0 hides, 2 file icons.
        xfdesktopIconStyle,
    };

    // The entry of XDG_CURRENT_DESKTOP that selects this backend.
    std::string desktopName;
    // The name texts shown to the user give the file manager.
    std::string fileManagerName;
    // The process that draws the icons (pkill's name, the systemd user unit's stem).
    std::string processName;
    Setting setting;
    // Asks the running process to quit; then, after a pause, the start of a new one.
    std::vector<std::string> quitCommand;
    std::vector<std::string> startCommand;
    // Has the running process read its settings again, where the desktop
    // offers that; empty where it does not. It ends nothing.
    std::vector<std::string> reloadCommand;

    bool operator==(const DesktopIconBackend&) const = default;

    // The supported desktops.
    static const std::vector<DesktopIconBackend>& all();

    // The backend of the first entry of a colon-separated XDG_CURRENT_DESKTOP
    // that names a supported desktop; nothing when none does.
    static std::optional<DesktopIconBackend> forCurrentDesktop(std::string_view currentDesktop);
};
