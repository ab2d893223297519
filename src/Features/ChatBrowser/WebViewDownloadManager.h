#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Chat/ChatDownloadLimits.h"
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
//
// Within the limits of ChatDownloadLimits: a download the page started
// without the user's click or key is refused, as are those beyond the page's
// count for the minute (each told once a minute); a file announced larger
// than the size cap, or than the shelf's disk can take while keeping its
// reserve, is refused before anything is written; and a download that grows
// past the cap or brings the disk down to the reserve while it runs is
// stopped and its partial file removed. Every refusal is told in the failed
// toast.
class WebViewDownloadManager : public sigc::trackable {
public:
    struct Services {
        ClipboardDropCacheService& dropCacheService;
        ClipboardPanelStore& panelStore;
        Platform::Clock& clock;
        ChatDownloadLimits::Limits limits{};
    };

    // How often a running download's disk is asked for its free space.
    static constexpr std::uint64_t freeSpaceCheckInterval = std::uint64_t(4) << 20;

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
        // Received bytes at the last look at the disk's free space.
        std::uint64_t checkedAtBytes = 0;
        // Set once the download was stopped here: what the user is told.
        std::optional<ChatDownloadRefusal> stoppedFor;
    };

    void handleDownloadStarted(std::shared_ptr<Platform::WebDownload> download);
    void decideDestination(const std::shared_ptr<Platform::WebDownload>& download,
                           const std::string& suggestedFilename);
    // Refuses a download before it has a destination; tells why when `tell`.
    void refuse(Platform::WebDownload* download, const ChatDownloadRefusal& refusal, bool tell);
    void downloadDidReceiveData(Platform::WebDownload* download, std::uint64_t receivedBytes);
    void downloadDidFinish(Platform::WebDownload* download);
    void downloadDidFail(Platform::WebDownload* download, const std::string& message);
    void addFinishedItemToShelf(const ClipboardDropItem& item, Platform::Clock::TimePoint startedAt);
    void showAfterStartedToastMinimumDuration(Platform::Clock::TimePoint startedAt, std::function<void()> action);
    void showFailedToast(const std::string& message);
    // Lets go of the download once the signal emission that ended it is over.
    void releaseDownload(Platform::WebDownload* download);

    Services services_;
    ChatDownloadLimits limits_;
    WebViewController* webViewController_ = nullptr;
    std::set<Platform::WebView*> webViews_;
    std::map<Platform::WebDownload*, PendingDownload> pendingDownloads_;
    std::map<Platform::WebDownload*, std::shared_ptr<Platform::WebDownload>> downloads_;
    // Downloads refused a destination (their failure was already announced).
    std::set<Platform::WebDownload*> refusedDownloads_;
    std::vector<Platform::ClockTimer> toastTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
