#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "App/WebViewHeaderControl.h"
#include "App/WindowConfigurator.h"
#include "Core/Chat/ChatBrowserTab.h"
#include "Features/ChatBrowser/WebViewDownloadManager.h"
#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"
#include "Features/ChatBrowser/WebViewUploadChooser.h"
#include "Features/Header/AppHeader.h"
#include "Features/Header/RequiredUpdateOverlayView.h"

class FindBar;
class GlobalShortcutManager;
class MemoOverlayView;
class MemoPendingKeys;
class MemoStore;
class RemoteConfigService;
class WindowDockController;
class WindowRightClickMonitor;
class WebViewController;
class WebViewStackContainer;

namespace Platform {
class Preferences;
class WebContext;
}  // namespace Platform

// The docked window's root view: the header above the chat web view stack,
// the find bar over the chat area's top right corner, a transparent layer
// that closes the header's popovers, the header's layer of tooltips, toast
// and cards, the memo overlay and the required-update overlay; behind them the configurator that hands the window to the dock
// controller. It owns the selected tab and the presentation flags.
class ContentView : public Gtk::Overlay {
public:
    static constexpr int headerHeight = 44;
    // The chat area never gets smaller than this.
    static constexpr int minimumChatWidth = 360;
    static constexpr int minimumChatHeight = 420;

    // What the chat views' links, uploads and downloads work with.
    struct ChatServices {
        WebViewExternalLinkDelegate::Services links;
        WebViewUploadChooser::Services uploads;
        WebViewDownloadManager::Services downloads;
    };

    // What the root view and the views it makes work with.
    struct Services {
        Platform::Preferences& preferences;
        MemoStore& memoStore;
        // Its required update covers the window and stops the memo pad's right click.
        RemoteConfigService& remoteConfig;
        // Resumed each time the view is shown.
        GlobalShortcutManager& globalShortcuts;
        // Takes the window the configurator finds.
        WindowDockController& dock;
        // The folder the memo editor page is served from.
        std::filesystem::path memoEditorFolder;
        AppHeader::Environment header;
    };

    ContentView(WebViewController& webViewController, Platform::WebContext& webContext, ChatServices chatServices,
                Services services);
    ~ContentView() override;

    WebViewController& webViewController() { return webViewController_; }
    WebViewStackContainer& webViewStack() { return *webViewStack_; }

    ChatBrowserTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(ChatBrowserTab tab);
    bool isMemoOverlayPresented() const { return isMemoOverlayPresented_; }
    void setMemoOverlayPresented(bool presented);
    bool isHeaderPopoverPresented() const { return isHeaderPopoverPresented_; }
    void setHeaderPopoverPresented(bool presented);
    bool didOpenMemo() const;

    // The layers, for the header, the memo pad and the update gate to fill.
    AppHeader& header() { return *header_; }
    // The header's tooltips, toast and cards, over the chat area.
    Gtk::Widget& headerLayer() { return header_->overlayLayer(); }
    Gtk::EventBox& memoOverlayLayer() { return memoOverlayLayer_; }
    // The memo pad, built now if it is not yet (it is built once the window
    // is on screen and the web engine has loaded; before that, building it
    // waits for the engine).
    MemoOverlayView& memoOverlay();
    // The memo pad if it has been built.
    MemoOverlayView* builtMemoOverlay() { return memoOverlay_.get(); }
    Gtk::EventBox& requiredUpdateOverlayLayer() { return requiredUpdateOverlayLayer_; }
    Gtk::EventBox& headerPopoverDismissLayer() { return headerPopoverDismissLayer_; }
    FindBar* findBar() { return findBar_.get(); }

    sigc::signal<void()>& signalSelectedTabChanged() { return signalSelectedTabChanged_; }
    sigc::signal<void()>& signalMemoOverlayPresentedChanged() { return signalMemoOverlayPresentedChanged_; }
    sigc::signal<void()>& signalHeaderPopoverPresentedChanged() { return signalHeaderPopoverPresentedChanged_; }

private:
    bool selectNextTab();
    bool selectPreviousTab();
    // Selects the tab when there is one (none past either end of the row);
    // answers whether there was.
    bool selectTabIfAny(std::optional<ChatBrowserTab> tab);
    void configureWebViewStack();
    void handleMemoOverlayPresentationChange();
    // Builds the memo pad once the web engine has loaded (at once when it has).
    void buildMemoOverlayWhenReady();
    void memoOverlayIsReady();
    // The pad opened before it could be built: the keys typed meanwhile are
    // held in the window and go to the pad once it is there.
    void holdKeysForUnbuiltMemoOverlay(bool presented);
    void watchWindowFocus();
    void updateFindBar();
    void destroyRetiredFindBars();
    void updateLayerVisibility();
    // Each time the view is shown the global shortcuts the user turned on
    // are resumed (nothing happens when they already run).
    void on_map() override;

    WebViewController& webViewController_;
    Platform::Preferences& preferences_;
    RemoteConfigService& remoteConfig_;
    GlobalShortcutManager& globalShortcuts_;
    WebViewExternalLinkDelegate linkDelegate_;
    WebViewUploadChooser uploadChooser_;
    WebViewDownloadManager downloadManager_;
    ChatBrowserTab selectedTab_ = ChatBrowserTab::gpt;
    bool isMemoOverlayPresented_ = false;
    bool isHeaderPopoverPresented_ = false;

    Gtk::Box layout_{Gtk::ORIENTATION_VERTICAL, 0};
    // The chat views as the header reaches them; outlives the header.
    WebViewHeaderControl headerChatControl_{webViewController_};
    std::unique_ptr<AppHeader> header_;
    Gtk::Overlay chatArea_;
    std::unique_ptr<WebViewStackContainer> webViewStack_;
    Gtk::EventBox headerPopoverDismissLayer_;
    std::unique_ptr<FindBar> findBar_;
    // Hidden find bars wait here for the next main-loop turn before they go:
    // a bar is closed from inside its own key and button handlers.
    std::vector<std::unique_ptr<FindBar>> retiredFindBars_;
    Gtk::EventBox memoOverlayLayer_;
    std::unique_ptr<MemoOverlayView> memoOverlay_;
    Gtk::Window* watchedWindow_ = nullptr;
    sigc::connection windowFocusChanged_;
    std::function<void()> buildMemoOverlay_;
    bool memoOverlayAwaitsWebEngine_ = false;
    std::unique_ptr<MemoPendingKeys> keysForUnbuiltMemoOverlay_;
    std::unique_ptr<WindowRightClickMonitor> rightClickMonitor_;
    Gtk::EventBox requiredUpdateOverlayLayer_;
    // Covers everything while the remote configuration asks for a newer version.
    RequiredUpdateOverlayView requiredUpdateOverlay_;
    WindowConfigurator windowConfigurator_;
    // Gone with the view: the web views (held by the controller too)
    // may outlive it with our swipe actions.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    sigc::signal<void()> signalSelectedTabChanged_;
    sigc::signal<void()> signalMemoOverlayPresentedChanged_;
    sigc::signal<void()> signalHeaderPopoverPresentedChanged_;
};
