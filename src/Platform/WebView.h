#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/widget.h>
#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include "Platform/Clock.h"

namespace Platform {

class WebContext;
class WebFileChooserRequest;

// A response about to be shown in a view's frame, as its policy decision
// sees it.
struct WebResponse {
    std::string uri;
    std::string mimeType;
    // The view can show this MIME type itself.
    bool mimeTypeSupported = false;
    bool isHTTP = false;
    // The HTTP header fields in the order the server sent them.
    std::vector<std::pair<std::string, std::string>> headers;
};

enum class WebResponsePolicy { show, download };

// A navigation about to happen in one of a view's frames (the engine does not
// say which), as its policy decision sees it. Requests for a new window are
// not navigations: they go to the view's new-window handler.
struct WebNavigationAction {
    std::string uri;
    // The user activated a link (navigation type "link clicked").
    bool isLinkActivation = false;
    bool isUserGesture = false;
    bool isRedirect = false;
};

enum class WebNavigationPolicy { allow, ignore };

// One web view with its own user scripts and script message handlers, made in
// a context. Destroying it destroys its widget.
//
// Message handlers and user scripts reach every page loaded in this view,
// remote ones included: a message handler gets the page's address so the
// caller can check where a message came from.
//
// Ctrl+C with nothing selected leaves the desktop's clipboard as it was.
class WebView : public sigc::trackable {
public:
    struct Options {
        // Swallows WebKit's own context menu.
        bool suppressContextMenu = false;
        // Replaces the engine's user agent for this view only.
        std::optional<std::string> userAgent{};
        // Views of one context that set this run in one web process: one
        // process's memory instead of one each. A crash of that process
        // ends all their pages at once (signalWebProcessTerminated on each);
        // a page loaded again after that gets a process of its own.
        bool sharesWebProcess = false;
        // The page's scripts run in the script engine's interpreter alone,
        // without its compilers: its web process leaves out their code and
        // memory (about 8 MiB for a page that builds an editor) and its
        // scripts run slower. For pages of our own with little script work;
        // takes effect where prepareProcessEnvironment() ran at start-up, and
        // never together with sharesWebProcess.
        bool interpretsScriptsOnly = false;
    };

    explicit WebView(WebContext& context);
    WebView(WebContext& context, Options options);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    Gtk::Widget& widget();

    // A first page that the engine drops without finishing or failing it
    // (views sharing a web process can lose their first loads while that
    // process is being chosen) is asked for again, a few times at most.
    void loadURI(const std::string& uri);
    // The same with a time-out: a load that has neither finished nor failed
    // after `timeLimit` on `clock` is stopped (WebKitGTK has no request
    // time-out). The next load, of any kind, ends the time-out.
    void loadURI(const std::string& uri, Clock& clock, std::chrono::milliseconds timeLimit);
    // The page's address (and the base of its relative URLs) is baseURI.
    void loadHTML(const std::string& html, const std::string& baseURI);
    void reload();
    // Stops the load in progress (the page already shown stays); nothing
    // when no load runs.
    void stopLoading();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    // The current page's address; empty before the first load.
    std::string uri() const;

    // Runs `source` in every page loaded afterwards (same world as the page's
    // scripts), at document start or once the document is loaded.
    void addUserScript(const std::string& source, bool allFrames = true, bool atDocumentStart = true);
    // The view's own style sheet over every page it shows, at user level (a
    // declaration marked !important wins over the page's). Replaces the one
    // set before, also in the page already shown; empty removes it.
    void setUserStyleSheet(const std::string& css);

    // window.webkit.messageHandlers.<name>.postMessage(value) reaches `handler`
    // with the value as JSON and the address of the view's current page.
    using MessageHandler = sigc::slot<void(nlohmann::json message, std::string pageURI)>;
    void addMessageHandler(const std::string& name, MessageHandler handler);

    // Evaluates `script` in the main frame (counts as a user gesture; does not
    // await promises). The result as JSON (undefined becomes null); nothing
    // when the script threw or the result cannot be represented. Not called
    // once the view is gone.
    void evaluateJavaScript(const std::string& script, sigc::slot<void(std::optional<nlohmann::json>)> completion);

    // Finds and highlights the next (or previous) match, wrapping around.
    void find(const std::string& text, bool caseInsensitive, bool backwards, sigc::slot<void(bool found)> completion);
    // Counts the matches of `text` in the page.
    void countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned count)> completion);
    // Ends the find session and removes the highlight.
    void findFinish();

    // How many presses of a pointer button (not the wheel) or a key the user
    // made in the view so far: events from the X server, not ones a program
    // sent with XSendEvent, and nothing a page's script does. A handler told
    // of a user gesture can tell one gesture from the next by this count.
    std::uint64_t userInputCount() const;

    // A page asked for a new window (target=_blank, window.open): the handler
    // gets the address and whether a user gesture caused it. Nothing ever opens
    // in the application; without a handler the request is dropped.
    using NewWindowHandler = sigc::slot<void(std::string uri, bool userGesture)>;
    void setNewWindowHandler(NewWindowHandler handler);

    // Decides each navigation of the view's frames: loads, redirects,
    // reloads, form submissions and clicked links. Without a handler every
    // navigation goes ahead.
    using NavigationPolicyHandler = sigc::slot<WebNavigationPolicy(const WebNavigationAction&)>;
    void setNavigationPolicyHandler(NavigationPolicyHandler handler);

    // Decides whether a response is shown or downloaded. Without a handler
    // WebKit's default applies (attachments and types it cannot show are
    // downloaded).
    using ResponsePolicyHandler = sigc::slot<WebResponsePolicy(const WebResponse&)>;
    void setResponsePolicyHandler(ResponsePolicyHandler handler);

    // A file input of a page asks for files. Without a handler the request is
    // cancelled (nothing is uploaded).
    using FileChooserHandler = sigc::slot<void(std::shared_ptr<WebFileChooserRequest>)>;
    void setFileChooserHandler(FileChooserHandler handler);

    void setContextMenuSuppressed(bool suppressed);
    void setUserAgent(const std::string& userAgent);
    std::string userAgent() const;

    // Whether the machine has a GPU's DRI render node.
    static bool hasGPURenderNode();
    // Whether web content is drawn without GPU acceleration: the machine has
    // no DRI render node, or WEBKIT_DISABLE_COMPOSITING_MODE is set.
    static bool rendersInSoftware();

    // Readies this process's environment, which each web process starts
    // with, for views that choose their script engine's settings. Call at
    // the start of main, before any thread starts.
    static void prepareProcessEnvironment();
    bool hardwareAccelerationDisabled() const;

    // The colour drawn where the page draws nothing (and before it loads).
    void setBackgroundColor(double red, double green, double blue, double alpha = 1.0);

    // The view's web process ended (it crashed, ran out of memory or was
    // ended); the view shows nothing until it loads again.
    sigc::signal<void()>& signalWebProcessTerminated() { return webProcessTerminated_; }
    // Ends the view's web process (signalWebProcessTerminated follows).
    void terminateWebProcess();

    // A main-frame load completed. Not emitted for a load that failed.
    sigc::signal<void()>& signalLoadFinished() { return loadFinished_; }
    // (uri, message) — a load failed. A navigation that turned into a download
    // or was replaced by another load is not a failure.
    sigc::signal<void(std::string, std::string)>& signalLoadFailed() { return loadFailed_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    sigc::signal<void()> loadFinished_;
    sigc::signal<void()> webProcessTerminated_;
    sigc::signal<void(std::string, std::string)> loadFailed_;
};

}  // namespace Platform
