#pragma once

#include <array>

// Which of the header's cards are open. The header owns one value; its
// buttons, the settings menu and the "その他" menu change it through the
// operations below and the header shows each card while `isVisible` says so.
//
// Three levels: the header's own cards (window size, settings menu,
// recognised text), at most one open at a time; the settings menu's cards
// (clipboard, instant search, typing sound, "その他"); and the cards of the
// "その他" menu (colour picker, keep-awake, desktop icons, equaliser). A lower
// card is drawn only while every level above it is open, even when its own
// flag stays set.
struct HeaderPopoverState {
    // The eleven cards, in the order the flags are declared.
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
    static constexpr std::array<Popover, 11> allPopovers = {
        Popover::windowSize,          Popover::settings,
        Popover::clipboardSettings,   Popover::instantSearchSettings,
        Popover::typingSoundSettings, Popover::otherSettings,
        Popover::colorEyedropperSettings, Popover::macAwakeSettings,
        Popover::desktopIconVisibilitySettings, Popover::soundEQSettings,
        Popover::ocr,
    };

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
    // Clears the window-size and recognised-text flags and all eight lower
    // flags, so the menu always opens (and closes) without a card beside it.
    void toggleSettingsPopover();
    void toggleOCRPopover();

    // All eleven false.
    void closeHeaderPopovers();
    // At least one of the eleven flags is set.
    bool hasPresentedHeaderPopover() const;

    // Settings menu rows: their own flag true, the seven other lower flags
    // false ("その他" chosen again closes its open card).
    void showClipboardSettings();
    void showInstantSearchSettings();
    void showTypingSoundSettings();
    void showOtherSettings();

    // "その他" menu rows: their own flag true, the other three false.
    void showColorEyedropperSettings();
    void showMacAwakeSettings();
    void showDesktopIconVisibilitySettings();
    void showSoundEQSettings();

    // The card's own flag.
    bool isPresented(Popover popover) const;
    // Whether the card is drawn: its flag and every level above it.
    bool isVisible(Popover popover) const;

    bool operator==(const HeaderPopoverState&) const = default;

private:
    bool& flag(Popover popover);
    void showSecondLevel(Popover popover);
    void showThirdLevel(Popover popover);
    void clearSettingsLowerLevels();
};
