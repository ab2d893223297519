// The settings cards' text editors as the header shows them: inside a card of
// the pass-through overlay layer over a window's content, clicked and typed
// at through XTest on the shared display.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "ClipboardViewTestSupport.h"
#include "Core/Clipboard/ClipboardHistoryMonitor.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Core/Shortcuts/GlobalShortcutManager.h"
#include "Core/TypingSound/TypingSoundService.h"
#include "FakeInput.h"
#include "Features/ClipboardPanel/ClipboardRegistrationSettingsView.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "GlobalShortcutFixture.h"
#include "MainLoopSpin.h"
#include "Shared/Views/HeaderPopoverPanel.h"

namespace {

using namespace std::chrono_literals;
using ClipboardViewTest::Pointer;
using ClipboardViewTest::screenPoint;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using View = ClipboardRegistrationSettingsView;

// A window laid out as the docked window is: content below, and over it a
// layer that lets clicks through everywhere but on its cards.
class OverlayCardWindow {
public:
    explicit OverlayCardWindow(HeaderPopoverPanel::ContentFactory makeCard) : panel_(std::move(makeCard))
    {
        window_.set_default_size(640, 560);
        window_.move(120, 80);
        content_.set_size_request(640, 560);
        root_.add(content_);
        root_.add_overlay(layer_);
        root_.set_overlay_pass_through(layer_, true);
        layer_.put(panel_, 40, 30);
        window_.add(root_);
        window_.show_all();
        panel_.setPresented(true, 0ms);
        EXPECT_TRUE(
            spinMainLoopUntil([&] { return panel_.content() != nullptr && panel_.content()->get_mapped(); }, 10s));
        spinMainLoopFor(200ms);
    }
    ~OverlayCardWindow() { window_.hide(); }

    Gtk::Window& window() { return window_; }

private:
    Gtk::Window window_;
    Gtk::Overlay root_;
    Gtk::EventBox content_;
    Gtk::Fixed layer_;
    HeaderPopoverPanel panel_;
};

class SettingsCardEditorTest : public TestSupport::GlobalShortcutFixture {
protected:
    SettingsCardEditorTest() { pointer.park(); }
    ~SettingsCardEditorTest() override { pointer.park(); }

    // Types on the keyboard as the user would, letting the window take each key in.
    void type(const std::vector<unsigned long>& keysyms)
    {
        for (unsigned long keysym : keysyms) {
            keyboard.typeKey(keysym);
            spinMainLoopFor(20ms);
        }
    }
    void typeWithModifiers(const std::vector<unsigned long>& modifiers, unsigned long keysym)
    {
        for (unsigned long modifier : modifiers) {
            keyboard.pressKey(modifier);
        }
        keyboard.typeKey(keysym);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            keyboard.releaseKey(*it);
        }
        spinMainLoopFor(20ms);
    }
    // One character through the input method: GTK's own method takes
    // Ctrl+Shift+U, the code point in hex and a space, and commits the
    // character, as a Japanese input method commits its conversion.
    void typeThroughInputMethod(const std::string& hexCodePoint)
    {
        typeWithModifiers({XK_Control_L, XK_Shift_L}, XK_u);
        for (char digit : hexCodePoint) {
            type({static_cast<unsigned long>(digit)});
        }
        type({XK_space});
    }

    // A card in a window of its own, its editor clicked with the real pointer
    // until it holds the keyboard.
    template <typename Card>
    Card* showCardWithFocusedEditor(std::function<std::unique_ptr<Card>()> makeCard,
                                    std::function<Gtk::TextView&(Card&)> editorOf)
    {
        Card* shown = nullptr;
        window = std::make_unique<OverlayCardWindow>([&]() -> std::unique_ptr<Gtk::Widget> {
            auto card = makeCard();
            shown = card.get();
            return card;
        });
        if (shown == nullptr) {
            ADD_FAILURE() << "the card was not made";
            return nullptr;
        }
        Gtk::TextView& editor = editorOf(*shown);
        pointer.click(screenPoint(editor));
        EXPECT_TRUE(spinMainLoopUntil([&] { return editor.has_focus(); }, 5s))
            << "the click gives the editor the keyboard";
        return shown;
    }

    // The snippet card with its editor focused.
    void showSnippetCardWithFocusedEditor()
    {
        view = showCardWithFocusedEditor<View>([this] { return std::make_unique<View>(store); },
                                               [](View& card) -> Gtk::TextView& { return card.editor().textView(); });
    }

    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{preferences, pasteboard, dropCache};
    TypingSoundService sounds{preferences};
    ClipboardHistoryMonitor monitor{pasteboard, clock, [](long) {}};
    GlobalShortcutManager shortcuts{{preferences, pasteboard, clock, permission, sounds, monitor,
                                     [](const std::string&) { return std::make_unique<TestSupport::FakeEventTap>(); }}};
    Pointer pointer;
    TestSupport::FakeInput keyboard;
    View* view = nullptr;
    std::unique_ptr<OverlayCardWindow> window;
};

TEST_F(SettingsCardEditorTest, AClickedSnippetEditorTakesTypedAndComposedTextAndRegistersIt)
{
    ASSERT_NO_FATAL_FAILURE(showSnippetCardWithFocusedEditor());
    ASSERT_FALSE(HasFailure());
    type({XK_h, XK_i, XK_space});
    typeThroughInputMethod("3042");
    typeThroughInputMethod("3044");
    ASSERT_TRUE(spinMainLoopUntil([&] { return view->text() == "hi あい"; }, 5s)) << view->text();

    pointer.click(screenPoint(view->saveButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return !store.registeredItems().empty(); }, 5s));
    EXPECT_EQ(store.registeredItems().front().text, "hi あい");
    EXPECT_EQ(view->text(), "");
}

TEST_F(SettingsCardEditorTest, UndoAndRedoGoAWordOrAPasteAtATimeAndRegisteringForgetsThem)
{
    ASSERT_NO_FATAL_FAILURE(showSnippetCardWithFocusedEditor());
    ASSERT_FALSE(HasFailure());

    type({XK_o, XK_n, XK_e, XK_space, XK_t, XK_w, XK_o});
    Gtk::Clipboard::get()->set_text("XY");
    spinMainLoopFor(50ms);
    typeWithModifiers({XK_Control_L}, XK_v);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view->text() == "one twoXY"; }, 5s)) << view->text();

    auto undo = [&] { typeWithModifiers({XK_Control_L}, XK_z); };
    auto redo = [&] { typeWithModifiers({XK_Control_L, XK_Shift_L}, XK_z); };
    const std::pair<std::function<void()>, std::string> steps[] = {
        {undo, "one two"}, {undo, "one "}, {undo, ""}, {undo, ""}, {redo, "one "}, {redo, "one two"},
    };
    for (const auto& [step, expected] : steps) {
        step();
        EXPECT_TRUE(spinMainLoopUntil([&] { return view->text() == expected; }, 2s))
            << "expected \"" << expected << "\", got \"" << view->text() << "\"";
    }
    // A new edit drops what could be redone. The key typed after the redo
    // shows when the window has taken the redo in: the keys arrive in order.
    type({XK_period});
    redo();
    type({XK_k});
    EXPECT_TRUE(spinMainLoopUntil([&] { return view->text() == "one two.k"; }, 5s))
        << "expected \"one two.k\", got \"" << view->text() << "\"";

    pointer.click(screenPoint(view->saveButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return !store.registeredItems().empty(); }, 5s));
    EXPECT_EQ(store.registeredItems().front().text, "one two.k");
    pointer.click(screenPoint(view->editor()));
    undo();
    type({XK_x});
    EXPECT_TRUE(spinMainLoopUntil([&] { return view->text() == "x"; }, 5s))
        << "registering empties the editor for good; got \"" << view->text() << "\"";
}

TEST_F(SettingsCardEditorTest, TheClickedPromptEditorTakesATypedTemplateAndSavesIt)
{
    using Card = InstantSearchSettingsPopover;
    Card* card = showCardWithFocusedEditor<Card>(
        [this] {
            return std::make_unique<Card>(GlobalShortcutSettingsEnvironment{preferences, shortcuts, permission, clock});
        },
        [](Card& shown) -> Gtk::TextView& { return shown.promptEditor(); });
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(HasFailure());
    const auto draft = [&] { return card->promptEditor().get_buffer()->get_text(); };
    ASSERT_EQ(draft(), InstantSearchPromptPreference::defaultPromptTemplate);

    // Everything selected and typed over: a template without the placeholder
    // cannot be saved; with it, it can.
    typeWithModifiers({XK_Control_L}, XK_a);
    type({XK_w, XK_h, XK_a, XK_t, XK_space});
    typeThroughInputMethod("3042");
    ASSERT_TRUE(spinMainLoopUntil([&] { return draft() == "what あ"; }, 5s)) << draft();
    EXPECT_FALSE(card->saveButton().get_sensitive());
    typeWithModifiers({XK_Shift_L}, XK_braceleft);
    type({XK_t, XK_e, XK_x, XK_t});
    typeWithModifiers({XK_Shift_L}, XK_braceright);
    ASSERT_TRUE(spinMainLoopUntil([&] { return draft() == "what あ{text}"; }, 5s)) << draft();
    ASSERT_TRUE(card->saveButton().get_sensitive());

    pointer.click(screenPoint(card->saveButton()));
    EXPECT_TRUE(spinMainLoopUntil(
        [&] { return InstantSearchPromptPreference::promptTemplate(preferences) == "what あ{text}"; }, 5s))
        << InstantSearchPromptPreference::promptTemplate(preferences);
}

}  // namespace
