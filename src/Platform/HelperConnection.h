#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

namespace Platform {

// The privileged helper on the system bus. One operation: an argument vector
// goes in, a success flag and an optional text come back.
namespace HelperBus {
inline constexpr const char* name = "com.norbleck.quorvelai.helper";
inline constexpr const char* objectPath = "/com/norbleck/quorvelai/helper";
inline constexpr const char* interface = "com.norbleck.quorvelai.helper.PowerHelper";
inline constexpr const char* method = "RunPMSet";
}  // namespace HelperBus

struct HelperReply {
    bool success = false;
    // Nothing when the helper sent no text.
    std::optional<std::string> text;
};

// Why a request did not get a reply: no system bus, no helper owning the
// name, a refused or broken connection, or the deadline passed.
struct HelperConnectionError {
    bool timedOut = false;
    // A Japanese sentence for the user, or nothing; the bus's own message is
    // written to the system log.
    std::string detail;
};

class HelperConnection {
public:
    using Result = std::expected<HelperReply, HelperConnectionError>;
    using Completion = sigc::slot<void(Result)>;

    virtual ~HelperConnection() = default;

    // Sends one request without blocking; `completion` runs on the main loop
    // with the reply or the failure, exactly once.
    virtual void send(std::vector<std::string> arguments, std::chrono::milliseconds timeout, Completion completion) = 0;

    // The helper on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set).
    static HelperConnection& system();
};

}  // namespace Platform
