#include "App/ContentView.h"

#include <gtkmm/window.h>

#include <utility>

#include <glibmm/main.h>

#include "Core/Memo/MemoStore.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Features/ChatBrowser/FindBar.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ChatBrowser/WebViewStackContainer.h"
#include "Features/Memo/MemoOverlayView.h"
#include "Features/Memo/MemoPendingKeys.h"
#include "Features/Memo/WindowRightClickMonitor.h"
#include "Platform/Preferences.h"
#include "Platform/WebEngine.h"

namespace {

// The find bar sits this far from the chat area's top and right edges.
constexpr int findBarMargin = 12;

}  // namespace

ContentView::ContentView(WebViewController& webViewController, Platform::WebContext& webContext,
                         ChatServices chatServices, Services services)
    : webViewController_(webViewController),
      preferences_(services.preferences),
      remoteConfig_(services.remoteConfig),
      globalShortcuts_(services.globalShortcuts),
      linkDelegate_(std::move(chatServices.links)),
      uploadChooser_(std::move(chatServices.uploads)),
      downloadManager_(webContext, chatServices.downloads),
      webViewStack_(std::make_unique<WebViewStackContainer>(
          webContext, WebViewStackContainer::Delegates{linkDelegate_, uploadChooser_, downloadManager_})),
      windowConfigurator_(services.dock)
{
    get_style_context()->add_class("content-view");

    header_ = std::make_unique<AppHeader>(
        AppHeader::Binding<ChatBrowserTab>{[this] { return selectedTab_; },
                                           [this](ChatBrowserTab tab) { setSelectedTab(tab); }},
        AppHeader::Binding<bool>{[this] { return isHeaderPopoverPresented_; },
                                 [this](bool presented) { setHeaderPopoverPresented(presented); }},
        !didOpenMemo(), headerChatControl_, std::move(services.header));

    // The chat area: the web view stack, and over it the dismiss layer of
    // the header's popovers and the find bar.
    chatArea_.get_style_context()->add_class("chat-area");
    chatArea_.set_hexpand(true);
    chatArea_.set_vexpand(true);
    webViewStack_->set_size_request(minimumChatWidth, minimumChatHeight);
    webViewStack_->set_hexpand(true);
    webViewStack_->set_vexpand(true);
    chatArea_.add(*webViewStack_);

    // Transparent: an input-only window over the whole chat area.
    headerPopoverDismissLayer_.set_visible_window(false);
    headerPopoverDismissLayer_.set_halign(Gtk::ALIGN_FILL);
    headerPopoverDismissLayer_.set_valign(Gtk::ALIGN_FILL);
    headerPopoverDismissLayer_.set_no_show_all(true);
    headerPopoverDismissLayer_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    headerPopoverDismissLayer_.signal_button_press_event().connect(
        [this](GdkEventButton*) {
            setHeaderPopoverPresented(false);
            return true;
        },
        false);
    chatArea_.add_overlay(headerPopoverDismissLayer_);

    layout_.pack_start(*header_, Gtk::PACK_SHRINK);
    layout_.pack_start(chatArea_, Gtk::PACK_EXPAND_WIDGET);
    layout_.pack_start(windowConfigurator_, Gtk::PACK_SHRINK);
    add(layout_);

    // The header's tooltips, toast and cards hang over the chat area; only
    // the cards (event boxes of their own) take clicks.
    add_overlay(header_->overlayLayer());
    set_overlay_pass_through(header_->overlayLayer(), true);

    // The memo overlay over everything but the required-update overlay. Both
    // stay empty until their views fill them, and take no clicks while hidden.
    memoOverlayLayer_.get_style_context()->add_class("memo-overlay-layer");
    memoOverlayLayer_.set_visible_window(false);
    memoOverlayLayer_.set_no_show_all(true);
    add_overlay(memoOverlayLayer_);
    // The memo pad is built and loads while it is still hidden, so it opens
    // at once; neither the window's first frame nor the main loop waits for
    // it or for the web engine it needs.
    MemoOverlayView::Options memoOptions;
    memoOptions.editor.resourceFolder = std::move(services.memoEditorFolder);
    buildMemoOverlay_ = [this, &memoStore = services.memoStore, &webContext,
                         memoOptions = std::move(memoOptions)]() mutable {
        memoOverlay_ = std::make_unique<MemoOverlayView>(memoStore, webContext, std::move(memoOptions));
        memoOverlayLayer_.add(*memoOverlay_);
        memoOverlay_->show_all();
    };
    signal_map().connect([this] {
        Glib::signal_idle().connect_once(sigc::track_obj([this] { buildMemoOverlayWhenReady(); }, *this),
                                         Glib::PRIORITY_DEFAULT_IDLE);
        watchWindowFocus();
    });
    // A right click anywhere in the window, pages included, toggles it;
    // nothing does while the update notice covers the window.
    rightClickMonitor_ = std::make_unique<WindowRightClickMonitor>([this] {
        if (!remoteConfig_.isRequiredUpdate()) {
            setMemoOverlayPresented(!isMemoOverlayPresented_);
        }
    });
    rightClickMonitor_->follow(*this);
    requiredUpdateOverlayLayer_.get_style_context()->add_class("required-update-overlay-layer");
    requiredUpdateOverlayLayer_.set_visible_window(false);
    requiredUpdateOverlayLayer_.set_no_show_all(true);
    requiredUpdateOverlayLayer_.add(requiredUpdateOverlay_);
    requiredUpdateOverlay_.show();
    add_overlay(requiredUpdateOverlayLayer_);
    remoteConfig_.signalIsRequiredUpdateChanged().connect(sigc::mem_fun(*this, &ContentView::updateLayerVisibility));
    updateLayerVisibility();

    webViewController_.signalFindBarVisibilityChanged().connect(sigc::mem_fun(*this, &ContentView::updateFindBar));
    header_->show();
    chatArea_.show();
    webViewStack_->show();
    windowConfigurator_.show();
    layout_.show();
    // The views are made now and load as soon as the window first shows;
    // the stack shows the selected one itself.
    configureWebViewStack();
    updateFindBar();
    show();
}

ContentView::~ContentView() = default;

void ContentView::setSelectedTab(ChatBrowserTab tab)
{
    if (tab == selectedTab_) {
        return;
    }
    selectedTab_ = tab;
    configureWebViewStack();
    webViewController_.closeFindInterface();
    header_->selectedTabDidChange();
    signalSelectedTabChanged_.emit();
}

void ContentView::setMemoOverlayPresented(bool presented)
{
    if (presented == isMemoOverlayPresented_) {
        return;
    }
    isMemoOverlayPresented_ = presented;
    updateLayerVisibility();
    if (memoOverlay_ || Platform::WebEngine::isLoaded() || Platform::WebEngine::hasFailed()) {
        memoOverlay().setPresented(presented);
    } else {
        holdKeysForUnbuiltMemoOverlay(presented);
        buildMemoOverlayWhenReady();
    }
    handleMemoOverlayPresentationChange();
    signalMemoOverlayPresentedChanged_.emit();
}

MemoOverlayView& ContentView::memoOverlay()
{
    if (!memoOverlay_) {
        std::exchange(buildMemoOverlay_, {})();
    }
    return *memoOverlay_;
}

void ContentView::buildMemoOverlayWhenReady()
{
    if (memoOverlay_ || std::exchange(memoOverlayAwaitsWebEngine_, true)) {
        return;
    }
    Platform::WebEngine::whenLoaded(sigc::track_obj([this](bool) { memoOverlayIsReady(); }, *this));
}

void ContentView::memoOverlayIsReady()
{
    memoOverlayAwaitsWebEngine_ = false;
    MemoOverlayView& memo = memoOverlay();
    if (isMemoOverlayPresented_) {
        memo.setPresented(true);
    }
    // The pad's editor has the focus now and holds what its page cannot
    // take yet: the keys typed before it was there go the same way, first.
    if (auto keys = std::move(keysForUnbuiltMemoOverlay_)) {
        keys->release();
    }
}

void ContentView::holdKeysForUnbuiltMemoOverlay(bool presented)
{
    if (!presented) {
        // Closed again before it was built: what was typed for it goes nowhere.
        keysForUnbuiltMemoOverlay_.reset();
        return;
    }
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr || keysForUnbuiltMemoOverlay_) {
        return;
    }
    keysForUnbuiltMemoOverlay_ = std::make_unique<MemoPendingKeys>(*window);
    keysForUnbuiltMemoOverlay_->hold();
}

void ContentView::setHeaderPopoverPresented(bool presented)
{
    if (presented == isHeaderPopoverPresented_) {
        return;
    }
    isHeaderPopoverPresented_ = presented;
    updateLayerVisibility();
    header_->headerPopoverPresentedDidChange();
    signalHeaderPopoverPresentedChanged_.emit();
}

bool ContentView::didOpenMemo() const
{
    return Settings::didOpenMemo.get(preferences_);
}

bool ContentView::selectNextTab()
{
    return selectTabIfAny(ChatBrowserTabs::next(selectedTab_));
}

bool ContentView::selectPreviousTab()
{
    return selectTabIfAny(ChatBrowserTabs::previous(selectedTab_));
}

bool ContentView::selectTabIfAny(std::optional<ChatBrowserTab> tab)
{
    if (!tab) {
        return false;
    }
    setSelectedTab(*tab);
    return true;
}

void ContentView::configureWebViewStack()
{
    std::weak_ptr<bool> alive = alive_;
    webViewStack_->configure(
        selectedTab_, webViewController_, [this, alive] { return !alive.expired() && selectNextTab(); },
        [this, alive] { return !alive.expired() && selectPreviousTab(); });
}

// Under the memo pad the chat pages are covered, but a focus step of theirs
// may still be on its way (the first page shown at launch, a page that
// finished loading on a busy machine): it must not take the keyboard from the
// pad, or what the user types there goes to a page out of sight. The pad
// takes it back at once, before any key can reach the page.
void ContentView::watchWindowFocus()
{
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr || window == watchedWindow_) {
        return;
    }
    watchedWindow_ = window;
    windowFocusChanged_.disconnect();
    windowFocusChanged_ = window->signal_set_focus().connect(
        sigc::track_obj(
            [this](Gtk::Widget* focus) {
                if (isMemoOverlayPresented_ && memoOverlay_ && focus != nullptr && focus->is_ancestor(*webViewStack_)) {
                    memoOverlay_->editor().coordinator().focusEditor();
                }
            },
            *this),
        true);
}

void ContentView::handleMemoOverlayPresentationChange()
{
    if (isMemoOverlayPresented_) {
        if (!didOpenMemo()) {
            Settings::didOpenMemo.set(true, preferences_);
        }
        header_->setMemoHintVisible(false);
        webViewController_.saveActiveWebViewInputSelectionState();
        return;
    }
    Glib::signal_idle().connect_once(sigc::track_obj([this] { webViewController_.restoreActiveWebViewFocus(); }, *this),
                                     Glib::PRIORITY_DEFAULT);
}

// Hidden layers are out of the way of the pointer: an invisible child of an
// overlay has no window, and a visible one that should not be hit passes
// its clicks through.
void ContentView::updateLayerVisibility()
{
    headerPopoverDismissLayer_.set_visible(isHeaderPopoverPresented_);
    chatArea_.set_overlay_pass_through(headerPopoverDismissLayer_, !isHeaderPopoverPresented_);

    memoOverlayLayer_.set_visible(isMemoOverlayPresented_);
    set_overlay_pass_through(memoOverlayLayer_, !isMemoOverlayPresented_);

    // The update gate covers everything, header cards included, and holds
    // the keyboard while it is shown.
    const bool isRequiredUpdate = remoteConfig_.isRequiredUpdate();
    if (isRequiredUpdate && isHeaderPopoverPresented_) {
        setHeaderPopoverPresented(false);
    }
    requiredUpdateOverlayLayer_.set_visible(isRequiredUpdate);
    set_overlay_pass_through(requiredUpdateOverlayLayer_, !isRequiredUpdate);
}

// A new bar each time it is shown; a hidden bar is gone.
void ContentView::updateFindBar()
{
    const bool visible = webViewController_.isFindBarVisible();
    if (visible && !findBar_) {
        findBar_ = std::make_unique<FindBar>(webViewController_);
        findBar_->set_halign(Gtk::ALIGN_END);
        findBar_->set_valign(Gtk::ALIGN_START);
        findBar_->set_margin_top(findBarMargin);
        findBar_->set_margin_end(findBarMargin);
        findBar_->set_margin_bottom(findBarMargin);
        findBar_->set_margin_start(findBarMargin);
        chatArea_.add_overlay(*findBar_);
        // Under the dismiss layer: while a header popover is open, a click on
        // the bar only closes the popover.
        chatArea_.reorder_overlay(*findBar_, 0);
        findBar_->show();
    } else if (!visible && findBar_) {
        findBar_->hide();
        retiredFindBars_.push_back(std::move(findBar_));
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ContentView::destroyRetiredFindBars),
                                         Glib::PRIORITY_DEFAULT);
    }
}

void ContentView::destroyRetiredFindBars()
{
    for (auto& bar : retiredFindBars_) {
        chatArea_.Gtk::Container::remove(*bar);
    }
    retiredFindBars_.clear();
}

void ContentView::on_map()
{
    Gtk::Overlay::on_map();
    globalShortcuts_.startConfiguredShortcutsIfAvailable();
}
