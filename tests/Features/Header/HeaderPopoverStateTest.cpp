// Which header cards are open after each button, row and close-all, and
// which of the open ones are drawn.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Features/Header/HeaderCards.h"
#include "Features/Header/HeaderPopoverState.h"
#include "HeaderTestCards.h"

namespace {

using Popover = HeaderPopoverState::Popover;

// The table the tests' states are made on: the application's cards.
const std::shared_ptr<const HeaderCards> cards = TestSupport::headerTestCardTable();

std::string nameOf(Popover popover)
{
    return std::string(popover.name());
}

// The open flags, in declaration order, for readable failures.
std::vector<std::string> flagsOf(const HeaderPopoverState& state)
{
    std::vector<std::string> names;
    for (Popover popover : state.allPopovers()) {
        if (state.isPresented(popover)) {
            names.emplace_back(nameOf(popover));
        }
    }
    return names;
}

// Each flag set on its own, so fixtures do not lean on the operations
// under test.
HeaderPopoverState stateWith(const std::vector<Popover>& popovers)
{
    // Flags are set straight through setPresented, so no toggling or closing rule can change the
    // starting state.
    HeaderPopoverState state(cards);
    for (Popover popover : popovers) {
        state.setPresented(popover, true);
    }
    return state;
}

// The expected list goes through a state as well, so both sides come out in declaration order
// whatever order a row lists them in; for example, {ocr, settings} becomes ["settings", "ocr"].
std::vector<std::string> namesOf(const std::vector<Popover>& popovers)
{
    return flagsOf(stateWith(popovers));
}

// All eleven popovers, used as the starting state for close-all.
const std::vector<Popover> everything = {
    Popover::windowSize,
    Popover::settings,
    Popover::clipboardSettings,
    Popover::instantSearchSettings,
    Popover::typingSoundSettings,
    Popover::otherSettings,
    Popover::colorEyedropperSettings,
    Popover::macAwakeSettings,
    Popover::desktopIconVisibilitySettings,
    Popover::soundEQSettings,
    Popover::ocr,
};

}  // namespace

// Table-driven: each row's starting flags are set directly, its operation runs, and the presented
// flags must then equal exactly the expected set. Extra flags left open fail the test just as
// missing ones do.
TEST(HeaderPopoverStateTest, EveryOperationLeavesExactlyTheCardsItShould)
{
    struct Row {
        const char* what;
        std::vector<Popover> before;
        std::function<void(HeaderPopoverState&)> operation;
        std::vector<Popover> after;
    };
    using P = Popover;
    const std::vector<Row> rows = {
        // Header level: one card at a time, each toggle clears everything else.
        {"window size over an open settings stack and OCR card",
         {P::settings, P::otherSettings, P::macAwakeSettings, P::clipboardSettings, P::ocr},
         [](auto& s) { s.toggleWindowSizePopover(); },
         {P::windowSize}},
        {"window size again closes it", {P::windowSize}, [](auto& s) { s.toggleWindowSizePopover(); }, {}},
        {"settings while the window-size card is open",
         {P::windowSize},
         [](auto& s) { s.toggleSettingsPopover(); },
         {P::settings}},
        {"settings again closes the menu with its cards",
         {P::settings, P::otherSettings, P::soundEQSettings},
         [](auto& s) { s.toggleSettingsPopover(); },
         {}},
        {"settings opened with stale lower flags shows only the menu",
         {P::typingSoundSettings, P::otherSettings, P::macAwakeSettings},
         [](auto& s) { s.toggleSettingsPopover(); },
         {P::settings}},
        {"OCR over the keep-awake card closes the whole settings stack",
         {P::settings, P::otherSettings, P::macAwakeSettings},
         [](auto& s) { s.toggleOCRPopover(); },
         {P::ocr}},
        {"OCR again closes it", {P::ocr}, [](auto& s) { s.toggleOCRPopover(); }, {}},
        {"close all", everything, [](auto& s) { s.closeHeaderPopovers(); }, {}},

        // Settings menu rows: one card beside the menu.
        {"instant search replaces the clipboard card",
         {P::settings, P::clipboardSettings},
         [](auto& s) { s.show(P::instantSearchSettings); },
         {P::settings, P::instantSearchSettings}},
        {"clipboard from nothing",
         {P::settings},
         [](auto& s) { s.show(P::clipboardSettings); },
         {P::settings, P::clipboardSettings}},
        {"その他 again closes the keep-awake card and stays open",
         {P::settings, P::otherSettings, P::macAwakeSettings},
         [](auto& s) { s.show(P::otherSettings); },
         {P::settings, P::otherSettings}},
        {"typing sound closes その他 with its card",
         {P::settings, P::otherSettings, P::soundEQSettings},
         [](auto& s) { s.show(P::typingSoundSettings); },
         {P::settings, P::typingSoundSettings}},
        {"a menu row leaves the header-level flags alone",
         {P::settings, P::ocr},
         [](auto& s) { s.show(P::clipboardSettings); },
         {P::settings, P::clipboardSettings, P::ocr}},

        // その他 rows: one card beside the second menu, which stays open.
        {"keep-awake replaces the colour picker",
         {P::settings, P::otherSettings, P::colorEyedropperSettings},
         [](auto& s) { s.show(P::macAwakeSettings); },
         {P::settings, P::otherSettings, P::macAwakeSettings}},
        {"desktop icons",
         {P::settings, P::otherSettings, P::soundEQSettings},
         [](auto& s) { s.show(P::desktopIconVisibilitySettings); },
         {P::settings, P::otherSettings, P::desktopIconVisibilitySettings}},
        {"equaliser",
         {P::settings, P::otherSettings},
         [](auto& s) { s.show(P::soundEQSettings); },
         {P::settings, P::otherSettings, P::soundEQSettings}},
        {"colour picker",
         {P::settings, P::otherSettings, P::desktopIconVisibilitySettings},
         [](auto& s) { s.show(P::colorEyedropperSettings); },
         {P::settings, P::otherSettings, P::colorEyedropperSettings}},
    };
    // Both sides are name lists in declaration order, so EXPECT_EQ compares them as sets without
    // sorting.
    for (const auto& row : rows) {
        HeaderPopoverState state = stateWith(row.before);
        row.operation(state);
        EXPECT_EQ(flagsOf(state), namesOf(row.after)) << row.what;
    }
}

// Flags that were open under the menu when it closed must not come back when it reopens; only
// settings is presented.
TEST(HeaderPopoverStateTest, ClosingTheMenuAndOpeningItAgainShowsOnlyTheMenu)
{
    HeaderPopoverState state(cards);
    state.toggleSettingsPopover();
    state.show(Popover::otherSettings);
    state.show(Popover::macAwakeSettings);
    state.toggleSettingsPopover();
    EXPECT_FALSE(state.hasPresentedHeaderPopover());
    state.toggleSettingsPopover();
    EXPECT_EQ(flagsOf(state), namesOf({Popover::settings}));
}

// A flag can be presented yet not visible. For example, keep-awake together with settings but
// without otherSettings leaves only settings visible.
TEST(HeaderPopoverStateTest, ALowerCardIsDrawnOnlyWhileEveryLevelAboveItIsOpen)
{
    struct Row {
        const char* what;
        std::vector<Popover> flags;
        std::vector<Popover> visible;
    };
    using P = Popover;
    const std::vector<Row> rows = {
        {"nothing", {}, {}},
        {"the menu alone", {P::settings}, {P::settings}},
        {"a card beside the menu", {P::settings, P::clipboardSettings}, {P::settings, P::clipboardSettings}},
        {"a card without its menu", {P::clipboardSettings}, {}},
        {"その他 without the menu", {P::otherSettings, P::macAwakeSettings}, {}},
        {"a third-level card without その他", {P::settings, P::macAwakeSettings}, {P::settings}},
        {"the whole stack",
         {P::settings, P::otherSettings, P::soundEQSettings},
         {P::settings, P::otherSettings, P::soundEQSettings}},
        {"header-level cards stand alone", {P::windowSize, P::ocr}, {P::windowSize, P::ocr}},
    };
    for (const auto& row : rows) {
        const HeaderPopoverState state = stateWith(row.flags);
        std::vector<std::string> visible;
        for (Popover popover : state.allPopovers()) {
            if (state.isVisible(popover)) {
                visible.emplace_back(nameOf(popover));
            }
        }
        EXPECT_EQ(visible, namesOf(row.visible)) << row.what;
    }
}

// Every id in the table is tried on its own, including lower cards whose menus are closed.
TEST(HeaderPopoverStateTest, AnyOneOfTheElevenFlagsCountsAsAPresentedPopover)
{
    EXPECT_FALSE(HeaderPopoverState(cards).hasPresentedHeaderPopover());
    for (Popover popover : cards->ids()) {
        // Even a lower card whose menu is closed keeps the header "open": the
        // click-catcher over the chat view then closes it for good.
        EXPECT_TRUE(stateWith({popover}).hasPresentedHeaderPopover()) << nameOf(popover);
    }
}

// Where each card hangs follows from the menus' rows: the cascade steps left
// by 150 px a level, その他 opens level with its row, and its cards 10 px
// above theirs.
TEST(HeaderPopoverStateTest, EachCardHangsWhereTheMenusRowsPutIt)
{
    using P = Popover;
    // Header-level cards hang 38 px down. Cards beside the menu step 150 px left per level. The
    // third-level cards start at 156 and step 36 per row: soundEQ is the fourth, so 156 + 3 × 36 =
    // 264.
    const std::vector<std::pair<P, HeaderCard::Offset>> rows = {
        {P::windowSize, {0, 38}},
        {P::ocr, {0, 38}},
        {P::settings, {0, 38}},
        {P::clipboardSettings, {-150, 38}},
        {P::instantSearchSettings, {-150, 38}},
        {P::typingSoundSettings, {-150, 38}},
        {P::otherSettings, {-150, 156}},
        {P::colorEyedropperSettings, {-300, 156}},
        {P::macAwakeSettings, {-300, 192}},
        {P::desktopIconVisibilitySettings, {-300, 228}},
        {P::soundEQSettings, {-300, 264}},
    };
    // The expected table must list every id, so a card added to the application's table without a
    // row here fails.
    ASSERT_EQ(rows.size(), cards->ids().size());
    for (const auto& [popover, offset] : rows) {
        const HeaderCard::Offset actual = cards->offset(popover);
        EXPECT_EQ(actual, offset) << nameOf(popover) << ": " << actual.x << ", " << actual.y;
    }
}

// A card the application adds is its row alone: an id of its own, the menu
// whose row opens it, and its place follows from that menu's rows.
TEST(HeaderPopoverStateTest, ACardNamedOnlyByItsRowTakesItsPlaceInTheStack)
{
    const HeaderCardId about{"about"};
    auto rows = TestSupport::headerTestCards();
    // The row is inserted before the table's last row and lands after soundEQ under その他, so its
    // offset is 264 + 36 = 300.
    rows.insert(rows.end() - 1, HeaderCard{.id = about, .menu = Popover::otherSettings, .title = "バージョン情報"});
    const auto table = std::make_shared<const HeaderCards>(std::move(rows));
    EXPECT_EQ(table->offset(about), (HeaderCard::Offset{-300, 300}));
    EXPECT_EQ(table->offset(Popover::soundEQSettings), (HeaderCard::Offset{-300, 264})) << "the rows above stay";

    HeaderPopoverState state(table);
    state.toggleSettingsPopover();
    state.show(Popover::otherSettings);
    state.show(Popover::soundEQSettings);
    state.show(about);
    EXPECT_TRUE(state.isVisible(about));
    EXPECT_FALSE(state.isPresented(Popover::soundEQSettings)) << "one card beside その他 at a time";
    state.show(Popover::clipboardSettings);
    EXPECT_FALSE(state.isPresented(about)) << "another settings row closes その他 with its card";
    // The card is set again directly after another row closed it, so close-all must also clear a
    // card the application added.
    state.setPresented(about, true);
    state.closeHeaderPopovers();
    EXPECT_FALSE(state.hasPresentedHeaderPopover());
}

// The rows come from the application at start: a mistaken table stops the
// program there, before any card could open in the wrong place.
TEST(HeaderPopoverStateDeathTest, AMistakenTableStopsTheProgramAtOnce)
{
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Builds the application's rows with one extra row inserted at the given index.
    const auto withRow = [](HeaderCard row, std::size_t at) {
        auto rows = TestSupport::headerTestCards();
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
        return rows;
    };
    // A second ocr row at index 1 duplicates an id.
    EXPECT_DEATH(HeaderCards(withRow({.id = Popover::ocr}, 1)), "ocr has two rows");
    // clipboardSettings is a card that no row opens from, so no row may hang from it.
    EXPECT_DEATH(HeaderCards(withRow({.id = HeaderCardId{"x"}, .menu = Popover::clipboardSettings}, 5)),
                 "x hangs from clipboardSettings, which is no earlier menu");
    // The same menu that works for the about row fails here because, at index 3, the otherSettings
    // row has not yet appeared; a menu must come earlier in the table than the rows that hang from
    // it.
    EXPECT_DEATH(HeaderCards(withRow({.id = HeaderCardId{"x"}, .menu = Popover::otherSettings}, 3)),
                 "x hangs from otherSettings, which is no earlier menu");
    // Asking about an id the table does not have stops the program.
    EXPECT_DEATH(HeaderPopoverState(cards).isPresented(HeaderCardId{"x"}), "x has no row");
}
