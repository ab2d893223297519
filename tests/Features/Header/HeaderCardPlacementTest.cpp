// The header's settings cards in a window docked at the right edge of the
// 1440 x 900 screen at every width ratio, opened with the real pointer
// (XTest): every card lies wholly inside the window, so on the screen.
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <gtkmm/label.h>

#include "App/WebViewHeaderControl.h"
#include "Core/Dock/WindowSizePreference.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Header/AppHeader.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "HeaderHostWindow.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Popover = HeaderPopoverState::Popover;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

class HeaderCardPlacementTest : public TestSupport::TestHomeFixture {
protected:
    HeaderCardPlacementTest() : preferences(home.configHome() / "quorvelai/quorvelai.conf"), controller({}, clock) {}

    // A header in a window as the docked one at `ratio`: flush right on the
    // screen, 90 % of its height, with cards as wide as the widest real one.
    void dock(double ratio)
    {
        header.reset();
        host = std::make_unique<HeaderHostWindow>();
        window = &host->window;
        preferences.setDouble(WindowSizePreference::widthRatioKey, ratio);
        const int width = static_cast<int>(screenWidth * ratio);
        window->set_default_size(width, 810);
        window->move(screenWidth - width, 45);
        AppHeader::Environment environment{
            .preferences = preferences,
            .clock = clock,
            .makeCard = [](Popover, std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
                auto card = std::make_unique<Gtk::Label>("card");
                card->set_size_request(430, 120);
                card->show();
                return card;
            },
        };
        header = std::make_unique<AppHeader>(AppHeader::Binding<ChatBrowserTab>{}, AppHeader::Binding<bool>{}, true,
                                             chatControl, environment);
        host->host(*header, -1);
        ASSERT_TRUE(spinMainLoopUntil([&] { return window->get_allocated_width() == width && header->get_mapped(); },
                                      10s));
        spinMainLoopFor(200ms);
    }

    // The pointer moved to the middle of `widget`, as a user would.
    void pointAt(Gtk::Widget& widget)
    {
        int x = 0;
        int y = 0;
        ASSERT_TRUE(widget.translate_coordinates(*window, widget.get_allocated_width() / 2,
                                                 widget.get_allocated_height() / 2, x, y));
        int originX = 0;
        int originY = 0;
        window->get_window()->get_origin(originX, originY);
        input.moveTo(originX + x, originY + y);
        spinMainLoopFor(350ms);
    }

    void expectEveryCardInside(double ratio)
    {
        Gtk::Fixed& layer = header->overlayLayer();
        for (Popover popover : HeaderPopoverState::allPopovers()) {
            if (!header->panel(popover).isPresented()) {
                continue;
            }
            Gtk::Widget& card = header->panel(popover).card();
            int x = 0;
            int y = 0;
            card.translate_coordinates(layer, 0, 0, x, y);
            const std::string where = "card " + std::to_string(static_cast<int>(popover)) + " at " +
                                      std::to_string(ratio);
            EXPECT_GE(x, 0) << where;
            EXPECT_LE(x + card.get_allocated_width(), layer.get_allocated_width()) << where;
            EXPECT_GE(y, 0) << where;
            EXPECT_LE(y + card.get_allocated_height(), layer.get_allocated_height()) << where;
        }
    }

    static constexpr int screenWidth = 1440;

    Platform::Preferences preferences;
    TestSupport::FakeClock clock;
    WebViewController controller;
    WebViewHeaderControl chatControl{controller};
    TestSupport::FakeInput input;
    std::unique_ptr<HeaderHostWindow> host;
    Gtk::Window* window = nullptr;
    std::unique_ptr<AppHeader> header;
};

TEST_F(HeaderCardPlacementTest, EveryCardOfTheSettingsStackLiesInsideTheDockedWindow)
{
    for (double ratio : WindowSizePreference::widthRatioOptions) {
        dock(ratio);
        pointAt(header->settingsButton());
        input.click(1);
        ASSERT_TRUE(spinMainLoopUntil([&] { return header->panel(Popover::settings).card().get_mapped(); }, 5s))
            << ratio;
        spinMainLoopFor(250ms);
        auto* menu = dynamic_cast<AppSettingsPopover*>(header->panel(Popover::settings).content());
        ASSERT_NE(menu, nullptr);
        for (AppSettingsMenuRow* row : menu->rows()) {
            pointAt(*row);
            expectEveryCardInside(ratio);
        }
        ASSERT_TRUE(header->panel(Popover::otherSettings).isPresented()) << ratio;
        auto* other = dynamic_cast<OtherSettingsPopover*>(header->panel(Popover::otherSettings).content());
        ASSERT_NE(other, nullptr);
        const std::array<Popover, 4> cards = {Popover::colorEyedropperSettings, Popover::macAwakeSettings,
                                              Popover::desktopIconVisibilitySettings, Popover::soundEQSettings};
        for (std::size_t row = 0; row < cards.size(); ++row) {
            const Popover card = cards[row];
            pointAt(*other->rows()[row]);
            EXPECT_TRUE(header->panel(card).isPresented()) << row << " at " << ratio;
            expectEveryCardInside(ratio);
        }
    }
}

}  // namespace
