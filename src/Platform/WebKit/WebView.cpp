#include "Platform/WebView.h"

#include <glob.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <EGL/egl.h>
#include <gtkmm/container.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "Platform/JsonReader.h"
#include "Platform/WebContext.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform {

namespace {

using Impl = WebView::Impl;

// What a policy decision or a new-window request tells of its navigation.
WebNavigationAction navigationActionFrom(WebKitNavigationAction* native)
{
    WebNavigationAction action;
    if (native == nullptr) {
        return action;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(native);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    action.uri = uri ? uri : "";
    action.isLinkActivation =
        webkit_navigation_action_get_navigation_type(native) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    action.isUserGesture = webkit_navigation_action_is_user_gesture(native);
    action.isRedirect = webkit_navigation_action_is_redirect(native);
    return action;
}

std::optional<nlohmann::json> jsonFromValue(JSCValue* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    if (jsc_value_is_undefined(value)) {
        return nlohmann::json(nullptr);
    }
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) {
        return std::nullopt;
    }
    auto parsed = readJson(text);
    g_free(text);
    return parsed;
}

// One script message handler of a view, freed with its signal connection.
struct MessageRoute {
    Impl* impl;
    WebView::MessageHandler handler;
};

// One evaluation under way.
struct Evaluation {
    sigc::slot<void(std::optional<nlohmann::json>)> completion;
};

// Hands a new-window request to the handler; nothing opens in any case.
void requestNewWindow(Impl* self, WebKitNavigationAction* native)
{
    if (!self->newWindowHandler) {
        return;
    }
    const WebNavigationAction action = navigationActionFrom(native);
    // Copied: the handler may replace itself.
    auto handler = self->newWindowHandler;
    handler(action.uri, action.isUserGesture);
}

// Answers a decision a handler took: the page's way (use) when `goAhead`,
// `otherwise` (ignore, download) when not. The signal is then handled.
gboolean settle(WebKitPolicyDecision* decision, bool goAhead, void (*otherwise)(WebKitPolicyDecision*))
{
    if (goAhead) {
        webkit_policy_decision_use(decision);
    } else {
        otherwise(decision);
    }
    return TRUE;
}

void forgetFirstPage(Impl& self);

// Without a handler: WebKit's default (the navigation goes ahead).
gboolean decideNavigation(Impl* self, WebKitNavigationPolicyDecision* decision)
{
    const WebNavigationAction action =
        navigationActionFrom(webkit_navigation_policy_decision_get_navigation_action(decision));
    self->noteNavigation(action);
    if (!self->navigationPolicyHandler) {
        return FALSE;
    }
    // Copied: the handler may replace itself.
    auto handler = self->navigationPolicyHandler;
    const bool allowed = handler(action) != WebNavigationPolicy::ignore;
    if (!allowed) {
        forgetFirstPage(*self);  // refused here, not dropped: never asked for again
    }
    return settle(WEBKIT_POLICY_DECISION(decision), allowed, &webkit_policy_decision_ignore);
}

gboolean decideResponse(Impl* self, WebKitResponsePolicyDecision* decision)
{
    if (!self->responsePolicyHandler) {
        return FALSE;
    }
    WebKitURIResponse* native = webkit_response_policy_decision_get_response(decision);
    WebResponse response;
    if (native != nullptr) {
        const char* uri = webkit_uri_response_get_uri(native);
        const char* mime = webkit_uri_response_get_mime_type(native);
        response.uri = uri ? uri : "";
        response.mimeType = mime ? mime : "";
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(native)) {
            response.isHTTP = true;
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
                response.headers.emplace_back(name ? name : "", value ? value : "");
            }
        }
    }
    response.mimeTypeSupported = webkit_response_policy_decision_is_mime_type_supported(decision);
    auto handler = self->responsePolicyHandler;
    return settle(WEBKIT_POLICY_DECISION(decision), handler(response) != WebResponsePolicy::download,
                  &webkit_policy_decision_download);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return decideResponse(self, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return decideNavigation(self, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    requestNewWindow(
        self, webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    return TRUE;
}

// window.open() asks for a new view here, without a new-window policy
// decision: it goes to the same handler, and no view is ever made.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    requestNewWindow(static_cast<Impl*>(data), action);
    return nullptr;
}

// A press of a pointer button or a key that reached the view from the
// user: scroll wheels (buttons 4 to 7) are no presses, and events another
// program sent with XSendEvent are not the user's.
gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->type == GDK_BUTTON_PRESS && !event->send_event && event->button >= 1 && event->button <= 3) {
        ++static_cast<Impl*>(data)->userInputCount;
    }
    return FALSE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (!event->send_event && !event->is_modifier) {
        ++static_cast<Impl*>(data)->userInputCount;
    }
    return FALSE;
}

gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* native, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    auto request = std::make_shared<WebFileChooserRequest>(native);
    if (!self->fileChooserHandler) {
        request->cancel();
        return TRUE;
    }
    auto handler = self->fileChooserHandler;
    handler(std::move(request));
    return TRUE;
}

// A first page asked for and dropped by the engine is asked for again.
constexpr int firstPageRequestLimit = 4;

void cancelFirstPageRetry(Impl& self)
{
    if (self.firstPageRetrySource != 0) {
        g_source_remove(self.firstPageRetrySource);
        self.firstPageRetrySource = 0;
    }
}

void forgetFirstPage(Impl& self)
{
    self.firstPageURI.clear();
    cancelFirstPageRetry(self);
}

// The script engine reads its settings from the environment a web process
// starts with, and WebKit starts a view's process from within the call that
// loads its page. A view that interprets its scripts only has that setting in
// the environment for the length of such a call. The variable exists from
// start-up on (prepareProcessEnvironment), so changing it replaces one value
// and never moves the environment under a thread reading it; where it does
// not exist, nothing is changed and the page keeps the compilers.
constexpr const char* scriptCompilerVariable = "JSC_useJIT";

template <typename Load>
void startingWebProcess(const WebView::Impl& view, Load load)
{
    const char* before = std::getenv(scriptCompilerVariable);
    if (!view.interpretsScriptsOnly || before == nullptr) {
        load();
        return;
    }
    const std::string kept = before;
    ::setenv(scriptCompilerVariable, "false", 1);
    load();
    ::setenv(scriptCompilerVariable, kept.c_str(), 1);
}

// The address went back to empty: nothing was ever committed, and the load
// asked for ended without finishing or failing. Not from inside WebKit's
// notification.
void onURIChanged(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const bool dropped = (uri == nullptr || *uri == '\0') && !self->firstPageURI.empty();
    if (!dropped || self->firstPageRetrySource != 0 || self->firstPageRequests >= firstPageRequestLimit) {
        return;
    }
    self->firstPageRetrySource = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->firstPageRetrySource = 0;
            if (self->view != nullptr && !self->firstPageURI.empty()) {
                ++self->firstPageRequests;
                self->noteOwnLoad(self->firstPageURI);
                startingWebProcess(*self, [self] { webkit_web_view_load_uri(self->view, self->firstPageURI.c_str()); });
            }
            return G_SOURCE_REMOVE;
        },
        self);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    self->loadFailed = true;
    const bool becameDownload = error != nullptr && error->domain == WEBKIT_POLICY_ERROR &&
                                error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    const bool replaced =
        error != nullptr && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    // A load replaced by the next one leaves the next one's address.
    if (!replaced) {
        forgetFirstPage(*self);
    }
    if (!becameDownload && !replaced) {
        self->owner->signalLoadFailed().emit(uri ? uri : "", error && error->message ? error->message : "");
    }
    return TRUE;  // no stock error page
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->loadFailed = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        self->hasCommittedPage = true;
        forgetFirstPage(*self);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        self->loadTimeLimit.cancel();
        const bool failed = std::exchange(self->loadFailed, false);
        if (!failed) {
            self->owner->signalLoadFinished().emit();
        }
    }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data)
{
    return static_cast<Impl*>(data)->suppressContextMenu ? TRUE : FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    static_cast<Impl*>(data)->owner->signalWebProcessTerminated().emit();
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* route = static_cast<MessageRoute*>(data);
    Impl* self = route->impl;
    if (self->view == nullptr || result == nullptr) {
        return;
    }
    auto message = jsonFromValue(webkit_javascript_result_get_js_value(result));
    auto handler = route->handler;
    handler(message.value_or(nlohmann::json(nullptr)), self->owner->uri());
}

// Answers the oldest search still waiting: WebKit answers them in order.
void answerOldestSearch(Impl* self, bool found)
{
    auto& pending = self->findCompletions;
    if (pending.empty()) {
        return;
    }
    auto completion = std::move(pending.front());
    pending.pop_front();
    if (completion) {
        completion(found);
    }
}

void onFoundText(WebKitFindController*, guint, gpointer data)
{
    answerOldestSearch(static_cast<Impl*>(data), true);
}

void onFailedToFindText(WebKitFindController*, gpointer data)
{
    answerOldestSearch(static_cast<Impl*>(data), false);
}

void onCountedMatches(WebKitFindController*, guint count, gpointer data)
{
    auto completion = std::exchange(static_cast<Impl*>(data)->countCompletion, {});
    if (completion) {
        completion(count);
    }
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (cancelled) {
            return;  // the view is gone
        }
        evaluation->completion(std::nullopt);
        return;
    }
    auto json = jsonFromValue(value);
    if (value != nullptr) {
        g_object_unref(value);
    }
    evaluation->completion(std::move(json));
}

// Ctrl+C with nothing selected still runs the engine's copy, which takes the
// desktop's clipboard and offers nothing a program can paste: the user's last
// copy, from any program, would be gone. Cancelling the copy event where
// nothing is selected leaves the clipboard as it was (a cancelled copy writes
// only what the page's own handlers put in it, usually nothing). A selection,
// in the page or in a text field, and an image shown on its own still copy as
// before. In a world of its own, so the page neither sees nor changes it.
constexpr const char* copyGuardWorld = "quorvelai-copy-guard";
constexpr const char* copyGuardScript = R"JS((() => {
  window.addEventListener('copy', (event) => {
    const selection = document.getSelection();
    if ((selection !== null && selection.type === 'Range') || document.contentType.startsWith('image/')) {
      return;
    }
    event.preventDefault();
  });
})();)JS";

void addCopyGuard(WebKitUserContentManager* contentManager)
{
    WebKitUserScript* script =
        webkit_user_script_new_for_world(copyGuardScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, copyGuardWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager, script);
    webkit_user_script_unref(script);
}

}  // namespace

void WebView::Impl::noteOwnLoad(const std::string& uri)
{
    ownLoads.push_back(uri);
    while (ownLoads.size() > maximumOwnLoads) {
        ownLoads.pop_front();
    }
}

void WebView::Impl::noteNavigation(const WebNavigationAction& action)
{
    bool userInitiated = action.isUserGesture;
    if (!action.isRedirect) {
        // A load this program asked for is the user's, whatever the engine says.
        if (const auto own = std::ranges::find(ownLoads, action.uri); own != ownLoads.end()) {
            ownLoads.erase(own);
            userInitiated = true;
        }
    } else if (!recentNavigations.empty() && recentNavigations.back().userInitiated) {
        // A redirect goes on with the navigation it answers.
        userInitiated = true;
    }
    recentNavigations.push_back(RecentNavigation{action.uri, userInitiated});
    while (recentNavigations.size() > maximumRecentNavigations) {
        recentNavigations.pop_front();
    }
}

bool WebView::Impl::takeUserInitiation(const std::string& uri)
{
    for (auto it = recentNavigations.rbegin(); it != recentNavigations.rend(); ++it) {
        if (it->uri == uri) {
            const bool userInitiated = it->userInitiated;
            recentNavigations.erase(std::next(it).base());
            return userInitiated;
        }
    }
    return false;
}

void WebView::Impl::destroyWidget()
{
    if (view == nullptr) {
        return;
    }
    if (findController() != nullptr) {
        disconnectAll(findController(), findHandlers);
    }
    disconnectAll(view, viewHandlers);
    keyRedispatchGuard.reset();
    disconnectAll(contentManager, contentHandlers);
    forgetFirstPage(*this);
    g_cancellable_cancel(cancellable);
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    view = nullptr;
    if (context != nullptr) {
        context->views.erase(this);
        context = nullptr;
    }
}

WebView::WebView(WebContext& context) : WebView(context, Options{}) {}

WebView::WebView(WebContext& context, Options options) : impl_(std::make_unique<Impl>())
{
    Impl& d = *impl_;
    d.owner = this;
    d.context = &context.impl();
    d.suppressContextMenu = options.suppressContextMenu;
    d.cancellable = g_cancellable_new();
    d.contentManager = webkit_user_content_manager_new();
    addCopyGuard(d.contentManager);
    d.settings = webkit_settings_new();
    if (rendersInSoftware()) {
        webkit_settings_set_hardware_acceleration_policy(d.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (options.userAgent) {
        webkit_settings_set_user_agent(d.settings, options.userAgent->c_str());
    }
    d.sharesWebProcess = options.sharesWebProcess && !options.interpretsScriptsOnly;
    d.interpretsScriptsOnly = options.interpretsScriptsOnly;
    WebKitWebView* related = d.sharesWebProcess ? d.context->webProcessSharingView() : nullptr;
    // A related view brings its context along; WebKit takes one or the other.
    d.view = WEBKIT_WEB_VIEW(
        related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                          d.contentManager, "settings", d.settings, nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context->native(),
                                          "user-content-manager", d.contentManager, "settings", d.settings, nullptr));
    g_object_ref_sink(d.view);
    d.context->views.insert(&d);

    d.viewHandlers.push_back(g_signal_connect(d.view, "decide-policy", G_CALLBACK(&onDecidePolicy), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "load-failed", G_CALLBACK(&onLoadFailed), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "load-changed", G_CALLBACK(&onLoadChanged), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "notify::uri", G_CALLBACK(&onURIChanged), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "context-menu", G_CALLBACK(&onContextMenu), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "run-file-chooser", G_CALLBACK(&onRunFileChooser), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "create", G_CALLBACK(&onCreate), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "button-press-event", G_CALLBACK(&onButtonPress), &d));
    d.viewHandlers.push_back(g_signal_connect(d.view, "key-press-event", G_CALLBACK(&onKeyPress), &d));
    d.viewHandlers.push_back(
        g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(&onWebProcessTerminated), &d));
    d.keyRedispatchGuard = std::make_unique<KeyRedispatchGuard>(GTK_WIDGET(d.view));
    WebKitFindController* finder = d.findController();
    d.findHandlers.push_back(g_signal_connect(finder, "found-text", G_CALLBACK(&onFoundText), &d));
    d.findHandlers.push_back(g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(&onFailedToFindText), &d));
    d.findHandlers.push_back(g_signal_connect(finder, "counted-matches", G_CALLBACK(&onCountedMatches), &d));
}

WebView::~WebView()
{
    impl_->destroyWidget();
    g_object_unref(impl_->contentManager);
    g_object_unref(impl_->settings);
    g_object_unref(impl_->cancellable);
}

Gtk::Widget& WebView::widget()
{
    if (impl_->view == nullptr) {
        throw std::logic_error("WebView: the web context that made this view is gone");
    }
    return *Glib::wrap(GTK_WIDGET(impl_->view));
}

void WebView::loadURI(const std::string& uri)
{
    impl_->loadTimeLimit.cancel();
    forgetFirstPage(*impl_);
    if (impl_->view) {
        if (!impl_->hasCommittedPage) {
            impl_->firstPageURI = uri;
            impl_->firstPageRequests = 1;
        }
        impl_->noteOwnLoad(uri);
        startingWebProcess(*impl_, [&] { webkit_web_view_load_uri(impl_->view, uri.c_str()); });
    }
}

void WebView::loadURI(const std::string& uri, Clock& clock, std::chrono::milliseconds timeLimit)
{
    loadURI(uri);
    if (impl_->view) {
        impl_->loadTimeLimit = clock.schedule(timeLimit, [this] { stopLoading(); });
    }
}

void WebView::loadHTML(const std::string& html, const std::string& baseURI)
{
    impl_->loadTimeLimit.cancel();
    forgetFirstPage(*impl_);
    if (impl_->view) {
        startingWebProcess(*impl_, [&] {
            webkit_web_view_load_html(impl_->view, html.c_str(), baseURI.empty() ? nullptr : baseURI.c_str());
        });
    }
}

void WebView::reload()
{
    impl_->loadTimeLimit.cancel();
    forgetFirstPage(*impl_);
    if (impl_->view) {
        startingWebProcess(*impl_, [&] { webkit_web_view_reload(impl_->view); });
    }
}

void WebView::stopLoading()
{
    forgetFirstPage(*impl_);
    if (impl_->view) {
        webkit_web_view_stop_loading(impl_->view);
    }
}

void WebView::goBack()
{
    impl_->loadTimeLimit.cancel();
    forgetFirstPage(*impl_);
    if (impl_->view) {
        webkit_web_view_go_back(impl_->view);
    }
}

void WebView::goForward()
{
    impl_->loadTimeLimit.cancel();
    forgetFirstPage(*impl_);
    if (impl_->view) {
        webkit_web_view_go_forward(impl_->view);
    }
}

bool WebView::canGoBack() const
{
    return impl_->view && webkit_web_view_can_go_back(impl_->view);
}

bool WebView::canGoForward() const
{
    return impl_->view && webkit_web_view_can_go_forward(impl_->view);
}

std::string WebView::uri() const
{
    const char* text = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
    return text ? text : "";
}

void WebView::addUserScript(const std::string& source, bool allFrames, bool atDocumentStart)
{
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(impl_->contentManager, script);
    webkit_user_script_unref(script);
}

void WebView::setUserStyleSheet(const std::string& css)
{
    webkit_user_content_manager_remove_all_style_sheets(impl_->contentManager);
    if (css.empty()) {
        return;
    }
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(impl_->contentManager, sheet);
    webkit_user_style_sheet_unref(sheet);
}

void WebView::addMessageHandler(const std::string& name, MessageHandler handler)
{
    auto* route = new MessageRoute{impl_.get(), std::move(handler)};
    const std::string signal = "script-message-received::" + name;
    impl_->contentHandlers.push_back(g_signal_connect_data(
        impl_->contentManager, signal.c_str(), G_CALLBACK(&onScriptMessage), route,
        [](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, GConnectFlags(0)));
    webkit_user_content_manager_register_script_message_handler(impl_->contentManager, name.c_str());
}

void WebView::evaluateJavaScript(const std::string& script, sigc::slot<void(std::optional<nlohmann::json>)> completion)
{
    if (impl_->view == nullptr) {
        return;
    }
    auto* evaluation = new Evaluation{std::move(completion)};
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, impl_->cancellable, &onEvaluated, evaluation);
}

void WebView::find(const std::string& text, bool caseInsensitive, bool backwards, sigc::slot<void(bool)> completion)
{
    if (impl_->view == nullptr) {
        return;
    }
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (caseInsensitive) {
        options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    }
    if (backwards) {
        options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    }
    impl_->findCompletions.push_back(std::move(completion));
    webkit_find_controller_search(impl_->findController(), text.c_str(), options, G_MAXUINT);
}

void WebView::countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned)> completion)
{
    if (impl_->view == nullptr) {
        return;
    }
    impl_->countCompletion = std::move(completion);
    webkit_find_controller_count_matches(impl_->findController(), text.c_str(),
                                         caseInsensitive ? WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE : 0, G_MAXUINT);
}

void WebView::findFinish()
{
    if (impl_->view) {
        // Searches still under way are answered to nobody.
        for (auto& completion : impl_->findCompletions) {
            completion = {};
        }
        webkit_find_controller_search_finish(impl_->findController());
    }
}

std::uint64_t WebView::userInputCount() const
{
    return impl_->userInputCount;
}

void WebView::setNewWindowHandler(NewWindowHandler handler)
{
    impl_->newWindowHandler = std::move(handler);
}

void WebView::setNavigationPolicyHandler(NavigationPolicyHandler handler)
{
    impl_->navigationPolicyHandler = std::move(handler);
}

void WebView::setResponsePolicyHandler(ResponsePolicyHandler handler)
{
    impl_->responsePolicyHandler = std::move(handler);
}

void WebView::setFileChooserHandler(FileChooserHandler handler)
{
    impl_->fileChooserHandler = std::move(handler);
}

void WebView::setContextMenuSuppressed(bool suppressed)
{
    impl_->suppressContextMenu = suppressed;
}

void WebView::terminateWebProcess()
{
    if (impl_->view) {
        webkit_web_view_terminate_web_process(impl_->view);
    }
}

void WebView::setBackgroundColor(double red, double green, double blue, double alpha)
{
    if (impl_->view) {
        const GdkRGBA color{red, green, blue, alpha};
        webkit_web_view_set_background_color(impl_->view, &color);
    }
}

void WebView::setUserAgent(const std::string& userAgent)
{
    webkit_settings_set_user_agent(impl_->settings, userAgent.empty() ? nullptr : userAgent.c_str());
}

std::string WebView::userAgent() const
{
    const char* text = webkit_settings_get_user_agent(impl_->settings);
    return text ? text : "";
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
    glob_t found{};
    const bool any = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

bool WebView::rendersInSoftware()
{
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr) {
        return true;
    }
    return !hasGPURenderNode();
}

void WebView::prepareProcessEnvironment()
{
    // The engine's own default; a value the user set stays theirs.
    ::setenv(scriptCompilerVariable, "true", 0);
    leaveEGLUnloaded();
}

bool WebView::hardwareAccelerationDisabled() const
{
    return webkit_settings_get_hardware_acceleration_policy(impl_->settings) ==
           WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace Platform
