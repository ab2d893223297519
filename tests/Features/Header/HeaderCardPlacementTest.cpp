// The header's settings cards in a window docked at the right edge of the
// 1440 x 900 screen at every width ratio, opened with the real pointer
// (XTest): every card lies wholly inside the window, so on the screen.
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "App/WebViewHeaderControl.h"
#include "Core/Dock/WindowSizePreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Header/AppHeader.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "HeaderHostWindow.h"
#include "HeaderTestCards.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "Shared/Views/SettingsCardText.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Popover = HeaderPopoverState::Popover;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Each dock() call builds a fresh host window and header, so one test can try several width ratios
// in a row; preferences live under the fixture's home directory and time comes from a fake clock.
class HeaderCardPlacementTest : public TestSupport::TestHomeFixture {
protected:
    // The preferences file sits under the fixture's config home, so dock() and the header share
    // one store; the controller is built from empty arguments and the same fake clock.
    HeaderCardPlacementTest() : preferences(home.configHome() / "quorvelai/quorvelai.conf"), controller({}, clock) {}

    // A header in a window as the docked one at `ratio`: flush right on the
    // screen, 90 % of its height, with cards as wide as the widest real one.
    void dock(double ratio) { dock(ratio, &labelCard); }

    // A card as the tests' own: a label of the widest real card's size.
    static std::unique_ptr<Gtk::Widget> labelCard(Popover)
    {
        auto card = std::make_unique<Gtk::Label>("card");
        card->set_size_request(430, 120);
        card->show();
        return card;
    }

    void dock(double ratio, std::unique_ptr<Gtk::Widget> (*makeCard)(Popover))
    {
        // The old header is destroyed first, while the host window it was packed into still
        // exists; the new host then replaces and destroys the old window.
        header.reset();
        host = std::make_unique<HeaderHostWindow>();
        window = &host->window;
        // The ratio is stored before the header is built, so a header that reads the setting when
        // it is built finds the ratio the window is sized for.
        preferences.setDouble(Settings::windowWidthRatio.key, ratio);
        // The width truncates and the window is pushed flush right: at 0.45, 1440 × 0.45 = 648 px
        // and x = 1440 − 648 = 792. Its height, 810, is 90 % of 900, and a top of 45 leaves 45 px
        // below it (45 + 810 + 45 = 900).
        const int width = static_cast<int>(screenWidth * ratio);
        window->set_default_size(width, 810);
        window->move(screenWidth - width, 45);
        // The card factory drops the std::function argument and calls makeCard. Because makeCard
        // is a plain function pointer, only capture-less lambdas can be passed as factories.
        AppHeader::Environment environment{
            .preferences = preferences,
            .clock = clock,
            .cards = TestSupport::headerTestCards(
                [makeCard](Popover popover, std::function<void()>) { return makeCard(popover); }),
        };
        header = std::make_unique<AppHeader>(AppHeader::Binding<ChatBrowserTab>{}, AppHeader::Binding<bool>{}, true,
                                             chatControl, environment);
        // A chat height of -1 leaves the chat area without a height request.
        host->host(*header, -1);
        // The test waits up to 10 s until the window has its computed width and the header is
        // mapped, then spins the main loop 200 ms longer before returning.
        ASSERT_TRUE(
            spinMainLoopUntil([&] { return window->get_allocated_width() == width && header->get_mapped(); }, 10s));
        spinMainLoopFor(200ms);
    }

    // The pointer moved to the middle of `widget`, as a user would.
    void pointAt(Gtk::Widget& widget)
    {
        int x = 0;
        int y = 0;
        // The widget's centre is translated into window coordinates. The assertion fails when the
        // widget and the window share no toplevel.
        ASSERT_TRUE(widget.translate_coordinates(*window, widget.get_allocated_width() / 2,
                                                 widget.get_allocated_height() / 2, x, y));
        int originX = 0;
        int originY = 0;
        // The window's origin on the screen turns window coordinates into screen coordinates,
        // which is what the fake pointer moves in.
        window->get_window()->get_origin(originX, originY);
        input.moveTo(originX + x, originY + y);
        spinMainLoopFor(350ms);
    }

    // Checks that every presented card's box lies inside the overlay layer, which covers the
    // window, and skips cards that are not presented. For example, at 0.45 the layer is 648 px
    // wide, so a 430 px card placed at x = 300 would end at 730 and fail.
    void expectEveryCardInside(double ratio)
    {
        Gtk::Fixed& layer = header->overlayLayer();
        for (Popover popover : header->popoverState().allPopovers()) {
            if (!header->panel(popover).isPresented()) {
                continue;
            }
            Gtk::Widget& card = header->panel(popover).card();
            int x = 0;
            int y = 0;
            // The return value is ignored; x and y stay 0 when translation fails.
            card.translate_coordinates(layer, 0, 0, x, y);
            const std::string where = "card " + std::string(popover.name()) + " at " + std::to_string(ratio);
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

// For each offered ratio, the test opens settings with a real click, hovers every menu row and
// checks the cards each time. The last menu row is その他, so when that loop ends the other-settings
// card must be presented, and each of its rows is then hovered in turn.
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
        // These are in the same order as other->rows(), so row i must present cards[i].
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

// A card whose text wraps, as the real cards' descriptions do, is measured
// at the width it gets: it hangs beside its row in the other-settings card,
// at the same place each time it opens, and the window never grows for it.
TEST_F(HeaderCardPlacementTest, ACardWithWrappingTextHangsBesideItsRowEveryTime)
{
    // Only the colour-picker card is replaced. Its vertical box is fixed at 300 px wide with no
    // height request, so its height comes from the text wrapped to that width.
    dock(0.45, [](Popover popover) -> std::unique_ptr<Gtk::Widget> {
        if (popover != Popover::colorEyedropperSettings) {
            return labelCard(popover);
        }
        auto card = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
        card->set_size_request(300, -1);
        card->pack_start(
            *Gtk::make_managed<SettingsCardText>(
                "settings-description", "カーソル下の色を読み取り、Ctrl+Cでコピーします。クリックで終了します。"),
            Gtk::PACK_SHRINK);
        card->pack_start(*Gtk::make_managed<Gtk::Label>("形式"), Gtk::PACK_SHRINK);
        card->show_all();
        return card;
    });
    Gtk::Fixed& layer = header->overlayLayer();
    // The layer's height is taken before any card opens, so later openings can be checked against
    // it to show the window did not grow.
    const int layerHeight = layer.get_allocated_height();
    pointAt(header->settingsButton());
    input.click(1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return header->panel(Popover::settings).card().get_mapped(); }, 5s));
    spinMainLoopFor(250ms);
    auto* menu = dynamic_cast<AppSettingsPopover*>(header->panel(Popover::settings).content());
    ASSERT_NE(menu, nullptr);
    pointAt(*menu->rows().back());  // "その他"
    ASSERT_TRUE(spinMainLoopUntil([&] { return header->panel(Popover::otherSettings).card().get_mapped(); }, 5s));
    auto* other = dynamic_cast<OtherSettingsPopover*>(header->panel(Popover::otherSettings).content());
    ASSERT_NE(other, nullptr);

    int buttonX = 0;
    int buttonY = 0;
    // The settings button's top-left corner in layer coordinates is the point the card offsets are
    // measured from.
    header->settingsButton().translate_coordinates(layer, 0, 0, buttonX, buttonY);
    Gtk::Widget& card = header->panel(Popover::colorEyedropperSettings).card();
    // The card is opened three times to check that it lands in the same place on each opening.
    for (int opening = 1; opening <= 3; ++opening) {
        pointAt(*other->rows()[0]);  // a row's card opens on hover
        ASSERT_TRUE(spinMainLoopUntil(
            [&] { return header->panel(Popover::colorEyedropperSettings).isPresented() && card.get_mapped(); }, 5s))
            << "opening " << opening;
        spinMainLoopFor(300ms);
        int x = 0;
        int y = 0;
        card.translate_coordinates(layer, 0, 0, x, y);
        // 156 is the colour-picker card's y offset in the header's card table.
        EXPECT_EQ(y, buttonY + 156) << "opening " << opening;
        // Wrapped at 300 px, the text takes a few lines; a height of 300 or more would mean it was
        // measured at a narrower width.
        EXPECT_LT(card.get_allocated_height(), 300) << "measured with its text wrapped to its width";
        EXPECT_EQ(layer.get_allocated_height(), layerHeight) << "opening " << opening;
        // Hovering the next row presents the keep-awake card, which closes the colour picker. The
        // wait confirms it has closed before the next opening.
        pointAt(*other->rows()[1]);  // the next row's card takes its place
        ASSERT_TRUE(
            spinMainLoopUntil([&] { return !header->panel(Popover::colorEyedropperSettings).isPresented(); }, 5s));
        spinMainLoopFor(300ms);
    }
}

}  // namespace
