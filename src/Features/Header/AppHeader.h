#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>

#include "Core/Chat/ChatBrowserTab.h"
#include "Core/Screenshots/ScreenshotCaptureService.h"
#include "Features/Header/HeaderCards.h"
#include "Features/Header/HeaderChatControl.h"
#include "Features/Header/HeaderPopoverState.h"
#include "Features/Header/HeaderTabButton.h"
#include "Features/Header/HeaderToast.h"
#include "Platform/Clock.h"
#include "Shared/Views/HeaderIconButton.h"
#include "Shared/Views/HeaderPopoverPanel.h"

namespace Platform {
class Preferences;
}

// A box that asks for no more width than its content's minimum, so a long
// text inside never widens the window; it still fills whatever it is given.
class HeaderCompactSlot : public Gtk::Box {
protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override
    {
        Gtk::Box::get_preferred_width_vfunc(minimum, natural);
        natural = minimum;
    }
};

// A one-line label shown whole or not at all: while its allocation is
// narrower than its text it draws nothing, never the text cut short.
class HeaderWholeLabel : public Gtk::Label {
public:
    bool showsText() const
    {
        int minimum = 0;
        int natural = 0;
        get_preferred_width(minimum, natural);
        return get_allocated_width() >= natural;
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        return showsText() ? Gtk::Label::on_draw(cr) : false;
    }
};

// The 44-px bar at the top of the docked window: window size, the two
// screenshot buttons and the recognised-text button, new chat, the memo
// hint, the three chat tabs, the web navigation (from 40 % width up) and
// settings. Its tooltips, toast and cards live in `overlayLayer()`, which the
// host lays over the whole view with pass-through input, so they hang over
// the chat view and only the cards take clicks.
class AppHeader : public Gtk::EventBox {
public:
    static constexpr int height = 44;
    // How long a toast stays at least; a longer text stays as long as it
    // takes to read.
    static constexpr std::chrono::milliseconds toastDuration{2800};
    static constexpr std::chrono::milliseconds ocrButtonDuration{10'000};
    static constexpr std::chrono::milliseconds closeTransition{200};
    static constexpr double browserControlsMinimumWidthRatio = 0.4;
    static constexpr int tooltipOffset = 32;
    static constexpr int toastOffset = 50;
    // The least room between the toast and the window's sides.
    static constexpr int toastSideMargin = 8;
    static constexpr const char* memoHintText = "右クリックで即時メモを開きます";
    // Ctrl plays the part of the Command key here.
    static constexpr const char* screenshotCopiedText =
        "スクリーンショットをコピーしました。\nCtrl + V で貼り付けできます。";

    using CaptureFunction = std::function<void(ScreenshotCaptureMode, ScreenshotCaptureService::CaptureCompletion)>;
    using RecognizeFunction =
        std::function<void(const ScreenshotImage&, ScreenshotCaptureService::RecognitionCompletion)>;
    // What the header works with; tests give fakes.
    struct Environment {
        Platform::Preferences& preferences;
        Platform::Clock& clock;
        CaptureFunction capture{};
        RecognizeFunction recognizeText{};
        std::function<void(const std::string&)> copyText{};
        // Shows what the user has to read until they close it (the desktop's
        // refusal of screenshots, with the way back); a toast without it.
        std::function<void(const DesktopCaptureNotice&)> presentNotice{};
        // Docks the window again with the stored size.
        std::function<void()> applyWindowSize{};
        // Connects to the docked window's will-collapse signal.
        std::function<sigc::connection(std::function<void()>)> observeWillCollapse{};
        // The header's cards, in order (`HeaderCards.h`): the application's
        // card table, whose rows make the window-size card and the tools'
        // cards of the settings stack, each its feature's view. It has a
        // row for each of the header's own cards (window size, settings,
        // recognised text); the header makes the menus' views and the
        // recognised-text card's content.
        std::vector<HeaderCard> cards{};
    };

    // Two-way connection to a value the host owns: the header reads it,
    // writes it, and is told by the host when it changed.
    template <typename T>
    struct Binding {
        std::function<T()> get;
        std::function<void(T)> set;
    };

    AppHeader(Binding<ChatBrowserTab> selectedTab, Binding<bool> isHeaderPopoverPresented, bool isMemoHintVisible,
              HeaderChatControl& chat, Environment environment);
    ~AppHeader() override;

    // For the host to put over everything below the memo overlay.
    Gtk::Fixed& overlayLayer() { return overlayLayer_; }

    // The host's values changed.
    void selectedTabDidChange();
    void headerPopoverPresentedDidChange();
    void setMemoHintVisible(bool visible);

    void showToast(const std::string& text);
    void closeHeaderPopovers();
    bool hasPresentedHeaderPopover() const { return popovers_.hasPresentedHeaderPopover(); }
    const HeaderPopoverState& popoverState() const { return popovers_; }

    void toggleWindowSizePopover();
    void toggleSettingsPopover();
    void toggleOCRPopover();
    void captureSelectedRangeScreenshot();
    void captureFullScreenScreenshot();

    // State, for tests.
    std::optional<std::string> toastMessage() const { return toastMessage_; }
    HeaderToast& toast() { return toast_; }
    bool isCapturingScreenshot() const { return isCapturingScreenshot_; }
    bool isOCRButtonVisible() const { return isOCRButtonVisible_; }
    const std::string& recognizedText() const { return recognizedText_; }
    bool isMemoHintVisible() const { return memoHintFade_.isShown(); }
    bool shouldShowBrowserControls() const;
    double widthRatio() const;
    double heightRatio() const;
    // The buttons of the row, in order, only those shown.
    std::vector<HeaderIconButton*> visibleButtons() const;
    HeaderIconButton& windowSizeButton() { return windowSizeButton_; }
    HeaderIconButton& rangeScreenshotButton() { return rangeScreenshotButton_; }
    HeaderIconButton& fullScreenScreenshotButton() { return fullScreenScreenshotButton_; }
    HeaderIconButton& ocrButton() { return ocrButton_; }
    HeaderIconButton& newChatButton() { return newChatButton_; }
    HeaderIconButton& settingsButton() { return settingsButton_; }
    HeaderIconButton& backButton() { return backButton_; }
    HeaderIconButton& forwardButton() { return forwardButton_; }
    HeaderIconButton& reloadButton() { return reloadButton_; }
    HeaderIconButton& openExternallyButton() { return openExternallyButton_; }
    std::array<HeaderIconButton*, 4> navigationButtons()
    {
        return {&backButton_, &forwardButton_, &reloadButton_, &openExternallyButton_};
    }
    std::array<HeaderTabButton*, 3> tabButtons() { return {tabs_[0].get(), tabs_[1].get(), tabs_[2].get()}; }
    // The tooltip on show (or fading in), if any.
    HeaderTooltip* visibleTooltip();
    HeaderPopoverPanel& panel(HeaderPopoverState::Popover popover) { return *panels_.at(popover); }
    HeaderWholeLabel& memoHint() { return memoHint_; }

private:
    // The ease-out fade of the toast and of the recognised-text button.
    static constexpr std::chrono::milliseconds toastTransition{160};

    void on_map() override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

    HeaderIconButton& setUpButton(HeaderIconButton& button);
    void buildOverlayLayer();
    void addPanel(HeaderPopoverState::Popover popover, HeaderPopoverPanel::ContentFactory factory);
    std::unique_ptr<Gtk::Widget> makeCard(HeaderPopoverState::Popover popover);
    std::unique_ptr<Gtk::Widget> makeOCRCard();
    void runWebCommand(void (HeaderChatControl::*command)());
    void selectTab(ChatBrowserTab tab);
    // Shows the cards the state asks for and tells whoever follows it.
    void applyPopoverState(std::chrono::milliseconds transition = closeTransition);
    void placeOverlays();
    void schedulePlacement();
    void updateTooltips();
    // Where a button's tooltip and the toast stand in the overlay layer.
    Gdk::Rectangle tooltipFrame(HeaderIconButton& button, HeaderTooltip& tooltip);
    Gdk::Rectangle toastFrame();
    void hideToast();
    void handleWindowSizeChange();
    void applyWindowSizePreference();
    void updateBrowserControls();
    void captureScreenshot(ScreenshotCaptureMode mode, bool recognizesText);
    void finishCapture();
    void showOCRButton(const std::string& text);
    void setOCRButtonVisible(bool visible);
    void scheduleOCRButtonAutoHideIfNeeded();
    void handleOCRPopoverPresentationChange();

    Binding<ChatBrowserTab> selectedTab_;
    Binding<bool> isHeaderPopoverPresented_;
    HeaderChatControl& chat_;
    Environment environment_;

    HeaderPopoverState popovers_;
    bool lastHasPresented_ = false;
    bool lastOCRPopoverPresented_ = false;
    double lastWidthRatio_ = 0;
    double lastHeightRatio_ = 0;
    bool didAppear_ = false;
    bool isCapturingScreenshot_ = false;
    std::optional<std::string> toastMessage_;
    std::string recognizedText_;
    bool isOCRButtonVisible_ = false;
    Platform::ClockTimer toastHideTask_;
    Platform::ClockTimer ocrButtonHideTask_;

    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
    HeaderIconButton windowSizeButton_;
    Gtk::Box leftClusterSpacer_;
    HeaderIconButton rangeScreenshotButton_;
    HeaderIconButton fullScreenScreenshotButton_;
    HeaderIconButton ocrButton_;
    Gtk::Box secondSpacer_;
    HeaderIconButton newChatButton_;
    HeaderCompactSlot memoHintSlot_;
    HeaderWholeLabel memoHint_;
    Gtk::Box flexibleSpace_;
    std::array<std::unique_ptr<HeaderTabButton>, 3> tabs_;
    Gtk::Box navigationGroup_{Gtk::ORIENTATION_HORIZONTAL, 0};
    HeaderIconButton backButton_;
    HeaderIconButton forwardButton_;
    HeaderIconButton reloadButton_;
    HeaderIconButton openExternallyButton_;
    HeaderIconButton settingsButton_;
    std::vector<HeaderIconButton*> allButtons_;

    Gtk::Fixed overlayLayer_;
    std::map<HeaderPopoverState::Popover, std::unique_ptr<HeaderPopoverPanel>> panels_;
    struct Tooltip {
        std::unique_ptr<HeaderTooltip> view;
        std::unique_ptr<HeaderFade> fade;
    };
    std::map<HeaderIconButton*, Tooltip> tooltips_;
    HeaderToast toast_;
    // GTK 3 cannot scale a widget: the toast's slide, the recognised-text
    // button's 96 % scale and the hint's transition are fades.
    HeaderFade toastFade_{toast_};
    HeaderFade ocrButtonFade_{ocrButton_};
    HeaderFade memoHintFade_{memoHintSlot_};

    sigc::connection placementIdle_;
    sigc::connection willCollapseConnection_;
    sigc::connection chatToastConnection_;
    sigc::connection widthRatioConnection_;
    sigc::connection heightRatioConnection_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
