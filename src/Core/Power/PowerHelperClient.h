#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Clock.h"
#include "Platform/HelperConnection.h"

struct PowerHelperClientError {
    enum class Kind {
        registrationFailed,
        connectionFailed,
        commandFailed,
        requiresApproval,  // kept for the wording; an installed helper needs no approval
    };
    Kind kind;
    std::string detail;

    std::string description() const;

    // A refusal of the vector, by this helper's wording or an earlier one's.
    bool shouldRefreshRegisteredHelper() const;
    bool shouldAttemptRegistration() const { return kind == Kind::connectionFailed; }
};

// The helper's installed files: its system bus policy and activation file, and
// the program. Their presence is what registers the helper.
struct PowerHelperInstallation {
    std::filesystem::path busPolicy;
    std::filesystem::path busActivation;
    std::filesystem::path program;

    // Where `cmake --install` of this build puts them.
    static PowerHelperInstallation installed();

    // One line naming each missing file, each after a line break; nothing
    // when all are there.
    std::optional<std::string> missingFilesReport() const;
};

// The application's one way to the privileged helper: one argument vector per
// request, a reply within the deadline or a failure. After a failed connection
// or a refused vector it checks the installed files and tries once more, so a
// call sends at most two requests. Never blocks the caller.
class PowerHelperClient {
public:
    using Result = std::expected<std::string, PowerHelperClientError>;
    using Completion = sigc::slot<void(Result)>;

    static constexpr std::chrono::milliseconds requestTimeout{8000};
    static constexpr std::chrono::milliseconds pauseBeforeRetryAfterRefusal{200};

    explicit PowerHelperClient(Platform::HelperConnection& connection,
                               PowerHelperInstallation installation = PowerHelperInstallation::installed(),
                               std::chrono::milliseconds timeout = requestTimeout,
                               Platform::Clock& clock = Platform::Clock::system());
    static PowerHelperClient& shared();

    // Sends `arguments`; `completion` gets the helper's reply text (empty when
    // it sent none) or the failure.
    void runPMSet(std::vector<std::string> arguments, Completion completion);

    // Restarts the desktop-icon process of this user; the reply text is dropped.
    void restartFinder(sigc::slot<void(std::expected<void, PowerHelperClientError>)> completion);

private:
    void sendOnce(std::vector<std::string> arguments, Completion completion);
    void retry(std::vector<std::string> arguments, const PowerHelperClientError& first, Completion completion);

    Platform::HelperConnection& connection_;
    PowerHelperInstallation installation_;
    std::chrono::milliseconds timeout_;
    Platform::Clock& clock_;
    std::vector<Platform::ClockTimer> pauses_;
    // Answers that arrive after the client is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
