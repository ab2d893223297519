#include <algorithm>
#include <cstdlib>
#include <utility>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "Platform/WebKit/WebEngineInternal.h"

namespace Platform::WebKitEngine {

namespace {

using Impl = KitView;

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

WebBackend::JsonText jsonFromValue(JSCValue* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    if (jsc_value_is_undefined(value)) {
        return "null";
    }
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string json = text;
    g_free(text);
    return json;
}

// One script message handler of a view, freed with its signal connection.
struct MessageRoute {
    Impl* impl;
    WebBackend::View::MessageHandler handler;
};

// One evaluation under way.
struct Evaluation {
    sigc::slot<void(WebBackend::JsonText)> completion;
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
        ++static_cast<Impl*>(data)->userInputs;
    }
    return FALSE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (!event->send_event && !event->is_modifier) {
        ++static_cast<Impl*>(data)->userInputs;
    }
    return FALSE;
}

gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* native, gpointer data)
{
    static_cast<Impl*>(data)->events->fileChooserRequested(makeFileChooser(native));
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
template <typename Load>
void startingWebProcess(const KitView& view, Load load)
{
    const char* before = std::getenv(WebBackend::scriptCompilerVariable);
    if (!view.interpretsScriptsOnly || before == nullptr) {
        load();
        return;
    }
    const std::string kept = before;
    ::setenv(WebBackend::scriptCompilerVariable, "false", 1);
    load();
    ::setenv(WebBackend::scriptCompilerVariable, kept.c_str(), 1);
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
        self->events->loadFailed(uri ? uri : "", error && error->message ? error->message : "");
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
        self->events->loadEnded();
        const bool failed = std::exchange(self->loadFailed, false);
        if (!failed) {
            self->events->loadFinished();
        }
    }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data)
{
    return static_cast<Impl*>(data)->suppressContextMenu ? TRUE : FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    static_cast<Impl*>(data)->events->webProcessTerminated();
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
    handler(std::move(message), self->uri());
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

void KitView::noteOwnLoad(const std::string& uri)
{
    ownLoads.push_back(uri);
    while (ownLoads.size() > maximumOwnLoads) {
        ownLoads.pop_front();
    }
}

void KitView::noteNavigation(const WebNavigationAction& action)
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

bool KitView::takeUserInitiation(const std::string& uri)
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

void KitView::destroyWidget()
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

KitView::KitView(KitContext& owningContext, const WebBackend::ViewRequest& request)
    : owner(request.owner), events(request.events), context(&owningContext)
{
    KitView& d = *this;
    const WebView::Options& options = request.options;
    d.suppressContextMenu = options.suppressContextMenu;
    d.cancellable = g_cancellable_new();
    d.contentManager = webkit_user_content_manager_new();
    addCopyGuard(d.contentManager);
    d.settings = webkit_settings_new();
    if (request.rendersInSoftware) {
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

KitView::~KitView()
{
    destroyWidget();
    g_object_unref(contentManager);
    g_object_unref(settings);
    g_object_unref(cancellable);
}

void KitView::loadURI(const std::string& uri)
{
    forgetFirstPage(*this);
    if (view) {
        if (!hasCommittedPage) {
            firstPageURI = uri;
            firstPageRequests = 1;
        }
        noteOwnLoad(uri);
        startingWebProcess(*this, [&] { webkit_web_view_load_uri(view, uri.c_str()); });
    }
}

void KitView::loadHTML(const std::string& html, const std::string& baseURI)
{
    forgetFirstPage(*this);
    if (view) {
        startingWebProcess(
            *this, [&] { webkit_web_view_load_html(view, html.c_str(), baseURI.empty() ? nullptr : baseURI.c_str()); });
    }
}

void KitView::reload()
{
    forgetFirstPage(*this);
    if (view) {
        startingWebProcess(*this, [&] { webkit_web_view_reload(view); });
    }
}

void KitView::stopLoading()
{
    forgetFirstPage(*this);
    if (view) {
        webkit_web_view_stop_loading(view);
    }
}

void KitView::goBack()
{
    forgetFirstPage(*this);
    if (view) {
        webkit_web_view_go_back(view);
    }
}

void KitView::goForward()
{
    forgetFirstPage(*this);
    if (view) {
        webkit_web_view_go_forward(view);
    }
}

bool KitView::canGoBack() const
{
    return view && webkit_web_view_can_go_back(view);
}

bool KitView::canGoForward() const
{
    return view && webkit_web_view_can_go_forward(view);
}

std::string KitView::uri() const
{
    const char* text = view ? webkit_web_view_get_uri(view) : nullptr;
    return text ? text : "";
}

void KitView::addUserScript(const std::string& source, bool allFrames, bool atDocumentStart)
{
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager, script);
    webkit_user_script_unref(script);
}

void KitView::setUserStyleSheet(const std::string& css)
{
    webkit_user_content_manager_remove_all_style_sheets(contentManager);
    if (css.empty()) {
        return;
    }
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(contentManager, sheet);
    webkit_user_style_sheet_unref(sheet);
}

void KitView::addMessageHandler(const std::string& name, MessageHandler handler)
{
    auto* route = new MessageRoute{this, std::move(handler)};
    const std::string signal = "script-message-received::" + name;
    contentHandlers.push_back(g_signal_connect_data(
        contentManager, signal.c_str(), G_CALLBACK(&onScriptMessage), route,
        [](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, GConnectFlags(0)));
    webkit_user_content_manager_register_script_message_handler(contentManager, name.c_str());
}

void KitView::evaluateJavaScript(const std::string& script, sigc::slot<void(WebBackend::JsonText)> completion)
{
    if (view == nullptr) {
        return;
    }
    auto* evaluation = new Evaluation{std::move(completion)};
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        cancellable, &onEvaluated, evaluation);
}

void KitView::find(const std::string& text, bool caseInsensitive, bool backwards, sigc::slot<void(bool)> completion)
{
    if (view == nullptr) {
        return;
    }
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (caseInsensitive) {
        options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    }
    if (backwards) {
        options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    }
    findCompletions.push_back(std::move(completion));
    webkit_find_controller_search(findController(), text.c_str(), options, G_MAXUINT);
}

void KitView::countMatches(const std::string& text, bool caseInsensitive, sigc::slot<void(unsigned)> completion)
{
    if (view == nullptr) {
        return;
    }
    countCompletion = std::move(completion);
    webkit_find_controller_count_matches(findController(), text.c_str(),
                                         caseInsensitive ? WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE : 0, G_MAXUINT);
}

void KitView::findFinish()
{
    if (view) {
        // Searches still under way are answered to nobody.
        for (auto& completion : findCompletions) {
            completion = {};
        }
        webkit_find_controller_search_finish(findController());
    }
}

void KitView::terminateWebProcess()
{
    if (view) {
        webkit_web_view_terminate_web_process(view);
    }
}

void KitView::setBackgroundColor(double red, double green, double blue, double alpha)
{
    if (view) {
        const GdkRGBA color{red, green, blue, alpha};
        webkit_web_view_set_background_color(view, &color);
    }
}

void KitView::setUserAgent(const std::string& userAgent)
{
    webkit_settings_set_user_agent(settings, userAgent.empty() ? nullptr : userAgent.c_str());
}

std::string KitView::userAgent() const
{
    const char* text = webkit_settings_get_user_agent(settings);
    return text ? text : "";
}

bool KitView::hardwareAccelerationDisabled() const
{
    return webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace Platform::WebKitEngine
