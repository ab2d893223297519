#pragma once

// The header's settings cards as real GTK widgets on the display, styled by
// the application's stylesheet, each acting on a private settings file and
// on services built for the test: the shortcut manager over a recording tap,
// the typing sounds, the clipboard panel's store. What the card tests of the
// features share.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "Core/Clipboard/ClipboardHistoryMonitor.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Clipboard/FunctionKeyPanelPresenting.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Core/TypingSound/TypingSoundService.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/GlobalShortcutSettingsPanel.h"
#include "SyntheticEvents.h"

namespace TestSupport {

inline Gdk::RGBA textColor(Gtk::Widget& widget)
{
    GdkRGBA color;
    auto* context = widget.get_style_context()->gobj();
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &color);
    return Gdk::RGBA(&color, true);
}

inline bool sameColor(const Gdk::RGBA& a, const Gdk::RGBA& b)
{
    return std::abs(a.get_red() - b.get_red()) < 0.01 && std::abs(a.get_green() - b.get_green()) < 0.01 &&
           std::abs(a.get_blue() - b.get_blue()) < 0.01 && std::abs(a.get_alpha() - b.get_alpha()) < 0.01;
}

inline const Gdk::RGBA green("#26a269");
inline const Gdk::RGBA red("#e01b24");

inline double backgroundAlpha(Gtk::Widget& widget)
{
    GdkRGBA* color = nullptr;
    auto* context = widget.get_style_context()->gobj();
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &color, nullptr);
    const double alpha = color ? color->alpha : -1;
    gdk_rgba_free(color);
    return alpha;
}

inline bool hasClass(Gtk::Widget& widget, const char* name)
{
    return widget.get_style_context()->has_class(name);
}

inline std::string iconNameOf(Gtk::Widget* widget)
{
    auto* image = dynamic_cast<Gtk::Image*>(widget);
    return image ? Platform::SymbolIcon::shownIconName(*image) : std::string();
}

inline std::unique_ptr<Gtk::Window> offScreenWindow()
{
    auto window = std::make_unique<Gtk::Window>(Gtk::WINDOW_POPUP);
    window->move(-3000, -3000);
    return window;
}

class RecordingPanel : public FunctionKeyPanelPresenting {
public:
    void toggleNearMouse(std::uint32_t) override { ++toggles; }
    void showInstantSearchNearMouse(const std::string&, std::uint32_t) override {}
    void hide() override { ++hides; }
    int toggles = 0;
    int hides = 0;
};

class SettingsCardFixture : public GlobalShortcutFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(loadApplicationStyleSheet());
        shortcuts.setFunctionKeyPanel(&functionKeyPanel);
    }

    // Shows `widget` alone in a window and waits until it is mapped. The
    // window lies beyond the screen's edge, where the pointer of other tests
    // on the shared display can never cross it.
    void show(Gtk::Widget& widget)
    {
        window = offScreenWindow();
        window->add(widget);
        window->show();
        ASSERT_TRUE(spinMainLoopUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; }));
    }

    GlobalShortcutSettingsEnvironment shortcutEnvironment() { return {preferences, shortcuts, permission, clock}; }
    // A press and release of the primary button at height `y` of `widget`.
    static void pressAt(Gtk::Widget& widget, double y)
    {
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            const auto event = newEvent(widget, type);
            event->button.button = GDK_BUTTON_PRIMARY;
            event->button.x = widget.get_allocated_width() / 2.0;
            event->button.y = y;
            gdk_event_set_device(event.get(), defaultPointer());
            gtk_widget_event(widget.gobj(), event.get());
        }
    }

    TypingSoundService sounds{preferences};
    ClipboardHistoryMonitor monitor{pasteboard, clock, [](long) {}};
    bool tapStartsUp = true;
    int tapsMade = 0;
    GlobalShortcutManager shortcuts{
        {preferences, pasteboard, clock, permission, sounds, monitor, [this](const std::string&) {
             ++tapsMade;
             return std::make_unique<FakeEventTap>(tapStartsUp);
         }}};
    RecordingPanel functionKeyPanel;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{preferences, pasteboard, dropCache};
    std::unique_ptr<Gtk::Window> window;
};

}  // namespace TestSupport
