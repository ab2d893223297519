// The find commands against real GTK key handling: accelerators are matched
// by the window exactly as for a key typed by the user.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include "App/FindCommands.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "MainLoopSpin.h"
#include "SyntheticEvents.h"

namespace {

// Fixture: a registered application carries the accelerators that FindCommands installs, and one
// window holds a focused entry whose key handler logs every keyval it receives, so a key that an
// accelerator consumes never shows up in keysReachingEntry.
class FindCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // NON_UNIQUE makes registration skip the single-instance check, so this test process does
        // not look for another running instance.
        application =
            Gtk::Application::create("com.norbleck.quorvelai.tests.findcommands", Gio::APPLICATION_NON_UNIQUE);
        application->register_application();
        // The RefPtr is dereferenced because the constructor takes the Gtk::Application itself; it
        // is built after registration, on the already registered application.
        commands = std::make_unique<FindCommands>(*application.operator->(), controller, remoteConfig);

        // With the application set on the window, the accelerators the commands put on the
        // application are matched against key presses delivered to this window.
        window.set_application(application);
        window.add(entry);
        // The handler is connected before the default one (false) and returns false, so it only
        // records the keyval and the entry still handles the key.
        entry.signal_key_press_event().connect(
            [this](GdkEventKey* event) {
                keysReachingEntry.push_back(event->keyval);
                return false;
            },
            false);
        window.show_all();
        entry.grab_focus();
        // The window is waited on until it is mapped, so press() goes to a shown window whose
        // focus is the entry.
        TestSupport::spinMainLoopUntil([this] { return window.get_mapped(); });
    }

    void TearDown() override { window.unset_application(); }

    // Delivers one key press to the window as GTK delivers a typed key.
    void press(guint keyval, GdkModifierType modifiers = GdkModifierType(0))
    {
        // A null event means no key on the keymap yields this keyval; the ASSERT then leaves
        // press() without sending anything.
        const auto event = TestSupport::keyEvent(window, GDK_KEY_PRESS, keyval, modifiers);
        ASSERT_NE(event, nullptr) << "no key gives keyval " << keyval;
        // gtk_widget_event runs the window's normal key path, where the accelerators get the key
        // before the focused entry does.
        gtk_widget_event(GTK_WIDGET(window.gobj()), event.get());
    }

    WebViewController controller;
    // No version given: the update gate stays off.
    RemoteConfigService remoteConfig{""};
    Glib::RefPtr<Gtk::Application> application;
    // Held by pointer because it can only be built in SetUp, once the application exists.
    std::unique_ptr<FindCommands> commands;
    Gtk::Window window;
    Gtk::Entry entry;
    std::vector<guint> keysReachingEntry;
};

TEST_F(FindCommandsTest, CtrlFShowsTheFindBarAndEscapeClosesIt)
{
    press(GDK_KEY_f, GDK_CONTROL_MASK);
    EXPECT_TRUE(controller.isFindBarVisible());

    press(GDK_KEY_Escape);
    EXPECT_FALSE(controller.isFindBarVisible());
    EXPECT_EQ(controller.matchFound(), std::nullopt);
    // Neither Ctrl+F nor Escape reached the entry: the accelerators took both.
    EXPECT_TRUE(keysReachingEntry.empty()) << "Escape was the find bar's, not the field's";
}

TEST_F(FindCommandsTest, EscapeReachesTheFocusedWidgetWhileTheFindBarIsHidden)
{
    press(GDK_KEY_Escape);
    EXPECT_FALSE(controller.isFindBarVisible());
    EXPECT_EQ(keysReachingEntry, std::vector<guint>{GDK_KEY_Escape});

    press(GDK_KEY_f, GDK_CONTROL_MASK);
    // Closing the bar without Escape must release Escape too, so the binding follows the bar's
    // visibility and not the earlier Ctrl+F.
    controller.closeFindInterface();  // closed by its own button
    press(GDK_KEY_Escape);
    EXPECT_EQ(keysReachingEntry, (std::vector<guint>{GDK_KEY_Escape, GDK_KEY_Escape}));
}

}  // namespace
