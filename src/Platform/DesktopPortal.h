#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Color.h"

namespace Platform::DesktopPortal {

// The desktop portal (org.freedesktop.portal.Desktop on the session bus):
// the way to the screen's pixels where the application cannot read them
// itself, as in a Wayland session. The desktop may ask the user once.
struct Error {
    enum class Kind {
        unavailable,  // no portal, or it offers no such call
        cancelled,    // the user or the desktop declined
        // The desktop keeps a refusal for this application (a "Deny" in its
        // one-time dialog) and no longer asks: nothing changes until the
        // user allows it again (resetCommand()).
        refused,
        failed,
        // The portal has the call, but what it does with it is not what is
        // asked: global shortcuts at a portal that binds none.
        unsupported,
    };
    Kind kind = Kind::failed;
    // For logs; never shown to the user.
    std::string detail;
};

// The whole screen, non-interactively, as the image file's bytes (PNG). The
// portal hands back a file: it is read and deleted at once, so no picture of
// the screen is left on disk. Completes on the main loop.
void takeScreenshot(std::function<void(std::expected<std::string, Error>)> completion);

// What a user runs in a terminal so that the desktop allows screenshots and
// colour picks again after a kept refusal: the desktop's permission store
// entry for applications outside a sandbox set to "yes".
std::string resetCommand();

// A colour the user picks on screen with the desktop's own picker, opaque.
// Completes on the main loop.
void pickColor(std::function<void(std::expected<Color, Error>)> completion);

// System-wide shortcuts the desktop itself keeps and delivers
// (org.freedesktop.portal.GlobalShortcuts), where global keys cannot be
// listened to, as in a Wayland session. One portal session per object, and
// one object at a time per process (the session's token is the same at every
// launch, so that the desktop finds the shortcuts the user confirmed): it
// ends when the object goes.
class GlobalShortcuts {
public:
    struct Shortcut {
        std::string id;
        // Shown to the user in the desktop's dialog and settings.
        std::string description;
        // The key the application would like, in the desktop's shortcut
        // notation ("Scroll_Lock", "CTRL+ALT+v"); the user decides.
        std::string preferredTrigger;
    };
    struct Bound {
        std::string id;
        // How the desktop names the key it bound; empty when none is bound.
        std::string triggerDescription;
    };
    using BindCompletion = std::function<void(std::expected<std::vector<Bound>, Error>)>;

    virtual ~GlobalShortcuts() = default;

    // Opens the session (once) and binds `shortcuts` in it, replacing what
    // was bound before. A new session whose shortcuts the desktop already
    // keeps takes them as they are; otherwise the desktop may show its dialog
    // for the user to confirm them. Completes on the main loop; unavailable
    // when no backend of the desktop implements global shortcuts.
    //
    // Only a portal of version 2 or later is asked to bind: at version 1
    // (xdg-desktop-portal before 1.20) a backend may take the shortcuts only
    // from an option the portal drops, and answer a bind by opening the
    // desktop's settings (KDE Plasma 5.27). There the shortcuts it already
    // keeps are taken, and otherwise nothing is asked: unsupported.
    virtual void bind(std::vector<Shortcut> shortcuts, BindCompletion completion) = 0;

    // A bound shortcut's id, when the user presses its keys. Delivered on the
    // main loop; only the portal's own signals of this session count.
    virtual sigc::signal<void(std::string)>& signalActivated() = 0;

    static std::unique_ptr<GlobalShortcuts> create();
};

}  // namespace Platform::DesktopPortal
