#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/DesktopIcons/DesktopIconBackend.h"
#include "Core/Power/PowerHelperClient.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"

// The outcome of one tool run: its exit status and its output (standard
// output, then standard error, each trimmed, the non-empty ones one a line).
struct DesktopIconVisibilityCommandResult {
    int status = 0;
    std::string output;

    bool operator==(const DesktopIconVisibilityCommandResult&) const = default;
};

struct DesktopIconVisibilityServiceError {
    enum class Kind {
        commandFailed,
        invalidDefaultsValue,
        verificationFailed,
    };
    Kind kind;
    // commandFailed: the text; invalidDefaultsValue: the value read.
    std::string detail;
    // verificationFailed: the state asked for.
    bool requestedHidden = false;
    // The desktop's file manager as the texts name it.
    std::string fileManagerName;

    std::string description() const;
};

// Where the service finds its tools. The installed application uses the
// defaults; tests point them at stubs.
struct DesktopIconVisibilityTools {
    std::filesystem::path gsettingsPath = "/usr/bin/gsettings";
    std::filesystem::path xfconfQueryPath = "/usr/bin/xfconf-query";
    std::filesystem::path pkillPath = "/usr/bin/pkill";
    std::filesystem::path pgrepPath = "/usr/bin/pgrep";
    std::filesystem::path systemctlPath = "/usr/bin/systemctl";
    // Where the desktop's file manager and its desktop process are.
    std::filesystem::path fileManagerDirectory = "/usr/bin";
};

class DesktopIconVisibilityChange;

// Hides and shows the file and folder icons the desktop's file manager draws
// by switching that file manager's own setting, restarting the process that
// draws them, and reading the setting back. The system is the only truth: the
// preference only mirrors the last state read or verified, and nothing is
// applied at launch. Tools run on worker threads and answers come on the main
// loop; nothing here blocks it.
class DesktopIconVisibilityService : public sigc::trackable {
public:
    static constexpr int verificationRetryCount = 4;
    static constexpr std::chrono::milliseconds verificationRetryInterval{150};
    // Between asking the file manager to quit and starting it again, and
    // between starting it and looking for its process.
    static constexpr std::chrono::milliseconds restartPause{800};
    static constexpr std::chrono::seconds toolTimeout{15};

    static constexpr const char* hiddenDesktopLayout = "false::false";

    using StateResult = std::expected<bool, DesktopIconVisibilityServiceError>;
    using StateCompletion = sigc::slot<void(StateResult)>;
    using ChangeResult = std::expected<void, DesktopIconVisibilityServiceError>;
    using ChangeCompletion = sigc::slot<void(ChangeResult)>;

    struct Environment {
        Platform::Preferences& preferences;
        PowerHelperClient& helper;
        Platform::Clock& clock;
    };

    // `currentDesktop` is XDG_CURRENT_DESKTOP, empty when it is not set.
    DesktopIconVisibilityService(Environment environment, std::string currentDesktop,
                                 DesktopIconVisibilityTools tools = {});
    ~DesktopIconVisibilityService();
    static DesktopIconVisibilityService& shared();

    // Reads the desktop's setting: whether the icons are hidden.
    void areDesktopIconsHidden(StateCompletion completion);

    // Reads it and, on success, stores it under the preference key.
    void refreshStoredStateFromSystem(StateCompletion completion);

    // Writes the setting, restarts the process that draws the icons (the first
    // way that works: a reload where the desktop has one, else ending the
    // process and starting a new one ourselves, detached, with this process's
    // environment, or the helper as the last way) and reads the setting back
    // until it agrees, at most four times 0.15 s apart; a verified state is
    // stored. A failed write restarts nothing; a later failure leaves the
    // written setting in place.
    void setDesktopIconsHidden(bool hidden, ChangeCompletion completion);

    // "1", "true", "yes" give true; "0", "false", "no" false (any case, white
    // space around ignored); anything else nothing.
    static std::optional<bool> parseDefaultsBoolean(std::string_view text);

    // Runs a tool to its end with LC_ALL=C and the time-out. Blocks: called on
    // worker threads only. A tool that cannot be started or does not finish
    // gives status 1 with the reason as its output.
    static DesktopIconVisibilityCommandResult runCommandResult(const std::filesystem::path& executablePath,
                                                               const std::vector<std::string>& arguments);

    const std::optional<DesktopIconBackend>& backend() const { return backend_; }

private:
    friend class DesktopIconVisibilityChange;

    DesktopIconVisibilityServiceError unsupportedDesktopError() const;

    Environment environment_;
    std::string currentDesktop_;
    std::optional<DesktopIconBackend> backend_;
    DesktopIconVisibilityTools tools_;
    uid_t userID_;
    std::vector<std::unique_ptr<DesktopIconVisibilityChange>> changes_;
};
