#include "Platform/WebDownload.h"

#include <cstring>
#include <system_error>
#include <utility>

#include <webkit2/webkit2.h>

#include "Platform/TextEncoding.h"
#include "Platform/WebContext.h"
#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform {

namespace {

WebKitDownload* nativeDownload(void* download)
{
    return WEBKIT_DOWNLOAD(download);
}

// WebKit writes a download to its destination's name with this added and
// renames it at the end: a name within 255 bytes but not with this fails.
constexpr const char* intermediateSuffix = ".wkdownload";
constexpr std::size_t maxNameBytes = 255;

// Where WebKit is told to write `destination`: the place itself, or for a
// name too long for WebKit's own working name a short one beside it.
std::filesystem::path writtenPlace(const std::filesystem::path& destination)
{
    if (destination.filename().native().size() + std::strlen(intermediateSuffix) <= maxNameBytes) {
        return destination;
    }
    return destination.parent_path() / ".download-in-progress";
}

// Makes `name` one safe path component: no separators or NUL, not "." or
// "..", at most 255 bytes (cut at a UTF-8 character boundary).
std::string cleanedFileName(std::string name)
{
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    name = utf8Prefix(name, 255);
    if (name.empty() || name == "." || name == "..") {
        return "download";
    }
    return name;
}

}  // namespace

WebDownload::WebDownload(void* download, WebContext& context) : download_(g_object_ref(download)), context_(&context)
{
    auto onDecide = +[](WebKitDownload*, char* suggested, gpointer data) -> gboolean {
        auto* download = static_cast<WebDownload*>(data);
        download->suggestedFilename_ = cleanedFileName(suggested ? suggested : "");
        download->decideDestination_.emit(download->suggestedFilename_);
        if (!download->destination_) {
            // Never fall back to WebKit's default folder.
            download->cancelNative();
        }
        return TRUE;
    };
    auto onFailed = +[](WebKitDownload*, GError* error, gpointer data) {
        auto* download = static_cast<WebDownload*>(data);
        if (download->failed_ || download->finished_) {
            return;
        }
        download->failed_ = true;
        download->failedSignal_.emit(error && error->message ? error->message : "download failed");
    };
    auto onFinished = +[](WebKitDownload*, gpointer data) {
        auto* download = static_cast<WebDownload*>(data);
        // WebKit also reports "finished" after "failed".
        if (!download->failed_ && !download->finished_) {
            std::error_code error;
            if (download->destination_ && writtenPlace(*download->destination_) != *download->destination_) {
                std::filesystem::rename(writtenPlace(*download->destination_), *download->destination_, error);
            }
            if (error) {
                download->failed_ = true;
                download->failedSignal_.emit(error.message());
            } else {
                download->finished_ = true;
                download->finishedSignal_.emit();
            }
        }
        if (download->context_ != nullptr) {
            download->context_->impl().release(download);
        }
    };

    auto onReceivedData = +[](WebKitDownload* native, guint64, gpointer data) {
        auto* download = static_cast<WebDownload*>(data);
        if (!download->failed_ && !download->finished_ && !download->cancelled_) {
            download->receivedDataSignal_.emit(webkit_download_get_received_data_length(native));
        }
    };

    handlerIds_.push_back(g_signal_connect(download_, "decide-destination", G_CALLBACK(onDecide), this));
    handlerIds_.push_back(g_signal_connect(download_, "failed", G_CALLBACK(onFailed), this));
    handlerIds_.push_back(g_signal_connect(download_, "finished", G_CALLBACK(onFinished), this));
    handlerIds_.push_back(g_signal_connect(download_, "received-data", G_CALLBACK(onReceivedData), this));
}

WebDownload::~WebDownload()
{
    disconnectAll(download_, handlerIds_);
    g_object_unref(download_);
}

std::string WebDownload::uri() const
{
    WebKitURIRequest* request = webkit_download_get_request(nativeDownload(download_));
    const char* text = request ? webkit_uri_request_get_uri(request) : nullptr;
    return text ? text : "";
}

WebView* WebDownload::webView() const
{
    WebKitWebView* origin = webkit_download_get_web_view(nativeDownload(download_));
    if (origin == nullptr || context_ == nullptr) {
        return nullptr;
    }
    return context_->impl().viewFor(origin);
}

std::optional<std::uint64_t> WebDownload::expectedBytes() const
{
    WebKitURIResponse* response = webkit_download_get_response(nativeDownload(download_));
    const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (length == 0) {
        return std::nullopt;  // WebKit's answer for "none announced"
    }
    return length;
}

void WebDownload::setDestination(const std::filesystem::path& file)
{
    destination_ = file;
    webkit_download_set_allow_overwrite(nativeDownload(download_), TRUE);
    webkit_download_set_destination(nativeDownload(download_), writtenPlace(file).c_str());
}

std::uint64_t WebDownload::receivedBytes() const
{
    return webkit_download_get_received_data_length(nativeDownload(download_));
}

void WebDownload::cancel()
{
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
    webkit_download_cancel(nativeDownload(download_));
}

}  // namespace Platform
