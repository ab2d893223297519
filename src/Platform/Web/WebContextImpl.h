#pragma once

// The program's side of a web context, which its views and downloads share.
// Only the web classes' own .cpp files include this header.

#include <memory>
#include <set>

#include "Platform/Web/WebEngineBackend.h"
#include "Platform/WebContext.h"
#include "Platform/WebDownload.h"

namespace Platform {

struct WebContext::Impl final : WebBackend::ContextEvents {
    WebContext* owner = nullptr;
    // The engine's context, made by native() when something first needs it.
    std::unique_ptr<WebBackend::Context> backend;
    // Downloads in progress, kept alive until they end.
    std::set<std::shared_ptr<WebDownload>> downloads;

    // The engine's context; none when the web engine could not be loaded.
    WebBackend::Context* native();
    void downloadStarted(std::unique_ptr<WebBackend::Download> download) override;
    void release(WebDownload* download);
};

}  // namespace Platform
