#include "Platform/WebDownload.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "Platform/TextEncoding.h"
#include "Platform/Web/WebContextImpl.h"
#include "Platform/Web/WebEngineBackend.h"
#include "Platform/WebContext.h"

namespace Platform {

namespace {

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

struct WebDownload::Reports final : WebBackend::DownloadEvents {
    explicit Reports(WebDownload& download) : download(download) {}

    void decideDestination(const std::string& suggested) override
    {
        download.suggestedFilename_ = cleanedFileName(suggested);
        download.decideDestination_.emit(download.suggestedFilename_);
        if (!download.destination_) {
            // Never fall back to WebKit's default folder.
            download.cancelNative();
        }
    }

    void failed(const std::string& message) override
    {
        if (download.failed_ || download.finished_) {
            return;
        }
        download.failed_ = true;
        download.failedSignal_.emit(message);
    }

    void finished() override
    {
        // WebKit also reports "finished" after "failed".
        if (!download.failed_ && !download.finished_) {
            std::error_code error;
            if (download.destination_ && writtenPlace(*download.destination_) != *download.destination_) {
                std::filesystem::rename(writtenPlace(*download.destination_), *download.destination_, error);
            }
            if (error) {
                download.failed_ = true;
                download.failedSignal_.emit(error.message());
            } else {
                download.finished_ = true;
                download.finishedSignal_.emit();
            }
        }
        if (download.context_ != nullptr) {
            download.context_->impl().release(&download);
        }
    }

    void receivedData(std::uint64_t bytes) override
    {
        if (!download.failed_ && !download.finished_ && !download.cancelled_) {
            download.receivedDataSignal_.emit(bytes);
        }
    }

    WebDownload& download;
};

WebDownload::WebDownload(std::unique_ptr<WebBackend::Download> download, WebContext& context)
    : download_(std::move(download)),
      reports_(std::make_unique<Reports>(*this)),
      context_(&context),
      userInitiated_(download_->isUserInitiated())
{
    download_->setEvents(reports_.get());
}

WebDownload::~WebDownload()
{
    download_->setEvents(nullptr);
}

std::string WebDownload::uri() const
{
    return download_->uri();
}

WebView* WebDownload::webView() const
{
    return context_ != nullptr ? download_->webView() : nullptr;
}

std::optional<std::uint64_t> WebDownload::expectedBytes() const
{
    return download_->expectedBytes();
}

void WebDownload::setDestination(const std::filesystem::path& file)
{
    destination_ = file;
    download_->setDestination(writtenPlace(file));
}

std::uint64_t WebDownload::receivedBytes() const
{
    return download_->receivedBytes();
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
    download_->cancel();
}

}  // namespace Platform
