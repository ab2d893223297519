#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtkmm/box.h>

#include "Core/Chat/ChatBrowserTab.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Platform/Clock.h"
#include "Platform/WebView.h"

class WebViewController;
class WebViewDownloadManager;
class WebViewExternalLinkDelegate;
class WebViewUploadChooser;

// The chat area: the three chat web views, created and loaded together once
// the container has first been drawn (the window's first frame shows an empty
// chat area) and kept for the container's life. Only the selected tab's
// view is shown; the others stay inside the container, hidden, with their
// pages loaded. While the Claude tab is shown, a check every 2.5 s reloads its
// page once when it finished loading but shows no text.
class WebViewStackContainer : public Gtk::Box {
public:
    static constexpr auto claudeBlankPageCheckInterval = std::chrono::milliseconds(2500);
    // A home page that has neither finished nor failed loading by then is stopped.
    static constexpr auto initialLoadTimeLimit = std::chrono::seconds(60);

    // What every view of the stack is handed to: its links, its uploads and
    // its downloads. They outlive the stack.
    struct Delegates {
        WebViewExternalLinkDelegate& links;
        WebViewUploadChooser& uploads;
        WebViewDownloadManager& downloads;
    };

    WebViewStackContainer(Platform::WebContext& context, Delegates delegates,
                          Platform::Clock& clock = Platform::Clock::system());
    ~WebViewStackContainer() override;

    // Creates the views when needed, sets the controller's active tab and
    // shows the selected tab. Called again on every change of the selection.
    void configure(ChatBrowserTab selectedTab, WebViewController& controller,
                   SwipeHandlingWebView::SwipeAction onSwipeLeft, SwipeHandlingWebView::SwipeAction onSwipeRight);

    std::optional<ChatBrowserTab> visibleTab() const { return visibleTab_; }
    std::shared_ptr<SwipeHandlingWebView> webView(ChatBrowserTab tab) const;
    bool didAttemptClaudeBlankPageReload() const { return didAttemptClaudeBlankPageReload_; }
    bool isClaudeBlankPageCheckRunning() const { return claudeBlankPageCheckTimer_.isPending(); }

private:
    void createWebViewsIfNeeded(WebViewController& controller, const SwipeHandlingWebView::SwipeAction& onSwipeLeft,
                                const SwipeHandlingWebView::SwipeAction& onSwipeRight,
                                std::span<const ChatBrowserTab> tabs);
    void createHiddenWebViewsAfterFirstFrame(WebViewController& controller,
                                             SwipeHandlingWebView::SwipeAction onSwipeLeft,
                                             SwipeHandlingWebView::SwipeAction onSwipeRight);
    void updateVisibleTab(ChatBrowserTab tab);
    void attachVisibleWebView(SwipeHandlingWebView& webView);
    void detachHiddenWebView(SwipeHandlingWebView& webView);
    void focusWebViewAfterTabSwitch(const std::shared_ptr<SwipeHandlingWebView>& webView);
    void updateClaudeBlankPageCheck(ChatBrowserTab tab, const std::shared_ptr<SwipeHandlingWebView>& webView);
    void scheduleClaudeBlankPageCheck(std::weak_ptr<SwipeHandlingWebView> webView);
    void stopClaudeBlankPageCheck();
    void reloadClaudeIfBlank(const std::shared_ptr<SwipeHandlingWebView>& webView);
    void configureAfterFirstFrame();
    // The frame is on screen and the web engine has loaded (or failed).
    void configureOnceReady(const std::weak_ptr<bool>& alive);
    bool isShownInWindow(SwipeHandlingWebView& webView);
    void releaseWebViewWidgets();

    Platform::WebContext& context_;
    Delegates delegates_;
    Platform::Clock& clock_;
    std::map<ChatBrowserTab, std::shared_ptr<SwipeHandlingWebView>> webViews_;
    bool didAttemptClaudeBlankPageReload_ = false;
    Platform::ClockTimer claudeBlankPageCheckTimer_;
    std::optional<ChatBrowserTab> visibleTab_;
    std::vector<Platform::ClockTimer> focusTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool hiddenWebViewsScheduled_ = false;
    // Until this container has been drawn once and the web engine has
    // loaded, configure() only notes the latest selection; the views are
    // made once the frame is on screen and the engine is there.
    struct PendingConfiguration {
        ChatBrowserTab selectedTab;
        WebViewController* controller;
        SwipeHandlingWebView::SwipeAction onSwipeLeft;
        SwipeHandlingWebView::SwipeAction onSwipeRight;
    };
    bool hasDrawnFirstFrame_ = false;
    std::optional<PendingConfiguration> pendingConfiguration_;
    sigc::connection firstDraw_;
    unsigned long destroyHandler_ = 0;
};
