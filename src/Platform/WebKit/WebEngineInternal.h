#pragma once

// The private state a WebKit context, its views and its downloads share in
// the web engine library. Only the library's own .cpp files include this
// header.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "Platform/Web/WebEngineBackend.h"
#include "Platform/WebKit/KeyRedispatchGuard.h"

namespace Platform::WebKitEngine {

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

class KitView;

class KitContext final : public WebBackend::Context {
public:
    explicit KitContext(const WebBackend::ContextRequest& request);
    ~KitContext() override;

    std::unique_ptr<WebBackend::View> makeView(const WebBackend::ViewRequest& request) override;
    void registerPrivateURIScheme(const std::string& scheme, WebContext::URISchemeHandler handler) override;
    void destroyViews() override;

    // The WebKit context, made on the first call: WebKit's first context and
    // the cookie store's network process take a large part of a start-up.
    WebKitWebContext* native();
    WebView* viewFor(WebKitWebView* native) const;
    // A live view of this context that shares its web process with the
    // views made after it; none before the first.
    WebKitWebView* webProcessSharingView() const;

    std::set<KitView*> views;

private:
    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);

    WebBackend::ContextRequest request_;
    WebKitWebsiteDataManager* dataManager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    gulong downloadStartedId_ = 0;
    // Private URI schemes: one WebKit registration per scheme, routed to the
    // handler registered last.
    struct SchemeRoute {
        KitContext* context;
        std::string scheme;
    };
    std::map<std::string, WebContext::URISchemeHandler> schemeHandlers_;
    std::vector<SchemeRoute*> schemeRoutes_;
};

class KitView final : public WebBackend::View {
public:
    KitView(KitContext& context, const WebBackend::ViewRequest& request);
    ~KitView() override;

    GtkWidget* widget() const override { return view ? GTK_WIDGET(view) : nullptr; }
    void loadURI(const std::string& uri) override;
    void loadHTML(const std::string& html, const std::string& baseURI) override;
    void reload() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    std::string uri() const override;
    void addUserScript(const std::string& source, bool allFrames, bool atDocumentStart) override;
    void setUserStyleSheet(const std::string& css) override;
    void addMessageHandler(const std::string& name, MessageHandler handler) override;
    void evaluateJavaScript(const std::string& script, sigc::slot<void(WebBackend::JsonText)> completion) override;
    void find(const std::string& text, bool caseInsensitive, bool backwards,
              sigc::slot<void(bool)> completion) override;
    void countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned)> completion) override;
    void findFinish() override;
    std::uint64_t userInputCount() const override { return userInputs; }
    void setNewWindowHandler(WebView::NewWindowHandler handler) override { newWindowHandler = std::move(handler); }
    void setNavigationPolicyHandler(WebView::NavigationPolicyHandler handler) override
    {
        navigationPolicyHandler = std::move(handler);
    }
    void setResponsePolicyHandler(WebView::ResponsePolicyHandler handler) override
    {
        responsePolicyHandler = std::move(handler);
    }
    void setContextMenuSuppressed(bool suppressed) override { suppressContextMenu = suppressed; }
    void setUserAgent(const std::string& userAgent) override;
    std::string userAgent() const override;
    bool hardwareAccelerationDisabled() const override;
    void setBackgroundColor(double red, double green, double blue, double alpha) override;
    void terminateWebProcess() override;

    WebView* owner = nullptr;
    WebBackend::ViewEvents* events = nullptr;
    KitContext* context = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitSettings* settings = nullptr;
    WebKitWebView* view = nullptr;  // one reference held (sunk)
    GCancellable* cancellable = nullptr;
    bool suppressContextMenu = false;
    bool sharesWebProcess = false;
    bool interpretsScriptsOnly = false;
    bool loadFailed = false;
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
    std::uint64_t userInputs = 0;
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
    WebView::NewWindowHandler newWindowHandler;
    WebView::NavigationPolicyHandler navigationPolicyHandler;
    WebView::ResponsePolicyHandler responsePolicyHandler;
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

// A WebKit download, reported to the program's WebDownload.
std::unique_ptr<WebBackend::Download> makeDownload(WebKitDownload* download, const KitContext& context,
                                                   bool userInitiated);

// A WebKit file chooser request.
std::unique_ptr<WebBackend::FileChooser> makeFileChooser(WebKitFileChooserRequest* request);

}  // namespace Platform::WebKitEngine
