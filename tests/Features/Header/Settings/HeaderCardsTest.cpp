// The header's cards as real GTK widgets on the display, styled by the
// application's stylesheet, each acting on a private settings file and on
// services built for the test: the shortcut manager over a recording tap,
// the keep-awake service over a scripted helper, the desktop-icon service over
// stand-in tools, the equaliser as it is.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardTestDoubles.h"
#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Core/Audio/SoundEQPreference.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Power/DesktopIconVisibilityService.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "DesktopIconStubTools.h"
#include "FakeClock.h"
#include "Features/Dock/WindowSizePopover.h"
#include "Features/Header/Settings/AppSettingsPopover.h"
#include "Features/Header/Settings/ClipboardSettingsPopover.h"
#include "Features/Header/Settings/ColorEyedropperSettingsPopover.h"
#include "Features/Header/Settings/DesktopIconVisibilitySettingsPopover.h"
#include "Features/Header/Settings/InputMonitoringPermissionBanner.h"
#include "Features/Header/Settings/InstantSearchSettingsPopover.h"
#include "Features/Header/Settings/MacAwakeSettingsPopover.h"
#include "Features/Header/Settings/OtherSettingsPopover.h"
#include "Features/Header/Settings/SettingsCardFactory.h"
#include "Features/Header/Settings/SoundEQSettingsPopover.h"
#include "Features/Header/Settings/TypingSoundSettingsPopover.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"
#include "Platform/InputMonitoringAccess.h"
#include "Platform/SymbolIcon.h"
#include "PrivateXServer.h"
#include "Shared/Views/HeaderPopoverPanel.h"
#include "SyntheticEvents.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::click;
using TestSupport::loadApplicationStyleSheet;
using TestSupport::sendCrossing;
using TestSupport::spinMainLoopUntil;

Gdk::RGBA textColor(Gtk::Widget& widget)
{
    GdkRGBA color;
    auto* context = widget.get_style_context()->gobj();
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &color);
    return Gdk::RGBA(&color, true);
}

bool sameColor(const Gdk::RGBA& a, const Gdk::RGBA& b)
{
    return std::abs(a.get_red() - b.get_red()) < 0.01 && std::abs(a.get_green() - b.get_green()) < 0.01 &&
           std::abs(a.get_blue() - b.get_blue()) < 0.01 && std::abs(a.get_alpha() - b.get_alpha()) < 0.01;
}

const Gdk::RGBA green("#26a269");
const Gdk::RGBA red("#e01b24");

double backgroundAlpha(Gtk::Widget& widget)
{
    GdkRGBA* color = nullptr;
    auto* context = widget.get_style_context()->gobj();
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &color, nullptr);
    const double alpha = color ? color->alpha : -1;
    gdk_rgba_free(color);
    return alpha;
}

bool hasClass(Gtk::Widget& widget, const char* name)
{
    return widget.get_style_context()->has_class(name);
}

std::string iconNameOf(Gtk::Widget* widget)
{
    auto* image = dynamic_cast<Gtk::Image*>(widget);
    return image ? Platform::SymbolIcon::shownIconName(*image) : std::string();
}

std::unique_ptr<Gtk::Window> offScreenWindow()
{
    auto window = std::make_unique<Gtk::Window>(Gtk::WINDOW_POPUP);
    window->move(-3000, -3000);
    return window;
}

class RecordingPanel : public FunctionKeyPanelPresenting {
public:
    void toggleNearMouse(std::uint32_t) override { ++toggles; }
    void showInstantSearchNearMouse(const std::string&, std::uint32_t) override {}
    void hide() override { ++hides; }
    int toggles = 0;
    int hides = 0;
};

// Answers each request with the next scripted reply, at once; or keeps the
// completions for the test to run later.
class ScriptedHelperConnection : public Platform::HelperConnection {
public:
    std::deque<Result> replies;
    bool defers = false;
    std::vector<Completion> deferred;

    void send(std::vector<std::string>, std::chrono::milliseconds, Completion completion) override
    {
        if (defers) {
            deferred.push_back(std::move(completion));
            return;
        }
        Result next = std::unexpected(Platform::HelperConnectionError{false, "no reply scripted"});
        if (!replies.empty()) {
            next = replies.front();
            replies.pop_front();
        }
        completion(std::move(next));
    }
};

class HeaderCardsTest : public TestSupport::GlobalShortcutFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(loadApplicationStyleSheet());
        shortcuts.setFunctionKeyPanel(&functionKeyPanel);
    }

    // Shows `widget` alone in a window and waits until it is mapped. The
    // window lies beyond the screen's edge, where the pointer of other tests
    // on the shared display can never cross it.
    void show(Gtk::Widget& widget)
    {
        window = offScreenWindow();
        window->add(widget);
        window->show();
        ASSERT_TRUE(spinMainLoopUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; }));
    }

    GlobalShortcutSettingsEnvironment shortcutEnvironment() { return {preferences, shortcuts, permission, clock}; }
    // A press and release of the primary button at height `y` of `widget`.
    static void pressAt(Gtk::Widget& widget, double y)
    {
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            const auto event = TestSupport::newEvent(widget, type);
            event->button.button = GDK_BUTTON_PRIMARY;
            event->button.x = widget.get_allocated_width() / 2.0;
            event->button.y = y;
            gdk_event_set_device(event.get(), TestSupport::defaultPointer());
            gtk_widget_event(widget.gobj(), event.get());
        }
    }

    std::string editorText(InstantSearchSettingsPopover& card) { return card.promptEditor().get_buffer()->get_text(); }
    // Replaces the prompt editor's text as typing would.
    void type(InstantSearchSettingsPopover& card, const std::string& text)
    {
        card.promptEditor().get_buffer()->set_text(text);
    }
    TypingSoundSettingsPopover::Environment typingEnvironment()
    {
        // This card's switch slides on the real clock.
        return {preferences, shortcuts, permission, sounds, Platform::Clock::system()};
    }

    TypingSoundService sounds{preferences};
    ClipboardHistoryMonitor monitor{pasteboard, clock, [](long) {}};
    bool tapStartsUp = true;
    int tapsMade = 0;
    GlobalShortcutManager shortcuts{{preferences, pasteboard, clock, permission, sounds, monitor,
                                     [this](const std::string&) {
                                         ++tapsMade;
                                         return std::make_unique<TestSupport::FakeEventTap>(tapStartsUp);
                                     }}};
    RecordingPanel functionKeyPanel;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{preferences, pasteboard, dropCache};
    std::unique_ptr<Gtk::Window> window;
};

// MARK: - Window size

TEST_F(HeaderCardsTest, WindowSizeCardChecksTheStoredRatiosAndHandsTheChosenOneBack)
{
    std::vector<double> chosenWidths;
    std::vector<double> chosenHeights;
    // 0.42 is no option: nothing in the width list carries the checkmark.
    WindowSizePopover card(0.42, 0.9, [&](double ratio) { chosenWidths.push_back(ratio); },
                           [&](double ratio) { chosenHeights.push_back(ratio); });
    show(card);

    const auto titles = [](const std::vector<WindowSizeOptionRow*>& rows) {
        std::vector<std::string> result;
        for (auto* row : rows) {
            result.push_back(row->title());
        }
        return result;
    };
    EXPECT_EQ(titles(card.widthRows()), (std::vector<std::string>{"50%", "45%", "40%", "35%", "30%"}));
    EXPECT_EQ(titles(card.heightRows()), (std::vector<std::string>{"95%", "90%", "85%"}));
    for (auto* row : card.widthRows()) {
        EXPECT_FALSE(row->isSelected()) << row->title();
        EXPECT_EQ(row->checkmark().get_opacity(), 0) << row->title();
    }
    for (auto* row : card.heightRows()) {
        EXPECT_EQ(row->isSelected(), row->title() == "90%") << row->title();
        EXPECT_EQ(row->checkmark().get_opacity(), row->title() == "90%" ? 1 : 0) << row->title();
    }
    EXPECT_EQ(iconNameOf(&card.heightRows()[1]->checkmark()), Platform::SymbolIcon::iconName("checkmark"));

    card.widthRows()[3]->clicked();
    EXPECT_EQ(chosenWidths, std::vector<double>{0.35});
    EXPECT_TRUE(chosenHeights.empty());
    card.heightRows()[2]->clicked();
    EXPECT_EQ(chosenHeights, std::vector<double>{0.85});

    card.setSelectedRatios(0.35, 0.85);
    EXPECT_TRUE(card.widthRows()[3]->isSelected());
    EXPECT_FALSE(card.heightRows()[1]->isSelected());
}

TEST_F(HeaderCardsTest, TheHoverTintCoversTheSelectionTint)
{
    WindowSizePopover card(0.45, 0.9, {}, {});
    show(card);
    auto& selected = *card.widthRows()[1];
    auto& plain = *card.widthRows()[0];
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(selected) - 0.10) < 0.005; }))
        << backgroundAlpha(selected);
    EXPECT_NEAR(backgroundAlpha(plain), 0, 0.005);

    sendCrossing(selected, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(selected.isHovered());
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(selected) - 0.18) < 0.005; }))
        << backgroundAlpha(selected);
    sendCrossing(selected, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(selected.isHovered());
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(selected) - 0.10) < 0.005; }));
}

// MARK: - The card frame

TEST_F(HeaderCardsTest, ACardGetsANewContentEachTimeItOpensAndLosesItAfterClosing)
{
    int made = 0;
    auto alive = std::make_shared<int>(0);
    struct Probe : Gtk::Label {
        explicit Probe(std::shared_ptr<int> counter) : Gtk::Label("内容"), alive(std::move(counter)) { ++*alive; }
        ~Probe() override { --*alive; }
        std::shared_ptr<int> alive;
    };
    HeaderPopoverPanel panel([&] {
        ++made;
        return std::make_unique<Probe>(alive);
    });
    auto host = offScreenWindow();
    host->set_default_size(400, 300);
    host->add(panel);
    host->show();
    ASSERT_TRUE(spinMainLoopUntil([&] { return host->get_mapped(); }));
    EXPECT_FALSE(panel.get_visible()) << "closed until presented";

    panel.setPresented(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return panel.get_mapped() && panel.get_opacity() == 1; }));
    EXPECT_EQ(made, 1);
    ASSERT_NE(panel.content(), nullptr);
    // Only the card takes clicks; the shadow's room around it does not.
    const auto card = panel.card().get_allocation();
    const auto whole = panel.get_allocation();
    EXPECT_EQ(card.get_x() - whole.get_x(), HeaderPopoverPanel::shadowInsets.left);
    EXPECT_EQ(card.get_y() - whole.get_y(), HeaderPopoverPanel::shadowInsets.top);
    EXPECT_EQ(whole.get_height() - card.get_height(),
              HeaderPopoverPanel::shadowInsets.top + HeaderPopoverPanel::shadowInsets.bottom);

    panel.setPresented(true);
    EXPECT_EQ(made, 1) << "presenting an open card again keeps its content";

    panel.setPresented(false);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !panel.get_visible() && *alive == 0; }));
    EXPECT_EQ(panel.content(), nullptr);

    // Closed and at once opened again: a new content, the old one goes.
    panel.setPresented(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return panel.get_opacity() == 1; }));
    panel.setPresented(false);
    panel.setPresented(true);
    EXPECT_EQ(made, 3);
    ASSERT_TRUE(spinMainLoopUntil([&] { return *alive == 1 && panel.get_opacity() == 1 && panel.get_visible(); }));
}

// MARK: - Settings menus

TEST_F(HeaderCardsTest, PointingAtAMenuRowOpensItsCard)
{
    HeaderPopoverState state;
    state.toggleSettingsPopover();
    std::vector<std::chrono::milliseconds> transitions;
    const auto changed = [&](std::chrono::milliseconds transition) { transitions.push_back(transition); };
    AppSettingsPopover menu(state, changed);
    OtherSettingsPopover other(state, changed);
    Gtk::Box both(Gtk::ORIENTATION_HORIZONTAL, 0);
    both.pack_start(menu, Gtk::PACK_SHRINK);
    both.pack_start(other, Gtk::PACK_SHRINK);
    both.show();
    show(both);

    std::vector<std::string> titles;
    for (auto* row : menu.rows()) {
        titles.push_back(row->title());
        EXPECT_EQ(row->showsDisclosureIndicator(), row->title() == "その他") << row->title();
    }
    for (auto* row : other.rows()) {
        titles.push_back(row->title());
        EXPECT_FALSE(row->showsDisclosureIndicator()) << row->title();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"クリップボード", "AI即時検索", "タイピング音", "その他", "カラーピッカー",
                                                "PC覚醒", "デスクトップ非表示", "サウンドEQ"}));
    EXPECT_EQ(iconNameOf(menu.rows()[3]->disclosureIndicator()), Platform::SymbolIcon::iconName("chevron.left"));
    EXPECT_EQ(menu.get_allocated_width(), AppSettingsPopover::width);
    EXPECT_EQ(menu.rows()[1]->get_allocated_height(), AppSettingsMenuRow::height);
    EXPECT_EQ(menu.rows()[1]->get_allocation().get_y() - menu.rows()[0]->get_allocation().get_y(), 36)
        << "rows start 36 px apart";

    ASSERT_EQ(menu.rows().size(), 4u);
    AppSettingsMenuRow* clipboard = menu.rows()[0];
    AppSettingsMenuRow* instantSearch = menu.rows()[1];
    AppSettingsMenuRow* typingSound = menu.rows()[2];
    AppSettingsMenuRow* otherRow = menu.rows()[3];
    sendCrossing(*clipboard, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::clipboardSettings));
    sendCrossing(*clipboard, GDK_LEAVE_NOTIFY);
    sendCrossing(*instantSearch, GDK_ENTER_NOTIFY);
    EXPECT_FALSE(state.isClipboardSettingsPopoverPresented);
    EXPECT_TRUE(state.isInstantSearchSettingsPopoverPresented);
    EXPECT_EQ(transitions.back(), AppSettingsPopover::rowActionTransition);
    EXPECT_TRUE(instantSearch->isHovered());
    EXPECT_TRUE(spinMainLoopUntil([&] { return std::abs(backgroundAlpha(*instantSearch) - 0.16) < 0.005; }));

    const auto before = transitions.size();
    sendCrossing(*instantSearch, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(instantSearch->isHovered());
    EXPECT_TRUE(state.isInstantSearchSettingsPopoverPresented) << "leaving changes nothing";
    EXPECT_EQ(transitions.size(), before);
    EXPECT_TRUE(spinMainLoopUntil([&] { return backgroundAlpha(*instantSearch) < 0.005; }));

    // その他, then its keep-awake row; pointing at その他 again closes that card.
    sendCrossing(*otherRow, GDK_ENTER_NOTIFY);
    sendCrossing(*otherRow, GDK_LEAVE_NOTIFY);
    sendCrossing(*other.rows()[1], GDK_ENTER_NOTIFY);
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::macAwakeSettings));
    sendCrossing(*other.rows()[1], GDK_LEAVE_NOTIFY);
    sendCrossing(*otherRow, GDK_ENTER_NOTIFY);
    EXPECT_FALSE(state.isMacAwakeSettingsPopoverPresented);
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::otherSettings));
    sendCrossing(*otherRow, GDK_LEAVE_NOTIFY);

    // A click does what pointing does; タイピング音 closes その他 with its card.
    other.rows()[3]->clicked();
    EXPECT_TRUE(state.isVisible(HeaderPopoverState::Popover::soundEQSettings));
    typingSound->clicked();
    EXPECT_TRUE(state.isTypingSoundSettingsPopoverPresented);
    EXPECT_FALSE(state.isOtherSettingsPopoverPresented);
    EXPECT_FALSE(state.isSoundEQSettingsPopoverPresented);
}

// MARK: - Shortcut cards

struct ShortcutCardCase {
    const char* title;
    const char* shortcutTitle;
    const char* storedKey;
    const char* fallbackMessage;
    std::function<std::unique_ptr<Gtk::Box>(GlobalShortcutSettingsEnvironment, ClipboardPanelStore&,
                                            GlobalShortcutSettingsPanel*&)>
        make;
};

std::vector<ShortcutCardCase> shortcutCards()
{
    return {
        {"クリップボード", "fnキー（Scroll Lock）", GlobalShortcutManager::functionKeyPanelEnabledKey,
         "fnキー（Scroll Lock）を使うには入力監視の許可が必要です。",
         [](GlobalShortcutSettingsEnvironment environment, ClipboardPanelStore& store,
            GlobalShortcutSettingsPanel*& panel) {
             auto card = std::make_unique<ClipboardSettingsPopover>(environment, store);
             panel = &card->shortcutPanel();
             return std::unique_ptr<Gtk::Box>(std::move(card));
         }},
        {"AI即時検索", "Ctrl+C+C", GlobalShortcutManager::commandCTwiceInstantSearchEnabledKey,
         "Ctrl+C+Cを使うには入力監視の許可が必要です。",
         [](GlobalShortcutSettingsEnvironment environment, ClipboardPanelStore&, GlobalShortcutSettingsPanel*& panel) {
             auto card = std::make_unique<InstantSearchSettingsPopover>(environment);
             panel = &card->shortcutPanel();
             return std::unique_ptr<Gtk::Box>(std::move(card));
         }},
    };
}

TEST_F(HeaderCardsTest, AShortcutSwitchStartsAndStopsItsFeatureThroughTheStoredKey)
{
    for (const auto& row : shortcutCards()) {
        SCOPED_TRACE(row.title);
        GlobalShortcutSettingsPanel* panel = nullptr;
        auto card = row.make(shortcutEnvironment(), store, panel);
        show(*card);

        EXPECT_EQ(panel->titleLabel().get_text(), row.title);
        EXPECT_EQ(panel->switchTitleLabel().get_text(), row.shortcutTitle);
        EXPECT_FALSE(panel->enabledSwitch().get_active());
        EXPECT_EQ(panel->switchStateLabel().get_text(), "現在無効です");
        EXPECT_EQ(panel->statusLabel().get_text(), "無効");
        EXPECT_TRUE(hasClass(panel->statusLabel(), "secondary"));
        EXPECT_EQ(panel->banner(), nullptr) << "no banner while listening is available";

        click(panel->enabledSwitch());
        EXPECT_TRUE(preferences.getBool(row.storedKey));
        EXPECT_TRUE(shortcuts.isEventTapRunning());
        EXPECT_EQ(panel->statusLabel().get_text(), "有効");
        EXPECT_TRUE(sameColor(textColor(panel->statusLabel()), green)) << textColor(panel->statusLabel()).to_string();
        EXPECT_EQ(panel->switchStateLabel().get_text(), "現在有効です");
        EXPECT_EQ(panel->enabledSwitch().knobPosition(), 1) << "the user's change shows at once";

        click(panel->enabledSwitch());
        EXPECT_FALSE(preferences.getBool(row.storedKey));
        EXPECT_FALSE(shortcuts.isEventTapRunning()) << "the last feature off stops listening";
        EXPECT_EQ(panel->switchStateLabel().get_text(), "現在無効です");
        EXPECT_EQ(panel->statusLabel().get_text(), "無効");

        // Another writer of the key moves the switch without starting
        // anything; the key alone does not make the feature run.
        const int taps = tapsMade;
        preferences.setBool(row.storedKey, true);
        EXPECT_TRUE(panel->enabledSwitch().get_active());
        EXPECT_EQ(panel->switchStateLabel().get_text(), "現在有効です");
        EXPECT_EQ(tapsMade, taps);
        EXPECT_EQ(panel->statusLabel().get_text(), "無効") << "stored on, but nothing listens";
        EXPECT_TRUE(hasClass(panel->statusLabel(), "secondary"));
        preferences.setBool(row.storedKey, false);

        window.reset();
    }
    EXPECT_EQ(ClipboardSettingsPopover::width, 340);
    EXPECT_EQ(InstantSearchSettingsPopover::width, 380);
}

TEST_F(HeaderCardsTest, AStoredSwitchShowsRunningOnlyWhileTheFeatureRuns)
{
    struct Case {
        const char* name;
        bool accessGranted;
        bool started;
        const char* status;
        const char* styleClass;
    };
    const std::vector<Case> cases = {
        {"running", true, true, "有効", "status-enabled"},
        {"stored but never started", true, false, "無効", "secondary"},
        {"listening lost after the start", false, true, "未許可", "status-denied"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        accessGranted = true;
        preferences.setBool(GlobalShortcutManager::functionKeyPanelEnabledKey, true);
        if (row.started) {
            shortcuts.startConfiguredShortcutsIfAvailable();
            ASSERT_TRUE(shortcuts.isEventTapRunning());
        }
        accessGranted = row.accessGranted;

        ClipboardSettingsPopover card(shortcutEnvironment(), store);
        show(card);
        auto& panel = card.shortcutPanel();
        EXPECT_TRUE(panel.enabledSwitch().get_active());
        EXPECT_EQ(panel.switchStateLabel().get_text(), "現在有効です");
        EXPECT_EQ(panel.statusLabel().get_text(), row.status);
        EXPECT_TRUE(hasClass(panel.statusLabel(), row.styleClass));
        window.reset();

        accessGranted = true;
        shortcuts.disableFunctionKeyPanelShortcut();
    }
}

TEST_F(HeaderCardsTest, ClipboardCardHoldsTheSnippetEditorUnderTheSwitch)
{
    ClipboardSettingsPopover card(shortcutEnvironment(), store);
    show(card);
    auto children = card.get_children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], &card.shortcutPanel());
    EXPECT_EQ(children[1], &card.registrationView());
    EXPECT_EQ(card.shortcutPanel().get_allocated_width(), 340);
    EXPECT_EQ(card.registrationView().get_allocated_width(), 340);
    EXPECT_EQ(card.registrationView().titleLabel().get_text(), "登録編集");
    EXPECT_EQ(card.shortcutPanel().descriptionLabel().get_text(),
              "fnキー（Scroll Lock）でクリップボードパネルを表示します。\nペーストやファイル移動が楽になります。");
}

TEST_F(HeaderCardsTest, TheClipboardCardNamesTheKeyThatStandsForFn)
{
    preferences.setString(GlobalShortcutManager::functionKeySubstituteKey, "Caps_Lock");
    ClipboardSettingsPopover card(shortcutEnvironment(), store);
    show(card);
    EXPECT_EQ(card.shortcutPanel().switchTitleLabel().get_text(), "fnキー（Caps Lock）");
    EXPECT_EQ(card.shortcutPanel().descriptionLabel().get_text(),
              "fnキー（Caps Lock）でクリップボードパネルを表示します。\nペーストやファイル移動が楽になります。");
}

TEST_F(HeaderCardsTest, TheTakeBackSlidesOnTheClockAndNeverSwallowsTheNextChange)
{
    // Listening is allowed but the tap cannot start: the manager has stored
    // the key already when it answers false.
    tapStartsUp = false;
    ClipboardSettingsPopover card(shortcutEnvironment(), store);
    show(card);
    auto& panel = card.shortcutPanel();
    auto& control = panel.enabledSwitch();

    click(control);
    EXPECT_EQ(tapsMade, 1);
    EXPECT_FALSE(control.get_active());
    EXPECT_FALSE(preferences.getBool(GlobalShortcutManager::functionKeyPanelEnabledKey));
    EXPECT_EQ(panel.switchStateLabel().get_text(), "現在無効です");
    EXPECT_EQ(functionKeyPanel.hides, 0) << "the take-back must not run the disable operation";
    EXPECT_EQ(panel.permissionMessage(), "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。");
    EXPECT_EQ(panel.banner(), nullptr) << "with listening available the banner stays hidden";

    // The knob eases back in and out over 0.16 s.
    EXPECT_TRUE(panel.isRevertingToggle());
    EXPECT_DOUBLE_EQ(control.knobPosition(), 1.0);
    clock.advance(40ms);
    EXPECT_NEAR(control.knobPosition(), 0.875, 1e-9) << "slow at first";
    clock.advance(40ms);
    EXPECT_NEAR(control.knobPosition(), 0.5, 1e-9);
    clock.advance(79ms);
    EXPECT_GT(control.knobPosition(), 0);
    EXPECT_TRUE(control.isSliding());
    clock.advance(1ms);
    EXPECT_EQ(control.knobPosition(), 0);
    EXPECT_FALSE(control.isSliding());
    EXPECT_FALSE(panel.isRevertingToggle());

    // Clicked again while the next take-back is still sliding: tried again.
    click(control);
    EXPECT_EQ(tapsMade, 2);
    clock.advance(20ms);
    ASSERT_TRUE(control.isSliding());
    tapStartsUp = true;
    click(control);
    EXPECT_EQ(tapsMade, 3) << "the user's change during the slide still counts";
    EXPECT_TRUE(control.get_active());
    EXPECT_FALSE(control.isSliding());
    EXPECT_EQ(control.knobPosition(), 1);
    EXPECT_TRUE(preferences.getBool(GlobalShortcutManager::functionKeyPanelEnabledKey));
    EXPECT_EQ(panel.statusLabel().get_text(), "有効");
    EXPECT_FALSE(panel.permissionMessage().has_value());
}

// The cards against the real shortcut manager, listening check and key tap
// of a private X server; GTK stays on the test's display.
class ShortcutCardsOnServerTest : public HeaderCardsTest {
protected:
    struct ServerShortcuts {
        ServerShortcuts(ShortcutCardsOnServerTest& test, const TestSupport::PrivateXServer& server)
            : permission([&server] { return Platform::InputMonitoringAccess::isGrantedOn(server.display()); }, {},
                         [](const std::filesystem::path&) { return true; }),
              manager({test.preferences, test.pasteboard, test.clock, permission, test.sounds, test.monitor,
                       [&server](const std::string& substitute) {
                           return Platform::GlobalEventTap::create(substitute, server.display());
                       }})
        {
            manager.setFunctionKeyPanel(&test.functionKeyPanel);
        }
        GlobalShortcutSettingsEnvironment environment(ShortcutCardsOnServerTest& test)
        {
            return {test.preferences, manager, permission, test.clock};
        }

        GlobalKeyboardPermissionService permission;
        GlobalShortcutManager manager;
    };
};

TEST_F(ShortcutCardsOnServerTest, TheFunctionKeySwitchStartsTheRealPanelShortcut)
{
    TestSupport::PrivateXServer server;
    ServerShortcuts serverShortcuts(*this, server);
    ClipboardSettingsPopover card(serverShortcuts.environment(*this), store);
    show(card);
    auto& panel = card.shortcutPanel();
    EXPECT_EQ(panel.banner(), nullptr);

    click(panel.enabledSwitch());
    EXPECT_TRUE(panel.enabledSwitch().get_active());
    EXPECT_TRUE(preferences.getBool(GlobalShortcutManager::functionKeyPanelEnabledKey));
    EXPECT_TRUE(serverShortcuts.manager.isEventTapRunning());
    EXPECT_EQ(panel.statusLabel().get_text(), "有効");
    EXPECT_TRUE(sameColor(textColor(panel.statusLabel()), green)) << textColor(panel.statusLabel()).to_string();
    EXPECT_EQ(panel.switchStateLabel().get_text(), "現在有効です");

    // The fn key (its substitute) pressed on that server opens the panel.
    ASSERT_TRUE(server.run({"xdotool", "key", "Scroll_Lock"}).succeeded());
    EXPECT_TRUE(spinMainLoopUntil([&] { return functionKeyPanel.toggles == 1; })) << functionKeyPanel.toggles;
}

TEST_F(ShortcutCardsOnServerTest, WithoutRecordTheSwitchSlidesBackAndTheBannerSaysWhy)
{
    TestSupport::PrivateXServer server(TestSupport::PrivateXServer::Options{.recordExtension = false});
    ServerShortcuts serverShortcuts(*this, server);
    for (const auto& row : shortcutCards()) {
        SCOPED_TRACE(row.title);
        GlobalShortcutSettingsPanel* panel = nullptr;
        auto card = row.make(serverShortcuts.environment(*this), store, panel);
        show(*card);
        auto& control = panel->enabledSwitch();

        EXPECT_EQ(panel->statusLabel().get_text(), "未許可");
        EXPECT_TRUE(sameColor(textColor(panel->statusLabel()), red)) << textColor(panel->statusLabel()).to_string();
        ASSERT_NE(panel->banner(), nullptr);
        EXPECT_EQ(panel->banner()->messageLabel().get_text(), row.fallbackMessage);
        EXPECT_TRUE(spinMainLoopUntil([&] { return panel->banner()->get_mapped(); }));

        // Twice: the second change is the user's as much as the first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            click(control);
            EXPECT_FALSE(control.get_active());
            EXPECT_TRUE(control.isSliding()) << "each refusal slides the switch back";
            EXPECT_DOUBLE_EQ(control.knobPosition(), 1.0);
            EXPECT_FALSE(preferences.getBool(row.storedKey));
            EXPECT_FALSE(serverShortcuts.manager.isEventTapRunning());
            ASSERT_NE(panel->banner(), nullptr);
            EXPECT_EQ(panel->banner()->messageLabel().get_text(),
                      "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。");
            EXPECT_EQ(panel->switchStateLabel().get_text(), "現在無効です");
            EXPECT_EQ(panel->statusLabel().get_text(), "未許可");
            clock.advance(GlobalShortcutSettingsPanel::takeBackSlide);
            EXPECT_EQ(control.knobPosition(), 0);
            EXPECT_FALSE(control.isSliding());
        }
        EXPECT_EQ(functionKeyPanel.hides, 0) << "no take-back ran the disable operation";
        window.reset();

        // Opened again: the composed message, the switch as stored.
        card = row.make(serverShortcuts.environment(*this), store, panel);
        show(*card);
        ASSERT_NE(panel->banner(), nullptr);
        EXPECT_EQ(panel->banner()->messageLabel().get_text(), row.fallbackMessage);
        EXPECT_FALSE(panel->enabledSwitch().get_active());
        window.reset();
    }
}

// MARK: - Instant search prompt

TEST_F(HeaderCardsTest, ThePromptEditorOpensOnTheTemplateInForce)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string shown;
        bool resetEnabled;
    };
    const std::string defaultTemplate = "「{text}」とはなんですか？簡潔に説明してください。";
    const std::vector<Case> cases = {
        {"fresh install", std::nullopt, defaultTemplate, false},
        {"only blanks stored", " \n\t ", defaultTemplate, false},
        {"custom stored", " {text}を英訳して ", " {text}を英訳して ", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.stored) {
            preferences.setString(InstantSearchPromptPreference::promptTemplateKey, *row.stored);
        } else {
            preferences.remove(InstantSearchPromptPreference::promptTemplateKey);
        }
        InstantSearchSettingsPopover card(shortcutEnvironment());
        show(card);
        EXPECT_EQ(card.promptTitleLabel().get_text(), "プロンプト");
        EXPECT_EQ(editorText(card), row.shown);
        EXPECT_TRUE(hasClass(card.promptEditor(), "unchanged"));
        EXPECT_NEAR(textColor(card.promptEditor()).get_alpha(), 0.55, 0.01) << "secondary colour";
        EXPECT_EQ(card.validationLabel().get_text(), "{text} に選択テキストを差し込みます。");
        EXPECT_FALSE(hasClass(card.validationLabel(), "error"));
        EXPECT_FALSE(card.saveButton().get_sensitive());
        EXPECT_EQ(card.resetButton().get_sensitive(), row.resetEnabled);
        EXPECT_EQ(card.promptEditor().get_parent()->get_allocated_height(), InstantSearchSettingsPopover::editorHeight);
        window.reset();
    }
}

TEST_F(HeaderCardsTest, APromptWithoutThePlaceholderCannotBeSaved)
{
    struct Case {
        const char* draft;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"{text}について簡潔に説明して", true},
        {"日本語で: {text}", true},
        {"{text}と{text}", true},
        {"「{TEXT}」とはなんですか？", false},
        {"「{ text }」とはなんですか？", false},
        {"「text」とはなんですか？", false},
        {"", false},
    };
    InstantSearchSettingsPopover card(shortcutEnvironment());
    show(card);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.draft);
        type(card, row.draft);
        EXPECT_FALSE(hasClass(card.promptEditor(), "unchanged"));
        EXPECT_NEAR(textColor(card.promptEditor()).get_alpha(), 1.0, 0.01) << "primary colour";
        EXPECT_EQ(card.saveButton().get_sensitive(), row.valid);
        EXPECT_TRUE(card.resetButton().get_sensitive());
        if (row.valid) {
            EXPECT_EQ(card.validationLabel().get_text(), "{text} に選択テキストを差し込みます。");
            EXPECT_NEAR(textColor(card.validationLabel()).get_alpha(), 0.55, 0.01);
        } else {
            EXPECT_EQ(card.validationLabel().get_text(), "{text} を含める必要があります。");
            EXPECT_TRUE(sameColor(textColor(card.validationLabel()), red))
                << textColor(card.validationLabel()).to_string();
        }
        if (!row.valid) {
            // The click of a disabled button does not get through either.
            card.saveButton().clicked();
            EXPECT_FALSE(preferences.hasStoredValue(InstantSearchPromptPreference::promptTemplateKey));
            EXPECT_EQ(card.validationLabel().get_text(), "{text} を含める必要があります。");
        }
    }
}

TEST_F(HeaderCardsTest, ASavedPromptIsStoredUntrimmedAndUsedByTheNextSearch)
{
    const std::string edited = "  {text}の意味は？\n";
    {
        InstantSearchSettingsPopover card(shortcutEnvironment());
        show(card);
        type(card, edited);
        ASSERT_TRUE(card.saveButton().get_sensitive());
        card.saveButton().clicked();
        EXPECT_EQ(preferences.getString(InstantSearchPromptPreference::promptTemplateKey), edited);
        EXPECT_EQ(card.validationLabel().get_text(), "保存しました。");
        EXPECT_NEAR(textColor(card.validationLabel()).get_alpha(), 0.55, 0.01);
        EXPECT_TRUE(hasClass(card.promptEditor(), "unchanged")) << "the saved draft is the stored one";
        EXPECT_FALSE(card.saveButton().get_sensitive());

        EXPECT_EQ(InstantSearchPromptPreference::promptTemplate(preferences), edited);
        EXPECT_EQ(InstantSearchPromptPreference::prompt("猫", preferences), "  猫の意味は？\n");
        EXPECT_EQ(InstantSearchWebViewModel::searchURL("猫", preferences, "https://www.google.com"),
                  "https://www.google.com/search?udm=50&aep=11&q=%20%20%E7%8C%AB%E3%81%AE%E6%84%8F%E5%91%B3"
                  "%E3%81%AF%EF%BC%9F%0A&hl=ja&gl=JP");

        // One more character: the validity message is back.
        type(card, edited + "!");
        EXPECT_EQ(card.validationLabel().get_text(), "{text} に選択テキストを差し込みます。");
        EXPECT_TRUE(card.saveButton().get_sensitive());
        window.reset();
    }

    // Opened again: the unsaved character is gone. The default goes into
    // the draft only; saving stores it.
    InstantSearchSettingsPopover card(shortcutEnvironment());
    show(card);
    EXPECT_EQ(editorText(card), edited);
    card.resetButton().clicked();
    EXPECT_EQ(editorText(card), "「{text}」とはなんですか？簡潔に説明してください。");
    EXPECT_FALSE(hasClass(card.promptEditor(), "unchanged"));
    EXPECT_TRUE(card.saveButton().get_sensitive());
    EXPECT_FALSE(card.resetButton().get_sensitive());
    EXPECT_EQ(preferences.getString(InstantSearchPromptPreference::promptTemplateKey), edited);
    card.saveButton().clicked();
    EXPECT_EQ(preferences.getString(InstantSearchPromptPreference::promptTemplateKey),
              "「{text}」とはなんですか？簡潔に説明してください。");
    EXPECT_EQ(card.validationLabel().get_text(), "保存しました。");
}

// MARK: - Typing sounds

TEST_F(HeaderCardsTest, TypingSoundCardCorrectsAndShowsTheStoredVolume)
{
    struct Row {
        std::optional<double> stored;
        const char* shown;
        double rewritten;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "70%", 0.7}, {3.0, "100%", 1.0}, {0.04, "10%", 0.1}, {0.35, "35%", 0.35}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        if (row.stored) {
            preferences.setDouble(TypingSoundService::volumeKey, *row.stored);
        } else {
            preferences.remove(TypingSoundService::volumeKey);
        }
        TypingSoundSettingsPopover card(typingEnvironment());
        EXPECT_EQ(card.volumePercentLabel().get_text(), row.shown);
        EXPECT_DOUBLE_EQ(preferences.getDouble(TypingSoundService::volumeKey), row.rewritten);
        EXPECT_DOUBLE_EQ(card.volumeSlider().get_value(), row.rewritten);
        EXPECT_DOUBLE_EQ(sounds.volume(), row.rewritten);
    }
}

TEST_F(HeaderCardsTest, TypingSoundSwitchUnlocksTheVolumeAndTheVolumeReachesTheService)
{
    TypingSoundSettingsPopover card(typingEnvironment());
    show(card);
    auto& panel = card.shortcutPanel();
    EXPECT_EQ(panel.titleLabel().get_text(), "タイピング音");
    EXPECT_EQ(panel.switchTitleLabel().get_text(), "サウンド");
    EXPECT_FALSE(card.volumeSlider().get_sensitive());
    EXPECT_NEAR(card.volumeBlock().get_opacity(), 0.45, 0.005);

    click(panel.enabledSwitch());
    EXPECT_TRUE(preferences.getBool(TypingSoundService::enabledKey));
    EXPECT_TRUE(sounds.isEnabled());
    EXPECT_TRUE(card.volumeSlider().get_sensitive());
    EXPECT_NEAR(card.volumeBlock().get_opacity(), 1.0, 0.005);

    card.volumeSlider().set_value(0.5);
    EXPECT_DOUBLE_EQ(preferences.getDouble(TypingSoundService::volumeKey), 0.5);
    EXPECT_EQ(card.volumePercentLabel().get_text(), "50%");
    EXPECT_DOUBLE_EQ(sounds.volume(), 0.5);

    click(panel.enabledSwitch());
    EXPECT_FALSE(sounds.isEnabled());
    EXPECT_FALSE(card.volumeSlider().get_sensitive());
}

TEST_F(HeaderCardsTest, TypingSoundWithoutKeyListeningShowsItsOwnBanner)
{
    accessGranted = false;
    TypingSoundSettingsPopover card(typingEnvironment());
    show(card);
    auto& panel = card.shortcutPanel();
    ASSERT_NE(panel.banner(), nullptr);
    EXPECT_EQ(panel.banner()->messageLabel().get_text(), "タイピング音を使うには入力監視の許可が必要です。");

    click(panel.enabledSwitch());
    EXPECT_FALSE(panel.enabledSwitch().get_active());
    EXPECT_FALSE(preferences.getBool(TypingSoundService::enabledKey));
    ASSERT_NE(panel.banner(), nullptr);
    EXPECT_EQ(panel.banner()->messageLabel().get_text(),
              "入力監視を許可すると、他アプリ操作中でもタイピング音を鳴らせます。");
}

// MARK: - Colour picker

TEST_F(HeaderCardsTest, ColourPickerCardStartsInTheStoredFormatAndShowsWhyAStartFailed)
{
    preferences.setString(ColorEyedropperSettingsPopover::selectedFormatKey, "xyz");
    int started = 0;
    std::vector<ColorEyedropperFormat> starts;
    std::expected<void, ColorEyedropperStartError> answer =
        std::unexpected(ColorEyedropperStartError::inputMonitoringPermissionDenied);
    int inputMonitoringPages = 0;
    int screenRecordingPages = 0;
    ColorEyedropperSettingsPopover card([&] { ++started; }, preferences,
                                        {.start = [&](ColorEyedropperFormat format) {
                                             starts.push_back(format);
                                             return answer;
                                         },
                                         .openInputMonitoringSettings = [&] { ++inputMonitoringPages; },
                                         .openScreenRecordingSettings = [&] { ++screenRecordingPages; }});
    show(card);

    EXPECT_EQ(card.selectedFormat(), "hex") << "an unknown stored format reads as HEX";
    EXPECT_TRUE(card.formatButton(0).get_active());
    EXPECT_EQ(card.formatButton(0).get_label(), "HEX");
    EXPECT_EQ(card.formatButton(1).get_label(), "RGB");
    EXPECT_EQ(preferences.getString(ColorEyedropperSettingsPopover::selectedFormatKey, ""), "xyz")
        << "kept until the user chooses";
    EXPECT_EQ(card.startButton().get_label(), "カラーピッカー開始");
    EXPECT_TRUE(Platform::SymbolIcon::isMapped("eyedropper"));
    EXPECT_EQ(iconNameOf(card.startButton().get_image()), Platform::SymbolIcon::iconName("eyedropper"));
    EXPECT_FALSE(card.errorLabel().get_visible());
    EXPECT_FALSE(card.permissionButton().get_visible());

    // Each refused permission: its sentence and the button to its page.
    card.startButton().clicked();
    EXPECT_EQ(starts, std::vector{ColorEyedropperFormat::hex}) << "a stored \"xyz\" starts in HEX";
    EXPECT_EQ(started, 0);
    EXPECT_EQ(card.errorLabel().get_text(), "入力監視の権限が必要です。");
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.errorLabel().get_mapped(); }));
    ASSERT_TRUE(card.permissionButton().get_visible());
    EXPECT_EQ(card.permissionButton().get_label(), "入力監視設定を開く");
    card.permissionButton().clicked();
    EXPECT_EQ(inputMonitoringPages, 1);

    answer = std::unexpected(ColorEyedropperStartError::screenRecordingPermissionDenied);
    card.startButton().clicked();
    EXPECT_EQ(card.errorLabel().get_text(), "画面上の色を読むには画面収録の権限が必要です。");
    EXPECT_EQ(card.permissionButton().get_label(), "画面収録設定を開く");
    card.permissionButton().clicked();
    EXPECT_EQ(screenRecordingPages, 1);

    answer = std::unexpected(ColorEyedropperStartError::eventTapUnavailable);
    card.startButton().clicked();
    EXPECT_EQ(card.errorLabel().get_text(), "キーボード入力の監視を開始できませんでした。権限設定を確認してください。");
    EXPECT_FALSE(card.permissionButton().get_visible()) << "no page to open for a tap that failed";

    // Choosing a format stores it and clears the error.
    card.formatButton(1).set_active(true);
    EXPECT_EQ(preferences.getString(ColorEyedropperSettingsPopover::selectedFormatKey, ""), "rgb");
    EXPECT_FALSE(card.startError().has_value());
    EXPECT_FALSE(card.errorLabel().get_visible());

    answer = {};
    card.startButton().clicked();
    EXPECT_EQ(starts.back(), ColorEyedropperFormat::rgb);
    EXPECT_EQ(started, 1) << "a start closes the card";
    EXPECT_FALSE(card.startError().has_value());

    ColorEyedropperSettingsPopover reopened([] {}, preferences);
    EXPECT_TRUE(reopened.formatButton(1).get_active());
}

// MARK: - Keep awake

TEST_F(HeaderCardsTest, KeepAwakeCardShowsTheSystemStateAndSwitchesIt)
{
    ScriptedHelperConnection connection;
    PowerHelperClient client(connection);
    MacAwakePowerService service(client, preferences);
    connection.replies = {Platform::HelperReply{true, " SleepDisabled\t\t1\n"}};

    MacAwakeSettingsPopover card(service, preferences);
    show(card);
    EXPECT_EQ(card.header().titleLabel().get_text(), "PC覚醒");
    EXPECT_EQ(card.switchRow().titleLabel().get_text(), "常時起動");
    EXPECT_TRUE(card.isKeepAwakeEnabled());
    EXPECT_TRUE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey));
    EXPECT_FALSE(card.statusMessage().has_value());
    EXPECT_FALSE(card.statusLabel().get_visible());

    // Confirmed on the first read, then read again by the card.
    connection.replies = {Platform::HelperReply{true, std::nullopt}, Platform::HelperReply{true, "SleepDisabled 0"},
                          Platform::HelperReply{true, "SleepDisabled 0"}};
    card.switchRow().toggle().set_active(false);
    EXPECT_FALSE(card.isKeepAwakeEnabled());
    EXPECT_EQ(card.statusMessage(), "常時起動を解除しました。");
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
    EXPECT_FALSE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey));
}

TEST_F(HeaderCardsTest, KeepAwakeCardShowsAFailedReadAndStoresOff)
{
    preferences.setBool(MacAwakePowerService::keepAwakeEnabledKey, true);
    ScriptedHelperConnection connection;
    PowerHelperClient client(connection);
    MacAwakePowerService service(client, preferences);
    connection.replies = {Platform::HelperReply{false, std::string("pmset を実行できません")}};

    MacAwakeSettingsPopover card(service, preferences);
    EXPECT_FALSE(card.isKeepAwakeEnabled());
    EXPECT_FALSE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey));
    EXPECT_EQ(card.statusMessage(), "pmset を実行できません");
    EXPECT_EQ(card.statusLabel().get_text(), "pmset を実行できません");
}

TEST_F(HeaderCardsTest, AnAnswerArrivingAfterTheKeepAwakeCardClosedIsDropped)
{
    ScriptedHelperConnection connection;
    connection.defers = true;
    PowerHelperClient client(connection);
    MacAwakePowerService service(client, preferences);
    auto card = std::make_unique<MacAwakeSettingsPopover>(service, preferences);
    ASSERT_EQ(connection.deferred.size(), 1u);
    card.reset();
    connection.deferred.front()(Platform::HelperReply{true, std::string("SleepDisabled 1")});
    EXPECT_TRUE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey)) << "the service still stores it";
}

// MARK: - Desktop icons

class DesktopIconCardTest : public HeaderCardsTest {
protected:
    TestSupport::DesktopIconStubTools stubs{home.root() / "bin"};
    ScriptedHelperConnection connection;
    PowerHelperClient helper{connection};
    DesktopIconVisibilityService service{{preferences, helper, clock}, "MATE", stubs.tools()};

    bool isRed(Gtk::Label& label) { return hasClass(label, "card-error") && sameColor(textColor(label), red); }
};

TEST_F(DesktopIconCardTest, OpensOnTheDesktopsStateAndStoresIt)
{
    stubs.answer("gsettings-get", {"0 false"});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    EXPECT_EQ(card.header().titleLabel().get_text(), "デスクトップ非表示");
    // The words as written; at the card's width the verb phrase is never cut.
    std::string description = card.header().descriptionLabel().get_text();
    for (std::string::size_type joiner; (joiner = description.find("\u2060")) != std::string::npos;) {
        description.erase(joiner, std::string("\u2060").size());
    }
    EXPECT_EQ(description, "デスクトップ上のフォルダやファイルアイコンを非表示にします。\n画面共有時などに便利です。");
    auto layout = card.header().descriptionLabel().get_layout();
    const std::string laidOut = pango_layout_get_text(layout->gobj());
    std::vector<std::string> lines;
    for (GSList* line = pango_layout_get_lines_readonly(layout->gobj()); line != nullptr; line = line->next) {
        const auto* run = static_cast<PangoLayoutLine*>(line->data);
        std::string text = laidOut.substr(run->start_index, run->length);
        std::erase(text, '\n');
        lines.push_back(Glib::ustring(text).size() > 2 ? "…" : text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"…", "…", "…"})) << "no line holds only two characters";
    EXPECT_EQ(card.switchRow().titleLabel().get_text(), "アイコンを非表示");
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.areDesktopIconsHidden(); }));
    EXPECT_TRUE(card.switchRow().toggle().get_active());
    EXPECT_TRUE(card.switchRow().toggle().is_sensitive());
    EXPECT_TRUE(preferences.getBool(DesktopIconVisibilityService::desktopIconsHiddenKey));
    EXPECT_FALSE(card.statusMessage().has_value());
    EXPECT_FALSE(card.statusLabel().get_visible());
}

TEST_F(DesktopIconCardTest, AReadErrorWhenTheCardOpensShowsTheStoredStateAndTheErrorInRed)
{
    preferences.setBool(DesktopIconVisibilityService::desktopIconsHiddenKey, true);
    stubs.answer("gsettings-get", {"1 No such schema \"org.mate.background\""});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.statusMessage().has_value(); }));
    EXPECT_EQ(card.statusLabel().get_text(), "No such schema \"org.mate.background\"");
    EXPECT_TRUE(card.isErrorStatusVisible());
    EXPECT_TRUE(card.switchRow().toggle().get_active()) << "the stored state";
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
    EXPECT_TRUE(isRed(card.statusLabel()));
}

TEST_F(DesktopIconCardTest, AChangeHoldsTheSwitchStillThenSaysWhatItDid)
{
    stubs.answer("gsettings-get", {"0 true"});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 1; }));
    TestSupport::spinMainLoopFor(50ms);

    stubs.answer("gsettings-get", {"0 false"});
    card.switchRow().toggle().set_active(true);
    EXPECT_TRUE(card.isApplyingVisibility());
    EXPECT_FALSE(card.switchRow().toggle().is_sensitive());
    // Caja was ended: the pause before the card's service starts it again.
    ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_FALSE(card.switchRow().toggle().is_sensitive()) << "still applying";
    clock.advance(DesktopIconVisibilityService::restartPause);
    // And the pause before its new process is looked for.
    ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
    clock.advance(DesktopIconVisibilityService::restartPause);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !card.isApplyingVisibility(); }));
    EXPECT_TRUE(card.switchRow().toggle().is_sensitive());
    EXPECT_TRUE(card.areDesktopIconsHidden());
    EXPECT_EQ(card.statusMessage(), "デスクトップアイコンを非表示にしました。");
    EXPECT_FALSE(card.isErrorStatusVisible());
    EXPECT_TRUE(hasClass(card.statusLabel(), "card-status"));
    EXPECT_FALSE(hasClass(card.statusLabel(), "card-error"));
    EXPECT_TRUE(preferences.getBool(DesktopIconVisibilityService::desktopIconsHiddenKey));
    // The write, the first restart way, its new Caja and the look for it, the
    // verification and the read after it.
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 7; }));
    EXPECT_EQ(std::ranges::count(stubs.calls(), "caja -n"), 1);
}

TEST_F(DesktopIconCardTest, AFailedChangeTurnsTheSwitchBackAndShowsTheErrorInRed)
{
    stubs.answer("gsettings-get", {"0 true"});
    stubs.answer("gsettings-set", {"1 No such schema \"org.mate.background\""});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 1; }));
    TestSupport::spinMainLoopFor(50ms);

    card.switchRow().toggle().set_active(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !card.isApplyingVisibility(); }));
    EXPECT_FALSE(card.areDesktopIconsHidden());
    EXPECT_FALSE(card.switchRow().toggle().get_active()) << "turned back";
    EXPECT_EQ(card.statusMessage(), "No such schema \"org.mate.background\"");
    EXPECT_TRUE(card.isErrorStatusVisible());
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
    EXPECT_TRUE(isRed(card.statusLabel()));
}

// MARK: - Equaliser

TEST_F(HeaderCardsTest, EqualiserStartFailureIsShownAndTheSwitchGoesBackEachTime)
{
    SoundEQPreference::registerDefaults(preferences);
    // A sound server that does not answer.
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}});
    SoundEQSettingsPopover card(service, preferences, clock);
    show(card);
    EXPECT_EQ(card.header().titleLabel().get_text(), "サウンドEQ");
    EXPECT_FALSE(card.enabledSwitch().get_active());
    EXPECT_FALSE(card.presetChooser().get_sensitive()) << "presets wait for the equaliser";

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        click(card.enabledSwitch());
        EXPECT_FALSE(card.enabledSwitch().get_active());
        EXPECT_FALSE(SoundEQPreference::isEnabled(preferences));
        EXPECT_FALSE(service.isRunning());
        EXPECT_EQ(card.statusMessage(), "サウンドサーバーへの接続に失敗しました。(Connection refused)");
        EXPECT_FALSE(card.presetChooser().get_sensitive());

        // The knob eases back over 0.16 s, and the next click is the user's.
        EXPECT_DOUBLE_EQ(card.enabledSwitch().knobPosition(), 1.0);
        clock.advance(80ms);
        EXPECT_NEAR(card.enabledSwitch().knobPosition(), 0.5, 1e-9);
        clock.advance(80ms);
        EXPECT_EQ(card.enabledSwitch().knobPosition(), 0);
        EXPECT_FALSE(card.enabledSwitch().isSliding());
    }
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
}

TEST_F(HeaderCardsTest, EqualiserPresetChoiceStoresThePresetWithItsGains)
{
    SoundEQPreference::registerDefaults(preferences);
    preferences.setString(SoundEQPreference::presetKey, "classic");
    SystemAudioEqualizerService service(preferences);
    SoundEQSettingsPopover card(service, preferences, clock);
    EXPECT_EQ(card.presetChooser().get_active_id(), "flat");
    EXPECT_EQ(preferences.getString(SoundEQPreference::presetKey, ""), "flat") << "an unknown preset is stored as flat";
    EXPECT_EQ(card.presetChooser().get_active_text(), std::string(SoundEQPresets::title(SoundEQPreset::flat)));

    card.presetChooser().set_active_id("rock");
    EXPECT_EQ(preferences.getString(SoundEQPreference::presetKey, ""), "rock");
    EXPECT_EQ(SoundEQPreference::gains(preferences), SoundEQPresets::gains(SoundEQPreset::rock, preferences));
    EXPECT_EQ(service.currentGains(), SoundEQPresets::gains(SoundEQPreset::rock, preferences));
    EXPECT_FALSE(card.statusMessage().has_value());

    card.presetChooser().set_active_id("flat");
    EXPECT_EQ(SoundEQPreference::gains(preferences), std::vector<double>(10, 0.0));
    EXPECT_EQ(card.statusMessage(), "フラットに戻しました。");

    // Another writer of the preset moves the chooser.
    preferences.setString(SoundEQPreference::presetKey, "jazz");
    EXPECT_EQ(card.presetChooser().get_active_id(), "jazz");
    // The hidden label, whichever preset shows (a chooser's own accessible
    // name would be the shown preset's title).
    EXPECT_EQ(card.presetChooser().get_accessible()->get_name(), "プリセット");
}

TEST_F(HeaderCardsTest, EqualiserBandsAndPitchAreStoredAndHandedToTheService)
{
    SoundEQPreference::registerDefaults(preferences);
    SoundEQPreference::savePresetAndGains(SoundEQPreset::rock, SoundEQPresets::gains(SoundEQPreset::rock, preferences),
                                          preferences);
    SystemAudioEqualizerService service(preferences,
                                        {"unix:" + (home.temporary() / "no-server").string(), &clock, {}, {}});
    SoundEQSettingsPopover card(service, preferences, clock);
    show(card);
    EXPECT_FALSE(card.bandSlider(0).isEnabled()) << "bands wait for the equaliser";
    EXPECT_FALSE(card.pitchSlider().get_sensitive());
    // +7.5 dB lies 4.5 / 24 of the 105-point track below its top at 6.5.
    const double sevenAndAHalfDecibels = 6.5 + 4.5 / 24 * 105;
    pressAt(card.bandSlider(3).track(), sevenAndAHalfDecibels);
    EXPECT_EQ(SoundEQPreference::gains(preferences), SoundEQPresets::gains(SoundEQPreset::rock, preferences))
        << "a band of a stopped equaliser does not move";

    // Moving a band of a fixed preset makes the gains the custom preset.
    SoundEQPreference::saveEnabled(true, preferences);
    ASSERT_TRUE(card.bandSlider(3).isEnabled());
    pressAt(card.bandSlider(3).track(), sevenAndAHalfDecibels);
    auto expected = SoundEQPresets::gains(SoundEQPreset::rock, preferences);
    expected[3] = 7.5;
    EXPECT_EQ(card.curve().gains(), expected) << "the curve follows the band";
    EXPECT_EQ(preferences.getString(SoundEQPreference::presetKey, ""), "custom");
    EXPECT_EQ(card.presetChooser().get_active_id(), "custom");
    EXPECT_EQ(SoundEQPreference::gains(preferences), expected);
    EXPECT_EQ(service.currentGains(), expected);

    card.presetChooser().set_active_id("flat");
    EXPECT_EQ(card.statusMessage(), "フラットに戻しました。");
    EXPECT_EQ(card.bandSlider(3).gain(), 0.0);
    EXPECT_EQ(card.curve().gains(), std::vector<double>(10, 0.0));
    EXPECT_EQ(service.currentGains(), std::vector<double>(10, 0.0));

    card.pitchSwitch().set_active(true);
    card.pitchSlider().set_value(50);
    EXPECT_EQ(card.pitchReadout().get_text(), "+0.5");
    EXPECT_TRUE(SoundEQPreference::isPitchEnabled(preferences));
    EXPECT_EQ(SoundEQPreference::pitchCents(preferences), 50);
    EXPECT_EQ(service.currentPitchCents(), 50);

    const std::vector<std::pair<double, std::string>> readouts = {
        {0, "0"}, {150, "+1.5"}, {-300, "-3"}, {100, "+1"}, {-50, "-0.5"}, {450, "+3"}};
    for (const auto& [cents, text] : readouts) {
        EXPECT_EQ(SoundEQSettingsPopover::pitchDisplayText(cents), text) << cents;
    }
}

// MARK: - Card factory

template <typename Card>
bool isCard(Gtk::Widget* widget)
{
    return dynamic_cast<Card*>(widget) != nullptr;
}

TEST_F(HeaderCardsTest, TheCardFactoryMakesEachToolCardOnTheServicesItIsGiven)
{
    using P = HeaderPopoverState::Popover;
    SoundEQPreference::registerDefaults(preferences);
    preferences.setString(ColorEyedropperSettingsPopover::selectedFormatKey, "rgb");
    preferences.setDouble(TypingSoundService::volumeKey, 0.35);
    ScriptedHelperConnection connection;
    connection.defers = true;
    PowerHelperClient client(connection);
    MacAwakePowerService keepAwake(client, preferences);
    SystemAudioEqualizerService equalizer(preferences);
    DesktopIconVisibilityService desktopIcons({preferences, client, clock}, "GNOME");
    const SettingsCardFactory factory(
        {preferences, clock, shortcuts, permission, store, sounds, equalizer, keepAwake, desktopIcons});
    int closeAllCalls = 0;
    auto make = [&](P popover) { return factory.makeCard(popover, [&] { ++closeAllCalls; }); };

    // No card for the two menus and the header's own cards.
    const std::vector<std::pair<P, bool (*)(Gtk::Widget*)>> rows = {
        {P::windowSize, nullptr},
        {P::settings, nullptr},
        {P::clipboardSettings, &isCard<ClipboardSettingsPopover>},
        {P::instantSearchSettings, &isCard<InstantSearchSettingsPopover>},
        {P::typingSoundSettings, &isCard<TypingSoundSettingsPopover>},
        {P::otherSettings, nullptr},
        {P::colorEyedropperSettings, &isCard<ColorEyedropperSettingsPopover>},
        {P::macAwakeSettings, &isCard<MacAwakeSettingsPopover>},
        {P::desktopIconVisibilitySettings, &isCard<DesktopIconVisibilitySettingsPopover>},
        {P::soundEQSettings, &isCard<SoundEQSettingsPopover>},
        {P::ocr, nullptr},
    };
    ASSERT_EQ(rows.size(), HeaderPopoverState::allPopovers().size());
    for (const auto& [popover, isExpectedCard] : rows) {
        SCOPED_TRACE(static_cast<int>(popover));
        auto card = make(popover);
        if (isExpectedCard == nullptr) {
            EXPECT_EQ(card, nullptr);
        } else {
            ASSERT_NE(card, nullptr);
            EXPECT_TRUE(isExpectedCard(card.get()));
        }
    }
    EXPECT_EQ(closeAllCalls, 0) << "making a card closes nothing";
    EXPECT_EQ(connection.deferred.size(), 1u) << "the keep-awake card asked the service it was given";

    auto colour = make(P::colorEyedropperSettings);
    EXPECT_TRUE(dynamic_cast<ColorEyedropperSettingsPopover&>(*colour).formatButton(1).get_active());
    auto typing = make(P::typingSoundSettings);
    EXPECT_EQ(dynamic_cast<TypingSoundSettingsPopover&>(*typing).volumePercentLabel().get_text(), "35%");
    EXPECT_DOUBLE_EQ(sounds.volume(), 0.35) << "the typing-sound card drives the service it was given";
}

}  // namespace
