#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include <gdk/gdk.h>

#include "MainLoopSpin.h"

namespace TestSupport {

// A second GDK display on a test's own X server, closed before the server goes.
class OpenedDisplay {
public:
    explicit OpenedDisplay(const std::string& name) : display_(gdk_display_open(name.c_str()))
    {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot open the display " + name);
        }
    }
    ~OpenedDisplay() { gdk_display_close(display_); }
    OpenedDisplay(const OpenedDisplay&) = delete;
    OpenedDisplay& operator=(const OpenedDisplay&) = delete;

    GdkDisplay* get() const { return display_; }

    // Returns once every event the server sent this display so far has been
    // dispatched: what another client did before is now seen here.
    void processEvents() const { processEventsOf(display_); }

    // The same for any display (the default one of a test on the shared server).
    static void processEventsOf(GdkDisplay* display)
    {
        gdk_display_sync(display);
        spinMainLoopUntil([display] { return !gdk_display_has_pending(display); }, std::chrono::seconds(5));
        drainReadySources();
    }

private:
    // Dispatches what is ready now. An animation whose frames take longer
    // than their interval (a spinner in a sanitized build) is always ready:
    // the draining stops after a second instead of never.
    static void drainReadySources()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (g_main_context_iteration(nullptr, FALSE) && std::chrono::steady_clock::now() < deadline) {}
    }

    GdkDisplay* display_;
};

}  // namespace TestSupport
