// Which header cards are open after each button, row and close-all, and
// which of the open ones are drawn.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Features/Header/HeaderCards.h"
#include "Features/Header/HeaderPopoverState.h"

namespace {

using Popover = HeaderPopoverState::Popover;

const char* nameOf(Popover popover)
{
    switch (popover) {
    case Popover::windowSize:
        return "windowSize";
    case Popover::settings:
        return "settings";
    case Popover::clipboardSettings:
        return "clipboard";
    case Popover::instantSearchSettings:
        return "instantSearch";
    case Popover::typingSoundSettings:
        return "typingSound";
    case Popover::otherSettings:
        return "other";
    case Popover::colorEyedropperSettings:
        return "colorEyedropper";
    case Popover::macAwakeSettings:
        return "macAwake";
    case Popover::desktopIconVisibilitySettings:
        return "desktopIcons";
    case Popover::soundEQSettings:
        return "soundEQ";
    case Popover::ocr:
        return "ocr";
    }
    return "?";
}

// The open flags, in declaration order, for readable failures.
std::vector<std::string> flagsOf(const HeaderPopoverState& state)
{
    std::vector<std::string> names;
    for (Popover popover : HeaderPopoverState::allPopovers()) {
        if (state.isPresented(popover)) {
            names.emplace_back(nameOf(popover));
        }
    }
    return names;
}

// Set through the public members, so fixtures do not lean on the code
// under test.
HeaderPopoverState stateWith(const std::vector<Popover>& popovers)
{
    const auto has = [&](Popover popover) { return std::find(popovers.begin(), popovers.end(), popover) != popovers.end(); };
    HeaderPopoverState state;
    state.isWindowSizePopoverPresented = has(Popover::windowSize);
    state.isSettingsPopoverPresented = has(Popover::settings);
    state.isClipboardSettingsPopoverPresented = has(Popover::clipboardSettings);
    state.isInstantSearchSettingsPopoverPresented = has(Popover::instantSearchSettings);
    state.isTypingSoundSettingsPopoverPresented = has(Popover::typingSoundSettings);
    state.isOtherSettingsPopoverPresented = has(Popover::otherSettings);
    state.isColorEyedropperSettingsPopoverPresented = has(Popover::colorEyedropperSettings);
    state.isMacAwakeSettingsPopoverPresented = has(Popover::macAwakeSettings);
    state.isDesktopIconVisibilitySettingsPopoverPresented = has(Popover::desktopIconVisibilitySettings);
    state.isSoundEQSettingsPopoverPresented = has(Popover::soundEQSettings);
    state.isOCRPopoverPresented = has(Popover::ocr);
    return state;
}

std::vector<std::string> namesOf(const std::vector<Popover>& popovers)
{
    return flagsOf(stateWith(popovers));
}

const std::vector<Popover> everything = {
    Popover::windowSize,          Popover::settings,
    Popover::clipboardSettings,   Popover::instantSearchSettings,
    Popover::typingSoundSettings, Popover::otherSettings,
    Popover::colorEyedropperSettings, Popover::macAwakeSettings,
    Popover::desktopIconVisibilitySettings, Popover::soundEQSettings,
    Popover::ocr,
};

}  // namespace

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
         [](auto& s) { s.toggleWindowSizePopover(); }, {P::windowSize}},
        {"window size again closes it", {P::windowSize}, [](auto& s) { s.toggleWindowSizePopover(); }, {}},
        {"settings while the window-size card is open", {P::windowSize}, [](auto& s) { s.toggleSettingsPopover(); },
         {P::settings}},
        {"settings again closes the menu with its cards",
         {P::settings, P::otherSettings, P::soundEQSettings}, [](auto& s) { s.toggleSettingsPopover(); }, {}},
        {"settings opened with stale lower flags shows only the menu",
         {P::typingSoundSettings, P::otherSettings, P::macAwakeSettings}, [](auto& s) { s.toggleSettingsPopover(); },
         {P::settings}},
        {"OCR over the keep-awake card closes the whole settings stack",
         {P::settings, P::otherSettings, P::macAwakeSettings}, [](auto& s) { s.toggleOCRPopover(); }, {P::ocr}},
        {"OCR again closes it", {P::ocr}, [](auto& s) { s.toggleOCRPopover(); }, {}},
        {"close all", everything, [](auto& s) { s.closeHeaderPopovers(); }, {}},

        // Settings menu rows: one card beside the menu.
        {"instant search replaces the clipboard card", {P::settings, P::clipboardSettings},
         [](auto& s) { s.show(P::instantSearchSettings); }, {P::settings, P::instantSearchSettings}},
        {"clipboard from nothing", {P::settings}, [](auto& s) { s.show(P::clipboardSettings); },
         {P::settings, P::clipboardSettings}},
        {"その他 again closes the keep-awake card and stays open",
         {P::settings, P::otherSettings, P::macAwakeSettings}, [](auto& s) { s.show(P::otherSettings); },
         {P::settings, P::otherSettings}},
        {"typing sound closes その他 with its card", {P::settings, P::otherSettings, P::soundEQSettings},
         [](auto& s) { s.show(P::typingSoundSettings); }, {P::settings, P::typingSoundSettings}},
        {"a menu row leaves the header-level flags alone", {P::settings, P::ocr},
         [](auto& s) { s.show(P::clipboardSettings); }, {P::settings, P::clipboardSettings, P::ocr}},

        // その他 rows: one card beside the second menu, which stays open.
        {"keep-awake replaces the colour picker", {P::settings, P::otherSettings, P::colorEyedropperSettings},
         [](auto& s) { s.show(P::macAwakeSettings); }, {P::settings, P::otherSettings, P::macAwakeSettings}},
        {"desktop icons", {P::settings, P::otherSettings, P::soundEQSettings},
         [](auto& s) { s.show(P::desktopIconVisibilitySettings); },
         {P::settings, P::otherSettings, P::desktopIconVisibilitySettings}},
        {"equaliser", {P::settings, P::otherSettings}, [](auto& s) { s.show(P::soundEQSettings); },
         {P::settings, P::otherSettings, P::soundEQSettings}},
        {"colour picker", {P::settings, P::otherSettings, P::desktopIconVisibilitySettings},
         [](auto& s) { s.show(P::colorEyedropperSettings); },
         {P::settings, P::otherSettings, P::colorEyedropperSettings}},
    };
    for (const auto& row : rows) {
        HeaderPopoverState state = stateWith(row.before);
        row.operation(state);
        EXPECT_EQ(flagsOf(state), namesOf(row.after)) << row.what;
    }
}

TEST(HeaderPopoverStateTest, ClosingTheMenuAndOpeningItAgainShowsOnlyTheMenu)
{
    HeaderPopoverState state;
    state.toggleSettingsPopover();
    state.show(Popover::otherSettings);
    state.show(Popover::macAwakeSettings);
    state.toggleSettingsPopover();
    EXPECT_FALSE(state.hasPresentedHeaderPopover());
    state.toggleSettingsPopover();
    EXPECT_EQ(flagsOf(state), namesOf({Popover::settings}));
}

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
        {"the whole stack", {P::settings, P::otherSettings, P::soundEQSettings},
         {P::settings, P::otherSettings, P::soundEQSettings}},
        {"header-level cards stand alone", {P::windowSize, P::ocr}, {P::windowSize, P::ocr}},
    };
    for (const auto& row : rows) {
        const HeaderPopoverState state = stateWith(row.flags);
        std::vector<std::string> visible;
        for (Popover popover : HeaderPopoverState::allPopovers()) {
            if (state.isVisible(popover)) {
                visible.emplace_back(nameOf(popover));
            }
        }
        EXPECT_EQ(visible, namesOf(row.visible)) << row.what;
    }
}

TEST(HeaderPopoverStateTest, AnyOneOfTheElevenFlagsCountsAsAPresentedPopover)
{
    EXPECT_FALSE(HeaderPopoverState{}.hasPresentedHeaderPopover());
    for (Popover popover : HeaderPopoverState::allPopovers()) {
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
    ASSERT_EQ(rows.size(), HeaderPopoverState::allPopovers().size());
    for (const auto& [popover, offset] : rows) {
        const HeaderCard::Offset actual = headerCardOffset(popover);
        EXPECT_EQ(actual, offset) << nameOf(popover) << ": " << actual.x << ", " << actual.y;
    }
}
