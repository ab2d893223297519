/*
 * The header bar's constructor builds one horizontal row of icon buttons, spacers, the memo hint,
 * the three tab buttons and a navigation group, then wires it to the host. Tab clicks go through
 * the selectedTab binding, web commands go to the chat control, and changes to the stored width
 * and height ratios come back through handleWindowSizeChange. Each icon button passes through
 * setUpButton, which records it in allButtons_ in the order of those calls and connects its
 * tooltip changes to updateTooltips. The stored ratios are saved and the window size applied after
 * the first map, and again whenever either ratio changes.
 */
#include "Features/Header/AppHeader.h"

#include <utility>

#include <glibmm/main.h>

#include "Core/Dock/WindowSizePreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/Header/HeaderStyle.h"
#include "Platform/Preferences.h"
#include "Shared/Views/Drawing.h"

using Popover = HeaderPopoverState::Popover;
using Style = HeaderIconButton::VisualStyle;
using Alignment = HeaderIconButton::TooltipAlignment;

// The header's construction, its row of buttons and tabs, the browser
// controls and the stored window size. Its cards, tooltips and toast are in
// AppHeaderPopovers.cpp, the screenshots and the recognised text in
// AppHeaderCapture.cpp.

AppHeader::AppHeader(Binding<ChatBrowserTab> selectedTab, Binding<bool> isHeaderPopoverPresented,
                     bool isMemoHintVisible, HeaderChatControl& chat, Environment environment)
    : selectedTab_(std::move(selectedTab)),
      isHeaderPopoverPresented_(std::move(isHeaderPopoverPresented)),
      chat_(chat),
      environment_(std::move(environment)),
      popovers_(std::make_shared<const HeaderCards>(std::exchange(environment_.cards, {}))),
      windowSizeButton_("inset.filled.leftthird.rectangle", "ウィンドウサイズ", Alignment::leading, Style::standard,
                        [this] { toggleWindowSizePopover(); }),
      rangeScreenshotButton_("viewfinder.circle.fill", "範囲スクショ", Alignment::leading, Style::prominentCircle,
                             [this] {
                                 closeHeaderPopovers();
                                 captureSelectedRangeScreenshot();
                             }),
      fullScreenScreenshotButton_("circle.circle.fill", "全画面スクショ", Alignment::leading, Style::prominentCircle,
                                  [this] {
                                      closeHeaderPopovers();
                                      captureFullScreenScreenshot();
                                  }),
      ocrButton_("text.viewfinder", "OCR結果", Alignment::leading, Style::accent,
                 [this] {
                     // Fading out, the button is already gone: it opens nothing.
                     if (isOCRButtonVisible_) {
                         toggleOCRPopover();
                     }
                 }),
      newChatButton_("square.and.pencil.circle.fill", "新しいチャット", Alignment::leading, Style::prominentCircle,
                     [this] { runWebCommand(&HeaderChatControl::loadInitialURLForActiveTab); }),
      backButton_("chevron.backward", "戻る", Alignment::trailing, Style::subtle,
                  [this] { runWebCommand(&HeaderChatControl::goBack); }),
      forwardButton_("chevron.forward", "進む", Alignment::trailing, Style::subtle,
                     [this] { runWebCommand(&HeaderChatControl::goForward); }),
      reloadButton_("arrow.clockwise", "ページを更新", Alignment::trailing, Style::subtle,
                    [this] { runWebCommand(&HeaderChatControl::reload); }),
      openExternallyButton_("arrow.up.forward.square", "外部で開く", Alignment::trailing, Style::subtle,
                            [this] { runWebCommand(&HeaderChatControl::openCurrentURLExternally); }),
      settingsButton_("gearshape", "設定", Alignment::trailing, Style::standard, [this] { toggleSettingsPopover(); })
{
    get_style_context()->add_class("app-header");
    set_visible_window(false);
    set_size_request(-1, height);
    set_hexpand(true);
    // Without this mask the bar would not receive presses on its empty parts, and
    // on_button_press_event could not close the cards there.
    add_events(Gdk::BUTTON_PRESS_MASK);

    row_.set_margin_start(12);
    row_.set_margin_end(12);
    row_.set_size_request(-1, height);
    leftClusterSpacer_.set_size_request(8, -1);
    secondSpacer_.set_size_request(8, -1);
    memoHint_.set_text(memoHintText);
    memoHint_.set_ellipsize(Pango::ELLIPSIZE_END);
    memoHint_.set_single_line_mode(true);
    memoHint_.set_margin_start(2);
    memoHint_.set_opacity(0.68);
    HeaderStyle::addCss(memoHint_, "label { font-size: 12px; font-weight: 500; }");
    // The hint asks for no width of its own: the window is never widened for
    // it. While shown it takes the free width itself (its text at the left
    // edge), in place of the flexible space after it; short of room for the
    // whole text it shows nothing. The ellipsis only keeps its minimum small.
    memoHint_.set_xalign(0);
    memoHint_.set_hexpand(true);
    memoHintSlot_.pack_start(memoHint_, Gtk::PACK_EXPAND_WIDGET);
    memoHint_.show();
    // With no_show_all set, a show_all on the window leaves the slot alone, so only memoHintFade_
    // decides whether it is shown; the same holds for the recognised-text button and the
    // navigation group below.
    memoHintSlot_.set_no_show_all(true);
    setMemoHintVisible(isMemoHintVisible);
    ocrButton_.set_no_show_all(true);
    navigationGroup_.set_no_show_all(true);

    row_.pack_start(setUpButton(windowSizeButton_), Gtk::PACK_SHRINK);
    row_.pack_start(leftClusterSpacer_, Gtk::PACK_SHRINK);
    row_.pack_start(setUpButton(rangeScreenshotButton_), Gtk::PACK_SHRINK);
    row_.pack_start(setUpButton(fullScreenScreenshotButton_), Gtk::PACK_SHRINK);
    row_.pack_start(setUpButton(ocrButton_), Gtk::PACK_SHRINK);
    row_.pack_start(secondSpacer_, Gtk::PACK_SHRINK);
    row_.pack_start(setUpButton(newChatButton_), Gtk::PACK_SHRINK);
    // Expand is false in the packing, but a child's own hexpand still makes it expand, so
    // setMemoHintVisible decides whether this slot or flexibleSpace_ takes the free width.
    row_.pack_start(memoHintSlot_, false, true);
    row_.pack_start(flexibleSpace_, false, true);
    // The three tab buttons take the first three cases of ChatBrowserTabs::allCases in order, and
    // each lambda keeps its own tab by value.
    for (std::size_t index = 0; index < tabs_.size(); ++index) {
        const ChatBrowserTab tab = ChatBrowserTabs::allCases[index];
        tabs_[index] = std::make_unique<HeaderTabButton>(tab, [this, tab] { selectTab(tab); });
        row_.pack_start(*tabs_[index], Gtk::PACK_SHRINK);
        tabs_[index]->show();
    }
    // The four navigation buttons sit inside one group, so updateBrowserControls can hide them all
    // by hiding the group; each is shown itself because the group's no_show_all keeps any show_all
    // from reaching them.
    for (HeaderIconButton* button : {&backButton_, &forwardButton_, &reloadButton_, &openExternallyButton_}) {
        navigationGroup_.pack_start(setUpButton(*button), Gtk::PACK_SHRINK);
        button->show();
    }
    row_.pack_start(navigationGroup_, Gtk::PACK_SHRINK);
    row_.pack_start(setUpButton(settingsButton_), Gtk::PACK_SHRINK);
    // The recognised-text button, the memo slot and the navigation group are left out here, since
    // their visibility is set by their fades and updateBrowserControls.
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
             &windowSizeButton_, &leftClusterSpacer_, &rangeScreenshotButton_, &fullScreenScreenshotButton_,
             &secondSpacer_, &newChatButton_, &flexibleSpace_, &settingsButton_}) {
        widget->show();
    }
    add(row_);
    row_.show();

    buildOverlayLayer();

    selectedTabDidChange();
    // Seeding the last ratios means a later settings notification that leaves both values
    // unchanged does nothing.
    lastWidthRatio_ = widthRatio();
    lastHeightRatio_ = heightRatio();
    updateBrowserControls();

    // The tooltips and toast sit at fixed coordinates in the overlay layer, so every new
    // allocation of the row has to place them again.
    row_.signal_size_allocate().connect([this](Gtk::Allocation&) { schedulePlacement(); });
    chatToastConnection_ = chat_.observeToasts([this](const std::string& text) { showToast(text); });
    widthRatioConnection_ =
        Settings::windowWidthRatio.onChange(environment_.preferences, [this](double) { handleWindowSizeChange(); });
    heightRatioConnection_ =
        Settings::windowHeightRatio.onChange(environment_.preferences, [this](double) { handleWindowSizeChange(); });
    // observeWillCollapse may be empty; in that case no connection is made and collapsing leaves
    // the cards as they are.
    if (environment_.observeWillCollapse) {
        willCollapseConnection_ = environment_.observeWillCollapse([this] { closeHeaderPopovers(); });
    }
}

// The callbacks connected in the constructor capture this; disconnecting them first keeps them
// from running on a destroyed header.
AppHeader::~AppHeader()
{
    placementIdle_.disconnect();
    willCollapseConnection_.disconnect();
    chatToastConnection_.disconnect();
    widthRatioConnection_.disconnect();
    heightRatioConnection_.disconnect();
}

// allButtons_ follows the order of these calls, which matches the row: the navigation buttons are
// set up after the tabs and before settings.
HeaderIconButton& AppHeader::setUpButton(HeaderIconButton& button)
{
    allButtons_.push_back(&button);
    button.signalTooltipChanged().connect(sigc::mem_fun(*this, &AppHeader::updateTooltips));
    return button;
}

// MARK: Bar

bool AppHeader::on_button_press_event(GdkEventButton* event)
{
    // Only a single primary press closes the cards; double-click events and other buttons are
    // ignored, yet every press is still reported as handled.
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        closeHeaderPopovers();
    }
    return true;
}

bool AppHeader::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    // The background is filled with the theme's background colour (falling back to a light grey),
    // then a 1-px line at 12 % of the primary colour is drawn along the bottom edge; with h = 44
    // that line covers y 43 to 44. The child widgets are drawn over both.
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    Drawing::setSourceColor(cr, Drawing::themeColor(*this, "theme_bg_color", Drawing::opaqueColor(0.96, 0.96, 0.96)),
                            1);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    Drawing::setSourceColor(cr, Drawing::primaryColor(*this), 0.12);
    cr->rectangle(0, h - 1, w, 1);
    cr->fill();
    return Gtk::EventBox::on_draw(cr);
}

void AppHeader::on_map()
{
    Gtk::EventBox::on_map();
    // didAppear_ makes the size preference apply only on the first map; each later map only places
    // the overlays again.
    if (!didAppear_) {
        didAppear_ = true;
        // The window already has the size the stored ratios stand for;
        // storing them writes the settings file durably, which on a busy
        // disk takes long: that waits until the window's first frame is on
        // screen (an idle call below the priority of drawing).
        Glib::signal_idle().connect_once(sigc::track_obj([this] { applyWindowSizePreference(); }, *this),
                                         Glib::PRIORITY_DEFAULT_IDLE);
    }
    schedulePlacement();
}

// The pointer-to-member lets one helper close the cards and then run whichever chat command a
// button names.
void AppHeader::runWebCommand(void (HeaderChatControl::*command)())
{
    closeHeaderPopovers();
    (chat_.*command)();
}

void AppHeader::selectTab(ChatBrowserTab tab)
{
    closeHeaderPopovers();
    // The setter may be empty; the buttons are updated either way from whatever the getter
    // reports.
    if (selectedTab_.set) {
        selectedTab_.set(tab);
    }
    selectedTabDidChange();
}

void AppHeader::selectedTabDidChange()
{
    // Without a getter, the gpt tab is shown as selected.
    const ChatBrowserTab selected = selectedTab_.get ? selectedTab_.get() : ChatBrowserTab::gpt;
    for (auto& tab : tabs_) {
        tab->setSelected(tab->tab() == selected);
    }
}

void AppHeader::setMemoHintVisible(bool visible)
{
    memoHintFade_.setShown(visible, closeTransition);
    // Exactly one of the slot and flexibleSpace_ expands at a time, so the free width goes to the
    // hint only while it is shown.
    memoHintSlot_.set_hexpand(visible);
    flexibleSpace_.set_hexpand(!visible);
    flexibleSpace_.queue_resize();
}

// MARK: Window size

// As stored, unsnapped: an off-list ratio is seen, so that applying the
// size stores its snapped value.
double AppHeader::widthRatio() const
{
    return Settings::windowWidthRatio.asStored(environment_.preferences);
}

double AppHeader::heightRatio() const
{
    return Settings::windowHeightRatio.asStored(environment_.preferences);
}

bool AppHeader::shouldShowBrowserControls() const
{
    // A stored ratio that falls short of 0.4 by less than half the matching tolerance still counts
    // as wide enough, so a near-match to the 40 % size keeps the controls.
    return widthRatio() >= browserControlsMinimumWidthRatio - WindowSizePreference::matchingTolerance / 2;
}

void AppHeader::updateBrowserControls()
{
    navigationGroup_.set_visible(shouldShowBrowserControls());
    // A button hidden while under the pointer is taken off hover here, so it does not come back
    // still hovered.
    if (!navigationGroup_.get_visible()) {
        for (HeaderIconButton* button : navigationButtons()) {
            if (button->isHovered()) {
                button->setHovered(false);
            }
        }
    }
}

void AppHeader::handleWindowSizeChange()
{
    const double width = widthRatio();
    const double height = heightRatio();
    // The comparison is exact, which ends the round trip started by saving: once the snapped
    // values are stored and seen again, they equal the last ones and nothing is applied twice.
    if (width == lastWidthRatio_ && height == lastHeightRatio_) {
        return;
    }
    lastWidthRatio_ = width;
    lastHeightRatio_ = height;
    updateBrowserControls();
    applyWindowSizePreference();
}

void AppHeader::applyWindowSizePreference()
{
    // Storing snaps an unknown ratio to its default; that change comes back
    // through handleWindowSizeChange and applies once more.
    WindowSizePreference::save(widthRatio(), heightRatio(), environment_.preferences);
    // applyWindowSize may be empty, and then only the stored values are written.
    if (environment_.applyWindowSize) {
        environment_.applyWindowSize();
    }
}

std::vector<HeaderIconButton*> AppHeader::visibleButtons() const
{
    std::vector<HeaderIconButton*> buttons;
    for (HeaderIconButton* button : allButtons_) {
        // The navigation buttons keep their own visible flag while their group is hidden, so a
        // button inside navigationGroup_ counts only while the group is visible too.
        if (button->get_visible() && (button->get_parent() != &navigationGroup_ || navigationGroup_.get_visible())) {
            buttons.push_back(button);
        }
    }
    return buttons;
}
