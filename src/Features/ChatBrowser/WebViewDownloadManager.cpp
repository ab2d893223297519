/*
 * Takes the downloads started by the installed chat views and saves each into a drop-shelf entry,
 * or refuses it. `downloads_` holds each download alive, keyed by its raw pointer, until
 * releaseDownload(). `refusedDownloads_` marks downloads whose coming failure has already been
 * dealt with. `pendingDownloads_` holds the reserved shelf item, the start time, the last
 * free-space check and any stop reason. A download goes from admission through the destination
 * decision and data checks to finish or failure. Finish and failure toasts are held back until the
 * "started" toast has been shown for its minimum time.
 */
#include "Features/ChatBrowser/WebViewDownloadManager.h"

#include <exception>
#include <utility>

#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"

WebViewDownloadManager::WebViewDownloadManager(Platform::WebContext& context, Services services)
    : services_(std::move(services)), limits_(services_.clock, services_.limits)
{
    context.signalDownloadStarted().connect(sigc::mem_fun(*this, &WebViewDownloadManager::handleDownloadStarted));
}

// The metadata callback in downloadDidFinish() holds its own copy of `alive_` and reads this flag
// to learn that the manager is gone.
WebViewDownloadManager::~WebViewDownloadManager()
{
    *alive_ = false;
}

void WebViewDownloadManager::install(SwipeHandlingWebView& webView)
{
    // Only the platform views recorded here have their downloads handled.
    webViews_.insert(&webView.webView());
}

void WebViewDownloadManager::handleDownloadStarted(std::shared_ptr<Platform::WebDownload> download)
{
    // Downloads from any other view are ignored and left untouched.
    if (!webViews_.contains(download->webView())) {
        return;
    }
    Platform::WebDownload* key = download.get();
    // This owning entry keeps the download alive while its signals may still fire; the handlers
    // look it up by `key`.
    downloads_[key] = download;
    download->signalDecideDestination().connect(sigc::track_obj(
        [this, key](const std::string& suggestedFilename) {
            const auto found = downloads_.find(key);
            // Nothing is decided for a download that has been refused or already released.
            if (found != downloads_.end() && !refusedDownloads_.contains(key)) {
                decideDestination(found->second, suggestedFilename);
            }
        },
        *this));
    download->signalReceivedData().connect(sigc::track_obj(
        [this, key](std::uint64_t receivedBytes) { downloadDidReceiveData(key, receivedBytes); }, *this));
    download->signalFinished().connect(sigc::track_obj([this, key] { downloadDidFinish(key); }, *this));
    download->signalFailed().connect(
        sigc::track_obj([this, key](const std::string& message) { downloadDidFail(key, message); }, *this));

    const Platform::WebView* page = download->webView();
    // Admission runs after the signals are connected, so a failure reported straight away by the
    // cancel in refuse() still reaches downloadDidFail().
    if (const auto refusal = limits_.admit(page, download->isUserInitiated())) {
        refuse(key, *refusal, limits_.shouldTell(page, *refusal));
    }
}

void WebViewDownloadManager::refuse(Platform::WebDownload* download, const ChatDownloadRefusal& refusal, bool tell)
{
    // Marked before cancelling, so the failure the cancel produces is released silently and not
    // told a second time.
    refusedDownloads_.insert(download);
    if (tell) {
        showFailedToast(refusal.description());
    }
    if (const auto found = downloads_.find(download); found != downloads_.end()) {
        // Kept: cancelling may report the failure at once.
        const auto keep = found->second;
        keep->cancel();
    }
}

void WebViewDownloadManager::decideDestination(const std::shared_ptr<Platform::WebDownload>& download,
                                               const std::string& suggestedFilename)
{
    // An unknown expected size counts as 0 here.
    if (const auto refusal = limits_.check(download->expectedBytes().value_or(0),
                                           services_.dropCacheService.availableDiskBytes(), true)) {
        // Nothing is written: without a destination the download cancels
        // itself.
        refusedDownloads_.insert(download.get());
        showFailedToast(refusal->description());
        return;
    }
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
    // The fields are the reserved item, the start time, the bytes at the last free-space check,
    // which starts at 0, and no stop reason.
    pendingDownloads_[download.get()] = PendingDownload{reservation.item, services_.clock.now(), 0, std::nullopt};
    if (webViewController_ != nullptr) {
        webViewController_->showDownloadStartedToast();
    }
    // The destination is set last, after the entry exists, so data and finish events find it.
    download->setDestination(reservation.destinationURL);
}

void WebViewDownloadManager::downloadDidReceiveData(Platform::WebDownload* download, std::uint64_t receivedBytes)
{
    const auto found = pendingDownloads_.find(download);
    // Data for a download with no reserved entry, or one already being stopped, is ignored.
    if (found == pendingDownloads_.end() || found->second.stoppedFor) {
        return;
    }
    PendingDownload& pending = found->second;
    std::optional<std::uint64_t> freeDiskBytes;
    // Free disk space is read only once `freeSpaceCheckInterval` bytes have arrived since the last
    // reading; in between, the check sees only the size.
    if (receivedBytes - pending.checkedAtBytes >= freeSpaceCheckInterval) {
        pending.checkedAtBytes = receivedBytes;
        freeDiskBytes = services_.dropCacheService.availableDiskBytes();
    }
    // The size limit is checked on every chunk; the free space only when it was just read.
    const auto refusal = limits_.check(receivedBytes, freeDiskBytes, false);
    if (!refusal) {
        return;
    }
    // The failure that follows removes the entry's folder with the partial
    // file and tells this reason.
    pending.stoppedFor = refusal;
    if (const auto running = downloads_.find(download); running != downloads_.end()) {
        const auto keep = running->second;
        keep->cancel();
    }
}

void WebViewDownloadManager::downloadDidFinish(Platform::WebDownload* download)
{
    const auto found = pendingDownloads_.find(download);
    // A finish with no reserved entry only lets go of the download.
    if (found == pendingDownloads_.end()) {
        releaseDownload(download);
        return;
    }
    // Copied before erase() invalidates `found`.
    const PendingDownload pending = found->second;
    pendingDownloads_.erase(found);
    releaseDownload(download);
    if (pending.stoppedFor) {
        // It ended before the stop took hold: still refused.
        services_.dropCacheService.removeDropItem(pending.item);
        showAfterStartedToastMinimumDuration(
            pending.startedAt, [this, told = pending.stoppedFor->description()] { showFailedToast(told); });
        return;
    }

    // The shelf outlives this manager: a finished file reaches it even when
    // the manager is gone by the time it has been measured.
    services_.dropCacheService.itemWithUpdatedFileMetadata(
        pending.item, [this, alive = alive_, &store = services_.panelStore, &cache = services_.dropCacheService,
                       startedAt = pending.startedAt](ClipboardDropItem updated) {
            // While the manager lives it adds the item and shows toasts; otherwise it adds the
            // item directly and deletes the file if the shelf refuses it.
            if (*alive) {
                addFinishedItemToShelf(updated, startedAt);
            } else if (!store.addDownloadedDropItem(updated)) {
                cache.removeDropItem(updated);
            }
        });
}

void WebViewDownloadManager::addFinishedItemToShelf(const ClipboardDropItem& item, Platform::Clock::TimePoint startedAt)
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
    // A refused download's failure was already told, or deliberately not told, so it is only
    // released.
    if (refusedDownloads_.erase(download) > 0) {
        releaseDownload(download);
        return;
    }
    const auto found = pendingDownloads_.find(download);
    // Failing before any entry was reserved leaves no file behind; the engine's own message is
    // shown.
    if (found == pendingDownloads_.end()) {
        releaseDownload(download);
        showFailedToast(message);
        return;
    }
    const PendingDownload pending = found->second;
    pendingDownloads_.erase(found);
    releaseDownload(download);
    services_.dropCacheService.removeDropItem(pending.item);
    // A stop reason from downloadDidReceiveData() is told in place of the engine's message for the
    // cancel.
    const std::string told = pending.stoppedFor ? pending.stoppedFor->description() : message;
    showAfterStartedToastMinimumDuration(pending.startedAt, [this, told] { showFailedToast(told); });
}

void WebViewDownloadManager::showAfterStartedToastMinimumDuration(Platform::Clock::TimePoint startedAt,
                                                                  std::function<void()> action)
{
    // With a minimum of 2 s and 0.5 s already gone since the start, the action waits another 1.5
    // s; with 3 s gone, it runs at once.
    const auto remaining = minimumStartedToastDuration - (services_.clock.now() - startedAt);
    if (remaining <= Platform::Clock::Duration::zero()) {
        action();
        return;
    }
    // Timers that have already fired are pruned first, so the list does not grow with every toast.
    std::erase_if(toastTimers_, [](const Platform::ClockTimer& timer) { return !timer.isPending(); });
    toastTimers_.push_back(services_.clock.schedule(remaining, std::move(action)));
}

void WebViewDownloadManager::showFailedToast(const std::string& message)
{
    // Without a controller the toast is dropped.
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
    // The last reference is let go on idle, so the download is not destroyed inside its own signal
    // handler; the map entry is erased after its pointer has been moved out.
    Glib::signal_idle().connect_once([keep = std::move(found->second)] {});
    downloads_.erase(found);
}
