/*
 * Answers a page's file input through a referenced WebKit request: the first select() or cancel()
 * answers it, any later call is ignored, and the destructor cancels it when neither came.
 */
#include "Platform/WebFileChooserRequest.h"

#include <webkit2/webkit2.h>

namespace Platform {

WebFileChooserRequest::WebFileChooserRequest(void* request) : request_(g_object_ref(request)) {}

WebFileChooserRequest::~WebFileChooserRequest()
{
    // Runs before the unref, so the request is still referenced while WebKit is told.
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
    answered_ = true;
    // The pointers point into `files`, which outlives the call; WebKit expects a NULL-terminated
    // array, so an empty selection sends just the terminator.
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

}  // namespace Platform
