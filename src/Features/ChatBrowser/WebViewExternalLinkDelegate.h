#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Models/ClipboardDropItem.h"
#include "Platform/Clock.h"
#include "Platform/WebContext.h"
#include "Platform/WebDownload.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebView.h"

class ClipboardDropCacheService;
class ClipboardPanelStore;
class SwipeHandlingWebView;
class WebViewController;

// What happens with the chat pages' links that ask for a new window, with
// responses that become downloads, with the pages' file uploads and with the
// downloads themselves: new windows go to the default browser (http and https
// only), downloads are saved into a new drop shelf entry and announced in the
// header's toast, an upload shows a file chooser that keeps the docked window
// in place.
class WebViewExternalLinkDelegate : public sigc::trackable {
public:
    using URLOpener = std::function<bool(const std::string&)>;
    // Shows the file chooser for a page's file input and answers the request.
    using FileChooserPresenter =
        std::function<void(SwipeHandlingWebView&, std::shared_ptr<Platform::WebFileChooserRequest>)>;

    struct Services {
        ClipboardDropCacheService& dropCacheService;
        ClipboardPanelStore& panelStore;
        Platform::Clock& clock;
        URLOpener openURL;
        FileChooserPresenter presentFileChooser;
    };

    static constexpr auto minimumStartedToastDuration = std::chrono::milliseconds(400);

    // The production file chooser: a modal dialog over the view's window that
    // keeps the docked window from sliding away while it is open.
    static void presentFileChooserDialog(SwipeHandlingWebView& webView,
                                         std::shared_ptr<Platform::WebFileChooserRequest> request);

    WebViewExternalLinkDelegate(Platform::WebContext& context, Services services);
    ~WebViewExternalLinkDelegate();

    // Set by the stack on every configure; it receives the toasts.
    void setWebViewController(WebViewController* controller) { webViewController_ = controller; }

    // Takes over the view's new-window, response and file-chooser decisions and
    // the downloads its pages start.
    void install(SwipeHandlingWebView& webView);

    // Whether a response becomes a download.
    static bool shouldDownload(const Platform::WebResponse& response);

    std::size_t pendingDownloadCount() const { return pendingDownloads_.size(); }

private:
    struct PendingDownload {
        ClipboardDropItem item;
        Platform::Clock::TimePoint startedAt;
    };

    bool openExternallyIfNeeded(const std::string& url);
    void handleNewWindowRequest(const std::string& url);
    void handleFileChooserRequest(SwipeHandlingWebView* webView, std::shared_ptr<Platform::WebFileChooserRequest> request);
    void handleDownloadStarted(std::shared_ptr<Platform::WebDownload> download);
    void decideDestination(const std::shared_ptr<Platform::WebDownload>& download, const std::string& suggestedFilename);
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
