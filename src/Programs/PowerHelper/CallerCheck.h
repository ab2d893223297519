#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace PowerHelper {

inline constexpr const char* manageSleepAction = "com.norbleck.quorvelai.helper.manage-power";

// What the bus knows of a caller's process.
struct BusCredentials {
    uid_t uid;
    pid_t pid;
    bool operator==(const BusCredentials&) const = default;
};

// The credentials in a reply of the bus's GetConnectionCredentials, or
// nothing when the user or the process id is missing.
std::optional<BusCredentials> busCredentialsFrom(GVariant* reply);

// Decides whether a caller on the system bus may use the helper, in two
// steps: who it is (the bus's credentials, the process's own user ids and
// executable; cheap, asked before the call takes any of the helper's
// resources), then whether polkit authorises it. Any doubt refuses.
class CallerCheck {
public:
    explicit CallerCheck(std::filesystem::path application);

    // Whether the process the bus names runs the installed, root-owned
    // application, with every one of its user ids the bus's. Reads /proc
    // only: no bus round trip.
    bool runsTheApplication(const BusCredentials& credentials) const;

    // Polkit's answer for `sender`, a bus name. Blocks on the round trip and
    // on polkit's authentication dialog: run it off the main loop.
    static bool polkitAuthorises(const std::string& sender);

private:
    std::filesystem::path application_;
};

}  // namespace PowerHelper
