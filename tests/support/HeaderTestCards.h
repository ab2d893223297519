#pragma once

// The header's cards as the application hangs them (ids, menus, rows'
// titles, anchors), each card's content made by the test.
#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/widget.h>

#include "Features/Header/HeaderCards.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"

namespace TestSupport {

// A card's content by its id; `closeAll` closes every header card.
using HeaderCardContent =
    std::function<std::unique_ptr<Gtk::Widget>(HeaderCardId popover, std::function<void()> closeAll)>;

// The rows, with `content` making every card but the menus and the
// recognised-text card (empty cards without it).
inline std::vector<HeaderCard> headerTestCards(const HeaderCardContent& content = {})
{
    using P = HeaderCardId;
    using Anchor = HeaderCard::Anchor;
    auto made = [&content](P popover) -> HeaderCard::CardMaker {
        if (!content) {
            return {};
        }
        return [content, popover](std::function<void()> closeAll) { return content(popover, std::move(closeAll)); };
    };
    return {
        {.id = P::windowSize, .anchor = Anchor::ownButton, .makeCard = made(P::windowSize)},
        {.id = P::settings, .makeMenu = &HeaderCard::menuView<AppSettingsPopover>},
        {.id = P::clipboardSettings,
         .menu = P::settings,
         .title = "クリップボード",
         .makeCard = made(P::clipboardSettings)},
        {.id = P::instantSearchSettings,
         .menu = P::settings,
         .title = "AI即時検索",
         .makeCard = made(P::instantSearchSettings)},
        {.id = P::typingSoundSettings,
         .menu = P::settings,
         .title = "タイピング音",
         .makeCard = made(P::typingSoundSettings)},
        {.id = P::otherSettings,
         .menu = P::settings,
         .title = "その他",
         .showsDisclosureIndicator = true,
         .makeMenu = &HeaderCard::menuView<OtherSettingsPopover>,
         .cardsBesideRows = true},
        {.id = P::colorEyedropperSettings,
         .menu = P::otherSettings,
         .title = "カラーピッカー",
         .makeCard = made(P::colorEyedropperSettings)},
        {.id = P::macAwakeSettings, .menu = P::otherSettings, .title = "PC覚醒", .makeCard = made(P::macAwakeSettings)},
        {.id = P::desktopIconVisibilitySettings,
         .menu = P::otherSettings,
         .title = "デスクトップ非表示",
         .makeCard = made(P::desktopIconVisibilitySettings)},
        {.id = P::soundEQSettings,
         .menu = P::otherSettings,
         .title = "サウンドEQ",
         .makeCard = made(P::soundEQSettings)},
        {.id = P::ocr, .anchor = Anchor::ownButton},
    };
}

// The same rows as the table a popover state is made on.
inline std::shared_ptr<const HeaderCards> headerTestCardTable(const HeaderCardContent& content = {})
{
    return std::make_shared<const HeaderCards>(headerTestCards(content));
}

}  // namespace TestSupport
