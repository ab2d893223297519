// The required-update overlay as a real widget over an entry and a button on
// the shared display: its language, and that neither the pointer nor the
// keyboard (typed through XTest) reaches anything beneath it.
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "Features/Header/RequiredUpdateOverlayView.h"
#include "MainLoopSpin.h"
#include "PrivateXServer.h"
#include "WidgetScreenPoint.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::screenPoint;

// Sets the language variables for one case and restores them afterwards.
class LanguageEnvironment {
public:
    explicit LanguageEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (auto value = values.find(name); value != values.end()) {
                setenv(name, value->second.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~LanguageEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(RequiredUpdateOverlayLanguageTest, TheFirstPreferredLanguageChoosesJapaneseOrEnglish)
{
    const std::string japaneseBody =
        "このバージョンの Quorvel AI は更新が必要です。最新バージョンをダウンロードしてから引き続き利用してください。";
    const std::string englishBody =
        "This version of Quorvel AI needs to be updated. Download the latest version to continue using the app.";
    const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
        {{{"LANGUAGE", "ja_JP.UTF-8"}}, true},
        {{{"LANGUAGE", "JA"}}, true},
        {{{"LANGUAGE", "ja:en"}, {"LC_ALL", "C"}}, true},
        {{{"LANG", "ja_JP.UTF-8"}}, true},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
        {{{"LANGUAGE", "en_US"}}, false},
        {{{"LANGUAGE", "fr:ja"}}, false},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, false},
        {{{"LC_ALL", "C"}}, false},
        {{{"LANG", "POSIX"}}, false},
        {{}, false},
    };
    for (const auto& [environment, japanese] : cases) {
        LanguageEnvironment language(environment);
        const std::string where =
            environment.empty() ? "(none)" : environment.begin()->first + "=" + environment.begin()->second;
        RequiredUpdateOverlayView view;
        EXPECT_EQ(view.titleLabel().get_text(), japanese ? "アップデートが必要です" : "Update required") << where;
        EXPECT_EQ(view.bodyLabel().get_text(), japanese ? japaneseBody : englishBody) << where;
        const std::string url =
            std::string(RequiredUpdateOverlayView::landingPageAddress) + (japanese ? "/ja/" : "/en/");
        EXPECT_EQ(view.link().get_uri(), url) << where;
        EXPECT_EQ(view.link().get_label(), url) << where;
    }
    EXPECT_EQ(std::string(RequiredUpdateOverlayView::landingPageAddress).rfind("https://", 0), 0u);
}

// The shared display's pointer and keyboard, through XTest. What they do is
// waited for by each step: a busy machine hands the events over late.
void xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    const auto result = TestSupport::runCommand(arguments);
    EXPECT_TRUE(result.succeeded()) << result.standardError;
}

bool waitFor(const std::function<bool()>& done)
{
    return TestSupport::spinMainLoopUntil(done, 20s);
}

void clickAt(std::pair<int, int> point)
{
    xdotool({"mousemove", std::to_string(point.first), std::to_string(point.second)});
    xdotool({"click", "1"});
}

gboolean countAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data)
{
    ++*static_cast<int*>(data);
    return TRUE;
}

class RequiredUpdateOverlayBlockingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.set_use_underline(true);
        button.signal_clicked().connect([this] { ++buttonClicks; });
        // The window's own key handling, connected long before the overlay
        // shows (as the root view's would be).
        window.signal_key_press_event().connect(
            [this](GdkEventKey* event) {
                windowKeys += event->keyval == GDK_KEY_F5 ? 1 : 0;
                return false;
            },
            false);
        entry.signal_button_press_event().connect(
            [this](GdkEventButton*) {
                ++entryPresses;
                return false;
            },
            false);
        column.pack_start(entry, Gtk::PACK_SHRINK);
        column.pack_start(button, Gtk::PACK_EXPAND_WIDGET);
        overlay.add(column);
        // As the window's root view hosts it: in a layer it shows and hides.
        layer.add(view);
        overlay.add_overlay(layer);

        // Ctrl+Q as the application's quit accelerator; Ctrl+E as any other.
        accelerators = gtk_accel_group_new();
        gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(countAccelerator), &quitAccelerators, nullptr));
        gtk_window_add_accel_group(window.gobj(), accelerators);

        window.set_default_size(700, 500);
        window.move(120, 120);
        window.add(overlay);
        window.show_all();
        layer.hide();
        window.present();
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([this] { return window.get_mapped() && window.is_active(); }, 10s));
        entry.grab_focus();
        TestSupport::spinMainLoopFor(200ms);
        xdotool({"mousemove", std::to_string(screenPoint(button).first), std::to_string(screenPoint(button).second)});
    }

    void TearDown() override
    {
        window.hide();
        g_object_unref(accelerators);
        xdotool({"mousemove", "1430", "890"});
    }

    Gtk::Window window;
    Gtk::Overlay overlay;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Entry entry;
    Gtk::Button button{"_beneath"};
    Gtk::EventBox layer;
    std::vector<std::string> openedURLs;
    RequiredUpdateOverlayView view{[this](const std::string& url) {
        openedURLs.push_back(url);
        return true;
    }};
    GtkAccelGroup* accelerators = nullptr;
    int buttonClicks = 0;
    int entryPresses = 0;
    int quitAccelerators = 0;
    int windowKeys = 0;
};

TEST_F(RequiredUpdateOverlayBlockingTest, NeitherClicksNorKeysReachWhatLiesBeneath)
{
    // Without the overlay the entry takes clicks and typing, the button clicks.
    clickAt(screenPoint(entry));
    ASSERT_TRUE(waitFor([&] { return entryPresses == 1; }));
    xdotool({"type", "a"});
    ASSERT_TRUE(waitFor([&] { return entry.get_text() == "a"; }));
    clickAt(screenPoint(button));
    ASSERT_TRUE(waitFor([&] { return buttonClicks == 1; }));
    xdotool({"key", "alt+b"});
    ASSERT_TRUE(waitFor([&] { return buttonClicks == 2; })) << "the button's mnemonic";
    xdotool({"key", "F5"});
    ASSERT_TRUE(waitFor([&] { return windowKeys == 1; }));
    entry.grab_focus();
    ASSERT_TRUE(waitFor([&] { return window.get_focus() == &entry; }));

    // Typed and clicked while the window is busy (nothing turns the main
    // loop from here on), handled only once the overlay shows, before it has
    // its place on screen: nothing of it arrives beneath either.
    const auto entryPoint = screenPoint(entry);
    const auto buttonPoint = screenPoint(button);
    xdotool({"type", "z"});
    clickAt(entryPoint);
    clickAt(buttonPoint);
    layer.show();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return view.get_mapped(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return window.get_focus() == &view.link(); })) << "the link takes the focus";

    // Typing, focus keys, clicks: nothing arrives beneath. The events are
    // handled in order, so once Ctrl+Q (which still reaches the window's
    // accelerators) has arrived, everything sent before it has been handled.
    xdotool({"type", "bc"});
    xdotool({"key", "Tab", "Tab", "shift+Tab", "BackSpace", "Down", "alt+b", "F5"});
    clickAt(screenPoint(entry));
    clickAt(screenPoint(button));
    xdotool({"click", "3"});
    xdotool({"key", "ctrl+q"});
    ASSERT_TRUE(waitFor([&] { return quitAccelerators == 1; }));
    EXPECT_EQ(entry.get_text(), "a");
    EXPECT_EQ(buttonClicks, 2);
    EXPECT_EQ(windowKeys, 1) << "the window's key handlers hear nothing";
    EXPECT_EQ(entryPresses, 1) << "only the click before the overlay reached the entry";
    EXPECT_EQ(window.get_focus(), &view.link());

    // Focus taken from beneath comes back before anything can be typed.
    entry.grab_focus();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.get_focus() == &view.link(); }, 5s));
    xdotool({"type", "d"});
    xdotool({"key", "ctrl+q"});
    ASSERT_TRUE(waitFor([&] { return quitAccelerators == 2; }));
    EXPECT_EQ(entry.get_text(), "a");

    // The link itself works, from the keyboard and the pointer.
    const std::string url = view.link().get_uri();
    xdotool({"key", "Return"});
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return openedURLs.size() == 1; }, 5s));
    clickAt(screenPoint(view.link()));
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return openedURLs.size() == 2; }, 5s));
    EXPECT_EQ(openedURLs, std::vector<std::string>({url, url}));

    // Hidden, it lets go of the keyboard.
    layer.hide();
    ASSERT_TRUE(waitFor([&] { return !view.get_mapped(); }));
    entry.grab_focus();
    entry.set_position(-1);
    ASSERT_TRUE(waitFor([&] { return window.get_focus() == &entry; }));
    xdotool({"type", "e"});
    EXPECT_TRUE(waitFor([&] { return entry.get_text() == "ae"; })) << entry.get_text();
}

}  // namespace
