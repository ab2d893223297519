// The privileged helper: serves the installed application on the system bus,
// started by the bus as root on the first call, gone again when idle.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>

#include <gio/gio.h>

#include "Programs/PowerHelper/CallerCheck.h"
#include "Programs/PowerHelper/HelperCommands.h"
#include "Programs/PowerHelper/HelperService.h"

namespace {

// Options for tests only: the bus starts the helper without any, so the
// installed helper always uses the compiled-in paths.
bool readOptions(int argc, char** argv, std::filesystem::path& application, PowerHelper::HelperPaths& paths,
                 std::chrono::milliseconds& idleTimeout)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (!option.starts_with(name) || option.size() <= name.size() || option[name.size()] != '=') {
                return std::nullopt;
            }
            return std::string(option.substr(name.size() + 1));
        };
        if (auto path = value("--application")) {
            application = *path;
        } else if (auto path = value("--systemctl")) {
            paths.systemctl = *path;
        } else if (auto path = value("--pkill")) {
            paths.pkill = *path;
        } else if (auto path = value("--systemd-root")) {
            paths.systemdRoot = *path;
        } else if (auto path = value("--state-directory")) {
            paths.stateDirectory = *path;
        } else if (auto path = value("--systemd-runtime-directory")) {
            paths.systemdRuntimeDirectory = *path;
        } else if (auto seconds = value("--idle-timeout")) {
            unsigned count = 0;
            const auto [end, error] = std::from_chars(seconds->data(), seconds->data() + seconds->size(), count);
            if (error != std::errc() || end != seconds->data() + seconds->size() || count == 0) {
                std::fprintf(stderr, "QuorvelPowerHelper: bad idle time-out %s\n", seconds->c_str());
                return false;
            }
            idleTimeout = std::chrono::seconds(count);
        } else {
            std::fprintf(stderr, "QuorvelPowerHelper: unknown option %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The application the helper serves lies in the same installation:
    // <prefix>/bin/quorvelai beside <prefix>/libexec/quorvelai/.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path application = (self.parent_path() / "../../bin/quorvelai").lexically_normal();
    PowerHelper::HelperPaths paths;
    std::chrono::milliseconds idleTimeout = PowerHelper::HelperService::defaultIdleTimeout;
    if (!readOptions(argc, argv, application, paths, idleTimeout)) {
        return 2;
    }
    PowerHelper::HelperService service{PowerHelper::CallerCheck(application), PowerHelper::HelperCommands(paths),
                                       idleTimeout};
    return service.run() ? 0 : 1;
}
