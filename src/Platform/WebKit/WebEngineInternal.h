#pragma once

// The private state a web context, its views and its downloads share. Only the
// web engine's own .cpp files include this header.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "Platform/Clock.h"
#include "Platform/WebContext.h"
#include "Platform/WebKit/KeyRedispatchGuard.h"
#include "Platform/WebView.h"

namespace Platform {

// Disconnects the handlers this code connected to `object`.
inline void disconnectAll(gpointer object, std::vector<gulong>& ids)
{
    for (gulong id : ids) {
        if (object != nullptr && g_signal_handler_is_connected(object, id)) {
            g_signal_handler_disconnect(object, id);
        }
    }
    ids.clear();
}

struct WebContext::Impl {
    WebContext* owner = nullptr;
    // Made by native() when something first needs them: WebKit's first
    // context and the cookie store's network process take a large part of a
    // start-up, and the window can be on screen before any view is made.
    WebKitWebsiteDataManager* dataManager = nullptr;
    WebKitWebContext* context = nullptr;
    gulong downloadStartedId = 0;
    std::set<WebView::Impl*> views;
    // Downloads in progress, kept alive until they end.
    std::set<std::shared_ptr<WebDownload>> downloads;

    // The WebKit context, made on the first call.
    WebKitWebContext* native();
    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
    void track(const std::shared_ptr<WebDownload>& download);
    WebView* viewFor(WebKitWebView* native) const;
    // A live view of this context that shares its web process with the
    // views made after it; none before the first.
    WebKitWebView* webProcessSharingView() const;
    void release(WebDownload* download);

    // Private URI schemes: one WebKit registration per scheme, routed to the
    // handler registered last.
    struct SchemeRoute {
        Impl* impl;
        std::string scheme;
    };
    std::map<std::string, URISchemeHandler> schemeHandlers;
    std::vector<SchemeRoute*> schemeRoutes;
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
};

struct WebView::Impl {
    WebView* owner = nullptr;
    WebContext::Impl* context = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitSettings* settings = nullptr;
    WebKitWebView* view = nullptr;  // one reference held (sunk)
    GCancellable* cancellable = nullptr;
    bool suppressContextMenu = false;
    bool sharesWebProcess = false;
    bool interpretsScriptsOnly = false;
    bool loadFailed = false;
    // Stops a load given a time-out; ends with the load.
    ClockTimer loadTimeLimit;
    // The address of the view's first page while it has neither committed
    // nor failed. The engine may drop such a load without a word (views that
    // share a web process, while the process their first pages go to is
    // still being chosen): the address goes back to empty, and it is asked
    // for again, a few times at most.
    std::string firstPageURI;
    int firstPageRequests = 0;
    bool hasCommittedPage = false;
    guint firstPageRetrySource = 0;
    // Presses of pointer buttons and keys the user made in the view.
    std::uint64_t userInputCount = 0;
    // The addresses this program asked the view to load whose navigations
    // have not been decided yet, oldest first.
    std::deque<std::string> ownLoads;
    static constexpr std::size_t maximumOwnLoads = 8;
    // The navigations decided last in the view's frames, oldest first, and
    // whether the user started each (a user gesture, or a load this program
    // asked for; a redirect goes on with its navigation's). A download is
    // matched to the navigation that became it by its address.
    struct RecentNavigation {
        std::string uri;
        bool userInitiated = false;
    };
    std::deque<RecentNavigation> recentNavigations;
    static constexpr std::size_t maximumRecentNavigations = 64;
    NewWindowHandler newWindowHandler;
    NavigationPolicyHandler navigationPolicyHandler;
    ResponsePolicyHandler responsePolicyHandler;
    FileChooserHandler fileChooserHandler;
    // One entry per search asked for and not answered yet, oldest first:
    // WebKit answers every search once, in order.
    std::deque<sigc::slot<void(bool)>> findCompletions;
    sigc::slot<void(unsigned)> countCompletion;
    std::vector<gulong> viewHandlers;
    std::unique_ptr<KeyRedispatchGuard> keyRedispatchGuard;
    std::vector<gulong> contentHandlers;
    std::vector<gulong> findHandlers;

    void noteOwnLoad(const std::string& uri);
    void noteNavigation(const WebNavigationAction& action);
    // Whether the user started the latest navigation to `uri`, which is
    // forgotten then; false when none is known.
    bool takeUserInitiation(const std::string& uri);

    WebKitFindController* findController() const { return webkit_web_view_get_find_controller(view); }
    // Disconnects from WebKit, destroys the widget and leaves the context;
    // the view stays, without a widget.
    void destroyWidget();
};

}  // namespace Platform
