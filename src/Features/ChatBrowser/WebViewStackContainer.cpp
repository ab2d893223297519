#include "Features/ChatBrowser/WebViewStackContainer.h"

#include <cmath>
#include <string>
#include <utility>

#include <glib.h>
#include <glibmm/main.h>

#include "Features/ChatBrowser/ChatPageScripts.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ChatBrowser/WebViewDownloadManager.h"
#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"
#include "Features/ChatBrowser/WebViewUploadChooser.h"
#include "Platform/WebEngine.h"

namespace {

constexpr auto focusRepeatDelay = std::chrono::milliseconds(50);

struct ClaudePageState {
    bool isClaudePage = false;
    bool isBlank = false;
};

std::string hostOf(const std::string& address)
{
    if (address.empty()) {
        return {};
    }
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return {};
    }
    const char* host = g_uri_get_host(uri);
    std::string result = host != nullptr ? host : "";
    g_uri_unref(uri);
    return result;
}

// Reads the answer of ChatPageScripts::claudePageState(); anything but an
// object counts as "not a blank Claude page".
ClaudePageState claudePageStateFrom(const std::optional<nlohmann::json>& result)
{
    if (!result || !result->is_object()) {
        return {};
    }
    const auto& object = *result;
    auto text = [&](const char* key) -> std::string {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    long long textLength = 0;
    if (const auto found = object.find("textLength"); found != object.end() && found->is_number()) {
        const double value = found->get<double>();
        textLength = std::isfinite(value) ? static_cast<long long>(value) : 0;
    }
    const std::string claudeHost = hostOf(ChatBrowserTabs::url(ChatBrowserTab::claude));
    ClaudePageState state;
    state.isClaudePage = !claudeHost.empty() && hostOf(text("href")) == claudeHost;
    state.isBlank = text("readyState") == "complete" && textLength == 0;
    return state;
}

}  // namespace

WebViewStackContainer::WebViewStackContainer(Platform::WebContext& context, Delegates delegates, Platform::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(context), delegates_(delegates), clock_(clock)
{
    // GTK destroys a container's children with it (also when its window goes
    // first); the views are the controller's too and must outlive this box.
    destroyHandler_ = g_signal_connect(gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                           static_cast<WebViewStackContainer*>(self)->releaseWebViewWidgets();
                                       }),
                                       this);
}

WebViewStackContainer::~WebViewStackContainer()
{
    *alive_ = false;
    claudeBlankPageCheckTimer_.cancel();
    focusTimers_.clear();
    releaseWebViewWidgets();
    if (gobj() != nullptr && g_signal_handler_is_connected(gobj(), destroyHandler_)) {
        g_signal_handler_disconnect(gobj(), destroyHandler_);
    }
}

void WebViewStackContainer::releaseWebViewWidgets()
{
    for (auto& [tab, webView] : webViews_) {
        Gtk::Widget& widget = webView->widget();
        if (widget.get_parent() == this) {
            remove(widget);
        }
    }
}

std::shared_ptr<SwipeHandlingWebView> WebViewStackContainer::webView(ChatBrowserTab tab) const
{
    const auto found = webViews_.find(tab);
    return found == webViews_.end() ? nullptr : found->second;
}

void WebViewStackContainer::configure(ChatBrowserTab selectedTab, WebViewController& controller,
                                      SwipeHandlingWebView::SwipeAction onSwipeLeft,
                                      SwipeHandlingWebView::SwipeAction onSwipeRight)
{
    controller.setActiveTab(selectedTab);
    if (!hasDrawnFirstFrame_) {
        // The latest selection is the one made once the frame is on screen.
        pendingConfiguration_ =
            PendingConfiguration{selectedTab, &controller, std::move(onSwipeLeft), std::move(onSwipeRight)};
        configureAfterFirstFrame();
        return;
    }
    createWebViewsIfNeeded(controller, onSwipeLeft, onSwipeRight, std::span(&selectedTab, 1));
    updateVisibleTab(selectedTab);
    createHiddenWebViewsAfterFirstFrame(controller, onSwipeLeft, onSwipeRight);
}

// A web view in the window's first frame holds that frame back until its web
// process has drawn (a quarter of a second and more on a busy machine), and
// making one takes tens of milliseconds: the window first shows its header
// and an empty chat area. The web engine starts loading on a worker in the
// next main-loop turn after this container was first drawn, and the views
// come once it has loaded (or, when it cannot be loaded, views that say so).
void WebViewStackContainer::configureAfterFirstFrame()
{
    if (firstDraw_.connected()) {
        return;
    }
    firstDraw_ = signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            firstDraw_.disconnect();
            Glib::signal_idle().connect_once(
                [this, alive = std::weak_ptr<bool>(alive_)] {
                    if (!alive.expired()) {
                        Platform::WebEngine::whenLoaded([this, alive](bool) { configureOnceReady(alive); });
                    }
                },
                Glib::PRIORITY_DEFAULT_IDLE);
            return false;
        },
        false);
}

void WebViewStackContainer::configureOnceReady(const std::weak_ptr<bool>& alive)
{
    if (alive.expired() || hasDrawnFirstFrame_) {
        return;
    }
    hasDrawnFirstFrame_ = true;
    if (auto pending = std::exchange(pendingConfiguration_, std::nullopt)) {
        configure(pending->selectedTab, *pending->controller, std::move(pending->onSwipeLeft),
                  std::move(pending->onSwipeRight));
    }
}

// Making a web view takes tens of milliseconds: the hidden tabs' views are
// made from an idle call below the priority of drawing, once the selected
// one is on screen, and before their pages are needed.
void WebViewStackContainer::createHiddenWebViewsAfterFirstFrame(WebViewController& controller,
                                                                SwipeHandlingWebView::SwipeAction onSwipeLeft,
                                                                SwipeHandlingWebView::SwipeAction onSwipeRight)
{
    if (webViews_.size() == ChatBrowserTabs::allCases.size() || hiddenWebViewsScheduled_) {
        return;
    }
    hiddenWebViewsScheduled_ = true;
    Glib::signal_idle().connect_once(
        [this, alive = std::weak_ptr<bool>(alive_), &controller, onSwipeLeft, onSwipeRight] {
            if (alive.expired()) {
                return;
            }
            hiddenWebViewsScheduled_ = false;
            createWebViewsIfNeeded(controller, onSwipeLeft, onSwipeRight, ChatBrowserTabs::allCases);
        },
        Glib::PRIORITY_LOW);
}

void WebViewStackContainer::createWebViewsIfNeeded(WebViewController& controller,
                                                   const SwipeHandlingWebView::SwipeAction& onSwipeLeft,
                                                   const SwipeHandlingWebView::SwipeAction& onSwipeRight,
                                                   std::span<const ChatBrowserTab> tabs)
{
    delegates_.downloads.setWebViewController(&controller);
    for (const ChatBrowserTab tab : tabs) {
        if (webViews_.contains(tab)) {
            continue;
        }
        auto webView = std::make_shared<SwipeHandlingWebView>(context_, tab, clock_);
        webView->onSwipeLeft = onSwipeLeft;
        webView->onSwipeRight = onSwipeRight;
        delegates_.links.install(*webView);
        delegates_.uploads.install(*webView);
        delegates_.downloads.install(*webView);
        // Before the view is first drawn: its web process starts with the
        // page, and the view's first frame waits for none that was never asked for.
        webView->webView().loadURI(ChatBrowserTabs::url(tab), clock_, initialLoadTimeLimit);
        Gtk::Widget& widget = webView->widget();
        // Only the selected tab's view is shown; a show_all() of the window
        // must not show the others.
        widget.set_no_show_all(true);
        widget.hide();
        pack_start(widget, Gtk::PACK_EXPAND_WIDGET);
        webViews_[tab] = webView;
        controller.attach(webView, tab);
    }
    for (auto& [tab, webView] : webViews_) {
        webView->onSwipeLeft = onSwipeLeft;
        webView->onSwipeRight = onSwipeRight;
    }
}

void WebViewStackContainer::updateVisibleTab(ChatBrowserTab tab)
{
    if (visibleTab_ && *visibleTab_ != tab) {
        if (auto hidden = webView(*visibleTab_)) {
            // The page being hidden records where its caret was.
            hidden->saveCurrentInputSelectionState();
        }
    }
    const bool tabChanged = visibleTab_ != tab;
    visibleTab_ = tab;
    for (auto& [entryTab, view] : webViews_) {
        if (entryTab == tab) {
            attachVisibleWebView(*view);
            updateClaudeBlankPageCheck(tab, view);
            if (tabChanged) {
                focusWebViewAfterTabSwitch(view);
            }
        } else {
            detachHiddenWebView(*view);
        }
    }
}

void WebViewStackContainer::attachVisibleWebView(SwipeHandlingWebView& webView)
{
    Gtk::Widget& widget = webView.widget();
    if (widget.get_parent() != this) {
        if (Gtk::Container* parent = widget.get_parent()) {
            parent->remove(widget);
        }
        pack_start(widget, Gtk::PACK_EXPAND_WIDGET);
    }
    widget.show();
}

void WebViewStackContainer::detachHiddenWebView(SwipeHandlingWebView& webView)
{
    // Hidden, not removed: the page keeps running in the background state
    // and keeps its scroll position.
    webView.widget().hide();
}

void WebViewStackContainer::focusWebViewAfterTabSwitch(const std::shared_ptr<SwipeHandlingWebView>& webView)
{
    // Steps of an earlier switch would hand the focus to a view that is hidden now.
    focusTimers_.clear();
    std::weak_ptr<SwipeHandlingWebView> weak = webView;
    auto step = [this, weak] {
        auto view = weak.lock();
        if (!view || !visibleTab_ || this->webView(*visibleTab_) != view) {
            return;
        }
        view->focus();
        view->restoreInputSelectionState();
    };
    focusTimers_.push_back(clock_.schedule(std::chrono::milliseconds(0), step));
    focusTimers_.push_back(clock_.schedule(focusRepeatDelay, step));
}

void WebViewStackContainer::updateClaudeBlankPageCheck(ChatBrowserTab tab,
                                                       const std::shared_ptr<SwipeHandlingWebView>& webView)
{
    if (tab != ChatBrowserTab::claude) {
        stopClaudeBlankPageCheck();
        return;
    }
    if (claudeBlankPageCheckTimer_.isPending()) {
        return;
    }
    scheduleClaudeBlankPageCheck(webView);
    reloadClaudeIfBlank(webView);
}

void WebViewStackContainer::scheduleClaudeBlankPageCheck(std::weak_ptr<SwipeHandlingWebView> webView)
{
    claudeBlankPageCheckTimer_ = clock_.schedule(claudeBlankPageCheckInterval, [this, webView] {
        auto view = webView.lock();
        if (!view) {
            return;
        }
        scheduleClaudeBlankPageCheck(webView);
        reloadClaudeIfBlank(view);
    });
}

void WebViewStackContainer::stopClaudeBlankPageCheck()
{
    claudeBlankPageCheckTimer_.cancel();
    didAttemptClaudeBlankPageReload_ = false;
}

bool WebViewStackContainer::isShownInWindow(SwipeHandlingWebView& webView)
{
    return visibleTab_ == ChatBrowserTab::claude && webView.isInWindow() && webView.widget().get_visible();
}

void WebViewStackContainer::reloadClaudeIfBlank(const std::shared_ptr<SwipeHandlingWebView>& webView)
{
    // A view not yet given its page shows no page to check; asking would
    // start its web process before the window's first frame.
    if (!isShownInWindow(*webView) || webView->webView().uri().empty()) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<SwipeHandlingWebView> weak = webView;
    webView->webView().evaluateJavaScript(ChatPageScripts::claudePageState(),
                                          [this, alive, weak](std::optional<nlohmann::json> result) {
                                              auto view = weak.lock();
                                              if (!alive.lock() || !view || !isShownInWindow(*view)) {
                                                  return;
                                              }
                                              const ClaudePageState state = claudePageStateFrom(result);
                                              if (!state.isClaudePage || !state.isBlank) {
                                                  didAttemptClaudeBlankPageReload_ = false;
                                                  return;
                                              }
                                              if (didAttemptClaudeBlankPageReload_) {
                                                  return;  // at most one reload per blank episode
                                              }
                                              didAttemptClaudeBlankPageReload_ = true;
                                              view->webView().reload();
                                          });
}
