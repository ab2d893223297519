// The desktop-icon card in a window on the shared display, its switch clicked
// through XTest, acting on the real gsettings (key-file backend in the test's
// own config folder) with stand-ins for the restart ways. What the card draws
// is read back from the screen. QUORVELAI_TEST_SCREENSHOTS, when set, names a
// folder the screenshots are also saved to.
#include <cstdlib>
#include <memory>

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/Settings/SettingsSchema.h"
#include "DesktopIconKeyFileFixture.h"
#include "FakeInput.h"
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"
#include "MainLoopSpin.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Service = DesktopIconVisibilityService;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

class DesktopIconVisibilityCardTest : public TestSupport::DesktopIconKeyFileFixture {
protected:
    // The style sheet is loaded before the base fixture's setup, and a throw there ends SetUp
    // before the base runs. The red-pixel checks below depend on the colours this sheet gives the
    // card.
    void SetUp() override
    {
        ASSERT_NO_THROW(TestSupport::loadApplicationStyleSheet());
        DesktopIconKeyFileFixture::SetUp();
    }

    void TearDown() override
    {
        // Only the window is released here. The card is a separately owned member and is destroyed
        // later, with the fixture object.
        window.reset();
        DesktopIconKeyFileFixture::TearDown();
    }

    // Opens a new card in a window on the screen and waits for its first read.
    DesktopIconVisibilitySettingsPopover& open(Service& service)
    {
        // The previous card is destroyed while its old window still exists, so it leaves that
        // window before the next line replaces the window.
        card.reset();
        window = std::make_unique<Gtk::Window>();
        // A fixed place on the screen. clickOn and screenshot still work out their coordinates
        // from the window's actual origin.
        window->move(160, 120);
        card = std::make_unique<DesktopIconVisibilitySettingsPopover>(service, preferences);
        window->add(*card);
        window->show();
        // GTK 3 reports a 1×1 allocation before a widget's first layout. A width above 1 therefore
        // means the card has been sized as well as mapped.
        EXPECT_TRUE(spinMainLoopUntil([&] { return card->get_mapped() && card->get_allocated_width() > 1; }));
        // The first read ends one of two ways: it stores the desktop's value in preferences, or it
        // fails (for example on a desktop the service does not handle) and the card shows a status
        // message. Either one means the read is over.
        EXPECT_TRUE(spinMainLoopUntil([&] {
            return preferences.hasStoredValue(Settings::desktopIconsHidden.key) || card->statusMessage().has_value();
        }));
        // Lets pending redraws reach the screen before a test clicks on the card or captures it.
        spinMainLoopFor(200ms);
        return *card;
    }

    void clickOn(Gtk::Widget& widget)
    {
        int x = 0;
        int y = 0;
        // Clicks the widget's centre in screen coordinates. For example, a 40×20 widget at (300,
        // 10) in the window gives (320, 20); with the window's origin at (160, 120), the click
        // lands at (480, 140).
        widget.translate_coordinates(*window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x,
                                     y);
        int originX = 0;
        int originY = 0;
        window->get_window()->get_origin(originX, originY);
        TestSupport::FakeInput input;
        input.clickAt(originX + x, originY + y);
    }

    // What the screen shows of `widget`.
    Glib::RefPtr<Gdk::Pixbuf> screenshot(Gtk::Widget& widget, const std::string& name)
    {
        spinMainLoopFor(200ms);
        int x = 0;
        int y = 0;
        widget.translate_coordinates(*window, 0, 0, x, y);
        // Copies the widget's rectangle from the window's contents on the screen. Glib::wrap takes
        // the reference this call returns, and a null result is not saved.
        auto* pixbuf = gdk_pixbuf_get_from_window(window->get_window()->gobj(), x, y, widget.get_allocated_width(),
                                                  widget.get_allocated_height());
        auto image = Glib::wrap(pixbuf);
        if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS"); folder != nullptr && image) {
            image->save(std::string(folder) + "/" + name + ".png", "png");
        }
        return image;
    }

    // Pixels clearly red (the error colour's text), counted.
    static int redPixels(const Glib::RefPtr<Gdk::Pixbuf>& image)
    {
        int count = 0;
        const auto* pixels = image->get_pixels();
        for (int row = 0; row < image->get_height(); ++row) {
            for (int column = 0; column < image->get_width(); ++column) {
                // The row stride is used because a row can be padded beyond width × channels.
                const auto* p = pixels + row * image->get_rowstride() + column * image->get_n_channels();
                // A pixel counts when red is above 160 and both green and blue are below 110. For
                // example, (200, 60, 60) counts, while pink (200, 150, 150) and white do not.
                count += p[0] > 160 && p[1] < 110 && p[2] < 110;
            }
        }
        return count;
    }

    // Owns the top-level window. open replaces it, and TearDown releases it.
    std::unique_ptr<Gtk::Window> window;
    // Owned here, not by the window, which only holds the card as its child.
    std::unique_ptr<DesktopIconVisibilitySettingsPopover> card;
};

TEST_F(DesktopIconVisibilityCardTest, AClickOnTheSwitchHidesTheIconsAndTheNextCardShowsThemHidden)
{
    // "MATE" selects the desktop whose org.mate.background key and Caja process the checks below
    // look at.
    Service service({preferences, helper, clock}, "MATE", tools);
    auto& first = open(service);
    ASSERT_FALSE(first.areDesktopIconsHidden()) << "MATE shows its icons by default";
    EXPECT_FALSE(first.statusLabel().get_visible());

    // The click goes through XTest to the switch's centre, so the card handles it as a real click
    // rather than a programmatic set_active.
    clickOn(first.switchRow().toggle());
    // The stand-in pkill ends Caja: the pause before it is started again, and
    // the one before its new process is looked for.
    for (int pause = 0; pause < 2; ++pause) {
        // A pause is advanced only once its timer is pending. Advancing earlier would pass no
        // timer and leave the restart waiting.
        ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
        clock.advance(Service::restartPause);
    }
    // The card must also have finished applying, not just shown a message, so the switch checks
    // below see the final state.
    ASSERT_TRUE(spinMainLoopUntil([&] { return first.statusMessage().has_value() && !first.isApplyingVisibility(); }));
    EXPECT_EQ(first.statusMessage(), "デスクトップアイコンを非表示にしました。");
    EXPECT_TRUE(first.switchRow().toggle().get_active());
    EXPECT_EQ(redPixels(screenshot(first, "desktop-icon-card-hidden")), 0) << "a success is not an error";
    // Reads the key back through gsettings itself, whose key-file backend keeps it in the test's
    // config folder. false for show-desktop-icons is the hidden state.
    EXPECT_EQ(Service::runCommandResult("/usr/bin/gsettings", {"get", "org.mate.background", "show-desktop-icons"}),
              (DesktopIconVisibilityCommandResult{0, "false"}));
    // The first recorded tool call is the process kill that starts the restart.
    EXPECT_NE(stubs.calls().front().find("pkill -x -U"), std::string::npos) << "the icon process was restarted";

    // With the stored value gone, open waits until the new card has read the desktop again, so its
    // hidden state comes from gsettings rather than from preferences.
    preferences.remove(Settings::desktopIconsHidden.key);
    auto& second = open(service);
    EXPECT_TRUE(second.areDesktopIconsHidden());
    EXPECT_TRUE(second.switchRow().toggle().get_active());
    // A successful plain read shows no message; only changes and errors do.
    EXPECT_FALSE(second.statusMessage().has_value());

    clickOn(second.switchRow().toggle());
    // The same two pauses as before, this time for the change back to shown icons.
    for (int pause = 0; pause < 2; ++pause) {
        ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
        clock.advance(Service::restartPause);
    }
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return second.statusMessage().has_value() && !second.isApplyingVisibility(); }));
    EXPECT_EQ(second.statusMessage(), "デスクトップアイコンを表示しました。");
    EXPECT_EQ(Service::runCommandResult("/usr/bin/gsettings", {"get", "org.mate.background", "show-desktop-icons"}),
              (DesktopIconVisibilityCommandResult{0, "true"}));
}

TEST_F(DesktopIconVisibilityCardTest, AnotherDesktopShowsTheErrorInRedAndAClickChangesNothing)
{
    // "GNOME" is a desktop the service does not handle, so the card's first read ends in an error
    // message that names the desktops it does handle.
    Service service({preferences, helper, clock}, "GNOME", tools);
    auto& shown = open(service);
    ASSERT_TRUE(shown.statusMessage().has_value());
    EXPECT_NE(shown.statusMessage()->find("MATE、Cinnamon、Xfce"), std::string::npos);
    // More than 20 clearly red pixels in the label show that the error text is drawn in the error
    // colour.
    EXPECT_GT(redPixels(screenshot(shown.statusLabel(), "desktop-icon-card-unsupported")), 20);

    clickOn(shown.switchRow().toggle());
    // The click starts nothing that lasts: no tool is called, the switch returns to off, and the
    // error stays shown.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !shown.isApplyingVisibility(); }));
    spinMainLoopFor(200ms);
    EXPECT_FALSE(shown.switchRow().toggle().get_active()) << "turned back";
    EXPECT_TRUE(shown.isErrorStatusVisible());
    EXPECT_TRUE(stubs.calls().empty());
    screenshot(*window, "desktop-icon-card-unsupported-after-click");
}

}  // namespace
