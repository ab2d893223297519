/*
 * Wraps one WebKitDownload, holding a reference for its whole life, and forwards its destination,
 * failure, finish and progress signals to a DownloadEvents receiver. Signals that arrive before
 * setEvents are dropped. The KitContext is used only to map the download's view back to its
 * WebView. Whether the user started the download is fixed when the wrapper is made. The destructor
 * disconnects every handler before releasing the download, because each handler holds a raw
 * `this`.
 */
#include <webkit2/webkit2.h>

#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform::WebKitEngine {

namespace {

class KitDownload final : public WebBackend::Download {
public:
    KitDownload(WebKitDownload* download, const KitContext& context, bool userInitiated)
        : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), context_(context), userInitiated_(userInitiated)
    {
        // Returning TRUE keeps WebKit from choosing a destination, so one is set only through
        // setDestination.
        auto onDecide = +[](WebKitDownload*, char* suggested, gpointer data) -> gboolean {
            auto* self = static_cast<KitDownload*>(data);
            if (self->events_ != nullptr) {
                self->events_->decideDestination(suggested ? suggested : "");
            }
            return TRUE;
        };
        auto onFailed = +[](WebKitDownload*, GError* error, gpointer data) {
            auto* self = static_cast<KitDownload*>(data);
            if (self->events_ != nullptr) {
                // A fixed message stands in when WebKit gives no error text.
                self->events_->failed(error && error->message ? error->message : "download failed");
            }
        };
        auto onFinished = +[](WebKitDownload*, gpointer data) {
            auto* self = static_cast<KitDownload*>(data);
            if (self->events_ != nullptr) {
                self->events_->finished();
            }
        };
        auto onReceivedData = +[](WebKitDownload* native, guint64, gpointer data) {
            auto* self = static_cast<KitDownload*>(data);
            if (self->events_ != nullptr) {
                // Reports WebKit's running total, not the chunk size the signal carries: chunks of
                // 100 and 50 bytes report 100, then 150.
                self->events_->receivedData(webkit_download_get_received_data_length(native));
            }
        };
        // The ids are kept for disconnectAll in the destructor.
        handlerIds_.push_back(g_signal_connect(download_, "decide-destination", G_CALLBACK(onDecide), this));
        handlerIds_.push_back(g_signal_connect(download_, "failed", G_CALLBACK(onFailed), this));
        handlerIds_.push_back(g_signal_connect(download_, "finished", G_CALLBACK(onFinished), this));
        handlerIds_.push_back(g_signal_connect(download_, "received-data", G_CALLBACK(onReceivedData), this));
    }

    ~KitDownload() override
    {
        // Disconnecting first stops callbacks into this freed object in case WebKit keeps the
        // download alive longer.
        disconnectAll(download_, handlerIds_);
        g_object_unref(download_);
    }

    void setEvents(WebBackend::DownloadEvents* events) override { events_ = events; }

    std::string uri() const override
    {
        WebKitURIRequest* request = webkit_download_get_request(download_);
        const char* text = request ? webkit_uri_request_get_uri(request) : nullptr;
        return text ? text : "";
    }

    WebView* webView() const override
    {
        WebKitWebView* origin = webkit_download_get_web_view(download_);
        // Null when the download has no view or its view is not one of this context's.
        return origin != nullptr ? context_.viewFor(origin) : nullptr;
    }

    bool isUserInitiated() const override { return userInitiated_; }

    std::optional<std::uint64_t> expectedBytes() const override
    {
        WebKitURIResponse* response = webkit_download_get_response(download_);
        // Before a response arrives the length is taken as 0, which also gives nullopt.
        const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
        if (length == 0) {
            return std::nullopt;  // WebKit's answer for "none announced"
        }
        return length;
    }

    std::uint64_t receivedBytes() const override { return webkit_download_get_received_data_length(download_); }

    void setDestination(const std::filesystem::path& file) override
    {
        // With overwrite allowed, an existing file at the chosen path is replaced.
        webkit_download_set_allow_overwrite(download_, TRUE);
        webkit_download_set_destination(download_, file.c_str());
    }

    void cancel() override { webkit_download_cancel(download_); }

private:
    WebKitDownload* download_;  // one reference held
    const KitContext& context_;
    bool userInitiated_ = false;
    // Stays null until setEvents; every signal handler checks it.
    WebBackend::DownloadEvents* events_ = nullptr;
    std::vector<gulong> handlerIds_;
};

}  // namespace

std::unique_ptr<WebBackend::Download> makeDownload(WebKitDownload* download, const KitContext& context,
                                                   bool userInitiated)
{
    return std::make_unique<KitDownload>(download, context, userInitiated);
}

}  // namespace Platform::WebKitEngine
