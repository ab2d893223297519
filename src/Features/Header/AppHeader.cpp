#include "Features/Header/AppHeader.h"

#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/textview.h>

#include "Features/ChatBrowser/WebViewController.h"
#include "Features/Dock/WindowDockController.h"
#include "Features/Dock/WindowSizePopover.h"
#include "Features/Dock/WindowSizePreference.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/ClipboardSettingsPopover.h"
#include "Features/Header/Settings/ColorEyedropperSettingsPopover.h"
#include "Features/Header/Settings/DesktopIconVisibilitySettingsPopover.h"
#include "Features/Header/Settings/InstantSearchSettingsPopover.h"
#include "Features/Header/Settings/MacAwakeSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "Features/Header/Settings/SoundEQSettingsPopover.h"
#include "Features/Header/Settings/TypingSoundSettingsPopover.h"
#include "Platform/Preferences.h"
#include "Platform/SymbolIcon.h"

using Popover = HeaderPopoverState::Popover;
using Style = HeaderIconButton::VisualStyle;
using Alignment = HeaderIconButton::TooltipAlignment;

namespace {

// The ease-out transitions: the toast and the recognised-text button, and
// the tooltips.
constexpr std::chrono::milliseconds toastTransition{160};
constexpr std::chrono::milliseconds tooltipTransition{120};

// Where a settings-stack card hangs relative to the settings button's top
// right corner (x of its right edge, y of its top).
struct CardOffset {
    int x;
    int y;
};

CardOffset settingsCardOffset(Popover popover)
{
    constexpr int second = SettingsPopoverLayout::secondaryPopoverXOffset;
    constexpr int third = SettingsPopoverLayout::tertiaryPopoverXOffset;
    switch (popover) {
    case Popover::settings:
        return {0, 38};
    case Popover::clipboardSettings:
    case Popover::instantSearchSettings:
    case Popover::typingSoundSettings:
        return {second, 38};
    case Popover::otherSettings:
        return {second, 156};
    case Popover::colorEyedropperSettings:
        return {third, 156};
    case Popover::macAwakeSettings:
        return {third, 192};
    case Popover::desktopIconVisibilitySettings:
        return {third, 228};
    case Popover::soundEQSettings:
        return {third, 264};
    default:
        return {0, 38};
    }
}

std::string trimmed(const std::string& text)
{
    constexpr const char* whitespace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

void addCss(Gtk::Widget& widget, const char* css)
{
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// The recognised-text card: the text, read-only, and "コピー" under it.
class OCRResultCard : public Gtk::Box {
public:
    OCRResultCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) {}

    // Shows `text`: the card always shows the text its copy button copies.
    void setText(const std::string& text) { editor->get_buffer()->set_text(text); }

    Gtk::TextView* editor = nullptr;
};

}  // namespace

// MARK: - HeaderToast

HeaderToast::HeaderToast() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3)
{
    get_style_context()->add_class("header-toast");
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);
    set_app_paintable(true);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
    inner->set_valign(Gtk::ALIGN_CENTER);
    inner->set_vexpand(true);
    inner->set_margin_start(18);
    inner->set_margin_end(18);
    for (auto& line : lines_) {
        line.set_ellipsize(Pango::ELLIPSIZE_END);
        line.set_justify(Gtk::JUSTIFY_CENTER);
        line.set_single_line_mode(true);
        line.set_max_width_chars(1);
        line.set_hexpand(true);
        addCss(line, "label { color: white; font-size: 13px; font-weight: 600; }");
        inner->pack_start(line, Gtk::PACK_SHRINK);
    }
    lines_[0].show();
    lines_[1].set_no_show_all(true);
    pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
    inner->show();
}

void HeaderToast::setText(const std::string& text)
{
    const auto firstBreak = text.find('\n');
    lines_[0].set_text(text.substr(0, firstBreak));
    if (firstBreak == std::string::npos) {
        lines_[1].set_text("");
        lines_[1].hide();
        return;
    }
    const std::string rest = text.substr(firstBreak + 1);
    lines_[1].set_text(rest.substr(0, rest.find('\n')));
    lines_[1].show();
}

bool HeaderToast::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    Drawing::roundedRectangle(cr, 0.5, 0.5, w - 1, h - 1, 8);
    Drawing::setSourceColor(cr, Drawing::accentColor(*this), 0.94);
    cr->fill_preserve();
    cr->set_source_rgba(1, 1, 1, 0.30);
    cr->set_line_width(1);
    cr->stroke();
    return Gtk::Box::on_draw(cr);
}

// MARK: - HeaderTabButton

HeaderTabButton::HeaderTabButton(ChatBrowserTab tab, std::function<void()> action)
    : tab_(tab), action_(std::move(action)), label_(std::string(ChatBrowserTabs::title(tab)))
{
    get_style_context()->add_class("header-tab");
    set_visible_window(false);
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    set_size_request(-1, 28);
    set_valign(Gtk::ALIGN_CENTER);
    label_.set_margin_start(12);
    label_.set_margin_end(12);
    addCss(label_, "label { font-size: 13px; font-weight: 500; }");
    add(label_);
    label_.show();
}

void HeaderTabButton::setSelected(bool selected)
{
    isSelected_ = selected;
    queue_draw();
}

void HeaderTabButton::setHovered(bool hovered)
{
    isHovered_ = hovered;
    queue_draw();
}

double HeaderTabButton::tintOpacity() const { return isSelected_ ? 0.12 : isHovered_ ? 0.08 : 0.0; }

void HeaderTabButton::activate()
{
    if (action_) {
        action_();
    }
}

bool HeaderTabButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    if (tintOpacity() > 0) {
        Drawing::roundedRectangle(cr, 0, 0, get_allocated_width(), get_allocated_height(), 6);
        Drawing::setSourceColor(cr, Drawing::primaryColor(*this), tintOpacity());
        cr->fill();
    }
    return Gtk::EventBox::on_draw(cr);
}

bool HeaderTabButton::on_enter_notify_event(GdkEventCrossing* event)
{
    if (event->detail != GDK_NOTIFY_INFERIOR) {
        setHovered(true);
    }
    return false;
}

bool HeaderTabButton::on_leave_notify_event(GdkEventCrossing* event)
{
    if (event->detail != GDK_NOTIFY_INFERIOR) {
        setHovered(false);
    }
    return false;
}

bool HeaderTabButton::on_button_press_event(GdkEventButton* event)
{
    isPressed_ = event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS;
    return true;
}

bool HeaderTabButton::on_button_release_event(GdkEventButton* event)
{
    if (event->button == GDK_BUTTON_PRIMARY && isPressed_ && event->x >= 0 && event->y >= 0 &&
        event->x < get_allocated_width() && event->y < get_allocated_height()) {
        activate();
    }
    isPressed_ = false;
    return true;
}

// MARK: - AppHeader

AppHeader::AppHeader(Binding<ChatBrowserTab> selectedTab, Binding<bool> isHeaderPopoverPresented,
                     bool isMemoHintVisible, WebViewController& webViewController, Environment environment)
    : selectedTab_(std::move(selectedTab)),
      isHeaderPopoverPresented_(std::move(isHeaderPopoverPresented)),
      webViewController_(webViewController),
      environment_(std::move(environment)),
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
                     [this] { runWebCommand(&WebViewController::loadInitialURLForActiveTab); }),
      backButton_("chevron.backward", "戻る", Alignment::trailing, Style::subtle,
                  [this] { runWebCommand(&WebViewController::goBack); }),
      forwardButton_("chevron.forward", "進む", Alignment::trailing, Style::subtle,
                     [this] { runWebCommand(&WebViewController::goForward); }),
      reloadButton_("arrow.clockwise", "ページを更新", Alignment::trailing, Style::subtle,
                    [this] { runWebCommand(&WebViewController::reload); }),
      openExternallyButton_("arrow.up.forward.square", "外部で開く", Alignment::trailing, Style::subtle,
                            [this] { runWebCommand(&WebViewController::openCurrentURLExternally); }),
      settingsButton_("gearshape", "設定", Alignment::trailing, Style::standard, [this] { toggleSettingsPopover(); })
{
    get_style_context()->add_class("app-header");
    set_visible_window(false);
    set_size_request(-1, height);
    set_hexpand(true);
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
    addCss(memoHint_, "label { font-size: 12px; font-weight: 500; }");
    // The hint asks for no width of its own: the window is never widened for
    // it. While shown it takes the free width itself (its text at the left
    // edge, cut at the end when short of room), in place of the flexible
    // space after it.
    memoHint_.set_xalign(0);
    memoHint_.set_hexpand(true);
    memoHintSlot_.pack_start(memoHint_, Gtk::PACK_EXPAND_WIDGET);
    memoHint_.show();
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
    row_.pack_start(memoHintSlot_, false, true);
    row_.pack_start(flexibleSpace_, false, true);
    for (std::size_t index = 0; index < tabs_.size(); ++index) {
        const ChatBrowserTab tab = ChatBrowserTabs::allCases[index];
        tabs_[index] = std::make_unique<HeaderTabButton>(tab, [this, tab] { selectTab(tab); });
        row_.pack_start(*tabs_[index], Gtk::PACK_SHRINK);
        tabs_[index]->show();
    }
    for (HeaderIconButton* button : {&backButton_, &forwardButton_, &reloadButton_, &openExternallyButton_}) {
        navigationGroup_.pack_start(setUpButton(*button), Gtk::PACK_SHRINK);
        button->show();
    }
    row_.pack_start(navigationGroup_, Gtk::PACK_SHRINK);
    row_.pack_start(setUpButton(settingsButton_), Gtk::PACK_SHRINK);
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
             &windowSizeButton_, &leftClusterSpacer_, &rangeScreenshotButton_, &fullScreenScreenshotButton_,
             &secondSpacer_, &newChatButton_, &flexibleSpace_, &settingsButton_}) {
        widget->show();
    }
    add(row_);
    row_.show();

    // The overlay layer: cards in the order they cover each other (the
    // settings menu under its second level, that under its third), then
    // the tooltips, then the toast.
    overlayLayer_.get_style_context()->add_class("app-header-layer");
    overlayLayer_.set_halign(Gtk::ALIGN_FILL);
    overlayLayer_.set_valign(Gtk::ALIGN_FILL);
    addPanel(Popover::windowSize, [this] { return makeWindowSizeCard(); });
    addPanel(Popover::ocr, [this] { return makeOCRCard(); });
    for (Popover popover : HeaderPopoverState::allPopovers) {
        if (popover != Popover::windowSize && popover != Popover::ocr) {
            addPanel(popover, [this, popover] { return makeSettingsCard(popover); });
        }
    }
    for (HeaderIconButton* button : allButtons_) {
        auto tooltip = std::make_unique<HeaderTooltip>(button->tooltip());
        tooltip->set_no_show_all(true);
        overlayLayer_.put(*tooltip, 0, 0);
        auto fade = std::make_unique<HeaderFade>(*tooltip);
        tooltips_.emplace(button, Tooltip{std::move(tooltip), std::move(fade)});
    }
    toast_.set_no_show_all(true);
    overlayLayer_.put(toast_, 0, 0);
    overlayLayer_.show();

    selectedTabDidChange();
    lastWidthRatio_ = widthRatio();
    lastHeightRatio_ = heightRatio();
    updateBrowserControls();

    row_.signal_size_allocate().connect([this](Gtk::Allocation&) { schedulePlacement(); });
    webViewController_.signalToastMessageChanged().connect(sigc::mem_fun(*this, &AppHeader::handleChatToast));
    preferencesConnection_ = environment_.preferences.signalChanged().connect(
        sigc::mem_fun(*this, &AppHeader::handlePreferenceChange));
    if (environment_.observeWillCollapse) {
        willCollapseConnection_ = environment_.observeWillCollapse([this] { closeHeaderPopovers(); });
    }
}

AppHeader::~AppHeader()
{
    placementIdle_.disconnect();
    willCollapseConnection_.disconnect();
    preferencesConnection_.disconnect();
}

HeaderIconButton& AppHeader::setUpButton(HeaderIconButton& button)
{
    allButtons_.push_back(&button);
    button.signalTooltipChanged().connect(sigc::mem_fun(*this, &AppHeader::updateTooltips));
    return button;
}

void AppHeader::addPanel(Popover popover, HeaderPopoverPanel::ContentFactory factory)
{
    auto panel = std::make_unique<HeaderPopoverPanel>(std::move(factory));
    overlayLayer_.put(*panel, 0, 0);
    panels_.emplace(popover, std::move(panel));
}

// MARK: Cards

std::unique_ptr<Gtk::Widget> AppHeader::makeSettingsCard(Popover popover)
{
    auto onChange = [this](std::chrono::milliseconds transition) { applyPopoverState(transition); };
    if (popover == Popover::settings) {
        return std::make_unique<AppSettingsPopover>(popovers_, onChange);
    }
    if (popover == Popover::otherSettings) {
        return std::make_unique<OtherSettingsPopover>(popovers_, onChange);
    }
    auto closeAll = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) {
            closeHeaderPopovers();
        }
    };
    if (environment_.makeSettingsCard) {
        return environment_.makeSettingsCard(popover, closeAll);
    }
    switch (popover) {
    case Popover::clipboardSettings:
        return std::make_unique<ClipboardSettingsPopover>();
    case Popover::instantSearchSettings:
        return std::make_unique<InstantSearchSettingsPopover>();
    case Popover::typingSoundSettings:
        return std::make_unique<TypingSoundSettingsPopover>();
    case Popover::colorEyedropperSettings:
        return std::make_unique<ColorEyedropperSettingsPopover>(closeAll);
    case Popover::macAwakeSettings:
        return std::make_unique<MacAwakeSettingsPopover>();
    case Popover::desktopIconVisibilitySettings:
        return std::make_unique<DesktopIconVisibilitySettingsPopover>();
    case Popover::soundEQSettings:
        return std::make_unique<SoundEQSettingsPopover>();
    default:
        return nullptr;
    }
}

std::unique_ptr<Gtk::Widget> AppHeader::makeWindowSizeCard()
{
    auto select = [this](const char* key) {
        return [this, key](double ratio) {
            // Storing the value it already has changes nothing and so does
            // not dock the window again.
            environment_.preferences.setDouble(key, ratio);
            popovers_.isWindowSizePopoverPresented = false;
            applyPopoverState();
        };
    };
    return std::make_unique<WindowSizePopover>(widthRatio(), heightRatio(), select(WindowSizePreference::widthRatioKey),
                                               select(WindowSizePreference::heightRatioKey));
}

std::unique_ptr<Gtk::Widget> AppHeader::makeOCRCard()
{
    auto card = std::make_unique<OCRResultCard>();
    card->get_style_context()->add_class("ocr-result-popover");
    card->set_size_request(384 - 24, -1);
    card->property_margin() = 12;
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_size_request(360, 220);
    scroller->set_shadow_type(Gtk::SHADOW_IN);
    auto* editor = Gtk::make_managed<Gtk::TextView>();
    editor->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    // Shows the text; nothing typed there is kept.
    editor->set_editable(false);
    card->editor = editor;
    card->setText(recognizedText_);
    addCss(*editor, "textview { font-size: 13px; }");
    scroller->add(*editor);
    card->pack_start(*scroller, Gtk::PACK_SHRINK);
    auto* buttonRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    auto* copyButton = Gtk::make_managed<Gtk::Button>("コピー");
    copyButton->set_image(*Platform::SymbolIcon::named("doc.on.doc", 16));
    copyButton->set_always_show_image(true);
    copyButton->signal_clicked().connect([this] {
        if (environment_.copyText) {
            environment_.copyText(recognizedText_);
        }
    });
    buttonRow->pack_end(*copyButton, Gtk::PACK_SHRINK);
    card->pack_start(*buttonRow, Gtk::PACK_SHRINK);
    card->show_all();
    return card;
}

// MARK: Popovers

void AppHeader::toggleWindowSizePopover()
{
    popovers_.toggleWindowSizePopover();
    applyPopoverState();
}

void AppHeader::toggleSettingsPopover()
{
    popovers_.toggleSettingsPopover();
    applyPopoverState();
}

void AppHeader::toggleOCRPopover()
{
    popovers_.toggleOCRPopover();
    applyPopoverState();
}

void AppHeader::closeHeaderPopovers()
{
    popovers_.closeHeaderPopovers();
    applyPopoverState();
}

void AppHeader::applyPopoverState(std::chrono::milliseconds transition)
{
    for (auto& [popover, panel] : panels_) {
        panel->setPresented(popovers_.isVisible(popover), transition);
    }
    placeOverlays();

    const bool ocrPresented = popovers_.isOCRPopoverPresented;
    if (ocrPresented != lastOCRPopoverPresented_) {
        lastOCRPopoverPresented_ = ocrPresented;
        handleOCRPopoverPresentationChange();
    }
    const bool hasPresented = popovers_.hasPresentedHeaderPopover();
    if (hasPresented != lastHasPresented_) {
        lastHasPresented_ = hasPresented;
        if (isHeaderPopoverPresented_.set) {
            isHeaderPopoverPresented_.set(hasPresented);
        }
    }
}

void AppHeader::headerPopoverPresentedDidChange()
{
    if (isHeaderPopoverPresented_.get && !isHeaderPopoverPresented_.get() && hasPresentedHeaderPopover()) {
        closeHeaderPopovers();
    }
}

void AppHeader::schedulePlacement()
{
    if (placementIdle_.connected()) {
        return;
    }
    placementIdle_ = Glib::signal_idle().connect(
        [this] {
            placeOverlays();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE + 20);
}

void AppHeader::placeOverlays()
{
    auto origin = [this](Gtk::Widget& widget) {
        int x = 0;
        int y = 0;
        if (!widget.translate_coordinates(overlayLayer_, 0, 0, x, y)) {
            return std::pair{0, 0};
        }
        return std::pair{x, y};
    };
    constexpr auto insets = HeaderPopoverPanel::shadowInsets;
    auto place = [this](Gtk::Widget& widget, int x, int y) {
        if (overlayLayer_.child_property_x(widget).get_value() != x ||
            overlayLayer_.child_property_y(widget).get_value() != y) {
            overlayLayer_.move(widget, x, y);
        }
    };

    // The two cards that hang from their buttons' top-left corner.
    for (auto [popover, button] : {std::pair{Popover::windowSize, &windowSizeButton_}, std::pair{Popover::ocr, &ocrButton_}}) {
        const auto [x, y] = origin(*button);
        place(*panels_.at(popover), x - insets.left, y + cardOffset - insets.top);
    }
    // The settings stack hangs from the settings button's top-right corner.
    const auto [settingsX, settingsY] = origin(settingsButton_);
    const int settingsRight = settingsX + settingsButton_.get_allocated_width();
    for (Popover popover : HeaderPopoverState::allPopovers) {
        if (popover == Popover::windowSize || popover == Popover::ocr) {
            continue;
        }
        HeaderPopoverPanel& panel = *panels_.at(popover);
        if (!panel.isPresented()) {
            continue;
        }
        int minimum = 0;
        int natural = 0;
        panel.get_preferred_width(minimum, natural);
        const CardOffset offset = settingsCardOffset(popover);
        place(panel, settingsRight + offset.x + insets.right - natural, settingsY + offset.y - insets.top);
    }
    // The toast, centred under the bar.
    place(toast_, (overlayLayer_.get_allocated_width() - HeaderToast::width) / 2, toastOffset);
    for (auto& [button, entry] : tooltips_) {
        HeaderTooltip* tooltip = entry.view.get();
        if (!tooltip->get_visible()) {
            continue;
        }
        const auto [x, y] = origin(*button);
        int minimum = 0;
        int natural = 0;
        tooltip->get_preferred_width(minimum, natural);
        const int bottom = y + button->get_allocated_height() + tooltipOffset;
        const int left = button->tooltipAlignment() == Alignment::leading
                             ? x
                             : x + button->get_allocated_width() - natural;
        place(*tooltip, std::max(0, left), bottom - HeaderTooltip::height);
    }
}

void AppHeader::updateTooltips()
{
    for (auto& [button, entry] : tooltips_) {
        entry.fade->setShown(button->wantsTooltip() && button->is_visible(), tooltipTransition);
    }
    placeOverlays();
}

HeaderTooltip* AppHeader::visibleTooltip()
{
    for (auto& [button, entry] : tooltips_) {
        if (entry.fade->isShown()) {
            return entry.view.get();
        }
    }
    return nullptr;
}

// MARK: Bar

bool AppHeader::on_button_press_event(GdkEventButton* event)
{
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        closeHeaderPopovers();
    }
    return true;
}

bool AppHeader::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    Gdk::RGBA background;
    if (!get_style_context()->lookup_color("theme_bg_color", background)) {
        background.set_rgba(0.96, 0.96, 0.96, 1);
    }
    Drawing::setSourceColor(cr, background, 1);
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
    if (!didAppear_) {
        didAppear_ = true;
        applyWindowSizePreference();
    }
    schedulePlacement();
}

void AppHeader::runWebCommand(void (WebViewController::*command)())
{
    closeHeaderPopovers();
    (webViewController_.*command)();
}

void AppHeader::selectTab(ChatBrowserTab tab)
{
    closeHeaderPopovers();
    if (selectedTab_.set) {
        selectedTab_.set(tab);
    }
    selectedTabDidChange();
}

void AppHeader::selectedTabDidChange()
{
    const ChatBrowserTab selected = selectedTab_.get ? selectedTab_.get() : ChatBrowserTab::gpt;
    for (auto& tab : tabs_) {
        tab->setSelected(tab->tab() == selected);
    }
}

void AppHeader::setMemoHintVisible(bool visible)
{
    memoHintFade_.setShown(visible, closeTransition);
    memoHintSlot_.set_hexpand(visible);
    flexibleSpace_.set_hexpand(!visible);
    flexibleSpace_.queue_resize();
}

// MARK: Window size

double AppHeader::widthRatio() const
{
    return environment_.preferences.getDouble(WindowSizePreference::widthRatioKey,
                                              WindowSizePreference::defaultWidthRatio);
}

double AppHeader::heightRatio() const
{
    return environment_.preferences.getDouble(WindowSizePreference::heightRatioKey,
                                              WindowSizePreference::defaultHeightRatio);
}

bool AppHeader::shouldShowBrowserControls() const
{
    return widthRatio() >= browserControlsMinimumWidthRatio - WindowSizePreference::matchingTolerance / 2;
}

void AppHeader::updateBrowserControls()
{
    navigationGroup_.set_visible(shouldShowBrowserControls());
    if (!navigationGroup_.get_visible()) {
        for (HeaderIconButton* button : navigationButtons()) {
            if (button->isHovered()) {
                button->setHovered(false);
            }
        }
    }
}

void AppHeader::handlePreferenceChange(const std::string& key)
{
    if (key != WindowSizePreference::widthRatioKey && key != WindowSizePreference::heightRatioKey) {
        return;
    }
    const double width = widthRatio();
    const double height = heightRatio();
    if (width == lastWidthRatio_ && height == lastHeightRatio_) {
        return;
    }
    lastWidthRatio_ = width;
    lastHeightRatio_ = height;
    updateBrowserControls();
    if (auto* card = dynamic_cast<WindowSizePopover*>(panels_.at(Popover::windowSize)->content())) {
        card->setSelectedRatios(width, height);
    }
    applyWindowSizePreference();
}

void AppHeader::applyWindowSizePreference()
{
    // Storing snaps an unknown ratio to its default; that change comes back
    // through handlePreferenceChange and applies once more.
    WindowSizePreference::save(widthRatio(), heightRatio(), environment_.preferences);
    if (environment_.applyWindowSize) {
        environment_.applyWindowSize();
    }
}

// MARK: Toast

void AppHeader::handleChatToast()
{
    if (const auto& message = webViewController_.toastMessage()) {
        showToast(message->text);
    }
}

void AppHeader::showToast(const std::string& text)
{
    toastHideTask_.cancel();
    toastMessage_ = text;
    toast_.setText(text);
    toastFade_.setShown(true, toastTransition);
    placeOverlays();
    toastHideTask_ = environment_.clock.schedule(toastDuration, [this] { hideToast(); });
}

void AppHeader::hideToast()
{
    toastMessage_.reset();
    toastFade_.setShown(false, toastTransition);
}

// MARK: Screenshots

void AppHeader::captureSelectedRangeScreenshot() { captureScreenshot(ScreenshotCaptureMode::selectedRange, true); }

void AppHeader::captureFullScreenScreenshot() { captureScreenshot(ScreenshotCaptureMode::fullScreen, false); }

void AppHeader::captureScreenshot(ScreenshotCaptureMode mode, bool recognizesText)
{
    if (isCapturingScreenshot_ || !environment_.capture) {
        return;
    }
    isCapturingScreenshot_ = true;
    rangeScreenshotButton_.set_sensitive(false);
    fullScreenScreenshotButton_.set_sensitive(false);
    updateTooltips();
    std::weak_ptr<bool> alive = alive_;
    environment_.capture(
        mode, [this, alive, recognizesText](std::expected<ScreenshotCaptureResult, ScreenshotCaptureError> result) {
            if (alive.expired()) {
                return;
            }
            if (!result) {
                if (!result.error().isCancellation()) {
                    showToast(result.error().description());
                }
                finishCapture();
                return;
            }
            showToast(screenshotCopiedText);
            if (!recognizesText || !environment_.recognizeText) {
                finishCapture();
                return;
            }
            environment_.recognizeText(
                result->image, [this, alive](std::expected<std::string, ScreenshotCaptureError> text) {
                    if (alive.expired()) {
                        return;
                    }
                    if (!text) {
                        showToast(text.error().description());
                    } else {
                        showOCRButton(*text);
                    }
                    finishCapture();
                });
        });
}

void AppHeader::finishCapture()
{
    isCapturingScreenshot_ = false;
    rangeScreenshotButton_.set_sensitive(true);
    fullScreenScreenshotButton_.set_sensitive(true);
    updateTooltips();
}

void AppHeader::showOCRButton(const std::string& text)
{
    const std::string value = trimmed(text);
    ocrButtonHideTask_.cancel();
    if (value.empty()) {
        popovers_.isOCRPopoverPresented = false;
        setOCRButtonVisible(false);
        applyPopoverState();
        return;
    }
    recognizedText_ = value;
    // The popover of an earlier text may be open: it shows the new one.
    if (auto* card = dynamic_cast<OCRResultCard*>(panels_.at(Popover::ocr)->content())) {
        card->setText(recognizedText_);
    }
    setOCRButtonVisible(true);
    scheduleOCRButtonAutoHideIfNeeded();
}

void AppHeader::setOCRButtonVisible(bool visible)
{
    isOCRButtonVisible_ = visible;
    ocrButtonFade_.setShown(visible, toastTransition);
    if (!visible && ocrButton_.isHovered()) {
        ocrButton_.setHovered(false);
    }
    schedulePlacement();
}

void AppHeader::scheduleOCRButtonAutoHideIfNeeded()
{
    ocrButtonHideTask_.cancel();
    if (!isOCRButtonVisible_ || popovers_.isOCRPopoverPresented) {
        return;
    }
    ocrButtonHideTask_ = environment_.clock.schedule(ocrButtonDuration, [this] {
        if (popovers_.isOCRPopoverPresented) {
            return;
        }
        setOCRButtonVisible(false);
        popovers_.isOCRPopoverPresented = false;
        applyPopoverState();
    });
}

void AppHeader::handleOCRPopoverPresentationChange()
{
    if (popovers_.isOCRPopoverPresented) {
        ocrButtonHideTask_.cancel();
    } else {
        scheduleOCRButtonAutoHideIfNeeded();
    }
}

std::vector<HeaderIconButton*> AppHeader::visibleButtons() const
{
    std::vector<HeaderIconButton*> buttons;
    for (HeaderIconButton* button : allButtons_) {
        if (button->get_visible() && (button->get_parent() != &navigationGroup_ || navigationGroup_.get_visible())) {
            buttons.push_back(button);
        }
    }
    return buttons;
}
