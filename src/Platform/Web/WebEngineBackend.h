#pragma once

// What the web engine library (libquorvelai-web.so, WebKitGTK and nothing
// else of the program) gives the program's web classes, and what they give
// it back. The program's side (WebContext, WebView, WebDownload,
// WebFileChooserRequest) keeps the rules users and callers rely on; the
// library's side only speaks to WebKit. Only the two sides include this.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

#include "Platform/WebContext.h"
#include "Platform/WebView.h"

namespace Platform::WebBackend {

// The script engine of a web process reads whether it may compile from this
// variable of the environment the process starts with
// (WebView::Options::interpretsScriptsOnly).
inline constexpr const char* scriptCompilerVariable = "JSC_useJIT";

// A page's file input asking for files.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual bool allowsMultipleSelection() const = 0;
    virtual std::vector<std::string> acceptedMimeTypes() const = 0;
    virtual void select(const std::vector<std::filesystem::path>& files) = 0;
    virtual void cancel() = 0;
};

// What a download reports, as WebKit reports it (a failure may still be
// followed by "finished").
class DownloadEvents {
public:
    virtual void decideDestination(const std::string& suggestedFilename) = 0;
    virtual void receivedData(std::uint64_t receivedBytes) = 0;
    virtual void failed(const std::string& message) = 0;
    virtual void finished() = 0;

protected:
    ~DownloadEvents() = default;
};

class Download {
public:
    virtual ~Download() = default;
    // Reports go to `events` from now on; none before.
    virtual void setEvents(DownloadEvents* events) = 0;
    virtual std::string uri() const = 0;
    // The view whose page started it; none when it was started otherwise or
    // the view is gone.
    virtual WebView* webView() const = 0;
    // Whether a user gesture (or a load the program asked for) led to it.
    virtual bool isUserInitiated() const = 0;
    virtual std::optional<std::uint64_t> expectedBytes() const = 0;
    virtual std::uint64_t receivedBytes() const = 0;
    // Where WebKit writes, an existing file there replaced.
    virtual void setDestination(const std::filesystem::path& file) = 0;
    // Asks WebKit to stop it; call once at most.
    virtual void cancel() = 0;
};

// What a view reports besides the signals of its WebView.
class ViewEvents {
public:
    virtual void fileChooserRequested(std::unique_ptr<FileChooser> request) = 0;
    // A main-frame load finished or failed.
    virtual void loadEnded() = 0;
    virtual void loadFinished() = 0;
    virtual void loadFailed(const std::string& uri, const std::string& message) = 0;
    virtual void webProcessTerminated() = 0;

protected:
    ~ViewEvents() = default;
};

// A value of a page's script as JSON text: "null" for undefined, nothing
// when it cannot be represented (or the script threw).
using JsonText = std::optional<std::string>;

class View {
public:
    // Destroys the widget.
    virtual ~View() = default;
    // None once the context that made the view is gone.
    virtual GtkWidget* widget() const = 0;
    virtual void loadURI(const std::string& uri) = 0;
    virtual void loadHTML(const std::string& html, const std::string& baseURI) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual std::string uri() const = 0;
    virtual void addUserScript(const std::string& source, bool allFrames, bool atDocumentStart) = 0;
    virtual void setUserStyleSheet(const std::string& css) = 0;
    // (message as JSON text, the address of the view's current page)
    using MessageHandler = sigc::slot<void(JsonText, std::string)>;
    virtual void addMessageHandler(const std::string& name, MessageHandler handler) = 0;
    virtual void evaluateJavaScript(const std::string& script, sigc::slot<void(JsonText)> completion) = 0;
    virtual void find(const std::string& text, bool caseInsensitive, bool backwards,
                      sigc::slot<void(bool)> completion) = 0;
    virtual void countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned)> completion) = 0;
    virtual void findFinish() = 0;
    virtual std::uint64_t userInputCount() const = 0;
    virtual void setNewWindowHandler(WebView::NewWindowHandler handler) = 0;
    virtual void setNavigationPolicyHandler(WebView::NavigationPolicyHandler handler) = 0;
    virtual void setResponsePolicyHandler(WebView::ResponsePolicyHandler handler) = 0;
    virtual void setContextMenuSuppressed(bool suppressed) = 0;
    virtual void setUserAgent(const std::string& userAgent) = 0;
    virtual std::string userAgent() const = 0;
    virtual bool hardwareAccelerationDisabled() const = 0;
    virtual void setBackgroundColor(double red, double green, double blue, double alpha) = 0;
    virtual void terminateWebProcess() = 0;
};

// A view as it is asked for: its owner (what downloads and scheme requests
// name), where it reports, and how it is set up.
struct ViewRequest {
    WebView* owner = nullptr;
    ViewEvents* events = nullptr;
    WebView::Options options;
    // Draw without GPU acceleration.
    bool rendersInSoftware = false;
};

class ContextEvents {
public:
    virtual void downloadStarted(std::unique_ptr<Download> download) = 0;

protected:
    ~ContextEvents() = default;
};

// One WebKit context with its website data manager.
class Context {
public:
    virtual ~Context() = default;
    virtual std::unique_ptr<View> makeView(const ViewRequest& request) = 0;
    virtual void registerPrivateURIScheme(const std::string& scheme, WebContext::URISchemeHandler handler) = 0;
    // The widgets of the views still made here go (their objects stay, without one).
    virtual void destroyViews() = 0;
};

struct ContextRequest {
    std::filesystem::path dataDirectory;
    std::filesystem::path cacheDirectory;
    std::filesystem::path cookieFile;
    ContextEvents* events = nullptr;
};

// The library's table (EngineLibrary::table<Engine>("web")).
struct Engine {
    std::unique_ptr<Context> (*makeContext)(const ContextRequest& request);
};

}  // namespace Platform::WebBackend
