#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Programs/PowerHelper/HelperRequest.h"

namespace PowerHelper {

// Where the helper finds its tools and keeps its notes. The installed helper
// uses the defaults; tests point them at stubs and scratch folders.
struct HelperPaths {
    std::filesystem::path systemctl = "/usr/bin/systemctl";
    std::filesystem::path pkill = "/usr/bin/pkill";
    // A scratch tree for `systemctl --root`; nothing for the running system.
    std::optional<std::filesystem::path> systemdRoot;
    // Notes which sleep targets the helper masked (ended at reboot with /run).
    std::filesystem::path stateDirectory = "/run/quorvelai";
    // Present exactly while systemd runs as the init system (sd_booted(3)).
    // Masking is refused without it: `systemctl mask --runtime` would create
    // it, and every later systemctl call would then look for a manager that
    // is not there. Not consulted for a scratch tree.
    std::filesystem::path systemdRuntimeDirectory = "/run/systemd/system";
};

// The reply of one request: a success flag and a text, empty for none.
struct HelperReply {
    bool success = false;
    std::string text;
};

inline constexpr const char* callerMismatchText = "補助ツールの呼び出し元が一致しません。";
inline constexpr const char* systemdNotRunningText =
    "このPCではsystemdが動作していないため、スリープを止められません。";
inline constexpr const char* noDesktopProcessText =
    "既知のデスクトップのプロセス（caja、nemo-desktop、xfdesktop）が動作していません。";

// The processes that draw desktop icons, one pkill name each (pkill compares
// at most 15 characters of a name).
inline const std::vector<std::string> desktopProcessNames = {"caja", "nemo-desktop", "xfdesktop"};

// The sleep targets whose masks switch system sleep off.
inline const std::vector<std::string> sleepTargets = {"sleep.target", "suspend.target", "hibernate.target",
                                                      "hybrid-sleep.target", "suspend-then-hibernate.target"};

// Performs an allowed request for a caller whose bus user id is `callerUID`.
// Each command is a fixed argument vector; the only value taken from a request
// is the user id of a desktop restart, written from the parsed number.
class HelperCommands {
public:
    explicit HelperCommands(HelperPaths paths);

    HelperReply perform(const HelperRequest& request, uid_t callerUID) const;

private:
    HelperReply reportSettings() const;
    HelperReply readSleepDisabled() const;
    HelperReply setSleepDisabled(bool disabled) const;
    HelperReply restartDesktop(std::uint32_t userID, uid_t callerUID) const;

    std::vector<std::string> systemctl(std::vector<std::string> arguments) const;
    std::filesystem::path masksNote() const;
    bool writeMasksNote(const std::vector<std::string>& targets, std::string& failureText) const;
    std::string rollBackMasks(const std::vector<std::string>& masked, const std::vector<std::string>& earlier) const;

    HelperPaths paths_;
};

}  // namespace PowerHelper
