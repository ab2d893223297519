/*
 * Owns a web context's data and cache directories and makes the engine's context lazily through
 * Impl::native(), which stays empty while the web engine cannot be loaded. Impl keeps each running
 * download alive in a set until release() drops it. One process-wide instance comes from shared()
 * and is deleted by shutdown(). The destructor cuts views and downloads loose before freeing the
 * engine's context.
 */
#include "Platform/WebContext.h"

#include <utility>

#include <glibmm/main.h>

#include "Platform/AppPaths.h"
#include "Platform/Web/WebContextImpl.h"
#include "Platform/Web/WebEngineLoading.h"
#include "Platform/WebDownload.h"

namespace Platform {

namespace {
// Made on the first shared() call and deleted by shutdown(); a later shared() makes a fresh one.
WebContext* sharedContext = nullptr;
}  // namespace

WebContext::WebContext(std::filesystem::path dataDirectory, std::filesystem::path cacheDirectory)
    : dataDirectory_(std::move(dataDirectory)),
      cacheDirectory_(std::move(cacheDirectory)),
      impl_(std::make_unique<Impl>())
{
    (void)AppPaths::ensureDirectory(dataDirectory_);
    (void)AppPaths::ensureDirectory(cacheDirectory_);
    // native() reads the directories and cookie file through owner, and downloadStarted() emits
    // the owner's signal.
    impl_->owner = this;
}

WebBackend::Context* WebContext::Impl::native()
{
    if (backend != nullptr) {
        return backend.get();
    }
    const WebBackend::Engine* engine = WebEngine::table();
    // Nothing is cached on failure, so each call asks the engine table again.
    if (engine == nullptr) {
        return nullptr;
    }
    backend = engine->makeContext(WebBackend::ContextRequest{
        .dataDirectory = owner->dataDirectory(),
        .cacheDirectory = owner->cacheDirectory(),
        .cookieFile = owner->cookieFile(),
        .events = this,
    });
    return backend.get();
}

WebContext::~WebContext()
{
    // Views still made here lose their widgets now; their owners may outlive us.
    if (impl_->backend != nullptr) {
        impl_->backend->destroyViews();
    }
    // Downloads still running end here; their handlers hear about it, but
    // nothing reaches this context afterwards.
    auto downloads = std::move(impl_->downloads);
    impl_->downloads.clear();
    for (const auto& download : downloads) {
        // Cleared before cancel() so the handlers it triggers cannot reach this dying context; the
        // local set keeps each download alive meanwhile.
        download->context_ = nullptr;
    }
    for (const auto& download : downloads) {
        download->cancel();
    }
    impl_->backend.reset();
}

WebContext& WebContext::shared()
{
    if (sharedContext == nullptr) {
        const auto& paths = AppPaths::shared();
        sharedContext =
            new WebContext(paths.applicationSupportDirectory() / "WebData", paths.cachesDirectory() / "WebCache");
    }
    return *sharedContext;
}

void WebContext::shutdown()
{
    delete std::exchange(sharedContext, nullptr);
}

void WebContext::registerPrivateURIScheme(const std::string& scheme, URISchemeHandler handler)
{
    // Without a loaded engine the scheme is silently not registered.
    if (WebBackend::Context* backend = impl_->native()) {
        backend->registerPrivateURIScheme(scheme, std::move(handler));
    }
}

void WebContext::Impl::release(WebDownload* download)
{
    for (auto it = downloads.begin(); it != downloads.end(); ++it) {
        if (it->get() == download) {
            // Let go after the signal emission that ended the download.
            auto keep = *it;
            downloads.erase(it);
            // The idle callback holds the last reference, freeing the download only after the
            // emission now running has returned.
            Glib::signal_idle().connect_once([keep] {});
            return;
        }
    }
}

void WebContext::Impl::downloadStarted(std::unique_ptr<WebBackend::Download> native)
{
    std::shared_ptr<WebDownload> download(new WebDownload(std::move(native), *owner));
    downloads.insert(download);
    owner->signalDownloadStarted().emit(download);
}

}  // namespace Platform
