#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/FunctionKeyPanelContent.h"
#include "Core/Clipboard/FunctionKeyPanelPresenting.h"
#include "Core/Clipboard/OutsideClickRecognizer.h"
#include "Features/ClipboardPanel/FunctionKeyPanelDockControl.h"
#include "Features/ClipboardPanel/FunctionKeyPanelView.h"
#include "Platform/AppActivation.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Screens.h"

namespace Gtk {
class Window;
}

// Shows one floating panel next to the pointer, above ordinary windows and on
// every desktop, holding the clipboard panel (fn) or the instant search for a
// copied text (Ctrl+C twice). The panel takes the keyboard focus, so its
// lists, fields and page take keys. It hides when the user clicks anywhere
// outside it (on the release: a press that becomes a drag, such as a file
// dragged from another window onto the panel, is no click), presses fn again
// or switches desktop. While it is shown the
// docked window does not collapse because of it.
//
// The panel is made on the first show and then reused; its view is rebuilt
// only when the content changes, so showing the same content again keeps the
// view's state.
class FunctionKeyPanelController final : public FunctionKeyPanelPresenting, public sigc::trackable {
public:
    struct Environment {
        Platform::Screens& screens;
        Platform::Pointer& pointer;
        // Desktop changes hide the panel.
        Platform::ActivationMonitor& activation;
        FunctionKeyPanelDockControl& dock;
        // A listen-only tap for the outside clicks, made at each show; null
        // or unable to start leaves the panel without it.
        std::function<std::unique_ptr<Platform::PointerEventTap>()> makeOutsideClickTap;
        // Asked for a new token at each show of the clipboard, so its lists
        // start at their tops.
        ClipboardPanelScrollResetCenter& scrollResetCenter;
        // What a new panel view is made with, asked for each time one is
        // made.
        std::function<FunctionKeyPanelView::Services()> viewServices;
        // Where clicks into other windows cannot be seen (a Wayland
        // session: the tap hears only X11 windows), the panel hides when
        // another window takes the keyboard from it instead.
        bool hidesWhenFocusLeaves = false;
    };

    explicit FunctionKeyPanelController(Environment environment);
    ~FunctionKeyPanelController() override;
    FunctionKeyPanelController(const FunctionKeyPanelController&) = delete;
    FunctionKeyPanelController& operator=(const FunctionKeyPanelController&) = delete;

    // The panel exists and is shown.
    bool isVisible() const;

    // `eventTime` is the X server time of the user's action that asked for
    // the panel (0: none known), so the window manager lets it take the focus.
    void toggleNearMouse(std::uint32_t eventTime) override;
    void showClipboardNearMouse(std::uint32_t eventTime = 0);
    // Nothing happens for a text of only white space.
    void showInstantSearchNearMouse(const std::string& copiedText, std::uint32_t eventTime) override;
    // Hides the panel and stops listening for outside clicks; the panel and
    // its view are kept for the next show.
    void hide() override;

    // What tests look at.
    Gtk::Window* panelWindow() const { return panel_.get(); }
    FunctionKeyPanelView* panelView() const { return view_.get(); }
    const std::optional<FunctionKeyPanelContent>& currentContent() const { return currentContent_; }
    bool isListeningForOutsideClicks() const { return outsideClickEventTap_ != nullptr; }

private:
    void showNearMouse(const FunctionKeyPanelContent& content, std::uint32_t eventTime);
    void makePanelIfNeeded();
    void configurePanel(const FunctionKeyPanelContent& content);
    void updatePanelContent(const FunctionKeyPanelContent& content);
    void presentPanel(std::uint32_t eventTime);
    void resizeVisiblePanel(Platform::Size size);

    void installOutsideClickMonitorIfNeeded();
    void removeOutsideClickMonitor();
    void handleOutsideClickEvent(Platform::PointerEvent event);
    void hideUnlessFocused();
    void hideIfClickIsOutsidePanel(Platform::Point point);
    void installActiveSpaceObserverIfNeeded();

    Environment environment_;
    std::unique_ptr<Gtk::Window> panel_;
    // The panel as the window system sees it, in the product's coordinates.
    std::unique_ptr<Platform::PlatformWindow> platformPanel_;
    std::unique_ptr<FunctionKeyPanelView> view_;
    std::optional<FunctionKeyPanelContent> currentContent_;
    std::unique_ptr<Platform::PointerEventTap> outsideClickEventTap_;
    OutsideClickRecognizer outsideClicks_;
    sigc::connection activeSpaceObserver_;
};
