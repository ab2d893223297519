#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace PowerHelper {

inline constexpr const char* manageSleepAction = "com.norbleck.quorvelai.helper.manage-power";

// Decides whether a caller on the system bus may use the helper: the bus's
// credentials, the process's own user ids and executable, and polkit. Any
// doubt refuses.
class CallerCheck {
public:
    explicit CallerCheck(std::filesystem::path application);

    // The caller's bus user id when `sender` is the installed application run
    // by that user and polkit authorises it; nothing otherwise. Blocks on bus
    // round trips (and on polkit's authentication dialog): run it off the
    // main loop.
    std::optional<uid_t> authorisedCaller(GDBusConnection* bus, const std::string& sender) const;

private:
    bool runsTheApplication(pid_t pid, uid_t busUID) const;
    static bool polkitAuthorises(const std::string& sender);

    std::filesystem::path application_;
};

}  // namespace PowerHelper
