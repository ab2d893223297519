// The header's card frame and its two settings menus as real GTK widgets on
// the display, styled by the application's stylesheet. Pointer crossings are
// sent to the widgets directly.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Features/Header/HeaderPopoverState.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "HeaderTestCards.h"
#include "SettingsCardFixture.h"
#include "Shared/Views/HeaderPopoverPanel.h"
#include <gtkmm/label.h>

namespace {

using TestSupport::click;
using TestSupport::iconNameOf;
using TestSupport::sendCrossing;
using TestSupport::spinMainLoopUntil;

using TestSupport::backgroundAlpha;
using TestSupport::offScreenWindow;

// Uses the settings-card fixture as it stands, including the show helper that the menu test calls
// to put its widgets on screen.
class HeaderCardsTest : public TestSupport::SettingsCardFixture {};

// MARK: - The card frame

TEST_F(HeaderCardsTest, ACardGetsANewContentEachTimeItOpensAndLosesItAfterClosing)
{
    // made counts calls to the content factory, and alive counts Probe labels not yet destroyed.
    // Each Probe holds the counter through a shared pointer, so it can lower the count whenever
    // the panel drops it.
    int made = 0;
    auto alive = std::make_shared<int>(0);
    struct Probe : Gtk::Label {
        explicit Probe(std::shared_ptr<int> counter) : Gtk::Label("内容"), alive(std::move(counter)) { ++*alive; }
        ~Probe() override { --*alive; }
        std::shared_ptr<int> alive;
    };
    // The factory runs on each opening that needs a content, so made tells how many contents were
    // built.
    HeaderPopoverPanel panel([&] {
        ++made;
        return std::make_unique<Probe>(alive);
    });
    auto host = offScreenWindow();
    host->set_default_size(400, 300);
    host->add(panel);
    host->show();
    ASSERT_TRUE(spinMainLoopUntil([&] { return host->get_mapped(); }));
    EXPECT_FALSE(panel.get_visible()) << "closed until presented";

    panel.setPresented(true);
    // Opacity reaching 1 marks the end of the opening fade; the allocations below are read only
    // after it.
    ASSERT_TRUE(spinMainLoopUntil([&] { return panel.get_mapped() && panel.get_opacity() == 1; }));
    EXPECT_EQ(made, 1);
    ASSERT_NE(panel.content(), nullptr);
    // Only the card takes clicks; the shadow's room around it does not.
    const auto card = panel.card().get_allocation();
    const auto whole = panel.get_allocation();
    // The card sits inside the panel's allocation, offset by the shadow insets, so the shadow's
    // room lies outside the card that takes clicks.
    EXPECT_EQ(card.get_x() - whole.get_x(), HeaderPopoverPanel::shadowInsets.left);
    EXPECT_EQ(card.get_y() - whole.get_y(), HeaderPopoverPanel::shadowInsets.top);
    EXPECT_EQ(whole.get_height() - card.get_height(),
              HeaderPopoverPanel::shadowInsets.top + HeaderPopoverPanel::shadowInsets.bottom);

    panel.setPresented(true);
    EXPECT_EQ(made, 1) << "presenting an open card again keeps its content";

    panel.setPresented(false);
    // The close is awaited until the panel hides and alive falls to 0, which shows the content was
    // destroyed and not only hidden.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !panel.get_visible() && *alive == 0; }));
    EXPECT_EQ(panel.content(), nullptr);

    // Closed and at once opened again: a new content, the old one goes.
    panel.setPresented(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return panel.get_opacity() == 1; }));
    panel.setPresented(false);
    panel.setPresented(true);
    // The reopening built the second content, and the close followed at once by an open built the
    // third, so a quick close does not keep the old content for reuse.
    EXPECT_EQ(made, 3);
    // Only one Probe may survive: the content dropped by the quick close goes, while the newest
    // one is shown at full opacity.
    ASSERT_TRUE(spinMainLoopUntil([&] { return *alive == 1 && panel.get_opacity() == 1 && panel.get_visible(); }));
}

// MARK: - Settings menus

TEST_F(HeaderCardsTest, PointingAtAMenuRowOpensItsCard)
{
    // The settings menu is toggled open first, so the rows below act on an open menu.
    HeaderPopoverState state(TestSupport::headerTestCardTable());
    state.toggleSettingsPopover();
    // Each transition duration handed to the menus' change callback is recorded, so the test can
    // see whether a crossing changed the cards.
    std::vector<std::chrono::milliseconds> transitions;
    const auto changed = [&](std::chrono::milliseconds transition) { transitions.push_back(transition); };
    AppSettingsPopover menu(state, changed);
    OtherSettingsPopover other(state, changed);
    Gtk::Box both(Gtk::ORIENTATION_HORIZONTAL, 0);
    both.pack_start(menu, Gtk::PACK_SHRINK);
    both.pack_start(other, Gtk::PACK_SHRINK);
    both.show();
    show(both);

    std::vector<std::string> titles;
    // Only the その他 row carries a disclosure indicator, since it leads to a further menu; no row of
    // that menu has one.
    for (auto* row : menu.rows()) {
        titles.push_back(row->title());
        EXPECT_EQ(row->showsDisclosureIndicator(), row->title() == "その他") << row->title();
    }
    for (auto* row : other.rows()) {
        titles.push_back(row->title());
        EXPECT_FALSE(row->showsDisclosureIndicator()) << row->title();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"クリップボード", "AI即時検索", "タイピング音", "その他",
                                                "カラーピッカー", "PC覚醒", "デスクトップ非表示", "サウンドEQ"}));
    EXPECT_EQ(iconNameOf(menu.rows()[3]->disclosureIndicator()), Platform::SymbolIcon::iconName("chevron.left"));
    EXPECT_EQ(menu.get_allocated_width(), AppSettingsPopover::width);
    EXPECT_EQ(menu.rows()[1]->get_allocated_height(), AppSettingsMenuRow::height);
    EXPECT_EQ(menu.rows()[1]->get_allocation().get_y() - menu.rows()[0]->get_allocation().get_y(), 36)
        << "rows start 36 px apart";

    // Four rows are required before the rows are taken by index.
    ASSERT_EQ(menu.rows().size(), 4u);
    AppSettingsMenuRow* clipboard = menu.rows()[0];
    AppSettingsMenuRow* instantSearch = menu.rows()[1];
    AppSettingsMenuRow* typingSound = menu.rows()[2];
    AppSettingsMenuRow* otherRow = menu.rows()[3];
    // Crossings are sent straight to the rows: entering one presents its card, and entering the
    // next replaces the previous card.
    sendCrossing(*clipboard, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::clipboardSettings));
    sendCrossing(*clipboard, GDK_LEAVE_NOTIFY);
    sendCrossing(*instantSearch, GDK_ENTER_NOTIFY);
    EXPECT_FALSE(state.isPresented(HeaderPopoverState::Popover::clipboardSettings));
    EXPECT_TRUE(state.isPresented(HeaderPopoverState::Popover::instantSearchSettings));
    EXPECT_EQ(transitions.back(), AppSettingsPopover::rowActionTransition);
    EXPECT_TRUE(instantSearch->isHovered());
    // Hover fades the row's background towards alpha 0.16, accepted within 0.005 once the
    // animation settles.
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(*instantSearch) - 0.16) < 0.005; }));

    // Leaving a row clears only its hover: the card stays, and the transition list does not grow.
    const auto before = transitions.size();
    sendCrossing(*instantSearch, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(instantSearch->isHovered());
    EXPECT_TRUE(state.isPresented(HeaderPopoverState::Popover::instantSearchSettings)) << "leaving changes nothing";
    EXPECT_EQ(transitions.size(), before);
    EXPECT_TRUE(spinMainLoopUntil([&] { return backgroundAlpha(*instantSearch) < 0.005; }));

    // その他, then its keep-awake row; pointing at その他 again closes that card.
    sendCrossing(*otherRow, GDK_ENTER_NOTIFY);
    sendCrossing(*otherRow, GDK_LEAVE_NOTIFY);
    sendCrossing(*other.rows()[1], GDK_ENTER_NOTIFY);
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::macAwakeSettings));
    sendCrossing(*other.rows()[1], GDK_LEAVE_NOTIFY);
    sendCrossing(*otherRow, GDK_ENTER_NOTIFY);
    EXPECT_FALSE(state.isPresented(HeaderPopoverState::Popover::macAwakeSettings));
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::otherSettings));
    sendCrossing(*otherRow, GDK_LEAVE_NOTIFY);

    // A click does what pointing does; タイピング音 closes その他 with its card.
    other.rows()[3]->clicked();
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::soundEQSettings));
    typingSound->clicked();
    EXPECT_TRUE(state.isPresented(HeaderPopoverState::Popover::typingSoundSettings));
    EXPECT_FALSE(state.isPresented(HeaderPopoverState::Popover::otherSettings));
    EXPECT_FALSE(state.isPresented(HeaderPopoverState::Popover::soundEQSettings));
}

}  // namespace
