#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include "Core/Memo/MemoStore.h"
#include "Core/Memo/MemoTab.h"
#include "Features/Memo/MemoPendingKeys.h"
#include "Features/Memo/MemoWebEditorResourceHandler.h"
#include "Platform/Clock.h"
#include "Platform/WebContext.h"
#include "Platform/WebView.h"

// The scripts the native side runs in the editor page. The page defines
// window.quorvelaiMemo with loadTabBlocksJSON(tabID, json), selectTab(tabID),
// getTabBlocksJSON(tabID) (synchronous, answers JSON text) and focus().
namespace MemoEditorScripts {
// The text as a double-quoted JavaScript (JSON) string literal.
std::string javaScriptStringLiteral(const std::string& text);
// One load line per fixed tab 0 to 7 with the store's documents, a line
// feed, then the select line for `selecting` when given.
std::string loadAllDocuments(const MemoStore& store, std::optional<MemoTab> selecting);
std::string selectTab(MemoTab tab);
std::string readTab(MemoTab tab);
// Answers true when the editor holds the focus afterwards.
inline constexpr const char* focus = "window.quorvelaiMemo?.focus?.() === true;";
}  // namespace MemoEditorScripts

// The native side of the memo editor page: it sends the store's documents to
// the page, asks the page for a tab's document when the tab is left or the pad
// is hidden, and takes the page's messages ("ready", "blocksChanged",
// "openURL") from the "memoEditor" handler of the editor's view only.
class MemoBlockNoteEditorCoordinator : public sigc::trackable {
public:
    // Opens an http(s) address outside the application.
    using URLOpener = std::function<void(const std::string&)>;

    MemoBlockNoteEditorCoordinator(MemoStore& store, Platform::Clock& clock, URLOpener openURL);

    void attach(Platform::WebView& webView, MemoTab selectedTab, bool isPresented);
    void loadEditorHTML();
    // The page's renderer went away: the page loads again and counts as not
    // ready (nothing is read from it or selected in it) until its next
    // "ready" brings the documents back.
    void webProcessTerminated();

    void updatePresentation(bool isPresented);
    // Gives the keyboard to the editor again (another widget of the window
    // took it while the pad is shown); keys that come before the page can
    // take them are still held.
    void focusEditor();
    void updateSelectedTab(MemoTab tab);

    // A message posted to "memoEditor" by the page at `pageURI`; handled at
    // the main loop's next turn, in arrival order. Messages of any page but
    // the editor page are dropped.
    void didReceiveScriptMessage(nlohmann::json body, std::string pageURI);
    void handleScriptMessage(const nlohmann::json& body);

    // Reads the selected tab back from the page, waiting for the answer on the
    // main context for at most `limit` (nested main-context iterations: usable
    // once the main loop has ended), stores it and writes the memo file.
    void readBackSelectedTabAndSave(std::chrono::milliseconds limit = std::chrono::seconds(1));

    // The tab's document read back from the page; done() runs afterwards
    // (also when nothing could be read).
    void saveDocument(MemoTab tab, bool saveImmediately, std::function<void()> done = {});
    void saveCurrentDocument(bool saveImmediately);

    bool isEditorReady() const { return isEditorReady_; }
    // False when the page cannot take keys typed into the view (the pad was
    // opened, the page is loading again), true once the ready page has
    // taken the caret in the shown pad: its focus script has run.
    sigc::signal<void(bool)>& signalPageTakesKeysChanged() { return pageTakesKeysChanged_; }
    std::optional<MemoTab> selectedTab() const { return selectedTab_; }
    bool isPresented() const { return isPresented_; }

    // The navigation rule of the editor's view: its own page only; an
    // activated http(s) link goes to the URL opener.
    Platform::WebNavigationPolicy decideNavigation(const Platform::WebNavigationAction& action);
    void openExternalURL(const std::string& text);

private:
    void selectDocument(MemoTab tab);
    void focusNow();
    void focusAnswered(unsigned generation, bool editorHoldsFocus);
    void pageStopsTakingKeys();
    void loadAllDocuments(MemoTab selecting, bool selectsTab);
    // Stores a read-back only when it is a document ("type": "doc").
    void storeReadBack(const std::string& text, MemoTab tab, bool saveImmediately);

    MemoStore& store_;
    Platform::Clock& clock_;
    URLOpener openURL_;
    Platform::WebView* webView_ = nullptr;
    bool isEditorReady_ = false;
    std::optional<MemoTab> selectedTab_;
    bool isPresented_ = false;
    Platform::ClockTimer focusTimer_;
    Platform::ClockTimer focusRetryTimer_;
    int focusTries_ = 0;
    // Changes whenever the page stops taking keys and at every "ready".
    unsigned keyGeneration_ = 0;
    sigc::signal<void(bool)> pageTakesKeysChanged_;
};

// The memo editor: one web view of the shared context showing the editor page
// of the private scheme, with its coordinator. The overlay gives it the
// selected tab and the presentation. Its colours follow the window's theme:
// the editor's dark grey on a dark theme, the theme's own view colours on a
// light one, so the body matches the header above it.
class MemoBlockNoteEditorView : public Gtk::Box {
public:
    struct Options {
        // The folder the page's files are served from (the bundle's:
        // MemoWebEditorResourceHandler::defaultFolder()).
        std::filesystem::path resourceFolder;
        Platform::Clock* clock = nullptr;  // the system clock when none
        // Platform::Workspace::openURL when empty.
        MemoBlockNoteEditorCoordinator::URLOpener openURL;
    };

    MemoBlockNoteEditorView(MemoStore& store, Platform::WebContext& context, Options options);
    ~MemoBlockNoteEditorView() override;

    // The overlay's update: presentation first, then the selected tab.
    void update(MemoTab selectedTab, bool isPresented);

    MemoBlockNoteEditorCoordinator& coordinator() { return coordinator_; }
    Platform::WebView& webView() { return *webView_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_style_updated() override;

private:
    // Gives the page and the view the colours of the current theme.
    void applyThemeColors();

    MemoBlockNoteEditorCoordinator coordinator_;
    MemoWebEditorResourceHandler resourceHandler_;
    std::unique_ptr<Platform::WebView> webView_;
    std::unique_ptr<MemoPendingKeys> pendingKeys_;
    Gdk::RGBA background_;
    std::string appliedStyleSheet_;
};
