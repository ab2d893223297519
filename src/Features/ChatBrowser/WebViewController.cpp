/*
 * Keeps the chat web views by tab, the find state and the toast message, and routes header, find
 * and focus commands to the active tab's view. The setters emit their change signal only when the
 * stored value really changes, except showToast(), which emits every time. Find answers arrive
 * later and are checked against a weak reference to `alive_`, so they are dropped once the
 * controller is gone. Restoring focus runs once at once and again after a short timer.
 */
#include "Features/ChatBrowser/WebViewController.h"

#include <utility>

#include <glib.h>

#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Platform/Workspace.h"

namespace {

constexpr auto focusRestoreRepeatDelay = std::chrono::milliseconds(50);

bool isWebScheme(const std::string& url)
{
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    const bool web =
        scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return web;
}

}  // namespace

// An empty opener is replaced by the workspace's default opener, so `openURL_` is never empty.
WebViewController::WebViewController(URLOpener openURL, Platform::Clock& clock)
    : openURL_(openURL ? std::move(openURL) : URLOpener(&Platform::Workspace::openURL)), clock_(clock)
{
}

WebViewController::~WebViewController()
{
    *alive_ = false;
}

std::shared_ptr<SwipeHandlingWebView> WebViewController::activeWebView() const
{
    return webView(activeTab_);
}

std::shared_ptr<SwipeHandlingWebView> WebViewController::webView(ChatBrowserTab tab) const
{
    // A tab with no registered view gives a null pointer.
    const auto found = webViews_.find(tab);
    return found == webViews_.end() ? nullptr : found->second;
}

void WebViewController::setFindText(std::string text)
{
    // Setting the text it already has emits nothing, so no new search starts.
    if (text == findText_) {
        return;
    }
    findText_ = std::move(text);
    signalFindTextChanged_.emit();
}

void WebViewController::attach(std::shared_ptr<SwipeHandlingWebView> webView, ChatBrowserTab tab)
{
    webViews_[tab] = std::move(webView);
}

void WebViewController::setActiveTab(ChatBrowserTab tab)
{
    activeTab_ = tab;
}

void WebViewController::detachAll()
{
    // The timer is cancelled before the views are released, so no delayed focus step runs after
    // detachAll().
    focusRestoreTimer_.cancel();
    webViews_.clear();
}

void WebViewController::loadInitialURLForActiveTab()
{
    if (auto view = activeWebView()) {
        view->webView().loadURI(ChatBrowserTabs::url(activeTab_), clock_, requestTimeLimit);
    }
    // Runs even when there is no view; focusActiveWebView() then does nothing.
    focusActiveWebView();
}

void WebViewController::goBack()
{
    auto view = activeWebView();
    // Focus moves back only when a navigation actually happened.
    if (view && view->webView().canGoBack()) {
        view->webView().goBack();
        focusActiveWebView();
    }
}

void WebViewController::goForward()
{
    auto view = activeWebView();
    if (view && view->webView().canGoForward()) {
        view->webView().goForward();
        focusActiveWebView();
    }
}

void WebViewController::reload()
{
    if (auto view = activeWebView()) {
        view->webView().reload();
    }
    focusActiveWebView();
}

void WebViewController::openCurrentURLExternally()
{
    auto view = activeWebView();
    if (!view) {
        return;
    }
    const std::string url = view->webView().uri();
    // An empty address or one that is not http(s) is not handed to the opener, and focus stays
    // where it is.
    if (url.empty() || !isWebScheme(url)) {
        return;
    }
    openURL_(url);
    focusActiveWebView();
}

void WebViewController::showDownloadStartedToast()
{
    showToast("ダウンロード中…ドロップへ保存中");
}

void WebViewController::showDownloadFinishedToast()
{
    showToast("クリップボードのドロップに追加しました");
}

void WebViewController::showDownloadFailedToast(const std::string& message)
{
    showToast("ダウンロードに失敗しました: " + message);
}

void WebViewController::showFindInterface()
{
    setFindBarVisible(true);
}

void WebViewController::closeFindInterface()
{
    setFindBarVisible(false);
    // Clearing the match state to none hides the bar's "No matches" label.
    setMatchFound(std::nullopt);
    // After a tab change the page searched last is no longer the active one:
    // its answers still on the way reach nobody, and its matches lose their
    // highlight too.
    const auto searched = std::exchange(searchedWebView_, {}).lock();
    if (searched) {
        searched->webView().findFinish();
    }
    // Skipped when the active view is the searched one, so the same page is not finished twice.
    if (auto view = activeWebView(); view && view != searched) {
        view->webView().findFinish();
    }
    focusActiveWebView();
}

void WebViewController::findNext()
{
    search(false);
}

void WebViewController::findPrevious()
{
    search(true);
}

void WebViewController::search(bool backwards)
{
    auto view = activeWebView();
    // With no view or an empty text the match state goes back to none, so the label hides and
    // nothing is searched.
    if (!view || findText_.empty()) {
        setMatchFound(std::nullopt);
        return;
    }
    searchedWebView_ = view;
    std::weak_ptr<bool> alive = alive_;
    // The answer comes back later; the weak reference drops it once the controller has been
    // destroyed, because `alive_` no longer exists.
    view->webView().find(findText_, /*caseInsensitive=*/true, backwards, [this, alive](bool found) {
        if (alive.lock()) {
            setMatchFound(found);
        }
    });
}

void WebViewController::focusActiveWebView()
{
    if (auto view = activeWebView()) {
        view->focus();
    }
}

void WebViewController::saveActiveWebViewInputSelectionState()
{
    if (auto view = activeWebView()) {
        view->saveCurrentInputSelectionState();
    }
}

void WebViewController::restoreActiveWebViewFocus()
{
    auto view = activeWebView();
    if (!view) {
        return;
    }
    auto restore = [](SwipeHandlingWebView& target) {
        target.focus();
        target.restoreInputSelectionState();
    };
    // The first attempt runs now; the timer below repeats it after 50 ms.
    restore(*view);
    std::weak_ptr<SwipeHandlingWebView> weak = view;
    // Only a weak pointer is captured, so the timer does not keep a released view alive; once the
    // view is gone the repeat does nothing.
    focusRestoreTimer_ = clock_.schedule(focusRestoreRepeatDelay, [weak, restore] {
        if (auto target = weak.lock()) {
            restore(*target);
        }
    });
}

void WebViewController::showToast(std::string text)
{
    // Each call replaces the message and signals, even when the text is the same as before.
    toastMessage_ = ChatBrowserToastMessage::make(std::move(text));
    signalToastMessageChanged_.emit();
}

void WebViewController::setFindBarVisible(bool visible)
{
    if (visible == isFindBarVisible_) {
        return;
    }
    isFindBarVisible_ = visible;
    signalFindBarVisibilityChanged_.emit();
}

void WebViewController::setMatchFound(std::optional<bool> value)
{
    if (value == matchFound_) {
        return;
    }
    matchFound_ = value;
    signalMatchFoundChanged_.emit();
}
