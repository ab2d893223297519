#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/HelperConnection.h"

struct PowerHelperClientError {
    enum class Kind {
        registrationFailed,
        connectionFailed,
        commandFailed,
        requiresApproval,
    };
    Kind kind;
    std::string detail;

    std::string description() const;
};

// The application's one way to the privileged helper: one argument vector per
// request, a reply within the deadline or a failure. Never blocks the caller.
class PowerHelperClient {
public:
    using Result = std::expected<std::string, PowerHelperClientError>;
    using Completion = sigc::slot<void(Result)>;

    static constexpr std::chrono::seconds requestTimeout{8};

    explicit PowerHelperClient(Platform::HelperConnection& connection);
    static PowerHelperClient& shared();

    // Sends `arguments`; `completion` gets the helper's reply text (empty when
    // it sent none) or the failure.
    void runPMSet(std::vector<std::string> arguments, Completion completion);

private:
    Platform::HelperConnection& connection_;
};
