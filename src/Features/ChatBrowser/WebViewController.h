#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "Core/Chat/ChatBrowserTab.h"
#include "Platform/Clock.h"

class SwipeHandlingWebView;

// The one chat controller: the find state, the toasts and the chat web views
// by tab. The menu commands, the content view, the header, the web view stack
// and the download handling act on the chat through it.
//
// It holds the web views the stack registers but never creates or lays one
// out. Everything runs on the main thread.
class WebViewController : public sigc::trackable {
public:
    // Opens an http(s) address in the default browser; answers whether it did.
    using URLOpener = std::function<bool(const std::string&)>;

    // A home page loaded again that has neither finished nor failed by then
    // is stopped.
    static constexpr auto requestTimeLimit = std::chrono::seconds(60);

    // The default opener is the desktop's default browser; `clock` times the
    // delayed focus step and the home page's time limit.
    explicit WebViewController(URLOpener openURL = {}, Platform::Clock& clock = Platform::Clock::system());
    ~WebViewController();

    bool isFindBarVisible() const { return isFindBarVisible_; }
    const std::string& findText() const { return findText_; }
    std::optional<bool> matchFound() const { return matchFound_; }
    const std::optional<ChatBrowserToastMessage>& toastMessage() const { return toastMessage_; }
    ChatBrowserTab activeTab() const { return activeTab_; }
    // The web view of the active tab; none before the stack made it.
    std::shared_ptr<SwipeHandlingWebView> activeWebView() const;
    std::shared_ptr<SwipeHandlingWebView> webView(ChatBrowserTab tab) const;

    // The find field's text. Every change searches forward again (the find
    // bar calls findNext() on change, as it does on Return).
    void setFindText(std::string text);

    // Registers the web view of a tab (replacing an earlier one).
    void attach(std::shared_ptr<SwipeHandlingWebView> webView, ChatBrowserTab tab);
    // Nothing else happens; the stack shows the tab itself.
    void setActiveTab(ChatBrowserTab tab);
    // Lets go of every web view (at quit, before the web context goes).
    void detachAll();

    // Header commands.
    void loadInitialURLForActiveTab();
    void goBack();
    void goForward();
    void reload();
    void openCurrentURLExternally();

    // Download toasts.
    void showDownloadStartedToast();
    void showDownloadFinishedToast();
    void showDownloadFailedToast(const std::string& message);

    // Find in page.
    void showFindInterface();
    void closeFindInterface();
    void findNext();
    void findPrevious();

    // Focus of the visible page.
    void focusActiveWebView();
    void saveActiveWebViewInputSelectionState();
    void restoreActiveWebViewFocus();

    sigc::signal<void()>& signalFindBarVisibilityChanged() { return signalFindBarVisibilityChanged_; }
    sigc::signal<void()>& signalFindTextChanged() { return signalFindTextChanged_; }
    sigc::signal<void()>& signalMatchFoundChanged() { return signalMatchFoundChanged_; }
    // Every new toast, also one with the same text as the last.
    sigc::signal<void()>& signalToastMessageChanged() { return signalToastMessageChanged_; }

private:
    void search(bool backwards);
    void showToast(std::string text);
    void setFindBarVisible(bool visible);
    void setMatchFound(std::optional<bool> value);

    URLOpener openURL_;
    Platform::Clock& clock_;
    bool isFindBarVisible_ = false;
    std::string findText_;
    std::optional<bool> matchFound_;
    std::optional<ChatBrowserToastMessage> toastMessage_;
    std::map<ChatBrowserTab, std::shared_ptr<SwipeHandlingWebView>> webViews_;
    ChatBrowserTab activeTab_ = ChatBrowserTab::gpt;
    // The view of the last search, until the find interface closes.
    std::weak_ptr<SwipeHandlingWebView> searchedWebView_;
    Platform::ClockTimer focusRestoreTimer_;
    // Bumped when the controller goes, so find answers arriving later are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    sigc::signal<void()> signalFindBarVisibilityChanged_;
    sigc::signal<void()> signalFindTextChanged_;
    sigc::signal<void()> signalMatchFoundChanged_;
    sigc::signal<void()> signalToastMessageChanged_;
};
