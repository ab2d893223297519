/*
 * Owns one WebKit context with its own data and cache directories, and routes what it reports back
 * to the program's views, downloads and private URI schemes. The WebKit context is made only when
 * native() is first called, by registering a scheme or by a view. Impl keeps the views, the
 * downloads it holds alive and the scheme routes. A route or download may outlive the context, so
 * the destructor cuts each one's link back before the WebKit objects are released.
 */
#include "Platform/WebContext.h"

#include <utility>

#include <glibmm/main.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "Platform/AppPaths.h"
#include "Platform/WebDownload.h"
#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform {

namespace {
// The context shared() makes; owned here and deleted only by shutdown().
WebContext* sharedContext = nullptr;
}  // namespace

WebContext::WebContext(std::filesystem::path dataDirectory, std::filesystem::path cacheDirectory)
    : dataDirectory_(std::move(dataDirectory)),
      cacheDirectory_(std::move(cacheDirectory)),
      impl_(std::make_unique<Impl>())
{
    (void)AppPaths::ensureDirectory(dataDirectory_);
    (void)AppPaths::ensureDirectory(cacheDirectory_);
    // Impl reaches the directories and the download signal through this back pointer, so it must
    // be set before native() can run.
    impl_->owner = this;
}

WebKitWebContext* WebContext::Impl::native()
{
    // Later calls return the same context; the data manager and the download handler are set up
    // once with it.
    if (context != nullptr) {
        return context;
    }
    dataManager = webkit_website_data_manager_new("base-data-directory", owner->dataDirectory_.c_str(),
                                                  "base-cache-directory", owner->cacheDirectory_.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(dataManager);
    // Cookies go to an SQLite file named by cookieFile() and are kept across runs.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dataManager),
                                                 owner->cookieFile().c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    downloadStartedId = g_signal_connect(context, "download-started", G_CALLBACK(&Impl::onDownloadStarted), this);
    return context;
}

// Order matters: views lose their widgets first, then no route or download can reach Impl again,
// and only then are the WebKit objects released. Each destroyWidget() must take its view out of
// views, or the first loop never ends.
WebContext::~WebContext()
{
    // Views still made here lose their widgets now; their owners may outlive us.
    while (!impl_->views.empty()) {
        (*impl_->views.begin())->destroyWidget();
    }
    if (impl_->context != nullptr) {
        // Disconnected before the unref, so a download started while the context dies never
        // reaches this Impl.
        g_signal_handler_disconnect(impl_->context, impl_->downloadStartedId);
    }
    for (Impl::SchemeRoute* route : impl_->schemeRoutes) {
        // A request that still arrives for the scheme is then answered 404 by onSchemeRequest.
        route->impl = nullptr;  // freed with the WebKit context
    }
    // Downloads still running end here; their handlers hear about it, but
    // nothing reaches this context afterwards.
    auto downloads = std::move(impl_->downloads);
    // A moved-from set has unspecified contents; clearing it leaves it empty before any cancel()
    // runs.
    impl_->downloads.clear();
    for (const auto& download : downloads) {
        // Cleared before any cancel, so a download's finished handler does not call release() on
        // this context while it is being destroyed; the local set keeps each download alive
        // through its cancel.
        download->context_ = nullptr;
    }
    for (const auto& download : downloads) {
        download->cancel();
    }
    // native() made both together, so one test covers both references.
    if (impl_->context != nullptr) {
        g_object_unref(impl_->context);
        g_object_unref(impl_->dataManager);
    }
}

WebContext& WebContext::shared()
{
    // The first call makes it, with its directories under the application support and caches
    // directories.
    if (sharedContext == nullptr) {
        const auto& paths = AppPaths::shared();
        sharedContext =
            new WebContext(paths.applicationSupportDirectory() / "WebData", paths.cachesDirectory() / "WebCache");
    }
    return *sharedContext;
}

void WebContext::shutdown()
{
    // A later shared() makes a fresh context.
    delete std::exchange(sharedContext, nullptr);
}

void WebContext::registerPrivateURIScheme(const std::string& scheme, URISchemeHandler handler)
{
    // Registering a known scheme again only swaps its handler: WebKit keeps its one registration,
    // and the route looks the handler up by name on each request.
    const bool known = impl_->schemeHandlers.contains(scheme);
    impl_->schemeHandlers[scheme] = std::move(handler);
    if (known) {
        return;
    }
    // This calls native(), so the first scheme registered makes the WebKit context.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->native());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    auto* route = new Impl::SchemeRoute{impl_.get(), scheme};
    impl_->schemeRoutes.push_back(route);
    // WebKit frees the route with the context through this destroy function; the destructor only
    // cuts its link.
    webkit_web_context_register_uri_scheme(impl_->native(), scheme.c_str(), &Impl::onSchemeRequest, route,
                                           [](gpointer data) { delete static_cast<Impl::SchemeRoute*>(data); });
}

void WebContext::Impl::onSchemeRequest(WebKitURISchemeRequest* native, gpointer data)
{
    auto* route = static_cast<SchemeRoute*>(data);
    // The answer whenever the context is gone, no handler is stored or the handler is empty: a 404
    // with an empty text/plain body.
    WebSchemeResponse response{404, "text/plain", {}};
    if (route->impl != nullptr) {
        WebSchemeRequest request;
        const char* uri = webkit_uri_scheme_request_get_uri(native);
        const char* path = webkit_uri_scheme_request_get_path(native);
        request.uri = uri ? uri : "";
        request.path = path ? path : "";
        if (WebKitWebView* origin = webkit_uri_scheme_request_get_web_view(native)) {
            // Stays null when the page's view is not one of this context's views.
            request.webView = route->impl->viewFor(origin);
        }
        const auto found = route->impl->schemeHandlers.find(route->scheme);
        if (found != route->impl->schemeHandlers.end() && found->second) {
            // Copied: the handler may replace itself.
            auto handler = found->second;
            response = handler(request);
        }
    }
    // The body's size fills both the stream length and Content-Length: a body of 5 bytes sends
    // "5".
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.statusCode),
                                          soup_status_get_phrase(static_cast<guint>(response.statusCode)));
    webkit_uri_scheme_response_set_content_type(answer, response.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.contentType.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(response.body.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(native, answer);
    // finish_with_response took its own reference; the local ones are dropped here.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebKitWebView* WebContext::Impl::webProcessSharingView() const
{
    // The first match found wins; views without a widget are skipped.
    for (const WebView::Impl* view : views) {
        if (view->sharesWebProcess && view->view != nullptr) {
            return view->view;
        }
    }
    return nullptr;
}

WebView* WebContext::Impl::viewFor(WebKitWebView* native) const
{
    // Linear search; null for a WebKit view this context did not make.
    for (WebView::Impl* view : views) {
        if (view->view == native) {
            return view->owner;
        }
    }
    return nullptr;
}

void WebContext::Impl::track(const std::shared_ptr<WebDownload>& download)
{
    downloads.insert(download);
}

void WebContext::Impl::release(WebDownload* download)
{
    for (auto it = downloads.begin(); it != downloads.end(); ++it) {
        if (it->get() == download) {
            // Let go after the signal emission that ended the download.
            auto keep = *it;
            downloads.erase(it);
            // Dropping the download here could destroy it inside its own finished handler, which
            // is what calls release(); the idle callback holds the last reference until the main
            // loop is idle again. An unknown download is left alone.
            Glib::signal_idle().connect_once([keep] {});
            return;
        }
    }
}

void WebContext::Impl::onDownloadStarted(WebKitWebContext*, WebKitDownload* native, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    // The context's owner is handed in, so the download can release itself here when it finishes.
    std::shared_ptr<WebDownload> download(new WebDownload(native, *self->owner));
    // The navigation that became this download has been decided by now.
    WebKitWebView* origin = webkit_download_get_web_view(native);
    WebKitURIRequest* request = webkit_download_get_request(native);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    for (WebView::Impl* view : self->views) {
        if (origin != nullptr && view->view == origin && uri != nullptr) {
            // Only the view that started the download, with a known address, supplies whether the
            // user asked for it.
            download->userInitiated_ = view->takeUserInitiation(uri);
        }
    }
    // Tracked before the signal, so the download stays alive even when no listener keeps it.
    self->track(download);
    self->owner->signalDownloadStarted().emit(download);
}

}  // namespace Platform
