#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/DropShelf/ClipboardDropItem.h"
#include "Platform/Clock.h"
#include "Platform/WebContext.h"
#include "Platform/WebDownload.h"
#include "Platform/WebView.h"

class ClipboardDropCacheService;
class ClipboardPanelStore;
class SwipeHandlingWebView;
class WebViewController;

// The downloads the chat pages start: each is saved into a new drop shelf
// entry and announced in the header's toast, the finished or failed toast no
// sooner than the started one has been up for its minimum. Downloads of views
// it was not installed on are left alone.
class WebViewDownloadManager : public sigc::trackable {
public:
    struct Services {
        ClipboardDropCacheService& dropCacheService;
        ClipboardPanelStore& panelStore;
        Platform::Clock& clock;
    };

    static constexpr auto minimumStartedToastDuration = std::chrono::milliseconds(400);

    WebViewDownloadManager(Platform::WebContext& context, Services services);
    ~WebViewDownloadManager();

    // Set by the stack on every configure; it receives the toasts.
    void setWebViewController(WebViewController* controller) { webViewController_ = controller; }

    // Takes over the downloads the view's pages start.
    void install(SwipeHandlingWebView& webView);

    std::size_t pendingDownloadCount() const { return pendingDownloads_.size(); }

private:
    struct PendingDownload {
        ClipboardDropItem item;
        Platform::Clock::TimePoint startedAt;
    };

    void handleDownloadStarted(std::shared_ptr<Platform::WebDownload> download);
    void decideDestination(const std::shared_ptr<Platform::WebDownload>& download,
                           const std::string& suggestedFilename);
    void downloadDidFinish(Platform::WebDownload* download);
    void downloadDidFail(Platform::WebDownload* download, const std::string& message);
    void addFinishedItemToShelf(const ClipboardDropItem& item, Platform::Clock::TimePoint startedAt);
    void showAfterStartedToastMinimumDuration(Platform::Clock::TimePoint startedAt, std::function<void()> action);
    void showFailedToast(const std::string& message);
    // Lets go of the download once the signal emission that ended it is over.
    void releaseDownload(Platform::WebDownload* download);

    Services services_;
    WebViewController* webViewController_ = nullptr;
    std::set<Platform::WebView*> webViews_;
    std::map<Platform::WebDownload*, PendingDownload> pendingDownloads_;
    std::map<Platform::WebDownload*, std::shared_ptr<Platform::WebDownload>> downloads_;
    // Downloads refused a destination (their failure was already announced).
    std::set<Platform::WebDownload*> refusedDownloads_;
    std::vector<Platform::ClockTimer> toastTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
