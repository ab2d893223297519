/*
 * Builds one WebKit web context per KitContext on the first call to native(), with its own data
 * and cache directories and a SQLite cookie file taken from the request. KitContext also keeps the
 * set of live KitViews so it can map a native view back to its WebView, pick a view to share a web
 * process, and tell whether a download came from a user's navigation. Each private URI scheme is
 * registered with WebKit once, through a heap SchemeRoute that points back here. Later
 * registrations of that scheme only replace the handler in schemeHandlers_.
 */
#include <utility>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform::WebKitEngine {

// Only copies the request: no WebKit object exists until native() is first called.
KitContext::KitContext(const WebBackend::ContextRequest& request) : request_(request) {}

WebKitWebContext* KitContext::native()
{
    // Built once, so every view and scheme registration shares one data manager and one cookie
    // store.
    if (context_ != nullptr) {
        return context_;
    }
    // dataManager_ keeps the reference returned here until the destructor releases it.
    dataManager_ = webkit_website_data_manager_new("base-data-directory", request_.dataDirectory.c_str(),
                                                   "base-cache-directory", request_.cacheDirectory.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(dataManager_);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dataManager_),
                                                 request_.cookieFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The id is kept so the destructor can disconnect before `this`, the callback's data, is gone.
    downloadStartedId_ = g_signal_connect(context_, "download-started", G_CALLBACK(&onDownloadStarted), this);
    return context_;
}

void KitContext::destroyViews()
{
    // Each destroyWidget call erases that view from views, so the loop takes begin() afresh
    // instead of iterating the set it changes.
    while (!views.empty()) {
        (*views.begin())->destroyWidget();
    }
}

KitContext::~KitContext()
{
    // Views go first, while the context they were made on still exists.
    destroyViews();
    if (context_ != nullptr) {
        g_signal_handler_disconnect(context_, downloadStartedId_);
    }
    // WebKit deletes each route through the destroy notify given at registration, so routes can
    // outlive this object; a null context makes onSchemeRequest answer 404 meanwhile.
    for (SchemeRoute* route : schemeRoutes_) {
        route->context = nullptr;  // freed with the WebKit context
    }
    if (context_ != nullptr) {
        g_object_unref(context_);
        g_object_unref(dataManager_);
    }
}

std::unique_ptr<WebBackend::View> KitContext::makeView(const WebBackend::ViewRequest& request)
{
    return std::make_unique<KitView>(*this, request);
}

void KitContext::registerPrivateURIScheme(const std::string& scheme, WebContext::URISchemeHandler handler)
{
    // A repeated scheme only swaps the handler, e.g. registering "app" twice registers "app" with
    // WebKit once.
    const bool known = schemeHandlers_.contains(scheme);
    schemeHandlers_[scheme] = std::move(handler);
    if (known) {
        return;
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(native());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Owned by WebKit's destroy notify below; schemeRoutes_ keeps a non-owning pointer only so the
    // destructor can detach it.
    auto* route = new SchemeRoute{this, scheme};
    schemeRoutes_.push_back(route);
    webkit_web_context_register_uri_scheme(native(), scheme.c_str(), &onSchemeRequest, route,
                                           [](gpointer data) { delete static_cast<SchemeRoute*>(data); });
}

// Every request is finished: a gone context, an unknown scheme or an empty handler all get the 404
// text/plain response with an empty body.
void KitContext::onSchemeRequest(WebKitURISchemeRequest* native, gpointer data)
{
    auto* route = static_cast<SchemeRoute*>(data);
    WebSchemeResponse response{404, "text/plain", {}};
    if (route->context != nullptr) {
        WebSchemeRequest request;
        const char* uri = webkit_uri_scheme_request_get_uri(native);
        const char* path = webkit_uri_scheme_request_get_path(native);
        request.uri = uri ? uri : "";
        request.path = path ? path : "";
        // webView stays unset when the request has no view or the view belongs to no KitView here.
        if (WebKitWebView* origin = webkit_uri_scheme_request_get_web_view(native)) {
            request.webView = route->context->viewFor(origin);
        }
        const auto& handlers = route->context->schemeHandlers_;
        const auto found = handlers.find(route->scheme);
        if (found != handlers.end() && found->second) {
            // Copied: the handler may replace itself.
            auto handler = found->second;
            response = handler(request);
        }
    }
    // The body's size sets both the stream length and Content-Length, e.g. a 5-byte body sends
    // "5".
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    // The reason phrase comes from libsoup, e.g. 404 gives "Not Found".
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.statusCode),
                                          soup_status_get_phrase(static_cast<guint>(response.statusCode)));
    webkit_uri_scheme_response_set_content_type(answer, response.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.contentType.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(response.body.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(native, answer);
    // The local references are dropped after finishing the request.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Returns the first qualifying view in set order, or null, in which case a new view is made on
// this context instead.
WebKitWebView* KitContext::webProcessSharingView() const
{
    for (const KitView* view : views) {
        if (view->sharesWebProcess && view->view != nullptr) {
            return view->view;
        }
    }
    return nullptr;
}

// Null for a native view that no live KitView of this context wraps.
WebView* KitContext::viewFor(WebKitWebView* native) const
{
    for (KitView* view : views) {
        if (view->view == native) {
            return view->owner;
        }
    }
    return nullptr;
}

void KitContext::onDownloadStarted(WebKitWebContext*, WebKitDownload* native, gpointer data)
{
    auto* self = static_cast<KitContext*>(data);
    // The navigation that became this download has been decided by now.
    WebKitWebView* origin = webkit_download_get_web_view(native);
    WebKitURIRequest* request = webkit_download_get_request(native);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    bool userInitiated = false;
    // Only the view that started the download is asked; takeUserInitiation removes the matching
    // navigation, so it counts once.
    for (KitView* view : self->views) {
        if (origin != nullptr && view->view == origin && uri != nullptr) {
            userInitiated = view->takeUserInitiation(uri);
        }
    }
    // With no events receiver no download wrapper is made.
    if (self->request_.events != nullptr) {
        self->request_.events->downloadStarted(makeDownload(native, *self, userInitiated));
    }
}

}  // namespace Platform::WebKitEngine
