// The two shortcut cards, clipboard and instant search, as real widgets on
// the display: their switch panel over a recording tap, and against the real
// shortcut manager, listening check and key tap of a private X server.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Features/ClipboardPanel/ClipboardSettingsPopover.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/InputMonitoringAccess.h"
#include "PrivateXServer.h"
#include "SessionEnvironment.h"
#include "SettingsCardFixture.h"
#include "Shared/Views/InputMonitoringPermissionBanner.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::click;
using TestSupport::green;
using TestSupport::hasClass;
using TestSupport::red;
using TestSupport::sameColor;
using TestSupport::spinMainLoopUntil;
using TestSupport::textColor;

// Adds nothing to the settings-card fixture; the tests below use its preferences, shortcut
// manager, clock and window directly.
class ShortcutCardsTest : public TestSupport::SettingsCardFixture {};

// One row per shortcut card, so the same checks run on the clipboard card and the instant search
// card: the texts the panel must show, the preference key its switch writes, and the banner text
// shown when listening is unavailable.
struct ShortcutCardCase {
    const char* title;
    const char* shortcutTitle;
    const char* storedKey;
    const char* fallbackMessage;
    // Builds the card and hands back its shortcut panel through the pointer reference, since the
    // two card types differ and only the panel is common; only the clipboard card uses the store.
    std::function<std::unique_ptr<Gtk::Box>(GlobalShortcutSettingsEnvironment, ClipboardPanelStore&,
                                            GlobalShortcutSettingsPanel*&)>
        make;
};

// Built anew on each call, so every loop gets fresh factories.
std::vector<ShortcutCardCase> shortcutCards()
{
    return {
        {"クリップボード", "fnキー（Scroll Lock）", Settings::functionKeyPanelEnabled.key,
         "fnキー（Scroll Lock）を使うには入力監視の許可が必要です。",
         [](GlobalShortcutSettingsEnvironment environment, ClipboardPanelStore& store,
            GlobalShortcutSettingsPanel*& panel) {
             auto card = std::make_unique<ClipboardSettingsPopover>(environment, store);
             // The panel pointer is valid only while the returned card lives.
             panel = &card->shortcutPanel();
             return std::unique_ptr<Gtk::Box>(std::move(card));
         }},
        {"AI即時検索", "Ctrl+C+C", Settings::commandCTwiceInstantSearchEnabled.key,
         "Ctrl+C+Cを使うには入力監視の許可が必要です。",
         [](GlobalShortcutSettingsEnvironment environment, ClipboardPanelStore&, GlobalShortcutSettingsPanel*& panel) {
             auto card = std::make_unique<InstantSearchSettingsPopover>(environment);
             panel = &card->shortcutPanel();
             return std::unique_ptr<Gtk::Box>(std::move(card));
         }},
    };
}

TEST_F(ShortcutCardsTest, AShortcutSwitchStartsAndStopsItsFeatureThroughTheStoredKey)
{
    // Each row builds its own card, runs the three phases, and drops the window before the next
    // row.
    for (const auto& row : shortcutCards()) {
        SCOPED_TRACE(row.title);
        GlobalShortcutSettingsPanel* panel = nullptr;
        auto card = row.make(shortcutEnvironment(), store, panel);
        show(*card);

        EXPECT_EQ(panel->titleLabel().get_text(), row.title);
        EXPECT_EQ(panel->switchTitleLabel().get_text(), row.shortcutTitle);
        // A fresh card starts off, and with listening available no banner is made.
        EXPECT_FALSE(panel->enabledSwitch().get_active());
        EXPECT_EQ(panel->switchStateLabel().get_text(), "現在無効です");
        EXPECT_EQ(panel->statusLabel().get_text(), "無効");
        EXPECT_TRUE(hasClass(panel->statusLabel(), "secondary"));
        EXPECT_EQ(panel->banner(), nullptr) << "no banner while listening is available";

        // A click is a user change: the panel stores the key and asks the manager to start, so
        // both the preference and the running tap are checked.
        click(panel->enabledSwitch());
        EXPECT_TRUE(preferences.getBool(row.storedKey));
        EXPECT_TRUE(shortcuts.isEventTapRunning());
        EXPECT_EQ(panel->statusLabel().get_text(), "有効");
        EXPECT_TRUE(sameColor(textColor(panel->statusLabel()), green)) << textColor(panel->statusLabel()).to_string();
        EXPECT_EQ(panel->switchStateLabel().get_text(), "現在有効です");
        // The knob lands at 1 with no slide, unlike a take-back.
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
        // The status follows whether a tap runs, not the stored key, so it stays disabled and
        // secondary here.
        EXPECT_EQ(panel->statusLabel().get_text(), "無効") << "stored on, but nothing listens";
        EXPECT_TRUE(hasClass(panel->statusLabel(), "secondary"));
        // Puts the key back so the next row starts from off.
        preferences.setBool(row.storedKey, false);

        // Drops the fixture's window that shows this card before the card goes out of scope.
        window.reset();
    }
    // The two cards have different widths; the clipboard card's 340 is checked again in the layout
    // test below.
    EXPECT_EQ(ClipboardSettingsPopover::width, 340);
    EXPECT_EQ(InstantSearchSettingsPopover::width, 380);
}

TEST_F(ShortcutCardsTest, AStoredSwitchShowsRunningOnlyWhileTheFeatureRuns)
{
    // Each case sets whether access holds when the card opens and whether the feature was started
    // first; the key is stored on in all three, so only the status text and style class differ.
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
        // Access is granted while starting so the start can succeed; the row's access applies only
        // from the card's construction on.
        accessGranted = true;
        preferences.setBool(Settings::functionKeyPanelEnabled.key, true);
        if (row.started) {
            // Starts the tap from the stored key; the case stored but never started skips this to
            // show that the key alone reads as disabled.
            shortcuts.startConfiguredShortcutsIfAvailable();
            ASSERT_TRUE(shortcuts.isEventTapRunning());
        }
        // For listening lost after the start, the tap keeps running while access is now refused,
        // and the card reports not permitted instead of enabled.
        accessGranted = row.accessGranted;

        ClipboardSettingsPopover card(shortcutEnvironment(), store);
        show(card);
        auto& panel = card.shortcutPanel();
        EXPECT_TRUE(panel.enabledSwitch().get_active());
        EXPECT_EQ(panel.switchStateLabel().get_text(), "現在有効です");
        EXPECT_EQ(panel.statusLabel().get_text(), row.status);
        EXPECT_TRUE(hasClass(panel.statusLabel(), row.styleClass));
        window.reset();

        // Restores access before disabling so each case begins with no tap running.
        accessGranted = true;
        shortcuts.disableFunctionKeyPanelShortcut();
    }
}

TEST_F(ShortcutCardsTest, ClipboardCardHoldsTheSnippetEditorUnderTheSwitch)
{
    // The card stacks exactly two children, switch panel first and the snippet registration view
    // below, both at the card's 340 width.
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

TEST_F(ShortcutCardsTest, TheClipboardCardNamesTheKeyThatStandsForFn)
{
    // The stored substitute is the key name with an underscore; the card's title and description
    // show Caps_Lock as Caps Lock.
    preferences.setString(Settings::functionKeySubstitute.key, "Caps_Lock");
    ClipboardSettingsPopover card(shortcutEnvironment(), store);
    show(card);
    EXPECT_EQ(card.shortcutPanel().switchTitleLabel().get_text(), "fnキー（Caps Lock）");
    EXPECT_EQ(card.shortcutPanel().descriptionLabel().get_text(),
              "fnキー（Caps Lock）でクリップボードパネルを表示します。\nペーストやファイル移動が楽になります。");
}

TEST_F(ShortcutCardsTest, TheTakeBackSlidesOnTheClockAndNeverSwallowsTheNextChange)
{
    // Listening is allowed but the tap cannot start: the manager has stored
    // the key already when it answers false.
    tapStartsUp = false;
    ClipboardSettingsPopover card(shortcutEnvironment(), store);
    show(card);
    auto& panel = card.shortcutPanel();
    auto& control = panel.enabledSwitch();

    // The click tries the start once: the manager stores the key, the tap fails, and the panel
    // takes the switch back, leaving the key off again.
    click(control);
    EXPECT_EQ(tapsMade, 1);
    EXPECT_FALSE(control.get_active());
    EXPECT_FALSE(preferences.getBool(Settings::functionKeyPanelEnabled.key));
    EXPECT_EQ(panel.switchStateLabel().get_text(), "現在無効です");
    EXPECT_EQ(functionKeyPanel.hides, 0) << "the take-back must not run the disable operation";
    // The take-back sets the listening hint as the panel's permission message, though access
    // itself is granted.
    EXPECT_EQ(panel.permissionMessage(), "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。");
    EXPECT_EQ(panel.banner(), nullptr) << "with listening available the banner stays hidden";

    // The knob eases back in and out over 0.16 s.
    EXPECT_TRUE(panel.isRevertingToggle());
    // The slide runs from the on position, 1, down to 0 over 160 ms.
    EXPECT_DOUBLE_EQ(control.knobPosition(), 1.0);
    clock.advance(40ms);
    // At 40 ms, a quarter of the slide, the knob has moved only 0.125 of the way, so it reads
    // 0.875; at 80 ms, half the time, it is half way.
    EXPECT_NEAR(control.knobPosition(), 0.875, 1e-9) << "slow at first";
    clock.advance(40ms);
    EXPECT_NEAR(control.knobPosition(), 0.5, 1e-9);
    // At 159 ms in all the knob is still above 0; the last millisecond lands it at exactly 0 and
    // ends both the slide and the take-back.
    clock.advance(79ms);
    EXPECT_GT(control.knobPosition(), 0);
    EXPECT_TRUE(control.isSliding());
    clock.advance(1ms);
    EXPECT_EQ(control.knobPosition(), 0);
    EXPECT_FALSE(control.isSliding());
    EXPECT_FALSE(panel.isRevertingToggle());

    // Clicked again while the next take-back is still sliding: tried again.
    click(control);
    // The tap still cannot start, so this second try starts a second take-back.
    EXPECT_EQ(tapsMade, 2);
    // 20 ms into that slide the switch is still moving when the next click comes.
    clock.advance(20ms);
    ASSERT_TRUE(control.isSliding());
    tapStartsUp = true;
    // This click must not be lost to the running slide: it tries the tap a third time, cancels the
    // slide and puts the knob straight at 1.
    click(control);
    EXPECT_EQ(tapsMade, 3) << "the user's change during the slide still counts";
    EXPECT_TRUE(control.get_active());
    EXPECT_FALSE(control.isSliding());
    EXPECT_EQ(control.knobPosition(), 1);
    EXPECT_TRUE(preferences.getBool(Settings::functionKeyPanelEnabled.key));
    EXPECT_EQ(panel.statusLabel().get_text(), "有効");
    // A start that succeeds clears the hint left by the earlier take-backs.
    EXPECT_FALSE(panel.permissionMessage().has_value());
}

// The cards against the real shortcut manager, listening check and key tap
// of a private X server; GTK stays on the test's display.
class ShortcutCardsOnServerTest : public ShortcutCardsTest {
protected:
    // Pairs a real permission service and shortcut manager, both aimed at the private server's
    // display, with the fixture's other fakes, so the card drives real listening.
    struct ServerShortcuts {
        ServerShortcuts(ShortcutCardsOnServerTest& test, const TestSupport::PrivateXServer& server)
            : permission([&server] { return Platform::InputMonitoringAccess::isGrantedOn(server.display()); }, {},
                         [](const std::filesystem::path&) { return true; }),
              manager({test.preferences, test.pasteboard, test.clock, permission, test.sounds, test.monitor,
                       [&server](const std::string& substitute) {
                           // Each tap the manager makes listens on the private server for the
                           // substitute key name it is given.
                           return Platform::GlobalEventTap::create(substitute, server.display());
                       }})
        {
            // The manager toggles the fixture's recording panel, so real key presses can be
            // counted as toggles.
            manager.setFunctionKeyPanel(&test.functionKeyPanel);
        }
        // Gives the card the real manager and permission service with the fixture's preferences
        // and clock.
        GlobalShortcutSettingsEnvironment environment(ShortcutCardsOnServerTest& test)
        {
            return {test.preferences, manager, permission, test.clock};
        }

        // Must stay declared before manager: members are initialised in declaration order, and the
        // manager's initialiser takes this service.
        GlobalKeyboardPermissionService permission;
        GlobalShortcutManager manager;
    };
};

TEST_F(ShortcutCardsOnServerTest, TheFunctionKeySwitchStartsTheRealPanelShortcut)
{
    // A server with default options, where listening is available and no banner is made.
    TestSupport::PrivateXServer server;
    ServerShortcuts serverShortcuts(*this, server);
    ClipboardSettingsPopover card(serverShortcuts.environment(*this), store);
    show(card);
    auto& panel = card.shortcutPanel();
    EXPECT_EQ(panel.banner(), nullptr);

    click(panel.enabledSwitch());
    EXPECT_TRUE(panel.enabledSwitch().get_active());
    EXPECT_TRUE(preferences.getBool(Settings::functionKeyPanelEnabled.key));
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
    // One server without the record extension and one manager serve both rows, so each card sees
    // the same refused listening.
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
        // The banner exists with the card but is mapped only once the main loop has run.
        EXPECT_TRUE(spinMainLoopUntil([&] { return panel->banner()->get_mapped(); }));

        // Twice: the second change is the user's as much as the first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            click(control);
            EXPECT_FALSE(control.get_active());
            // Each refusal leaves the switch off at once while the knob starts its slide back from
            // 1.
            EXPECT_TRUE(control.isSliding()) << "each refusal slides the switch back";
            EXPECT_DOUBLE_EQ(control.knobPosition(), 1.0);
            EXPECT_FALSE(preferences.getBool(row.storedKey));
            EXPECT_FALSE(serverShortcuts.manager.isEventTapRunning());
            ASSERT_NE(panel->banner(), nullptr);
            // After a refused change the banner shows the listening hint in place of the card's
            // own message.
            EXPECT_EQ(panel->banner()->messageLabel().get_text(),
                      "入力監視を許可すると、他アプリ操作中でもショートカットを検出できます。");
            EXPECT_EQ(panel->switchStateLabel().get_text(), "現在無効です");
            EXPECT_EQ(panel->statusLabel().get_text(), "未許可");
            // Running the full slide time returns the knob to 0, so the second attempt starts from
            // a settled switch.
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
        // A fresh card shows its own message again, not the hint the refusals left.
        EXPECT_EQ(panel->banner()->messageLabel().get_text(), row.fallbackMessage);
        EXPECT_FALSE(panel->enabledSwitch().get_active());
        window.reset();
    }
}

// In a Wayland session the keys reach only X11 windows: each card says so
// under its switch, and only there.
TEST_F(ShortcutCardsTest, InAWaylandSessionTheCardsSayWhatTheKeysReach)
{
    // Both session kinds build the same cards, so the X11 pass shows the notes stay hidden there.
    for (const bool wayland : {false, true}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        // Made before the cards and held while they are shown.
        TestSupport::SessionEnvironment session(wayland);
        ClipboardSettingsPopover clipboard(shortcutEnvironment(), store);
        InstantSearchSettingsPopover search(shortcutEnvironment());
        // Both cards share one box so the fixture shows them in one window.
        Gtk::Box cards(Gtk::ORIENTATION_VERTICAL, 0);
        cards.pack_start(clipboard);
        cards.pack_start(search);
        cards.show();
        show(cards);
        // The clipboard panel appears twice because its note carries two sentences: which windows
        // the key reaches, and that copies from any app go to history while it is on.
        const std::vector<std::pair<GlobalShortcutSettingsPanel*, std::string>> notes{
            {&clipboard.shortcutPanel(), "fnキー（Scroll Lock）はX11アプリ（XWayland）の操作中にだけ反応します。"},
            {&search.shortcutPanel(), "Ctrl+C+CはX11アプリ（XWayland）の操作中にだけ反応します。"},
            {&clipboard.shortcutPanel(), "オンのあいだは、どのアプリのコピーも履歴に入ります。"},
        };
        for (const auto& [panel, words] : notes) {
            Gtk::Label& note = panel->waylandNoteLabel();
            // Outside Wayland the whole note is hidden.
            EXPECT_EQ(note.get_visible(), wayland) << words;
            if (wayland) {
                EXPECT_TRUE(spinMainLoopUntil([&] { return note.get_mapped(); })) << words;
                // Every note opens with the same Wayland lead-in before the card's own sentences.
                EXPECT_TRUE(note.get_text().raw().starts_with("Waylandセッションでは、")) << note.get_text();
                EXPECT_NE(note.get_text().raw().find(words), std::string::npos) << note.get_text();
            }
        }
        window.reset();
    }
}

// The desktop's global shortcuts, answered by the test.
class AnsweringDesktopShortcuts : public Platform::DesktopPortal::GlobalShortcuts {
public:
    // Stores each bind request's completion in the test's slot instead of answering, so the test
    // chooses the answer and when it arrives.
    explicit AnsweringDesktopShortcuts(BindCompletion& pending) : pending_(pending) {}
    // The shortcut list is ignored; only the completion is kept.
    void bind(std::vector<Shortcut>, BindCompletion completion) override { pending_ = std::move(completion); }
    // Nothing emits activated_, so no desktop activation reaches the manager.
    sigc::signal<void(std::string)>& signalActivated() override { return activated_; }

private:
    BindCompletion& pending_;
    sigc::signal<void(std::string)> activated_;
};

// In a Wayland session the cards follow the desktop's answer: where it
// binds the keys they work from every window and the card names them (or
// where to choose one); where it cannot give keys to applications, the card
// says so in one sentence, and promises no confirmation screen.
TEST_F(ShortcutCardsTest, InAWaylandSessionTheCardsSayWhatTheDesktopBound)
{
    using Bound = Platform::DesktopPortal::GlobalShortcuts::Bound;
    using Error = Platform::DesktopPortal::Error;
    // Each case is one desktop answer to the bind and the words each note must hold or lack.
    struct Case {
        const char* name;
        std::expected<std::vector<Bound>, Error> answer;
        std::vector<std::string> clipboardWords;
        std::vector<std::string> searchWords;
        std::vector<std::string> absentWords;
    };
    // The panel's sentence for a desktop that gives no keys; the cases look for it as a substring.
    const std::string noKeys = GlobalShortcutSettingsPanel::desktopGivesNoKeysSentence;
    // For an unsupported answer the clipboard note must put the X11-only sentence straight before
    // the no-keys sentence and must not name a binding or a confirmation screen; a bound answer
    // names Scroll Lock for the clipboard and, for an empty instant-search key, points to the
    // desktop's shortcut settings.
    const std::vector<Case> cases{
        {"binds nothing",
         std::unexpected(Error{Error::Kind::unsupported, "version 1"}),
         {"はX11アプリ（XWayland）の操作中にだけ反応します。" + noKeys},
         {noKeys},
         {"確認画面", "として"}},
        {"no backend", std::unexpected(Error{Error::Kind::unavailable, "none"}), {noKeys}, {noKeys}, {"確認画面"}},
        {"bound",
         std::vector<Bound>{{"function-key-panel", "Scroll Lock"}, {"instant-search", ""}},
         {"fnキー（Scroll Lock）はデスクトップのショートカット（Scroll "
          "Lock）として、どのアプリの操作中でも反応します。"},
         {"最新のコピーでインスタント検索するキーは、デスクトップのショートカット設定で割り当てられます。"},
         {noKeys, "だけ反応します。オン", "確認画面"}},
    };
    // The Wayland session holds for every case; both features are stored on so the start asks the
    // desktop to bind both shortcuts.
    TestSupport::SessionEnvironment session(true);
    preferences.setBool(Settings::functionKeyPanelEnabled.key, true);
    preferences.setBool(Settings::commandCTwiceInstantSearchEnabled.key, true);
    for (const auto& [name, answer, clipboardWords, searchWords, absentWords] : cases) {
        SCOPED_TRACE(name);
        Platform::DesktopPortal::GlobalShortcuts::BindCompletion pending;
        // A fresh manager per case, with a fake tap made to start and desktop shortcuts that park
        // the bind completion in pending.
        GlobalShortcutManager desktopShortcuts{
            {preferences, pasteboard, clock, permission, sounds, monitor,
             [](const std::string&) { return std::make_unique<TestSupport::FakeEventTap>(true); },
             [&pending] { return std::make_unique<AnsweringDesktopShortcuts>(pending); }}};
        const GlobalShortcutSettingsEnvironment environment{preferences, desktopShortcuts, permission, clock};
        ClipboardSettingsPopover clipboard(environment, store);
        InstantSearchSettingsPopover search(environment);
        Gtk::Box cards(Gtk::ORIENTATION_VERTICAL, 0);
        cards.pack_start(clipboard);
        cards.pack_start(search);
        cards.show();
        show(cards);
        // Starting is what triggers the bind, so pending must hold its completion afterwards.
        desktopShortcuts.startConfiguredShortcutsIfAvailable();
        ASSERT_TRUE(pending);
        // Moved out before being called, so pending is empty while the answer runs.
        auto answered = std::move(pending);
        answered(answer);

        // Waits for the note to map, then checks that each required word is in it and each absent
        // word of the case is not.
        const auto check = [&](GlobalShortcutSettingsPanel& panel, const std::vector<std::string>& words) {
            Gtk::Label& note = panel.waylandNoteLabel();
            EXPECT_TRUE(spinMainLoopUntil([&] { return note.get_mapped(); }));
            const std::string text = note.get_text();
            for (const auto& word : words) {
                EXPECT_NE(text.find(word), std::string::npos) << text;
            }
            for (const auto& word : absentWords) {
                EXPECT_EQ(text.find(word), std::string::npos) << text;
            }
        };
        check(clipboard.shortcutPanel(), clipboardWords);
        check(search.shortcutPanel(), searchWords);
        EXPECT_EQ(clipboard.shortcutPanel().statusLabel().get_text(), GlobalShortcutSettingsPanel::enabledStatusLabel)
            << "the key still works in X11 windows";
        window.reset();
    }
}

}  // namespace
