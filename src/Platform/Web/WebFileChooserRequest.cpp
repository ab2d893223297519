/*
 * Passes a page's file-input request on to the engine and answers it exactly once: by select() or
 * cancel(), whichever comes first, or by the destructor for a request nobody answered.
 */
#include "Platform/WebFileChooserRequest.h"

#include "Platform/Web/WebEngineBackend.h"

namespace Platform {

WebFileChooserRequest::WebFileChooserRequest(std::unique_ptr<WebBackend::FileChooser> request)
    : request_(std::move(request))
{
}

WebFileChooserRequest::~WebFileChooserRequest()
{
    cancel();
}

bool WebFileChooserRequest::allowsMultipleSelection() const
{
    return request_->allowsMultipleSelection();
}

std::vector<std::string> WebFileChooserRequest::acceptedMimeTypes() const
{
    return request_->acceptedMimeTypes();
}

void WebFileChooserRequest::select(const std::vector<std::filesystem::path>& files)
{
    if (answered_) {
        return;
    }
    // Set before the engine is called, so a select() or cancel() made during that call returns at
    // once.
    answered_ = true;
    request_->select(files);
}

void WebFileChooserRequest::cancel()
{
    if (answered_) {
        return;
    }
    answered_ = true;
    request_->cancel();
}

}  // namespace Platform
