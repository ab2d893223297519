#pragma once

#include <filesystem>
#include <string>

#include "PrivateXServer.h"
#include "TestHome.h"

namespace TestSupport {

// A headless Wayland desktop session of its own for one test: GNOME
// (gnome-shell with mutter on a virtual monitor) or KDE (kwin_wayland on a
// virtual output), each with XWayland, a private runtime folder and a private
// session bus, on which the desktop portal starts when it is asked for. The
// system-like bus of the test run stands in for the system bus. Stopped with
// everything it started when the object goes.
class WaylandSession {
public:
    enum class Desktop { gnome, kde };
    // The one screen of either desktop, in logical pixels.
    static constexpr int screenWidth = 1920;
    static constexpr int screenHeight = 1080;

    // Throws std::runtime_error when the session does not come up; the
    // message holds the compositor's output.
    WaylandSession(const TestHome& home, Desktop desktop);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // What is missing on this machine to run the desktop; empty when nothing.
    static std::string missingPrograms(Desktop desktop);

    // XWayland's display (":3").
    const std::string& display() const { return display_; }
    const std::string& sessionBusAddress() const { return busAddress_; }
    // What a program started in the session finds, as a desktop's launcher
    // gives it: WAYLAND_DISPLAY, DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR,
    // XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP and the session bus; no GDK_BACKEND.
    Environment environment() const;
    // The compositor's output so far, for failure messages.
    std::string log() const;
    // The session bus's output: what the services it started (the desktop
    // portal and its backends) wrote.
    std::string busLog() const;
    // The session user's home: where the desktop's own services (the portal)
    // keep their files.
    std::filesystem::path homeFolder() const { return folder_ / "home"; }

private:
    void startSessionBus();
    void startCompositor();
    void useGnomeSettings(Environment& environment) const;
    void waitUntilReady();
    void announceToActivatedServices();

    Desktop desktop_;
    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::string busAddress_;
    std::string display_;
    std::string xauthority_;
    ChildProcess bus_;
    ChildProcess compositor_;
};

}  // namespace TestSupport
