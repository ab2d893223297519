#pragma once

#include <compare>
#include <memory>
#include <string_view>
#include <vector>

#include "Core/Support/RowName.h"

class HeaderCards;

// A header card, by the name its row in the card table gives it. The
// header's own three cards and the cards the application hangs in the
// settings stack today have a name here; a further card's row names itself
// (`HeaderCardId{"about"}`).
class HeaderCardId : public RowName<HeaderCardId> {
public:
    using RowName::RowName;

    // The header's own cards, which its buttons toggle.
    static const HeaderCardId windowSize;
    static const HeaderCardId settings;
    static const HeaderCardId ocr;
    // The settings stack's menus and cards.
    static const HeaderCardId clipboardSettings;
    static const HeaderCardId instantSearchSettings;
    static const HeaderCardId typingSoundSettings;
    static const HeaderCardId otherSettings;
    static const HeaderCardId colorEyedropperSettings;
    static const HeaderCardId macAwakeSettings;
    static const HeaderCardId desktopIconVisibilitySettings;
    static const HeaderCardId soundEQSettings;
};

inline constexpr HeaderCardId HeaderCardId::windowSize{"windowSize"};
inline constexpr HeaderCardId HeaderCardId::settings{"settings"};
inline constexpr HeaderCardId HeaderCardId::ocr{"ocr"};
inline constexpr HeaderCardId HeaderCardId::clipboardSettings{"clipboardSettings"};
inline constexpr HeaderCardId HeaderCardId::instantSearchSettings{"instantSearchSettings"};
inline constexpr HeaderCardId HeaderCardId::typingSoundSettings{"typingSoundSettings"};
inline constexpr HeaderCardId HeaderCardId::otherSettings{"otherSettings"};
inline constexpr HeaderCardId HeaderCardId::colorEyedropperSettings{"colorEyedropperSettings"};
inline constexpr HeaderCardId HeaderCardId::macAwakeSettings{"macAwakeSettings"};
inline constexpr HeaderCardId HeaderCardId::desktopIconVisibilitySettings{"desktopIconVisibilitySettings"};
inline constexpr HeaderCardId HeaderCardId::soundEQSettings{"soundEQSettings"};

// Which of the header's cards are open. The header owns one value; its
// buttons, the settings menu and the "その他" menu change it through the
// operations below and the header shows each card while `isVisible` says so.
//
// Three levels: the header's own cards (window size, settings menu,
// recognised text), at most one open at a time; the settings menu's cards
// (clipboard, instant search, typing sound, "その他"); and the cards of the
// "その他" menu (colour picker, keep-awake, desktop icons, equaliser). A lower
// card is drawn only while every level above it is open, even when its own
// flag stays set. Which cards there are, and which menu opens each, is the
// card table the state is made on (`HeaderCards.h`): one flag per row.
class HeaderPopoverState {
public:
    using Popover = HeaderCardId;

    // A state without cards.
    HeaderPopoverState();
    // Every card of `cards` closed.
    explicit HeaderPopoverState(std::shared_ptr<const HeaderCards> cards);

    // The table the state is made on, and its cards' ids in its order.
    const HeaderCards& cards() const { return *cards_; }
    const std::vector<Popover>& allPopovers() const;

    // Header level: each clears every other card, then inverts its own flag.
    void toggleWindowSizePopover();
    // Clears the window-size and recognised-text flags and all lower flags,
    // so the menu always opens (and closes) without a card beside it.
    void toggleSettingsPopover();
    void toggleOCRPopover();

    // Every flag false.
    void closeHeaderPopovers();
    // At least one flag is set.
    bool hasPresentedHeaderPopover() const;

    // A menu row: the card's own flag true, every other card below the same
    // menu false (so "その他" chosen again closes its open card). The
    // header-level flags stay as they are.
    void show(Popover popover);

    // The card's own flag.
    bool isPresented(Popover popover) const;
    // Sets the card's own flag and no other.
    void setPresented(Popover popover, bool isPresented);
    // Whether the card is drawn: its flag and every level above it.
    bool isVisible(Popover popover) const;

    bool operator==(const HeaderPopoverState&) const = default;

private:
    void toggleHeaderLevel(Popover popover);

    std::shared_ptr<const HeaderCards> cards_;
    // One flag per card, in the table's order.
    std::vector<bool> presented_;
};
