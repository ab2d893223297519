/*
 * Starts an xfconfd child through GLib, then spins the main loop until the session bus reports an
 * owner for org.xfce.Xfconf. The destructor sends it SIGTERM and reaps it. A failed spawn records
 * a test failure instead of throwing and leaves pid_ at 0, so the destructor then does nothing.
 */
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "MainLoopSpin.h"

namespace TestSupport {

// An xfconfd of the test's own on the session bus, keeping its files under the
// test's XDG_CONFIG_HOME. Hold the "xfconf" resource lock while it runs.
class PrivateXfconfDaemon {
public:
    PrivateXfconfDaemon()
    {
        std::vector<gchar*> argv{const_cast<gchar*>("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"), nullptr};
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit to the destructor's waitpid; without it GLib
        // would reap the child itself, and that waitpid would have nothing to wait for.
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // GetNameOwner fails while nobody owns the name, so a zero status from the probe means
        // xfconfd has registered on the bus.
        const bool owned = spinMainLoopUntil([] {
            return DesktopIconVisibilityService::runCommandResult(
                       "/usr/bin/gdbus",
                       {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.GetNameOwner", "org.xfce.Xfconf"})
                       .status == 0;
        });
        EXPECT_TRUE(owned) << "xfconfd did not take its name on the session bus";
    }

    ~PrivateXfconfDaemon()
    {
        // Zero when the spawn failed, so only a started daemon is signalled and waited for.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }

    PrivateXfconfDaemon(const PrivateXfconfDaemon&) = delete;
    PrivateXfconfDaemon& operator=(const PrivateXfconfDaemon&) = delete;

private:
    GPid pid_ = 0;
};

}  // namespace TestSupport
