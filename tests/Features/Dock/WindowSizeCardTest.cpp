// The window-size card as a real widget on the display, styled by the
// application's stylesheet: its checkmarks, its tints and the ratio it hands
// back or stores.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Dock/WindowSizePreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/Dock/WindowSizePopover.h"
#include "SettingsCardFixture.h"

namespace {

using TestSupport::backgroundAlpha;
using TestSupport::iconNameOf;
using TestSupport::sendCrossing;
using TestSupport::spinMainLoopUntil;

// The tests reach the display, the stylesheet, the stored settings and the window through this
// fixture, by way of its show(), preferences and window members.
class WindowSizeCardTest : public TestSupport::SettingsCardFixture {};

TEST_F(WindowSizeCardTest, WindowSizeCardChecksTheStoredRatiosAndHandsTheChosenOneBack)
{
    // Each callback call appends its ratio, so a one-element vector proves both that exactly one
    // call happened and which ratio it carried.
    std::vector<double> chosenWidths;
    std::vector<double> chosenHeights;
    // 0.42 is no option: nothing in the width list carries the checkmark.
    WindowSizePopover card(
        0.42, 0.9, [&](double ratio) { chosenWidths.push_back(ratio); },
        [&](double ratio) { chosenHeights.push_back(ratio); });
    show(card);

    // The titles come back in row order, so the comparisons below check the order of the options
    // as well as the labels: widths run from 50% down to 30%, heights from 95% down to 85%.
    const auto titles = [](const std::vector<WindowSizeOptionRow*>& rows) {
        std::vector<std::string> result;
        for (auto* row : rows) {
            result.push_back(row->title());
        }
        return result;
    };
    EXPECT_EQ(titles(card.widthRows()), (std::vector<std::string>{"50%", "45%", "40%", "35%", "30%"}));
    EXPECT_EQ(titles(card.heightRows()), (std::vector<std::string>{"95%", "90%", "85%"}));
    for (auto* row : card.widthRows()) {
        EXPECT_FALSE(row->isSelected()) << row->title();
        // The checkmark is tested both through isSelected and through its opacity: 0 means hidden
        // and 1 means shown.
        EXPECT_EQ(row->checkmark().get_opacity(), 0) << row->title();
    }
    for (auto* row : card.heightRows()) {
        EXPECT_EQ(row->isSelected(), row->title() == "90%") << row->title();
        EXPECT_EQ(row->checkmark().get_opacity(), row->title() == "90%" ? 1 : 0) << row->title();
    }
    // Height row 1 is the 90% row, the only checked one, so its checkmark is the one whose symbol
    // icon is compared.
    EXPECT_EQ(iconNameOf(&card.heightRows()[1]->checkmark()), Platform::SymbolIcon::iconName("checkmark"));

    // Width rows run 50, 45, 40, 35, so index 3 hands back 0.35 through the width callback alone
    // and leaves the height callback untouched.
    card.widthRows()[3]->clicked();
    EXPECT_EQ(chosenWidths, std::vector<double>{0.35});
    EXPECT_TRUE(chosenHeights.empty());
    card.heightRows()[2]->clicked();
    EXPECT_EQ(chosenHeights, std::vector<double>{0.85});

    // After this call the 35% width row is checked, and the 90% height row from construction has
    // lost its check, so setting new ratios also clears the old ones.
    card.setSelectedRatios(0.35, 0.85);
    EXPECT_TRUE(card.widthRows()[3]->isSelected());
    EXPECT_FALSE(card.heightRows()[1]->isSelected());
}

// The header's card reads and stores the ratios itself: it follows another
// writer while open, stores a choice before it closes, and once gone hears
// nothing more.
TEST_F(WindowSizeCardTest, TheHeadersCardStoresTheChoiceAndFollowsTheStoredRatios)
{
    // Both ratios are stored before the card exists, so it takes its first checks from the
    // preferences: 0.4 is width row 2 and 0.85 is height row 2.
    preferences.setDouble(Settings::windowWidthRatio.key, 0.4);
    preferences.setDouble(Settings::windowHeightRatio.key, 0.85);
    int closes = 0;
    double storedWhenClosed = 0;
    // The close callback reads the stored width at the moment the card closes, so storedWhenClosed
    // shows whether the store happened before the close.
    auto card = std::make_unique<WindowSizePopover>(preferences, [&] {
        ++closes;
        storedWhenClosed = preferences.getDouble(Settings::windowWidthRatio.key);
    });
    show(*card);
    EXPECT_TRUE(card->widthRows()[2]->isSelected());
    EXPECT_TRUE(card->heightRows()[2]->isSelected());

    // A write made straight to the preferences, not through the card, stands for another writer.
    // 0.95 is height row 0.
    preferences.setDouble(Settings::windowHeightRatio.key, 0.95);
    EXPECT_TRUE(card->heightRows()[0]->isSelected()) << "another writer's ratio is checked at once";
    EXPECT_FALSE(card->heightRows()[2]->isSelected());

    // Width row 0 is 50%. The click both stores 0.5 and closes the card once, and the store comes
    // first.
    card->widthRows()[0]->clicked();
    EXPECT_EQ(closes, 1);
    EXPECT_DOUBLE_EQ(storedWhenClosed, 0.5) << "stored before the card closes";
    EXPECT_TRUE(card->widthRows()[0]->isSelected());
    // Height row 1 is 90%. Every click closes the card once more, so closes counts the clicks.
    card->heightRows()[1]->clicked();
    EXPECT_EQ(closes, 2);
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::windowHeightRatio.key), 0.9);

    // The window goes first and then the card. The write that follows checks that the preferences
    // still store a value once the card is gone.
    window.reset();
    card.reset();
    preferences.setDouble(Settings::windowWidthRatio.key, 0.3);
    EXPECT_DOUBLE_EQ(preferences.getDouble(Settings::windowWidthRatio.key), 0.3);
}

TEST_F(WindowSizeCardTest, TheHoverTintCoversTheSelectionTint)
{
    // 0.45 checks width row 1 and leaves row 0 plain. The empty callbacks are never called,
    // because nothing is clicked here.
    WindowSizePopover card(0.45, 0.9, {}, {});
    show(card);
    auto& selected = *card.widthRows()[1];
    auto& plain = *card.widthRows()[0];
    // The alpha is polled through the main loop until it comes within 0.005 of the selection tint
    // of 0.10. The plain row must stay at 0.
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(selected) - 0.10) < 0.005; }))
        << backgroundAlpha(selected);
    EXPECT_NEAR(backgroundAlpha(plain), 0, 0.005);

    // On an enter crossing the row counts as hovered, and its alpha rises to 0.18, above the 0.10
    // of the selection. The hover tint shows over the selection rather than adding to it.
    sendCrossing(selected, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(selected.isHovered());
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(selected) - 0.18) < 0.005; }))
        << backgroundAlpha(selected);
    // On leaving, the row goes back to the selection tint alone.
    sendCrossing(selected, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(selected.isHovered());
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(selected) - 0.10) < 0.005; }));
}

}  // namespace
