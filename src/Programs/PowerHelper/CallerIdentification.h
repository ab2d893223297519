#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "Programs/PowerHelper/CallerCheck.h"

namespace PowerHelper {

// Finds out on the main loop, without blocking it, who sent a call: the bus's
// credentials for the sender, the process they name running the installed
// application (CallerCheck::runsTheApplication), and the same credentials
// when asked again, so a process that exited and whose id was reused in the
// meantime is not taken for the caller. `done` runs on the main loop with the
// caller's user id, or nothing when the sender is not the application.
//
// It takes nothing but a pending bus call, so callers that are not the
// application are refused before they hold any of the helper's workers.
class CallerIdentification {
public:
    using Done = std::function<void(std::optional<uid_t>)>;

    // `check` must outlive the identification.
    static void start(GDBusConnection* bus, const std::string& sender, const CallerCheck& check, Done done);

private:
    CallerIdentification(GDBusConnection* bus, std::string sender, const CallerCheck& check, Done done);
    ~CallerIdentification();

    void askCredentials(GAsyncReadyCallback then);
    static void firstCredentialsArrived(GObject* source, GAsyncResult* result, gpointer data);
    static void secondCredentialsArrived(GObject* source, GAsyncResult* result, gpointer data);
    // Answers `done` and ends the identification.
    void finish(std::optional<uid_t> uid);

    GDBusConnection* bus_;
    std::string sender_;
    const CallerCheck& check_;
    Done done_;
    std::optional<BusCredentials> first_;
};

}  // namespace PowerHelper
