/*
 * Wraps one WebKit file chooser request, holding a reference for its life, and exposes whether
 * several files may be picked and which MIME types are accepted. The caller answers the request
 * with select or cancel.
 */
#include <webkit2/webkit2.h>

#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform::WebKitEngine {

namespace {

class KitFileChooser final : public WebBackend::FileChooser {
public:
    explicit KitFileChooser(WebKitFileChooserRequest* request)
        : request_(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)))
    {
    }
    ~KitFileChooser() override { g_object_unref(request_); }

    bool allowsMultipleSelection() const override { return webkit_file_chooser_request_get_select_multiple(request_); }

    std::vector<std::string> acceptedMimeTypes() const override
    {
        std::vector<std::string> types;
        const gchar* const* list = webkit_file_chooser_request_get_mime_types(request_);
        // A null list from WebKit yields an empty vector.
        for (; list != nullptr && *list != nullptr; ++list) {
            types.emplace_back(*list);
        }
        return types;
    }

    // The pointers borrow from `files`, which must stay alive for the call; the trailing null ends
    // the list WebKit reads.
    void select(const std::vector<std::filesystem::path>& files) override
    {
        std::vector<const gchar*> list;
        for (const auto& file : files) {
            list.push_back(file.c_str());
        }
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(request_, list.data());
    }

    void cancel() override { webkit_file_chooser_request_cancel(request_); }

private:
    WebKitFileChooserRequest* request_;  // one reference held
};

}  // namespace

std::unique_ptr<WebBackend::FileChooser> makeFileChooser(WebKitFileChooserRequest* request)
{
    return std::make_unique<KitFileChooser>(request);
}

}  // namespace Platform::WebKitEngine
