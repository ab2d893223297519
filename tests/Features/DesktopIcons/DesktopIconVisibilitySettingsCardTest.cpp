// The desktop-icon card as a real widget on the display, over the
// desktop-icon service with stand-in tools and a scripted helper.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "Core/Power/PowerHelperClient.h"
#include "Core/Settings/SettingsSchema.h"
#include "DesktopIconStubTools.h"
#include "Features/DesktopIcons/DesktopIconVisibilitySettingsPopover.h"
#include "ScriptedHelperConnection.h"
#include "SettingsCardFixture.h"
#include <algorithm>
#include <glibmm/ustring.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::hasClass;
using TestSupport::red;
using TestSupport::sameColor;
using TestSupport::spinMainLoopUntil;
using TestSupport::textColor;

using TestSupport::ScriptedHelperConnection;

// Members are built in declaration order. The scripted connection therefore exists before helper
// wraps it, and stubs and helper both exist before service is built on them for the MATE desktop.
// The tool scripts live in bin under the test home.
class DesktopIconCardTest : public TestSupport::SettingsCardFixture {
protected:
    TestSupport::DesktopIconStubTools stubs{home.root() / "bin"};
    ScriptedHelperConnection connection;
    PowerHelperClient helper{connection};
    DesktopIconVisibilityService service{{preferences, helper, clock}, "MATE", stubs.tools()};

    // Checks both the error style class and the colour actually computed for the label, so a label
    // that carries the class but is not drawn red fails.
    bool isRed(Gtk::Label& label) { return hasClass(label, "card-error") && sameColor(textColor(label), red); }
};

TEST_F(DesktopIconCardTest, OpensOnTheDesktopsStateAndStoresIt)
{
    // Each answer is an exit status followed by the tool's output. Status 0 with false means the
    // desktop does not show its icons, which the card reads as hidden.
    stubs.answer("gsettings-get", {"0 false"});
    // The card's read runs asynchronously, which is why the test waits on areDesktopIconsHidden
    // further down.
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    EXPECT_EQ(card.header().titleLabel().get_text(), "デスクトップ非表示");
    // The words as written; at the card's width the verb phrase is never cut.
    std::string description = card.header().descriptionLabel().get_text();
    // Removes every U+2060 word joiner, the character that forbids a line break between its
    // neighbours, so the comparison sees only the words.
    for (std::string::size_type joiner; (joiner = description.find("\u2060")) != std::string::npos;) {
        description.erase(joiner, std::string("\u2060").size());
    }
    EXPECT_EQ(description, "デスクトップ上のフォルダやファイルアイコンを非表示にします。\n画面共有時などに便利です。");
    auto layout = card.header().descriptionLabel().get_layout();
    const std::string laidOut = pango_layout_get_text(layout->gobj());
    std::vector<std::string> lines;
    // Walks Pango's laid-out lines. start_index and length are byte offsets into the UTF-8 text,
    // so they slice laidOut directly.
    for (GSList* line = pango_layout_get_lines_readonly(layout->gobj()); line != nullptr; line = line->next) {
        const auto* run = static_cast<PangoLayoutLine*>(line->data);
        std::string text = laidOut.substr(run->start_index, run->length);
        std::erase(text, '\n');
        // Glib::ustring counts characters, not bytes. A line of two Japanese characters (six
        // bytes) therefore keeps its own text and stands out in a failure message, while every
        // longer line becomes "…".
        lines.push_back(Glib::ustring(text).size() > 2 ? "…" : text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"…", "…", "…"})) << "no line holds only two characters";
    EXPECT_EQ(card.switchRow().titleLabel().get_text(), "アイコンを非表示");
    // The read completes later on the main loop, and it also stores its result in preferences.
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.areDesktopIconsHidden(); }));
    EXPECT_TRUE(card.switchRow().toggle().get_active());
    EXPECT_TRUE(card.switchRow().toggle().is_sensitive());
    EXPECT_TRUE(preferences.getBool(Settings::desktopIconsHidden.key));
    EXPECT_FALSE(card.statusMessage().has_value());
    EXPECT_FALSE(card.statusLabel().get_visible());
}

TEST_F(DesktopIconCardTest, AReadErrorWhenTheCardOpensShowsTheStoredStateAndTheErrorInRed)
{
    // The stored value is what the switch shows when the read fails.
    preferences.setBool(Settings::desktopIconsHidden.key, true);
    // Exit status 1 makes the tool's output the error message, which the card shows word for word.
    stubs.answer("gsettings-get", {"1 No such schema \"org.mate.background\""});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.statusMessage().has_value(); }));
    EXPECT_EQ(card.statusLabel().get_text(), "No such schema \"org.mate.background\"");
    EXPECT_TRUE(card.isErrorStatusVisible());
    EXPECT_TRUE(card.switchRow().toggle().get_active()) << "the stored state";
    // The colour is checked only once the label is mapped.
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
    EXPECT_TRUE(isRed(card.statusLabel()));
}

TEST_F(DesktopIconCardTest, AChangeHoldsTheSwitchStillThenSaysWhatItDid)
{
    // The first read finds the icons shown.
    stubs.answer("gsettings-get", {"0 true"});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    // Waits for the opening read's single call, then lets the card take in its result before the
    // switch is changed.
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 1; }));
    TestSupport::spinMainLoopFor(50ms);

    // This is the answer for the read that follows the change; false there means hidden.
    stubs.answer("gsettings-get", {"0 false"});
    // set_active fires the card's handler as a toggle would. The card marks itself applying at
    // once, and the switch stays insensitive until the change ends.
    card.switchRow().toggle().set_active(true);
    EXPECT_TRUE(card.isApplyingVisibility());
    EXPECT_FALSE(card.switchRow().toggle().is_sensitive());
    // Caja was ended: the pause before the card's service starts it again.
    ASSERT_TRUE(spinMainLoopUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_FALSE(card.switchRow().toggle().is_sensitive()) << "still applying";
    // The restart pauses pass only when the test advances the clock.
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
    EXPECT_TRUE(preferences.getBool(Settings::desktopIconsHidden.key));
    // The write, the first restart way, its new Caja and the look for it, the
    // verification and the read after it.
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 7; }));
    // Caja is started exactly once.
    EXPECT_EQ(std::ranges::count(stubs.calls(), "caja -n"), 1);
}

TEST_F(DesktopIconCardTest, AFailedChangeTurnsTheSwitchBackAndShowsTheErrorInRed)
{
    stubs.answer("gsettings-get", {"0 true"});
    // Exit status 1 on the write makes the change fail, with that output as the message.
    stubs.answer("gsettings-set", {"1 No such schema \"org.mate.background\""});
    DesktopIconVisibilitySettingsPopover card(service, preferences);
    show(card);
    ASSERT_TRUE(spinMainLoopUntil([&] { return stubs.calls().size() == 1; }));
    TestSupport::spinMainLoopFor(50ms);

    card.switchRow().toggle().set_active(true);
    // There are no pauses to advance: the failed write ends the change before any restart begins.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !card.isApplyingVisibility(); }));
    EXPECT_FALSE(card.areDesktopIconsHidden());
    EXPECT_FALSE(card.switchRow().toggle().get_active()) << "turned back";
    EXPECT_EQ(card.statusMessage(), "No such schema \"org.mate.background\"");
    EXPECT_TRUE(card.isErrorStatusVisible());
    EXPECT_TRUE(spinMainLoopUntil([&] { return card.statusLabel().get_mapped(); }));
    EXPECT_TRUE(isRed(card.statusLabel()));
}

}  // namespace
