#pragma once

#include <vector>

// Which of the header's cards are open. The header owns one value; its
// buttons, the settings menu and the "その他" menu change it through the
// operations below and the header shows each card while `isVisible` says so.
//
// Three levels: the header's own cards (window size, settings menu,
// recognised text), at most one open at a time; the settings menu's cards
// (clipboard, instant search, typing sound, "その他"); and the cards of the
// "その他" menu (colour picker, keep-awake, desktop icons, equaliser). A lower
// card is drawn only while every level above it is open, even when its own
// flag stays set. Which flag is whose card, and which menu opens it, is the
// card table's (`HeaderCards.h`).
struct HeaderPopoverState {
    // The cards, in the order the flags are declared.
    enum class Popover {
        windowSize,
        settings,
        clipboardSettings,
        instantSearchSettings,
        typingSoundSettings,
        otherSettings,
        colorEyedropperSettings,
        macAwakeSettings,
        desktopIconVisibilitySettings,
        soundEQSettings,
        ocr,
    };

    // Every card of the table, in its order.
    static const std::vector<Popover>& allPopovers();

    bool isWindowSizePopoverPresented = false;
    bool isSettingsPopoverPresented = false;
    bool isClipboardSettingsPopoverPresented = false;
    bool isInstantSearchSettingsPopoverPresented = false;
    bool isTypingSoundSettingsPopoverPresented = false;
    bool isOtherSettingsPopoverPresented = false;
    bool isColorEyedropperSettingsPopoverPresented = false;
    bool isMacAwakeSettingsPopoverPresented = false;
    bool isDesktopIconVisibilitySettingsPopoverPresented = false;
    bool isSoundEQSettingsPopoverPresented = false;
    bool isOCRPopoverPresented = false;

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
    // Whether the card is drawn: its flag and every level above it.
    bool isVisible(Popover popover) const;

    bool operator==(const HeaderPopoverState&) const = default;

private:
    bool& flag(Popover popover);
    void toggleHeaderLevel(Popover popover);
};
