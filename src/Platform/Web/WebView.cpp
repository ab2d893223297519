/*
 * Puts the program's WebView on top of a backend view that the context's engine makes, or, when
 * the engine could not be loaded, on a centred label telling why; most calls then do nothing and
 * each query returns false, zero or an empty string. The backend reports through Impl's ViewEvents
 * methods, which turn those reports into the WebView's signals and its file-chooser handler. Impl
 * also holds the timer of a time-limited load, which each new load, reload or history step cancels
 * before it starts. The static helpers decide software rendering and prepare the environment web
 * processes start with.
 */
#include "Platform/WebView.h"

#include <glob.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <EGL/egl.h>
#include <gtkmm/label.h>

#include "Platform/JsonReader.h"
#include "Platform/Web/WebContextImpl.h"
#include "Platform/WebContext.h"
#include "Platform/WebEngine.h"
#include "Platform/WebFileChooserRequest.h"

namespace Platform {

namespace {

// Present text goes to readJson; absent text, which the backend gives for a value it cannot
// represent or a script that threw, stays absent.
std::optional<nlohmann::json> jsonFrom(const WebBackend::JsonText& text)
{
    return text ? readJson(*text) : std::nullopt;
}

}  // namespace

// Lives as long as the WebView and is handed to the backend as its events target, so reports reach
// owner's signals without the backend knowing WebView's internals.
struct WebView::Impl final : WebBackend::ViewEvents {
    WebView* owner = nullptr;
    // None when the web engine could not be loaded: the view then shows why.
    std::unique_ptr<WebBackend::View> backend;
    // Set only when backend is null; widget() then returns this label instead of a web widget.
    std::unique_ptr<Gtk::Label> failureNotice;
    // Stops a load given a time-out; ends with the load.
    ClockTimer loadTimeLimit;
    // Kept here rather than in the backend: file requests come back through fileChooserRequested,
    // which reads it.
    FileChooserHandler fileChooserHandler;

    // A shared request lets the handler keep it while a dialog is open; with no handler it is
    // cancelled at once, so the page's file input still gets its answer.
    void fileChooserRequested(std::unique_ptr<WebBackend::FileChooser> native) override
    {
        auto request = std::make_shared<WebFileChooserRequest>(std::move(native));
        if (!fileChooserHandler) {
            request->cancel();
            return;
        }
        // Copied: the handler may replace itself.
        auto handler = fileChooserHandler;
        handler(std::move(request));
    }
    // Either end of a main-frame load disarms the time limit, so a stop scheduled for one load
    // never lands on the next.
    void loadEnded() override { loadTimeLimit.cancel(); }
    void loadFinished() override { owner->signalLoadFinished().emit(); }
    void loadFailed(const std::string& uri, const std::string& message) override
    {
        owner->signalLoadFailed().emit(uri, message);
    }
    void webProcessTerminated() override { owner->signalWebProcessTerminated().emit(); }
};

WebView::WebView(WebContext& context) : WebView(context, Options{}) {}

WebView::WebView(WebContext& context, Options options) : impl_(std::make_unique<Impl>())
{
    impl_->owner = this;
    // native() gives no context when the engine could not be loaded; the view is then left without
    // a backend and shows the failure label.
    if (WebBackend::Context* native = context.impl().native()) {
        // Software rendering is decided per view, from the environment and /dev/dri as they are
        // when the view is made.
        impl_->backend = native->makeView(WebBackend::ViewRequest{
            .owner = this,
            .events = impl_.get(),
            .options = std::move(options),
            .rendersInSoftware = rendersInSoftware(),
        });
        return;
    }
    // The notice carries the web-engine-failure style class, wraps and centres its lines, and
    // keeps 24 pixels from each side.
    impl_->failureNotice = std::make_unique<Gtk::Label>(WebEngine::failureDescription());
    impl_->failureNotice->get_style_context()->add_class("web-engine-failure");
    impl_->failureNotice->set_line_wrap(true);
    impl_->failureNotice->set_justify(Gtk::JUSTIFY_CENTER);
    impl_->failureNotice->set_margin_start(24);
    impl_->failureNotice->set_margin_end(24);
}

WebView::~WebView() = default;

Gtk::Widget& WebView::widget()
{
    // With no engine the label stands in for the web widget, so callers always get something to
    // pack.
    if (impl_->failureNotice) {
        return *impl_->failureNotice;
    }
    GtkWidget* native = impl_->backend->widget();
    // The backend's widget goes when its context destroys its views; the view object stays but has
    // nothing to show, and asking for it is a usage error.
    if (native == nullptr) {
        throw std::logic_error("WebView: the web context that made this view is gone");
    }
    return *Glib::wrap(native);
}

void WebView::loadURI(const std::string& uri)
{
    // Cancelled first so a limit set for an earlier load cannot stop this one.
    impl_->loadTimeLimit.cancel();
    if (impl_->backend) {
        impl_->backend->loadURI(uri);
    }
}

// The timer is armed only when the backend still has a widget. Example: with a 10000 ms limit and
// a page that ends loading after 3 s, loadEnded cancels the timer; a page still loading at 10 s is
// stopped, and its end then cancels the spent timer.
void WebView::loadURI(const std::string& uri, Clock& clock, std::chrono::milliseconds timeLimit)
{
    loadURI(uri);
    if (impl_->backend && impl_->backend->widget() != nullptr) {
        impl_->loadTimeLimit = clock.schedule(timeLimit, [this] { stopLoading(); });
    }
}

void WebView::loadHTML(const std::string& html, const std::string& baseURI)
{
    impl_->loadTimeLimit.cancel();
    if (impl_->backend) {
        impl_->backend->loadHTML(html, baseURI);
    }
}

void WebView::reload()
{
    impl_->loadTimeLimit.cancel();
    if (impl_->backend) {
        impl_->backend->reload();
    }
}

// Leaves the time limit alone: the load's end, reported through loadEnded, cancels it.
void WebView::stopLoading()
{
    if (impl_->backend) {
        impl_->backend->stopLoading();
    }
}

void WebView::goBack()
{
    impl_->loadTimeLimit.cancel();
    if (impl_->backend) {
        impl_->backend->goBack();
    }
}

void WebView::goForward()
{
    impl_->loadTimeLimit.cancel();
    if (impl_->backend) {
        impl_->backend->goForward();
    }
}

bool WebView::canGoBack() const
{
    // Without a backend there is no history, so both answers are false.
    return impl_->backend && impl_->backend->canGoBack();
}

bool WebView::canGoForward() const
{
    return impl_->backend && impl_->backend->canGoForward();
}

std::string WebView::uri() const
{
    return impl_->backend ? impl_->backend->uri() : std::string();
}

void WebView::addUserScript(const std::string& source, bool allFrames, bool atDocumentStart)
{
    if (impl_->backend) {
        impl_->backend->addUserScript(source, allFrames, atDocumentStart);
    }
}

void WebView::setUserStyleSheet(const std::string& css)
{
    if (impl_->backend) {
        impl_->backend->setUserStyleSheet(css);
    }
}

void WebView::addMessageHandler(const std::string& name, MessageHandler handler)
{
    if (impl_->backend) {
        // Each message is turned from JSON text into a value; an absent or unreadable one reaches
        // the handler as JSON null, together with the address of the page the view currently
        // shows.
        impl_->backend->addMessageHandler(name, [handler](WebBackend::JsonText message, std::string pageURI) {
            auto copy = handler;
            copy(jsonFrom(message).value_or(nlohmann::json(nullptr)), std::move(pageURI));
        });
    }
}

void WebView::evaluateJavaScript(const std::string& script, sigc::slot<void(std::optional<nlohmann::json>)> completion)
{
    if (impl_->backend) {
        // The completion gets nothing when the script threw or its value cannot be represented;
        // without a backend it is never called at all, and the same holds for find and
        // countMatches.
        impl_->backend->evaluateJavaScript(
            script, [completion](WebBackend::JsonText result) mutable { completion(jsonFrom(result)); });
    }
}

void WebView::find(const std::string& text, bool caseInsensitive, bool backwards, sigc::slot<void(bool)> completion)
{
    if (impl_->backend) {
        impl_->backend->find(text, caseInsensitive, backwards, std::move(completion));
    }
}

void WebView::countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned)> completion)
{
    if (impl_->backend) {
        impl_->backend->countMatches(text, caseInsensitive, std::move(completion));
    }
}

void WebView::findFinish()
{
    if (impl_->backend) {
        impl_->backend->findFinish();
    }
}

// Zero when there is no backend.
std::uint64_t WebView::userInputCount() const
{
    return impl_->backend ? impl_->backend->userInputCount() : 0;
}

void WebView::setNewWindowHandler(NewWindowHandler handler)
{
    if (impl_->backend) {
        impl_->backend->setNewWindowHandler(std::move(handler));
    }
}

void WebView::setNavigationPolicyHandler(NavigationPolicyHandler handler)
{
    if (impl_->backend) {
        impl_->backend->setNavigationPolicyHandler(std::move(handler));
    }
}

void WebView::setResponsePolicyHandler(ResponsePolicyHandler handler)
{
    if (impl_->backend) {
        impl_->backend->setResponsePolicyHandler(std::move(handler));
    }
}

// Stored even without a backend, since Impl reads it only when the backend reports a request.
void WebView::setFileChooserHandler(FileChooserHandler handler)
{
    impl_->fileChooserHandler = std::move(handler);
}

void WebView::setContextMenuSuppressed(bool suppressed)
{
    if (impl_->backend) {
        impl_->backend->setContextMenuSuppressed(suppressed);
    }
}

void WebView::terminateWebProcess()
{
    if (impl_->backend) {
        impl_->backend->terminateWebProcess();
    }
}

void WebView::setBackgroundColor(double red, double green, double blue, double alpha)
{
    if (impl_->backend) {
        impl_->backend->setBackgroundColor(red, green, blue, alpha);
    }
}

void WebView::setUserAgent(const std::string& userAgent)
{
    if (impl_->backend) {
        impl_->backend->setUserAgent(userAgent);
    }
}

std::string WebView::userAgent() const
{
    return impl_->backend ? impl_->backend->userAgent() : std::string();
}

bool WebView::hardwareAccelerationDisabled() const
{
    return impl_->backend && impl_->backend->hardwareAccelerationDisabled();
}

namespace {

// Without a GPU render node the only EGL driver is Mesa's software
// rasteriser, which links the LLVM compiler library: opening it costs a
// process about 10 MiB of private memory (the library's relocated data) and
// gives this process nothing, since the pages' output then arrives in shared
// memory. The EGL dispatch library reads its list of drivers once, at its
// first call: reading it here while the list names no driver leaves this
// process without EGL for good, and the variable is gone again before any
// web process starts (those need EGL and start with the environment we had).
// A driver list the user chose stays untouched.
void leaveEGLUnloaded()
{
    constexpr const char* vendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
    // A machine with a render node keeps its GPU drivers, and a user who set either of the two
    // vendor variables keeps that choice; only otherwise is the empty list read and the variable
    // removed again.
    if (WebView::hasGPURenderNode() || std::getenv(vendorFiles) != nullptr ||
        std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) {
        return;
    }
    ::setenv(vendorFiles, "/dev/null", 1);
    (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    ::unsetenv(vendorFiles);
}

}  // namespace

bool WebView::hasGPURenderNode()
{
    // found starts zeroed, so globfree may run whatever glob returned; no match and a glob error
    // both give false.
    glob_t found{};
    const bool any = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

bool WebView::rendersInSoftware()
{
    // The variable forces software rendering even on a machine with a GPU.
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr) {
        return true;
    }
    return !hasGPURenderNode();
}

// Both steps act only on what starts later: web processes read the script variable when they
// start, and EGL's driver list is read at the first EGL call in this process.
void WebView::prepareProcessEnvironment()
{
    // The engine's own default; a value the user set stays theirs.
    ::setenv(WebBackend::scriptCompilerVariable, "true", 0);
    leaveEGLUnloaded();
}

}  // namespace Platform
