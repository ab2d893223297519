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

#include "ClipboardTestDoubles.h"
#include "ClipboardViewTestSupport.h"
#include "Core/Services/ClipboardDropCacheService.h"
#include "Core/Services/ClipboardPanelStore.h"
#include "FakeInput.h"
#include "Features/Header/Settings/ClipboardRegistrationSettingsView.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "Shared/Views/HeaderPopoverPanel.h"
#include "TestHome.h"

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
        EXPECT_TRUE(spinMainLoopUntil([&] { return panel_.content() != nullptr && panel_.content()->get_mapped(); }, 10s));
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

class SettingsCardEditorTest : public TestSupport::TestHomeFixture {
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

    // The snippet card in a window of its own, its editor clicked with the
    // real pointer until it holds the keyboard.
    View& showCardWithFocusedEditor()
    {
        window = std::make_unique<OverlayCardWindow>([this]() -> std::unique_ptr<Gtk::Widget> {
            auto card = std::make_unique<View>(store);
            view = card.get();
            return card;
        });
        EXPECT_NE(view, nullptr);
        pointer.click(screenPoint(view->editor()));
        EXPECT_TRUE(spinMainLoopUntil([&] { return view->editor().textView().has_focus(); }, 5s))
            << "the click gives the editor the keyboard";
        return *view;
    }

    const std::filesystem::path preferencesFile = home.configHome() / "quorvelai" / "quorvelai.conf";
    Platform::Preferences preferences{preferencesFile};
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{preferences, pasteboard, dropCache};
    Pointer pointer;
    TestSupport::FakeInput keyboard;
    View* view = nullptr;
    std::unique_ptr<OverlayCardWindow> window;
};

TEST_F(SettingsCardEditorTest, AClickedSnippetEditorTakesTypedAndComposedTextAndRegistersIt)
{
    ASSERT_NO_FATAL_FAILURE(showCardWithFocusedEditor());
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
    ASSERT_NO_FATAL_FAILURE(showCardWithFocusedEditor());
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
    // A new edit drops what could be redone.
    type({XK_period});
    redo();
    spinMainLoopFor(100ms);
    EXPECT_EQ(view->text(), "one two.");

    pointer.click(screenPoint(view->saveButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return !store.registeredItems().empty(); }, 5s));
    EXPECT_EQ(store.registeredItems().front().text, "one two.");
    pointer.click(screenPoint(view->editor()));
    undo();
    spinMainLoopFor(100ms);
    EXPECT_EQ(view->text(), "") << "registering empties the editor for good";
}

}  // namespace
