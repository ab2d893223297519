#include "Features/ChatBrowser/WebViewDownloadManager.h"

#include <exception>
#include <utility>

#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"

WebViewDownloadManager::WebViewDownloadManager(Platform::WebContext& context, Services services)
    : services_(std::move(services))
{
    context.signalDownloadStarted().connect(sigc::mem_fun(*this, &WebViewDownloadManager::handleDownloadStarted));
}

WebViewDownloadManager::~WebViewDownloadManager() { *alive_ = false; }

void WebViewDownloadManager::install(SwipeHandlingWebView& webView) { webViews_.insert(&webView.webView()); }

void WebViewDownloadManager::handleDownloadStarted(std::shared_ptr<Platform::WebDownload> download)
{
    if (!webViews_.contains(download->webView())) {
        return;
    }
    Platform::WebDownload* key = download.get();
    downloads_[key] = download;
    download->signalDecideDestination().connect(sigc::track_obj(
        [this, key](const std::string& suggestedFilename) {
            const auto found = downloads_.find(key);
            if (found != downloads_.end()) {
                decideDestination(found->second, suggestedFilename);
            }
        },
        *this));
    download->signalFinished().connect(sigc::track_obj([this, key] { downloadDidFinish(key); }, *this));
    download->signalFailed().connect(
        sigc::track_obj([this, key](const std::string& message) { downloadDidFail(key, message); }, *this));
}

void WebViewDownloadManager::decideDestination(const std::shared_ptr<Platform::WebDownload>& download,
                                                    const std::string& suggestedFilename)
{
    ClipboardDropDownloadReservation reservation;
    try {
        reservation = services_.dropCacheService.reserveDownloadedDropItem(suggestedFilename);
    } catch (const std::exception& error) {
        // No destination: the download cancels itself, and its failure has
        // been told here already.
        refusedDownloads_.insert(download.get());
        showFailedToast(std::string("保存先を作成できませんでした: ") + error.what());
        return;
    }
    pendingDownloads_[download.get()] = PendingDownload{reservation.item, services_.clock.now()};
    if (webViewController_ != nullptr) {
        webViewController_->showDownloadStartedToast();
    }
    download->setDestination(reservation.destinationURL);
}

void WebViewDownloadManager::downloadDidFinish(Platform::WebDownload* download)
{
    const auto found = pendingDownloads_.find(download);
    if (found == pendingDownloads_.end()) {
        releaseDownload(download);
        return;
    }
    const PendingDownload pending = found->second;
    pendingDownloads_.erase(found);
    releaseDownload(download);

    // The shelf outlives this manager: a finished file reaches it even when
    // the manager is gone by the time it has been measured.
    services_.dropCacheService.itemWithUpdatedFileMetadata(
        pending.item, [this, alive = alive_, &store = services_.panelStore, &cache = services_.dropCacheService,
                       startedAt = pending.startedAt](ClipboardDropItem updated) {
            if (*alive) {
                addFinishedItemToShelf(updated, startedAt);
            } else if (!store.addDownloadedDropItem(updated)) {
                cache.removeDropItem(updated);
            }
        });
}

void WebViewDownloadManager::addFinishedItemToShelf(const ClipboardDropItem& item,
                                                         Platform::Clock::TimePoint startedAt)
{
    if (services_.panelStore.addDownloadedDropItem(item)) {
        showAfterStartedToastMinimumDuration(startedAt, [this] {
            if (webViewController_ != nullptr) {
                webViewController_->showDownloadFinishedToast();
            }
        });
        return;
    }
    // The shelf refused the entry: it would never show the file, so the file
    // does not stay behind either, and the user is told why.
    const std::string message = services_.panelStore.dropErrorMessage().value_or("");
    services_.dropCacheService.removeDropItem(item);
    showAfterStartedToastMinimumDuration(startedAt, [this, message] { showFailedToast(message); });
}

void WebViewDownloadManager::downloadDidFail(Platform::WebDownload* download, const std::string& message)
{
    if (refusedDownloads_.erase(download) > 0) {
        releaseDownload(download);
        return;
    }
    const auto found = pendingDownloads_.find(download);
    if (found == pendingDownloads_.end()) {
        releaseDownload(download);
        showFailedToast(message);
        return;
    }
    const PendingDownload pending = found->second;
    pendingDownloads_.erase(found);
    releaseDownload(download);
    services_.dropCacheService.removeDropItem(pending.item);
    showAfterStartedToastMinimumDuration(pending.startedAt, [this, message] { showFailedToast(message); });
}

void WebViewDownloadManager::showAfterStartedToastMinimumDuration(Platform::Clock::TimePoint startedAt,
                                                                       std::function<void()> action)
{
    const auto remaining = minimumStartedToastDuration - (services_.clock.now() - startedAt);
    if (remaining <= Platform::Clock::Duration::zero()) {
        action();
        return;
    }
    std::erase_if(toastTimers_, [](const Platform::ClockTimer& timer) { return !timer.isPending(); });
    toastTimers_.push_back(services_.clock.schedule(remaining, std::move(action)));
}

void WebViewDownloadManager::showFailedToast(const std::string& message)
{
    if (webViewController_ != nullptr) {
        webViewController_->showDownloadFailedToast(message);
    }
}

void WebViewDownloadManager::releaseDownload(Platform::WebDownload* download)
{
    const auto found = downloads_.find(download);
    if (found == downloads_.end()) {
        return;
    }
    Glib::signal_idle().connect_once([keep = std::move(found->second)] {});
    downloads_.erase(found);
}
