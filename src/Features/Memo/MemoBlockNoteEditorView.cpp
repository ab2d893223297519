#include "Features/Memo/MemoBlockNoteEditorView.h"

#include <cstdio>

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "Platform/JsonReader.h"
#include "Platform/MainLoop.h"
#include "Platform/Workspace.h"
#include "Shared/Views/Drawing.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The second focus request follows the first after this long: the web view
// may take the keyboard only once the overlay is on screen.
constexpr auto secondFocusDelay = 50ms;
// A page that answers that its editor does not hold the focus is asked again
// after this long, this many times; the keys stay held meanwhile.
constexpr auto focusRetryDelay = 100ms;
constexpr int focusRetries = 50;

std::string cssColor(const Gdk::RGBA& color)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", int(color.get_red() * 255 + 0.5),
                  int(color.get_green() * 255 + 0.5), int(color.get_blue() * 255 + 0.5));
    return text;
}

// The editor's colours under a theme. The page is written for the editor's
// dark grey; a light theme gets the theme's view background and text, with
// quieter colours to match, laid over the page's own as a user style sheet.
struct MemoThemeColors {
    Gdk::RGBA background;
    std::string styleSheet;  // empty: the page's own (dark) colours
};

MemoThemeColors memoThemeColors(const Glib::RefPtr<Gtk::StyleContext>& style)
{
    const Gdk::RGBA window = Drawing::themeColor(style, "theme_bg_color", Gdk::RGBA("#f6f5f4"));
    const double luminance = 0.2126 * window.get_red() + 0.7152 * window.get_green() + 0.0722 * window.get_blue();
    if (luminance < 0.5) {
        return {Drawing::opaqueColor(MemoEditorColors::red, MemoEditorColors::green, MemoEditorColors::blue), {}};
    }
    Gdk::RGBA background = Drawing::themeColor(style, "theme_base_color", Gdk::RGBA("#ffffff"));
    const Gdk::RGBA text = Drawing::themeColor(style, "theme_text_color", Gdk::RGBA("#1f1f1f"));
    background.set_alpha(1.0);
    const std::string styleSheet = ":root {\n"
                                   "  color-scheme: light !important;\n"
                                   "  --memo-background: " +
                                   cssColor(background) +
                                   " !important;\n"
                                   "  --memo-text: " +
                                   cssColor(text) +
                                   " !important;\n"
                                   "  --memo-secondary: #6b6b6b !important;\n"
                                   "  --memo-link: #1a5fb4 !important;\n"
                                   "  --memo-rule: #d6d6d6 !important;\n"
                                   "  --memo-code-background: #eeeeee !important;\n"
                                   "}\n"
                                   "::selection { background: rgba(53, 132, 228, 0.3) !important; }\n";
    return {background, styleSheet};
}

}  // namespace

// ---------------------------------------------------------------------------
// Scripts

namespace MemoEditorScripts {

std::string javaScriptStringLiteral(const std::string& text)
{
    try {
        std::string literal = json(text).dump();
        if (literal.size() >= 2) {
            return literal;
        }
    } catch (const json::exception&) {
        // Not UTF-8: fall through.
    }
    return "\"[]\"";
}

std::string loadAllDocuments(const MemoStore& store, std::optional<MemoTab> selecting)
{
    std::string script;
    bool first = true;
    for (const MemoTab& tab : MemoTab::fixedTabs()) {
        if (!first) {
            script += "\n";
        }
        first = false;
        script += "window.quorvelaiMemo?.loadTabBlocksJSON(" + std::to_string(tab.id) + ", " +
                  javaScriptStringLiteral(store.blocksJSONString(tab)) + ");";
    }
    script += "\n";
    if (selecting) {
        script += selectTab(*selecting);
    }
    return script;
}

std::string selectTab(MemoTab tab)
{
    return "window.quorvelaiMemo?.selectTab(" + std::to_string(tab.id) + ");";
}

std::string readTab(MemoTab tab)
{
    return "window.quorvelaiMemo?.getTabBlocksJSON?.(" + std::to_string(tab.id) + ") ?? '[]';";
}

}  // namespace MemoEditorScripts

// ---------------------------------------------------------------------------
// MemoBlockNoteEditorCoordinator

MemoBlockNoteEditorCoordinator::MemoBlockNoteEditorCoordinator(MemoStore& store, Platform::Clock& clock,
                                                               URLOpener openURL)
    : store_(store), clock_(clock), openURL_(std::move(openURL))
{
}

void MemoBlockNoteEditorCoordinator::attach(Platform::WebView& webView, MemoTab selectedTab, bool isPresented)
{
    webView_ = &webView;
    selectedTab_ = selectedTab;
    isPresented_ = isPresented;
}

void MemoBlockNoteEditorCoordinator::loadEditorHTML()
{
    if (webView_ != nullptr) {
        webView_->loadURI(MemoWebEditorResourceHandler::indexURL);
    }
}

void MemoBlockNoteEditorCoordinator::webProcessTerminated()
{
    // The page that comes back holds none of the documents yet: an answer
    // from it (an empty tab) must never replace what the store has.
    isEditorReady_ = false;
    pageStopsTakingKeys();
    loadEditorHTML();
}

void MemoBlockNoteEditorCoordinator::pageStopsTakingKeys()
{
    // Answers to focus requests made before now speak of a page, a
    // presentation or documents that are no longer there.
    ++keyGeneration_;
    pageTakesKeysChanged_.emit(false);
}

void MemoBlockNoteEditorCoordinator::updatePresentation(bool isPresented)
{
    if (isPresented == isPresented_) {
        return;
    }
    isPresented_ = isPresented;
    // Shown, the page takes keys once its focus script has run; hidden, it
    // takes none.
    pageStopsTakingKeys();
    if (!isPresented) {
        saveCurrentDocument(true);
        return;
    }
    if (selectedTab_) {
        selectDocument(*selectedTab_);
    }
    focusEditor();
}

void MemoBlockNoteEditorCoordinator::updateSelectedTab(MemoTab tab)
{
    if (selectedTab_ == tab) {
        return;
    }
    const auto previous = std::exchange(selectedTab_, tab);
    if (!isEditorReady_) {
        return;  // the page learns the tab at "ready"
    }
    if (!previous) {
        selectDocument(tab);
        return;
    }
    saveDocument(*previous, true, [this, tab] { selectDocument(tab); });
}

void MemoBlockNoteEditorCoordinator::selectDocument(MemoTab tab)
{
    if (!isEditorReady_ || webView_ == nullptr) {
        return;
    }
    webView_->evaluateJavaScript(MemoEditorScripts::selectTab(tab), [](std::optional<json>) {});
}

void MemoBlockNoteEditorCoordinator::focusEditor()
{
    if (webView_ == nullptr) {
        return;
    }
    focusTries_ = 0;
    focusNow();
    focusTimer_ = clock_.schedule(secondFocusDelay, [this] { focusNow(); });
}

void MemoBlockNoteEditorCoordinator::focusNow()
{
    if (webView_ == nullptr) {
        return;
    }
    Gtk::Widget& widget = webView_->widget();
    Gtk::Widget* toplevel = widget.get_toplevel();
    if (toplevel != nullptr && toplevel->get_is_toplevel() && dynamic_cast<Gtk::Window*>(toplevel) != nullptr) {
        widget.grab_focus();
    }
    // Its answer comes after the page has moved the caret into the editor and
    // told the view so, which turns the view's input method on. Only an
    // answer to a request made since the page's documents were sent, and
    // since the pad was shown, says the held keys can go: an older one may
    // come from a page that has not loaded them yet.
    const unsigned generation = keyGeneration_;
    webView_->evaluateJavaScript(MemoEditorScripts::focus, sigc::track_obj(
                                                               [this, generation](std::optional<json> answer) {
                                                                   focusAnswered(generation, answer &&
                                                                                                 answer->is_boolean() &&
                                                                                                 answer->get<bool>());
                                                               },
                                                               *this));
}

void MemoBlockNoteEditorCoordinator::focusAnswered(unsigned generation, bool editorHoldsFocus)
{
    if (generation != keyGeneration_ || !isEditorReady_ || !isPresented_) {
        return;
    }
    if (editorHoldsFocus) {
        pageTakesKeysChanged_.emit(true);
        return;
    }
    // Not yet (the page could not move the caret): the keys wait for a
    // later answer rather than go to a page that would drop them.
    if (focusTries_ < focusRetries && !focusRetryTimer_.isPending()) {
        ++focusTries_;
        focusRetryTimer_ = clock_.schedule(focusRetryDelay, [this] { focusNow(); });
    }
}

void MemoBlockNoteEditorCoordinator::saveDocument(MemoTab tab, bool saveImmediately, std::function<void()> done)
{
    if (!isEditorReady_ || webView_ == nullptr) {
        if (done) {
            done();
        }
        return;
    }
    webView_->evaluateJavaScript(MemoEditorScripts::readTab(tab),
                                 sigc::track_obj(
                                     [this, tab, saveImmediately, done = std::move(done)](std::optional<json> result) {
                                         if (result && result->is_string()) {
                                             storeReadBack(result->get<std::string>(), tab, saveImmediately);
                                         }
                                         if (done) {
                                             done();
                                         }
                                     },
                                     *this));
}

void MemoBlockNoteEditorCoordinator::saveCurrentDocument(bool saveImmediately)
{
    if (selectedTab_) {
        saveDocument(*selectedTab_, saveImmediately);
    }
}

void MemoBlockNoteEditorCoordinator::storeReadBack(const std::string& text, MemoTab tab, bool saveImmediately)
{
    const auto value = Platform::readJson(text);
    if (!value || !MemoStore::isDocument(*value)) {
        return;  // "[]" from a page without the read function, or anything else
    }
    store_.updateBlocks(text, tab, saveImmediately);
}

void MemoBlockNoteEditorCoordinator::readBackSelectedTabAndSave(std::chrono::milliseconds limit)
{
    if (isEditorReady_ && webView_ != nullptr && selectedTab_) {
        struct Answer {
            bool arrived = false;
            std::optional<json> result;
        };
        auto answer = std::make_shared<Answer>();
        webView_->evaluateJavaScript(MemoEditorScripts::readTab(*selectedTab_), [answer](std::optional<json> result) {
            answer->result = std::move(result);
            answer->arrived = true;
        });
        // Real time: the main loop may have ended, and nothing else drives an
        // injected clock while this waits.
        Platform::MainLoop::turnUntil([answer] { return answer->arrived; }, limit);
        if (answer->arrived && answer->result && answer->result->is_string()) {
            storeReadBack(answer->result->get<std::string>(), *selectedTab_, false);
        }
    }
    store_.saveNow();
}

void MemoBlockNoteEditorCoordinator::didReceiveScriptMessage(json body, std::string pageURI)
{
    if (!MemoWebEditorResourceHandler::isEditorPageURI(pageURI)) {
        return;
    }
    Glib::signal_idle().connect_once(
        sigc::track_obj([this, body = std::move(body)] { handleScriptMessage(body); }, *this), Glib::PRIORITY_DEFAULT);
}

void MemoBlockNoteEditorCoordinator::handleScriptMessage(const json& body)
{
    if (!body.is_object()) {
        return;
    }
    const auto type = body.find("type");
    if (type == body.end() || !type->is_string()) {
        return;
    }
    const auto& name = type->get_ref<const std::string&>();
    if (name == "ready") {
        isEditorReady_ = true;
        // Keys wait for a focus answer given after the documents below.
        ++keyGeneration_;
        // Every "ready" (a reloaded page, a restarted renderer) gets all the
        // documents again.
        if (selectedTab_) {
            loadAllDocuments(*selectedTab_, isPresented_);
        }
        // A pad opened while the page was loading gets the caret now.
        if (isPresented_) {
            focusEditor();
        }
        return;
    }
    if (name == "blocksChanged") {
        const auto tabID = body.find("tabID");
        const auto blocks = body.find("blocks");
        if (tabID == body.end() || blocks == body.end()) {
            return;
        }
        const auto tab = MemoTab::fromJsonNumber(*tabID);
        if (!tab || !(blocks->is_object() || blocks->is_array())) {
            return;
        }
        std::string text;
        try {
            text = blocks->dump();
        } catch (const json::exception&) {
            return;
        }
        store_.updateBlocks(text, *tab, false);
        return;
    }
    if (name == "unreadableDocument") {
        // The page shows the tab's text only and will store what it shows
        // at the tab's first edit: the note as it is goes aside first.
        const auto tabID = body.find("tabID");
        const auto tab = tabID != body.end() ? MemoTab::fromJsonNumber(*tabID) : std::nullopt;
        if (tab) {
            store_.keepUnreadableDocumentAside(*tab);
        }
        return;
    }
    if (name == "openURL") {
        const auto url = body.find("url");
        if (url != body.end() && url->is_string()) {
            openExternalURL(url->get<std::string>());
        }
    }
}

void MemoBlockNoteEditorCoordinator::loadAllDocuments(MemoTab selecting, bool selectsTab)
{
    if (!isEditorReady_ || webView_ == nullptr) {
        return;
    }
    webView_->evaluateJavaScript(
        MemoEditorScripts::loadAllDocuments(store_, selectsTab ? std::optional(selecting) : std::nullopt),
        [](std::optional<json>) {});
}

void MemoBlockNoteEditorCoordinator::openExternalURL(const std::string& text)
{
    // Only an absolute http or https address (the scheme in any case).
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        return;
    }
    gchar* scheme = g_uri_parse_scheme(text.c_str());
    const bool web =
        scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    if (web && openURL_) {
        openURL_(text);
    }
}

Platform::WebNavigationPolicy MemoBlockNoteEditorCoordinator::decideNavigation(
    const Platform::WebNavigationAction& action)
{
    std::string_view uri = action.uri;
    if (const auto mark = uri.find_first_of("?#"); mark != std::string_view::npos) {
        uri = uri.substr(0, mark);
    }
    if (uri == MemoWebEditorResourceHandler::indexURL) {
        return Platform::WebNavigationPolicy::allow;
    }
    if (action.isLinkActivation) {
        openExternalURL(action.uri);
    }
    return Platform::WebNavigationPolicy::ignore;
}

// ---------------------------------------------------------------------------
// MemoBlockNoteEditorView

MemoBlockNoteEditorView::MemoBlockNoteEditorView(MemoStore& store, Platform::WebContext& context, Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      coordinator_(
          store, options.clock != nullptr ? *options.clock : Platform::Clock::system(),
          options.openURL ? std::move(options.openURL)
                          : [](const std::string& url) { Platform::Workspace::openURL(url); }),
      resourceHandler_(std::move(options.resourceFolder)),
      // The editor's scripts do little work after it is built: the compilers'
      // memory is not worth keeping for them.
      webView_(std::make_unique<Platform::WebView>(context, Platform::WebView::Options{.interpretsScriptsOnly = true}))
{
    get_style_context()->add_class("memo-editor");
    set_hexpand(true);
    set_vexpand(true);
    set_app_paintable(true);

    resourceHandler_.install(context, *webView_);
    webView_->addMessageHandler("memoEditor",
                                sigc::mem_fun(coordinator_, &MemoBlockNoteEditorCoordinator::didReceiveScriptMessage));
    webView_->setNavigationPolicyHandler(
        sigc::mem_fun(coordinator_, &MemoBlockNoteEditorCoordinator::decideNavigation));
    // New windows (target=_blank, window.open) are dropped: nothing opens.
    webView_->setNewWindowHandler([](std::string, bool) {});
    applyThemeColors();
    // A renderer that went away takes the page with it: load it again; its
    // "ready" brings the documents back.
    webView_->signalWebProcessTerminated().connect(
        sigc::mem_fun(coordinator_, &MemoBlockNoteEditorCoordinator::webProcessTerminated));

    Gtk::Widget& view = webView_->widget();
    view.set_hexpand(true);
    view.set_vexpand(true);
    pack_start(view, Gtk::PACK_EXPAND_WIDGET);
    view.show();

    pendingKeys_ = std::make_unique<MemoPendingKeys>(view);
    coordinator_.signalPageTakesKeysChanged().connect([this](bool takesKeys) {
        if (takesKeys) {
            pendingKeys_->release();
            return;
        }
        pendingKeys_->hold();
        if (!coordinator_.isPresented()) {
            pendingKeys_->discard();  // typed into a pad closed meanwhile
        }
    });

    coordinator_.attach(*webView_, store.selectedTab(), false);
    coordinator_.loadEditorHTML();
}

MemoBlockNoteEditorView::~MemoBlockNoteEditorView()
{
    // The page may still answer while the view goes; the termination path
    // reads it back synchronously beforehand (readBackSelectedTabAndSave).
    coordinator_.saveCurrentDocument(true);
}

void MemoBlockNoteEditorView::update(MemoTab selectedTab, bool isPresented)
{
    coordinator_.updatePresentation(isPresented);
    coordinator_.updateSelectedTab(selectedTab);
}

bool MemoBlockNoteEditorView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    cr->set_source_rgb(background_.get_red(), background_.get_green(), background_.get_blue());
    cr->paint();
    return Gtk::Box::on_draw(cr);
}

void MemoBlockNoteEditorView::on_style_updated()
{
    Gtk::Box::on_style_updated();
    if (webView_) {
        applyThemeColors();
    }
}

void MemoBlockNoteEditorView::applyThemeColors()
{
    MemoThemeColors colors = memoThemeColors(get_style_context());
    if (colors.background == background_ && colors.styleSheet == appliedStyleSheet_) {
        return;
    }
    background_ = colors.background;
    webView_->setBackgroundColor(background_.get_red(), background_.get_green(), background_.get_blue());
    if (colors.styleSheet != appliedStyleSheet_) {
        appliedStyleSheet_ = std::move(colors.styleSheet);
        webView_->setUserStyleSheet(appliedStyleSheet_);
    }
    queue_draw();
}
