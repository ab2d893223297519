#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

namespace Platform {

class WebContext;
class WebView;

namespace WebBackend {
class Download;
}

// One download started in a web context. The context keeps it alive until it
// finished or failed; whoever handles the download may hold it longer.
//
// The destination is chosen while signalDecideDestination() is emitted (the
// response has arrived and the suggested name is known): call setDestination()
// from that handler. A download whose destination nobody chose is cancelled,
// so nothing is ever written to a default folder.
class WebDownload {
public:
    ~WebDownload();
    WebDownload(const WebDownload&) = delete;
    WebDownload& operator=(const WebDownload&) = delete;

    // The address the download was requested from.
    std::string uri() const;
    // The view whose page started the download; none when it was started
    // otherwise or the view is gone.
    WebView* webView() const;
    // The server's (or the address's) file name, cleaned to be one safe path
    // component: no separators, NUL, "." or "..", at most 255 bytes. Empty
    // until signalDecideDestination().
    const std::string& suggestedFilename() const { return suggestedFilename_; }
    // Where the file goes; an existing file there is replaced.
    void setDestination(const std::filesystem::path& file);
    const std::optional<std::filesystem::path>& destination() const { return destination_; }
    std::uint64_t receivedBytes() const;
    // The length the server announced for the file; none before
    // signalDecideDestination() or when it announced none.
    std::optional<std::uint64_t> expectedBytes() const;
    // Whether the user started the download: it comes of a load this
    // program asked the view for, or of a page's link or navigation made
    // while the page handled the user's click or key (the engine's user
    // gesture, which evaluateJavaScript() also gives). Not a download a
    // page's script started on its own (a timer, a page load), nor one
    // whose navigation the view never decided.
    bool isUserInitiated() const { return userInitiated_; }
    // Stops the download; signalFailed() reports it (once).
    void cancel();

    bool isFinished() const { return finished_; }
    bool hasFailed() const { return failed_; }

    // (suggested file name)
    sigc::signal<void(const std::string&)>& signalDecideDestination() { return decideDestination_; }
    // (bytes received so far) — more of the file arrived and was written.
    sigc::signal<void(std::uint64_t)>& signalReceivedData() { return receivedDataSignal_; }
    // Only a download that completed; never after a failure.
    sigc::signal<void()>& signalFinished() { return finishedSignal_; }
    // (message) — network errors, a destination that cannot be written, cancellation.
    sigc::signal<void(const std::string&)>& signalFailed() { return failedSignal_; }

private:
    friend class WebContext;
    // Follows the engine's download `download` that `context` reported.
    WebDownload(std::unique_ptr<WebBackend::Download> download, WebContext& context);
    void cancelNative();

    // What the engine reports of the download.
    struct Reports;
    std::unique_ptr<WebBackend::Download> download_;
    std::unique_ptr<Reports> reports_;
    WebContext* context_ = nullptr;  // cleared when the context goes
    std::string suggestedFilename_;
    std::optional<std::filesystem::path> destination_;
    bool finished_ = false;
    bool failed_ = false;
    // WebKit has been asked to cancel (its failure report may still be on
    // the way).
    bool cancelled_ = false;
    bool userInitiated_ = false;
    sigc::signal<void(const std::string&)> decideDestination_;
    sigc::signal<void(std::uint64_t)> receivedDataSignal_;
    sigc::signal<void()> finishedSignal_;
    sigc::signal<void(const std::string&)> failedSignal_;
};

}  // namespace Platform
