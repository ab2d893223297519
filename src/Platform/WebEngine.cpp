/*
 * Builds the web classes directly on WebKitGTK's GObjects: a WebContext owns a website data
 * manager and a WebKit context, and each WebView owns one WebKitWebView made in its context's
 * WebKit context. GObject signals are connected to static handlers that get an Impl, a route or a
 * link as user data and turn each report into the program's handlers and sigc signals; each
 * handler id is stored so it can be disconnected before the object it points at goes. The
 * context's Impl tracks its views and its running downloads, so destroying a context destroys the
 * remaining widgets, detaches scheme routes and downloads, then cancels those downloads.
 */
#include "Platform/WebEngine.h"

#include <glob.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/container.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "Platform/AppPaths.h"

namespace Platform {

namespace {

// Makes `name` one safe path component: no separators or NUL, not "." or
// "..", at most 255 bytes (cut at a UTF-8 character boundary).
std::string cleanedFileName(std::string name)
{
    // Separators and NUL become underscores, so a suggested "a/b" names the file "a_b" rather than
    // a folder.
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    // A longer name is cut back to 255 bytes, then further while the byte at the cut is a UTF-8
    // continuation byte (10xxxxxx). Example: a three-byte character in bytes 254 to 256 puts a
    // continuation byte at 255, so the cut moves to 254, the character's lead byte, and resize
    // drops the whole character, leaving 254 bytes.
    if (name.size() > 255) {
        std::size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    // Checked after the replacements and the cut, so an empty suggestion or one that is just "."
    // or ".." still yields a usable name.
    if (name.empty() || name == "." || name == "..") {
        return "download";
    }
    return name;
}

// What a policy decision or a new-window request tells of its navigation.
WebNavigationAction navigationActionFrom(WebKitNavigationAction* native)
{
    WebNavigationAction action;
    // A missing action gives the default-constructed action.
    if (native == nullptr) {
        return action;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(native);
    // A missing request or URI leaves the address empty rather than null.
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    action.uri = uri ? uri : "";
    // True only for a clicked link; form submissions, reloads, history steps and other navigation
    // types give false.
    action.isLinkActivation =
        webkit_navigation_action_get_navigation_type(native) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    action.isUserGesture = webkit_navigation_action_is_user_gesture(native);
    action.isRedirect = webkit_navigation_action_is_redirect(native);
    return action;
}

// Turns a script value into JSON: no value gives nothing, undefined becomes JSON null without
// serialising, and a value WebKit cannot serialise, or whose text does not parse, gives nothing.
std::optional<nlohmann::json> jsonFromValue(JSCValue* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    if (jsc_value_is_undefined(value)) {
        return nlohmann::json(nullptr);
    }
    // An indent of 0 asks for compact text.
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Parsing without exceptions yields a discarded value on malformed text instead of throwing.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    // The serialised text is the caller's to free, and is freed once parsed.
    g_free(text);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

// Disconnects the handlers this code connected to `object`.
void disconnectAll(gpointer object, std::vector<gulong>& ids)
{
    // Ids the object no longer has connected are skipped, and a null object disconnects nothing;
    // the list is emptied either way, so a second call does nothing.
    for (gulong id : ids) {
        if (object != nullptr && g_signal_handler_is_connected(object, id)) {
            g_signal_handler_disconnect(object, id);
        }
    }
    ids.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// WebDownload

namespace {
// Every WebKit call on a download goes through this cast, since the class keeps its download as an
// untyped pointer.
WebKitDownload* nativeDownload(void* download) { return WEBKIT_DOWNLOAD(download); }
}  // namespace

// Holds its own reference to the WebKit download, dropped in the destructor.
WebDownload::WebDownload(void* download) : download_(g_object_ref(download)) {}

WebDownload::~WebDownload()
{
    // Handlers go before the reference: disconnecting the decide-destination handler frees the
    // link all three handlers share, and none of them may be called with it afterwards.
    disconnectAll(download_, handlerIds_);
    g_object_unref(download_);
}

std::string WebDownload::uri() const
{
    // Empty when the download has no request or its request no URI.
    WebKitURIRequest* request = webkit_download_get_request(nativeDownload(download_));
    const char* text = request ? webkit_uri_request_get_uri(request) : nullptr;
    return text ? text : "";
}

void WebDownload::setDestination(const std::filesystem::path& file)
{
    destination_ = file;
    // Allowing overwrite makes an existing file at the destination get replaced instead of failing
    // the download.
    webkit_download_set_allow_overwrite(nativeDownload(download_), TRUE);
    webkit_download_set_destination(nativeDownload(download_), file.c_str());
}

std::uint64_t WebDownload::receivedBytes() const
{
    return webkit_download_get_received_data_length(nativeDownload(download_));
}

void WebDownload::cancel()
{
    // A download that already ended is left alone; one still running is cancelled through
    // cancelNative, which asks WebKit once at most.
    if (!finished_ && !failed_) {
        cancelNative();
    }
}

void WebDownload::cancelNative()
{
    // WebKitGTK 2.50 ends a download once per cancel request and crashes on
    // the second end: a download is cancelled at most once, whoever asks.
    if (std::exchange(cancelled_, true)) {
        return;
    }
    // WebKit then reports the cancellation as a failure, which onFailed turns into signalFailed.
    webkit_download_cancel(nativeDownload(download_));
}

// ---------------------------------------------------------------------------
// WebFileChooserRequest

WebFileChooserRequest::WebFileChooserRequest(void* request) : request_(g_object_ref(request)) {}

WebFileChooserRequest::~WebFileChooserRequest()
{
    // An unanswered request is cancelled before the reference goes, so the page's file input is
    // never left waiting.
    cancel();
    g_object_unref(request_);
}

bool WebFileChooserRequest::allowsMultipleSelection() const
{
    return webkit_file_chooser_request_get_select_multiple(WEBKIT_FILE_CHOOSER_REQUEST(request_));
}

std::vector<std::string> WebFileChooserRequest::acceptedMimeTypes() const
{
    std::vector<std::string> types;
    const gchar* const* list = webkit_file_chooser_request_get_mime_types(WEBKIT_FILE_CHOOSER_REQUEST(request_));
    // WebKit's list is NULL-terminated; a request with no list gives an empty vector.
    for (; list != nullptr && *list != nullptr; ++list) {
        types.emplace_back(*list);
    }
    return types;
}

void WebFileChooserRequest::select(const std::vector<std::filesystem::path>& files)
{
    if (answered_) {
        return;
    }
    // Marked answered before WebKit is called, as in cancel(), so the request is answered once
    // whatever happens next.
    answered_ = true;
    // Builds the NULL-terminated array WebKit expects; its pointers point into files, which lives
    // until the call returns.
    std::vector<const gchar*> list;
    for (const auto& file : files) {
        list.push_back(file.c_str());
    }
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(WEBKIT_FILE_CHOOSER_REQUEST(request_), list.data());
}

void WebFileChooserRequest::cancel()
{
    if (answered_) {
        return;
    }
    answered_ = true;
    webkit_file_chooser_request_cancel(WEBKIT_FILE_CHOOSER_REQUEST(request_));
}

// ---------------------------------------------------------------------------
// WebContext

struct WebContext::Impl {
    WebContext* owner = nullptr;
    // Made in the constructor and released at the end of the destructor, after the WebKit context.
    WebKitWebsiteDataManager* dataManager = nullptr;
    WebKitWebContext* context = nullptr;
    // Disconnected early in the destructor, so a download starting while the context is torn down
    // finds no handler.
    gulong downloadStartedId = 0;
    // Each WebView constructor adds its Impl and destroyWidget removes it; viewFor searches it,
    // and the destructor empties it by destroying each remaining widget.
    std::set<WebView::Impl*> views;
    // Downloads in progress, kept alive until they end.
    std::set<std::shared_ptr<WebDownload>> downloads;

    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
    void track(const std::shared_ptr<WebDownload>& download);
    WebView* viewFor(WebKitWebView* native) const;
    // Drops the context's hold on a download once WebKit reports it finished.
    void release(WebDownload* download);

    // Private URI schemes: one WebKit registration per scheme, routed to the
    // handler registered last.
    struct SchemeRoute {
        // Cleared by the context's destructor; the route itself lives on until WebKit frees it
        // with its context, and answers 404 meanwhile.
        Impl* impl;
        std::string scheme;
    };
    // One handler per scheme; a later registration replaces the entry, and onSchemeRequest looks
    // it up on every request, so the replacement applies at once.
    std::map<std::string, URISchemeHandler> schemeHandlers;
    // Every route ever made, so the destructor can clear each one's impl.
    std::vector<SchemeRoute*> schemeRoutes;
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
};

namespace {
// Made by shared() on first use and deleted only by shutdown(), so no static destructor ever
// destroys it.
WebContext* sharedContext = nullptr;
}  // namespace

WebContext::WebContext(std::filesystem::path dataDirectory, std::filesystem::path cacheDirectory)
    : dataDirectory_(std::move(dataDirectory)), cacheDirectory_(std::move(cacheDirectory)), impl_(std::make_unique<Impl>())
{
    (void)AppPaths::ensureDirectory(dataDirectory_);
    (void)AppPaths::ensureDirectory(cacheDirectory_);
    // Set before the download-started connection so each report can reach the owner.
    impl_->owner = this;
    // Data and cache go to the given folders, never WebKit's defaults.
    impl_->dataManager = webkit_website_data_manager_new("base-data-directory", dataDirectory_.c_str(),
                                                         "base-cache-directory", cacheDirectory_.c_str(), nullptr);
    impl_->context = webkit_web_context_new_with_website_data_manager(impl_->dataManager);
    // Cookies persist in an SQLite file inside the data folder.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(impl_->dataManager),
                                                 cookieFile().c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // impl_ is heap-allocated and never replaced, so its address stays valid as user data for the
    // context's whole life.
    impl_->downloadStartedId =
        g_signal_connect(impl_->context, "download-started", G_CALLBACK(&Impl::onDownloadStarted), impl_.get());
}

// ---------------------------------------------------------------------------
// WebView

struct WebView::Impl {
    WebView* owner = nullptr;
    // The owning context's Impl, cleared when destroyWidget leaves it; null therefore also means
    // the view is no longer in the context's set.
    WebContext::Impl* context = nullptr;
    // Kept beyond the widget, so scripts and message handlers can still be added after the context
    // destroyed the view.
    WebKitUserContentManager* contentManager = nullptr;
    // Read by userAgent() and hardwareAccelerationDisabled() even without a widget.
    WebKitSettings* settings = nullptr;
    WebKitWebView* view = nullptr;  // one reference held (sunk)
    // Passed to every script evaluation; destroyWidget cancels it, so evaluations still running
    // end as cancelled and call no completion.
    GCancellable* cancellable = nullptr;
    // Read on each context-menu request, so a change applies to the next menu.
    bool suppressContextMenu = false;
    // Set by load-failed and read once, then reset, by the load's FINISHED event, so a failed load
    // never emits loadFinished_.
    bool loadFailed = false;
    // Stops a load given a time-out; ends with the load.
    ClockTimer loadTimeLimit;
    NewWindowHandler newWindowHandler;
    NavigationPolicyHandler navigationPolicyHandler;
    ResponsePolicyHandler responsePolicyHandler;
    FileChooserHandler fileChooserHandler;
    // One entry per search asked for and not answered yet, oldest first:
    // WebKit answers every search once, in order.
    std::deque<sigc::slot<void(bool)>> findCompletions;
    // One count at a time: a new countMatches replaces the waiting completion, which is then never
    // called, and each answer goes to the completion waiting when it arrives.
    sigc::slot<void(unsigned)> countCompletion;
    // Handler ids are grouped by the object they were connected to, since each must be
    // disconnected from that same object.
    std::vector<gulong> viewHandlers;
    std::vector<gulong> contentHandlers;
    std::vector<gulong> findHandlers;

    struct MessageRoute {
        // Each route is heap-allocated by addMessageHandler and freed by the closure's destroy
        // notify when its handler is disconnected.
        Impl* impl;
        MessageHandler handler;
    };

    WebKitFindController* findController() const { return webkit_web_view_get_find_controller(view); }
    void destroyWidget();

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data);
    static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
    gboolean decideResponse(WebKitResponsePolicyDecision* decision);
    gboolean decideNavigation(WebKitNavigationPolicyDecision* decision);
    void requestNewWindow(WebKitNavigationAction* action);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static void onFoundText(WebKitFindController*, guint count, gpointer data);
    static void onFailedToFindText(WebKitFindController*, gpointer data);
    static void onCountedMatches(WebKitFindController*, guint count, gpointer data);
    static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
};

// Disconnects every handler before destroying the widget, so no report reaches Impl during or
// after the destruction, cancels pending evaluations, drops the view's reference and leaves the
// context's set. A second call, from ~WebView after the context already did it, returns at once.
// The context's destructor loops until its set is empty, which only the erase here achieves.
void WebView::Impl::destroyWidget()
{
    if (view == nullptr) {
        return;
    }
    // The find controller belongs to the view, so it is only reachable while view is set.
    if (findController() != nullptr) {
        disconnectAll(findController(), findHandlers);
    }
    disconnectAll(view, viewHandlers);
    disconnectAll(contentManager, contentHandlers);
    // Pending evaluations end with a cancellation error, which onEvaluated drops without calling
    // the completion.
    g_cancellable_cancel(cancellable);
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    view = nullptr;
    if (context != nullptr) {
        context->views.erase(this);
        context = nullptr;
    }
}

// Response decisions go to decideResponse and navigation decisions to decideNavigation; any other
// type but new-window returns FALSE, leaving WebKit's default.
gboolean WebView::Impl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return self->decideNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    // Ignored before the handler runs: no new window ever opens here, whatever the handler does.
    webkit_policy_decision_ignore(decision);
    self->requestNewWindow(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    // TRUE tells WebKit the decision is taken.
    return TRUE;
}

// window.open() asks for a new view here, without a new-window policy
// decision: it goes to the same handler, and no view is ever made.
GtkWidget* WebView::Impl::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // Returning no widget makes WebKit open nothing.
    static_cast<Impl*>(data)->requestNewWindow(action);
    return nullptr;
}

// Hands a new-window request to the handler; nothing opens in any case.
void WebView::Impl::requestNewWindow(WebKitNavigationAction* native)
{
    // Without a handler the request is dropped silently.
    if (!newWindowHandler) {
        return;
    }
    const WebNavigationAction action = navigationActionFrom(native);
    // Copied: the handler may replace itself.
    auto handler = newWindowHandler;
    // The handler gets only the address and whether a user gesture led to it.
    handler(action.uri, action.isUserGesture);
}

// Without a handler: WebKit's default (the navigation goes ahead).
gboolean WebView::Impl::decideNavigation(WebKitNavigationPolicyDecision* decision)
{
    if (!navigationPolicyHandler) {
        return FALSE;
    }
    const WebNavigationAction action =
        navigationActionFrom(webkit_navigation_policy_decision_get_navigation_action(decision));
    // Copied: the handler may replace itself.
    auto handler = navigationPolicyHandler;
    // Any answer but ignore lets the navigation go ahead.
    if (handler(action) == WebNavigationPolicy::ignore) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    } else {
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    }
    return TRUE;
}

gboolean WebView::Impl::decideResponse(WebKitResponsePolicyDecision* decision)
{
    // Without a handler FALSE leaves the response to WebKit's default.
    if (!responsePolicyHandler) {
        return FALSE;
    }
    WebKitURIResponse* native = webkit_response_policy_decision_get_response(decision);
    WebResponse response;
    // A decision without a response leaves address and type empty and isHTTP false.
    if (native != nullptr) {
        const char* uri = webkit_uri_response_get_uri(native);
        const char* mime = webkit_uri_response_get_mime_type(native);
        response.uri = uri ? uri : "";
        response.mimeType = mime ? mime : "";
        // isHTTP holds only when the response has HTTP headers; every header is copied in order,
        // repeated names as separate pairs, and a null name or value becomes empty.
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(native)) {
            response.isHTTP = true;
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
                response.headers.emplace_back(name ? name : "", value ? value : "");
            }
        }
    }
    // Whether WebKit can display the type, for the handler to choose between showing and
    // downloading.
    response.mimeTypeSupported = webkit_response_policy_decision_is_mime_type_supported(decision);
    // Copied before the call like the other handlers, so the handler may replace itself.
    auto handler = responsePolicyHandler;
    // Any answer but download shows the response in the view.
    if (handler(response) == WebResponsePolicy::download) {
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    } else {
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    }
    return TRUE;
}

// Always returns TRUE so WebKit never opens its own file dialog; the request wrapper takes its own
// reference, so a handler may keep it past this call.
gboolean WebView::Impl::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* native, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    auto request = std::make_shared<WebFileChooserRequest>(native);
    // With no handler the request is cancelled at once, and the page's file input stays empty.
    if (!self->fileChooserHandler) {
        request->cancel();
        return TRUE;
    }
    auto handler = self->fileChooserHandler;
    handler(std::move(request));
    return TRUE;
}

// Any failure, reported or not, marks the load so its FINISHED event emits no loadFinished_.
gboolean WebView::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    self->loadFailed = true;
    // A response the policy turned into a download interrupts the frame load, and a load stopped
    // or replaced by another ends as cancelled; neither reaches loadFailed_, though both still
    // suppress loadFinished_.
    const bool becameDownload = error != nullptr && error->domain == WEBKIT_POLICY_ERROR &&
                                error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    const bool replaced = error != nullptr && error->domain == WEBKIT_NETWORK_ERROR &&
                          error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    if (!becameDownload && !replaced) {
        // A null address or message becomes an empty string.
        self->owner->loadFailed_.emit(uri ? uri : "", error && error->message ? error->message : "");
    }
    return TRUE;  // no stock error page
}

void WebView::Impl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    // A new load clears the mark a previous failed load left.
    if (event == WEBKIT_LOAD_STARTED) {
        self->loadFailed = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // The time limit ends with the load, successful or not.
        self->loadTimeLimit.cancel();
        // Example: load-failed sets the mark, FINISHED takes it as true and emits nothing; a load
        // without failure finds false and emits loadFinished_. Either way the mark is false for
        // the next load.
        const bool failed = std::exchange(self->loadFailed, false);
        if (!failed) {
            self->owner->loadFinished_.emit();
        }
    }
}

gboolean WebView::Impl::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                      gpointer data)
{
    // TRUE consumes the request, so no menu appears while suppression is on.
    return static_cast<Impl*>(data)->suppressContextMenu ? TRUE : FALSE;
}

void WebView::Impl::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* route = static_cast<MessageRoute*>(data);
    Impl* self = route->impl;
    // Messages after the widget is gone, or without a result, are dropped.
    if (self->view == nullptr || result == nullptr) {
        return;
    }
    // An unrepresentable message reaches the handler as JSON null, with the address of the view's
    // current page.
    auto message = jsonFromValue(webkit_javascript_result_get_js_value(result));
    auto handler = route->handler;
    handler(message.value_or(nlohmann::json(nullptr)), self->owner->uri());
}

void WebView::Impl::onFoundText(WebKitFindController*, guint, gpointer data)
{
    // The oldest waiting search gets this answer, matching WebKit's order; an answer with nobody
    // waiting is ignored, and a slot emptied by findFinish is popped without a call.
    auto& pending = static_cast<Impl*>(data)->findCompletions;
    if (pending.empty()) {
        return;
    }
    auto completion = std::move(pending.front());
    pending.pop_front();
    if (completion) {
        completion(true);
    }
}

void WebView::Impl::onFailedToFindText(WebKitFindController*, gpointer data)
{
    // Same as onFoundText, answering false.
    auto& pending = static_cast<Impl*>(data)->findCompletions;
    if (pending.empty()) {
        return;
    }
    auto completion = std::move(pending.front());
    pending.pop_front();
    if (completion) {
        completion(false);
    }
}

void WebView::Impl::onCountedMatches(WebKitFindController*, guint count, gpointer data)
{
    // Taken out before the call, so each completion runs at most once and a countMatches made
    // inside it keeps its new completion.
    auto completion = std::exchange(static_cast<Impl*>(data)->countCompletion, {});
    if (completion) {
        completion(count);
    }
}

namespace {
// Carries one completion through WebKit's C callback; evaluateJavaScript allocates it and
// onEvaluated frees it.
struct Evaluation {
    sigc::slot<void(std::optional<nlohmann::json>)> completion;
};
}  // namespace

void WebView::Impl::onEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    // Owned from here on, so it is freed on every return path.
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
        // Cancellation means destroyWidget cancelled the view's cancellable; the completion is not
        // called.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (cancelled) {
            return;  // the view is gone
        }
        // Any other error, such as a script that threw, answers with nothing.
        evaluation->completion(std::nullopt);
        return;
    }
    // Converted before the reference to the value is dropped.
    auto json = jsonFromValue(value);
    if (value != nullptr) {
        g_object_unref(value);
    }
    evaluation->completion(std::move(json));
}

// ---------------------------------------------------------------------------
// WebContext (continued)

WebContext::~WebContext()
{
    // Views still made here lose their widgets now; their owners may outlive us.
    while (!impl_->views.empty()) {
        (*impl_->views.begin())->destroyWidget();
    }
    // No new download reaches this Impl from here on.
    g_signal_handler_disconnect(impl_->context, impl_->downloadStartedId);
    // Routes stay alive until WebKit frees them with its context; with impl cleared they answer
    // 404 to any request still arriving.
    for (Impl::SchemeRoute* route : impl_->schemeRoutes) {
        route->impl = nullptr;  // freed with the WebKit context
    }
    // Downloads still running end here; their handlers hear about it, but
    // nothing reaches this context afterwards.
    auto downloads = std::move(impl_->downloads);
    // A moved-from set is only valid, not known to be empty, so it is cleared before the downloads
    // run any handler.
    impl_->downloads.clear();
    // Every download is detached before any is cancelled, so the finished handler, whenever it
    // runs, never calls release on this context, and webView() answers none.
    for (const auto& download : downloads) {
        download->context_ = nullptr;
    }
    // Each cancellation asks WebKit once at most; the local set keeps every download alive until
    // the destructor ends, after which only other holders keep one.
    for (const auto& download : downloads) {
        download->cancel();
    }
    g_object_unref(impl_->context);
    g_object_unref(impl_->dataManager);
}

WebContext& WebContext::shared()
{
    // Made on first call from the application's folders; after shutdown() a later call makes a new
    // one.
    if (sharedContext == nullptr) {
        const auto& paths = AppPaths::shared();
        sharedContext =
            new WebContext(paths.applicationSupportDirectory() / "WebData", paths.cachesDirectory() / "WebCache");
    }
    return *sharedContext;
}

void WebContext::shutdown()
{
    // Deletes nothing when the context was never made or was already shut down.
    delete std::exchange(sharedContext, nullptr);
}

void WebContext::registerPrivateURIScheme(const std::string& scheme, URISchemeHandler handler)
{
    // A scheme seen before only gets its handler replaced: WebKit is told of each scheme once per
    // context, and the existing route already looks the handler up by name.
    const bool known = impl_->schemeHandlers.contains(scheme);
    impl_->schemeHandlers[scheme] = std::move(handler);
    if (known) {
        return;
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    // Local keeps pages of other schemes from loading or framing it; secure keeps its content from
    // counting as insecure.
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // The route is recorded for the destructor and freed by the destroy notify WebKit is given
    // with it.
    auto* route = new Impl::SchemeRoute{impl_.get(), scheme};
    impl_->schemeRoutes.push_back(route);
    webkit_web_context_register_uri_scheme(impl_->context, scheme.c_str(), &Impl::onSchemeRequest, route,
                                           [](gpointer data) { delete static_cast<Impl::SchemeRoute*>(data); });
}

void WebContext::Impl::onSchemeRequest(WebKitURISchemeRequest* native, gpointer data)
{
    auto* route = static_cast<SchemeRoute*>(data);
    // The answer when the context is gone, no handler is registered or the registered one is
    // empty: 404, text/plain, empty body.
    WebSchemeResponse response{404, "text/plain", {}};
    if (route->impl != nullptr) {
        WebSchemeRequest request;
        const char* uri = webkit_uri_scheme_request_get_uri(native);
        const char* path = webkit_uri_scheme_request_get_path(native);
        request.uri = uri ? uri : "";
        request.path = path ? path : "";
        // The requesting view is named only if it is one of this context's.
        if (WebKitWebView* origin = webkit_uri_scheme_request_get_web_view(native)) {
            request.webView = route->impl->viewFor(origin);
        }
        const auto found = route->impl->schemeHandlers.find(route->scheme);
        if (found != route->impl->schemeHandlers.end() && found->second) {
            // Copied: the handler may replace itself.
            auto handler = found->second;
            response = handler(request);
        }
    }
    // g_bytes_new copies the body, so the stream does not depend on response.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The length given is the body's byte count, matching Content-Length below; a 1234-byte body
    // gives 1234.
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    // The reason phrase comes from libsoup for the code, so 404 gives "Not Found".
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.statusCode),
                                          soup_status_get_phrase(static_cast<guint>(response.statusCode)));
    webkit_uri_scheme_response_set_content_type(answer, response.contentType.c_str());
    // Exactly two header fields: Content-Type and Content-Length.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.contentType.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(response.body.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(native, answer);
    // These drop this function's own references; WebKit keeps what it still needs.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebView* WebContext::Impl::viewFor(WebKitWebView* native) const
{
    // A linear search over the context's views; a WebKit view not made here gives null.
    for (WebView::Impl* view : views) {
        if (view->view == native) {
            return view->owner;
        }
    }
    return nullptr;
}

WebView* WebDownload::webView() const
{
    WebKitWebView* origin = webkit_download_get_web_view(nativeDownload(download_));
    // No view when WebKit names none or the context is gone.
    if (origin == nullptr || context_ == nullptr) {
        return nullptr;
    }
    return context_->impl().viewFor(origin);
}

void WebContext::Impl::track(const std::shared_ptr<WebDownload>& download)
{
    // The set's shared pointer keeps the download alive until release.
    downloads.insert(download);
}

void WebContext::Impl::release(WebDownload* download)
{
    // Found by raw pointer; a download not in the set, already released or detached by a destroyed
    // context, is ignored.
    for (auto it = downloads.begin(); it != downloads.end(); ++it) {
        if (it->get() == download) {
            // Let go after the signal emission that ended the download.
            auto keep = *it;
            downloads.erase(it);
            // The idle callback's copy is the context's last reference, dropped once the main loop
            // goes idle, so the WebDownload is not destroyed inside the finished handler still
            // running on it.
            Glib::signal_idle().connect_once([keep] {});
            return;
        }
    }
}

namespace {
struct DownloadLink {
    // A plain pointer: the context's set and later holders keep the download alive, and
    // ~WebDownload disconnects the handlers before it goes.
    WebDownload* download;
};
}  // namespace

void WebContext::Impl::onDownloadStarted(WebKitWebContext*, WebKitDownload* native, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    // The WebDownload takes its own reference to WebKit's download.
    std::shared_ptr<WebDownload> download(new WebDownload(native));
    download->context_ = self->owner;
    self->track(download);
    // One link is shared by all three handlers and freed once, by the decide-destination handler's
    // destroy notify.
    auto* link = new DownloadLink{download.get()};
    auto destroyLink = [](gpointer data, GClosure*) { delete static_cast<DownloadLink*>(data); };

    // Runs when WebKit knows the suggested name: the name is made one path component, the
    // application chooses a destination from the signal, and a download still without one is
    // cancelled. TRUE tells WebKit the destination is decided here.
    auto onDecide = +[](WebKitDownload*, char* suggested, gpointer data) -> gboolean {
        auto* link = static_cast<DownloadLink*>(data);
        WebDownload* download = link->download;
        download->suggestedFilename_ = cleanedFileName(suggested ? suggested : "");
        download->decideDestination_.emit(download->suggestedFilename_);
        if (!download->destination_) {
            // Never fall back to WebKit's default folder.
            download->cancelNative();
        }
        return TRUE;
    };
    // Only the first ending counts: a failure after a finish or another failure is dropped. A
    // missing message becomes "download failed".
    auto onFailed = +[](WebKitDownload*, GError* error, gpointer data) {
        auto* link = static_cast<DownloadLink*>(data);
        WebDownload* download = link->download;
        if (download->failed_ || download->finished_) {
            return;
        }
        download->failed_ = true;
        download->failedSignal_.emit(error && error->message ? error->message : "download failed");
    };
    // Release runs for failed downloads too, since WebKit follows a failure with finished; only a
    // download whose context is gone is not released.
    auto onFinished = +[](WebKitDownload*, gpointer data) {
        auto* link = static_cast<DownloadLink*>(data);
        WebDownload* download = link->download;
        // WebKit also reports "finished" after "failed".
        if (!download->failed_ && !download->finished_) {
            download->finished_ = true;
            download->finishedSignal_.emit();
        }
        if (download->context_ != nullptr) {
            download->context_->impl().release(download);
        }
    };

    download->handlerIds_.push_back(g_signal_connect_data(native, "decide-destination", G_CALLBACK(onDecide), link,
                                                          destroyLink, GConnectFlags(0)));
    download->handlerIds_.push_back(g_signal_connect(native, "failed", G_CALLBACK(onFailed), link));
    download->handlerIds_.push_back(g_signal_connect(native, "finished", G_CALLBACK(onFinished), link));
    // Emitted after the handlers are connected, so every report WebKit makes from here on is
    // handled.
    self->owner->signalDownloadStarted().emit(download);
}

// ---------------------------------------------------------------------------
// WebView (continued)

WebView::WebView(WebContext& context) : WebView(context, Options{}) {}

// Builds settings and a user content manager of its own, applies software rendering and a user
// agent from the options, makes the WebKit view in the context's WebKit context, and registers
// with the context before connecting handlers that all receive this Impl.
WebView::WebView(WebContext& context, Options options) : impl_(std::make_unique<Impl>())
{
    Impl& d = *impl_;
    d.owner = this;
    d.context = &context.impl();
    d.suppressContextMenu = options.suppressContextMenu;
    d.cancellable = g_cancellable_new();
    d.contentManager = webkit_user_content_manager_new();
    d.settings = webkit_settings_new();
    if (rendersInSoftware()) {
        webkit_settings_set_hardware_acceleration_policy(d.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (options.userAgent) {
        webkit_settings_set_user_agent(d.settings, options.userAgent->c_str());
    }
    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context->context,
                                          "user-content-manager", d.contentManager, "settings", d.settings, nullptr));
    g_object_ref_sink(d.view);
    // Registered so the context can find this view by its WebKit view and destroy its widget if
    // the context goes first.
    d.context->views.insert(&d);

    d.viewHandlers.push_back(g_signal_connect(d.view, "decide-policy", G_CALLBACK(&Impl::onDecidePolicy), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "load-failed", G_CALLBACK(&Impl::onLoadFailed), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "load-changed", G_CALLBACK(&Impl::onLoadChanged), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "context-menu", G_CALLBACK(&Impl::onContextMenu), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "run-file-chooser", G_CALLBACK(&Impl::onRunFileChooser), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "create", G_CALLBACK(&Impl::onCreate), &d));
    d.viewHandlers.push_back(
        g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(&Impl::onWebProcessTerminated), &d));
    // Search answers come through the find controller's own signals, matched to requests by order.
    WebKitFindController* finder = d.findController();
    d.findHandlers.push_back(g_signal_connect(finder, "found-text", G_CALLBACK(&Impl::onFoundText), &d));
    d.findHandlers.push_back(g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(&Impl::onFailedToFindText), &d));
    d.findHandlers.push_back(g_signal_connect(finder, "counted-matches", G_CALLBACK(&Impl::onCountedMatches), &d));
}

WebView::~WebView()
{
    // Does nothing if the context already destroyed the widget; the content manager, settings and
    // cancellable are released either way.
    impl_->destroyWidget();
    g_object_unref(impl_->contentManager);
    g_object_unref(impl_->settings);
    g_object_unref(impl_->cancellable);
}

Gtk::Widget& WebView::widget()
{
    // The widget is gone once the context that made it was destroyed.
    if (impl_->view == nullptr) {
        throw std::logic_error("WebView: the web context that made this view is gone");
    }
    return *Glib::wrap(GTK_WIDGET(impl_->view));
}

void WebView::loadURI(const std::string& uri)
{
    impl_->loadTimeLimit.cancel();
    if (impl_->view) {
        webkit_web_view_load_uri(impl_->view, uri.c_str());
    }
}

void WebView::loadURI(const std::string& uri, Clock& clock, std::chrono::milliseconds timeLimit)
{
    loadURI(uri);
    // Only a view with a widget gets a time limit; load-changed FINISHED cancels it, as do later
    // loads, reloads and history steps.
    if (impl_->view) {
        impl_->loadTimeLimit = clock.schedule(timeLimit, [this] { stopLoading(); });
    }
}

void WebView::loadHTML(const std::string& html, const std::string& baseURI)
{
    impl_->loadTimeLimit.cancel();
    if (impl_->view) {
        // An empty base address is passed as none.
        webkit_web_view_load_html(impl_->view, html.c_str(), baseURI.empty() ? nullptr : baseURI.c_str());
    }
}

void WebView::reload()
{
    impl_->loadTimeLimit.cancel();
    if (impl_->view) {
        webkit_web_view_reload(impl_->view);
    }
}

void WebView::stopLoading()
{
    if (impl_->view) {
        webkit_web_view_stop_loading(impl_->view);
    }
}

void WebView::goBack()
{
    impl_->loadTimeLimit.cancel();
    if (impl_->view) {
        webkit_web_view_go_back(impl_->view);
    }
}

void WebView::goForward()
{
    impl_->loadTimeLimit.cancel();
    if (impl_->view) {
        webkit_web_view_go_forward(impl_->view);
    }
}

bool WebView::canGoBack() const { return impl_->view && webkit_web_view_can_go_back(impl_->view); }

bool WebView::canGoForward() const { return impl_->view && webkit_web_view_can_go_forward(impl_->view); }

std::string WebView::uri() const
{
    const char* text = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
    return text ? text : "";
}

void WebView::addUserScript(const std::string& source, bool allFrames, bool atDocumentStart)
{
    // Works without a widget too, since the content manager stays; only pages loaded afterwards
    // get the script.
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(impl_->contentManager, script);
    webkit_user_script_unref(script);
}

void WebView::addMessageHandler(const std::string& name, MessageHandler handler)
{
    // Each call allocates a route, freed by the closure's destroy notify when the handler is
    // disconnected.
    auto* route = new Impl::MessageRoute{impl_.get(), std::move(handler)};
    const std::string signal = "script-message-received::" + name;
    impl_->contentHandlers.push_back(g_signal_connect_data(
        impl_->contentManager, signal.c_str(), G_CALLBACK(&Impl::onScriptMessage), route,
        [](gpointer data, GClosure*) { delete static_cast<Impl::MessageRoute*>(data); }, GConnectFlags(0)));
    // Registers the name with WebKit so the page can post to it; the detailed signal connected
    // above delivers each message.
    webkit_user_content_manager_register_script_message_handler(impl_->contentManager, name.c_str());
}

void WebView::evaluateJavaScript(const std::string& script, sigc::slot<void(std::optional<nlohmann::json>)> completion)
{
    // Without a widget the completion is never called.
    if (impl_->view == nullptr) {
        return;
    }
    // Ownership passes to onEvaluated through WebKit's callback.
    auto* evaluation = new Evaluation{std::move(completion)};
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, impl_->cancellable, &Impl::onEvaluated, evaluation);
}

void WebView::find(const std::string& text, bool caseInsensitive, bool backwards, sigc::slot<void(bool)> completion)
{
    if (impl_->view == nullptr) {
        return;
    }
    // Searches wrap around the page, with no cap on matches.
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (caseInsensitive) {
        options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    }
    if (backwards) {
        options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    }
    // Queued before the search starts, so its answer finds it at the back of the queue.
    impl_->findCompletions.push_back(std::move(completion));
    webkit_find_controller_search(impl_->findController(), text.c_str(), options, G_MAXUINT);
}

void WebView::countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned)> completion)
{
    if (impl_->view == nullptr) {
        return;
    }
    // Replaces any count still waiting.
    impl_->countCompletion = std::move(completion);
    webkit_find_controller_count_matches(impl_->findController(), text.c_str(),
                                         caseInsensitive ? WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE : 0, G_MAXUINT);
}

void WebView::findFinish()
{
    if (impl_->view) {
        // Searches still under way are answered to nobody.
        for (auto& completion : impl_->findCompletions) {
            // Emptied in place rather than removed, so the queue still lines up with the answers
            // WebKit may yet send.
            completion = {};
        }
        webkit_find_controller_search_finish(impl_->findController());
    }
}

void WebView::setNewWindowHandler(NewWindowHandler handler) { impl_->newWindowHandler = std::move(handler); }

void WebView::setNavigationPolicyHandler(NavigationPolicyHandler handler)
{
    impl_->navigationPolicyHandler = std::move(handler);
}

void WebView::setResponsePolicyHandler(ResponsePolicyHandler handler)
{
    impl_->responsePolicyHandler = std::move(handler);
}

void WebView::setFileChooserHandler(FileChooserHandler handler) { impl_->fileChooserHandler = std::move(handler); }

// Takes effect at the next context-menu request.
void WebView::setContextMenuSuppressed(bool suppressed) { impl_->suppressContextMenu = suppressed; }

void WebView::Impl::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    // Forwards the termination to the WebView's signal whatever the reason.
    static_cast<Impl*>(data)->owner->webProcessTerminated_.emit();
}

void WebView::terminateWebProcess()
{
    if (impl_->view) {
        webkit_web_view_terminate_web_process(impl_->view);
    }
}

void WebView::setBackgroundColor(double red, double green, double blue, double alpha)
{
    if (impl_->view) {
        // Components are taken as GdkRGBA values, from 0 to 1.
        const GdkRGBA color{red, green, blue, alpha};
        webkit_web_view_set_background_color(impl_->view, &color);
    }
}

void WebView::setUserAgent(const std::string& userAgent)
{
    // An empty string passes none, restoring WebKit's default user agent.
    webkit_settings_set_user_agent(impl_->settings, userAgent.empty() ? nullptr : userAgent.c_str());
}

std::string WebView::userAgent() const
{
    const char* text = webkit_settings_get_user_agent(impl_->settings);
    return text ? text : "";
}

bool WebView::rendersInSoftware()
{
    // The variable forces software rendering; otherwise it is chosen when no /dev/dri/renderD*
    // node exists.
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr) {
        return true;
    }
    glob_t found{};
    const bool hasRenderNode = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return !hasRenderNode;
}

bool WebView::hardwareAccelerationDisabled() const
{
    // True only when this view's settings turned acceleration off, which the constructor does for
    // software rendering.
    return webkit_settings_get_hardware_acceleration_policy(impl_->settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace Platform
