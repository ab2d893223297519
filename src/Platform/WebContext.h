#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <sigc++/sigc++.h>

namespace Platform {

class WebDownload;
class WebView;

// A request for a URL of a private scheme, as its handler sees it.
struct WebSchemeRequest {
    std::string uri;
    // The URL's path as WebKit reports it.
    std::string path;
    // The view whose page made the request; none when WebKit does not say or
    // the view is not one of this context's.
    WebView* webView = nullptr;
};

// The answer to a private-scheme request: the status, and exactly two header
// fields, Content-Type and Content-Length.
struct WebSchemeResponse {
    int statusCode = 200;
    std::string contentType;
    std::string body;
};

// One web context: a website data manager with explicit data and cache folders
// (never the defaults under $HOME) and cookies kept in <data>/cookies.sqlite.
// Every web view made in it shares its cookies, local storage and cache.
// Making one is cheap: WebKit's own context is made with the first view (or
// the first scheme registered), so a window can be on screen before it, and
// before the web engine has loaded (WebEngine.h).
class WebContext {
public:
    WebContext(std::filesystem::path dataDirectory, std::filesystem::path cacheDirectory);
    // Destroys the widgets of views still made in this context.
    ~WebContext();
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    // The application's context: data in <application support>/WebData,
    // cache in <caches>/WebCache. It is never destroyed by a static
    // destructor; the application calls shutdown() at quit.
    static WebContext& shared();
    // Destroys the shared context (and the widgets of its remaining views)
    // if it was made. Call before the main loop ends.
    static void shutdown();

    const std::filesystem::path& dataDirectory() const { return dataDirectory_; }
    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    std::filesystem::path cookieFile() const { return dataDirectory_ / "cookies.sqlite"; }

    // Serves the URLs of `scheme` to every view of this context from
    // `handler` (on the main thread, synchronously). The scheme is marked
    // local, so pages of other schemes (remote pages included) can neither
    // load it nor show it in a frame, and secure. A later call replaces the
    // handler; an empty one answers every request 404.
    using URISchemeHandler = sigc::slot<WebSchemeResponse(const WebSchemeRequest&)>;
    void registerPrivateURIScheme(const std::string& scheme, URISchemeHandler handler);

    // A download began in one of this context's views (a link, a navigation
    // answered as an attachment, or a script).
    sigc::signal<void(std::shared_ptr<WebDownload>)>& signalDownloadStarted() { return downloadStarted_; }

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::filesystem::path dataDirectory_;
    std::filesystem::path cacheDirectory_;
    std::unique_ptr<Impl> impl_;
    sigc::signal<void(std::shared_ptr<WebDownload>)> downloadStarted_;
};

}  // namespace Platform
