// The snippet registration card on the shared display: the growing editor,
// registering and editing, deleting, and reordering by dragging rows with the
// pointer driven through XTest.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "ClipboardTestDoubles.h"
#include "ClipboardViewTestSupport.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Features/ClipboardPanel/ClipboardRegistrationSettingsView.h"
#include "MainLoopSpin.h"
#include "Platform/DragSource.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClipboardViewTest::Pointer;
using ClipboardViewTest::screenPoint;
using ClipboardViewTest::TestWindow;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using View = ClipboardRegistrationSettingsView;

// Each line adds 18 pixels to the 34 of a single line, up to five lines (34 + 4 × 18 = 106); nine
// lines stay at 106. An empty text counts as one line, and a trailing newline opens a second (52).
// "\r\n" counts as two breaks, so that text has three lines (70), as do U+2029 and U+2028.
TEST(ClipboardRegistrationEditorHeightTest, GrowsEighteenPixelsALineFromOneToFiveLines)
{
    const std::pair<std::string, int> cases[] = {
        {"", 34},
        {"一行", 34},
        {"1\n2", 52},
        {"1\n2\n3", 70},
        {"1\n2\n3\n4", 88},
        {"1\n2\n3\n4\n5", 106},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", 106},
        {"末尾の改行\n", 52},
        {"CRLF は二つ\r\n", 70},
        {"段落\u2029行\u2028", 70},
    };
    for (const auto& [text, height] : cases) {
        // The text is streamed with each failure so the failing case can be identified.
        EXPECT_EQ(View::textEditorHeight(text), height) << text;
    }
}

// The store is built over preferences, a fake pasteboard and a drop cache, all in the test's home.
// View and window are made only by makeView, so a test can fill the store first.
class RegistrationSettingsTest : public TestSupport::TestHomeFixture {
protected:
    // Both construction and destruction park the shared pointer, so one test's last pointer
    // position is not left for the next.
    RegistrationSettingsTest() { pointer.park(); }
    ~RegistrationSettingsTest() override { pointer.park(); }

    // The window is View::width wide and 420 tall at (100, 100). At that height the list's third
    // row is only partly visible, which the registering test relies on.
    View& makeView()
    {
        view = std::make_unique<View>(*store);
        window = std::make_unique<TestWindow>(*view, 100, 100, View::width, 420);
        return *view;
    }

    // Takes any store, so the drag test can also read a store rebuilt from the reread preferences.
    std::vector<std::string> texts(const ClipboardPanelStore& from) const
    {
        std::vector<std::string> result;
        for (const auto& item : from.registeredItems()) {
            result.push_back(item.text);
        }
        return result;
    }
    std::vector<std::string> texts() const { return texts(*store); }
    // Compared with texts() to check that the rows follow the store's order.
    std::vector<std::string> rowTexts() const
    {
        std::vector<std::string> result;
        for (auto* row : view->rows()) {
            result.push_back(row->textLabel().get_text());
        }
        return result;
    }
    // Snippets A, B and C, in that order.
    void registerABC()
    {
        // A save with no ID puts the new text first, so saving C, then B, then A leaves the order
        // A, B, C.
        for (const char* text : {"C", "B", "A"}) {
            store->saveRegisteredItem(std::nullopt, text);
        }
    }
    // at() throws when the row does not exist, so a missing row fails the test instead of reading
    // past the end.
    View::Row& row(std::size_t index) { return *view->rows().at(index); }

    // Kept as a field so the drag test can reread the same file after the view has stored its
    // order.
    const fs::path preferencesFile = home.configHome() / "quorvelai" / "quorvelai.conf";
    Platform::Preferences preferences{preferencesFile};
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    // Declared after its dependencies so they exist first. Members are destroyed in reverse order,
    // so the window and view go before the store they show.
    std::unique_ptr<ClipboardPanelStore> store =
        std::make_unique<ClipboardPanelStore>(preferences, pasteboard, dropCache);
    std::unique_ptr<View> view;
    std::unique_ptr<TestWindow> window;
    Pointer pointer;
};

TEST_F(RegistrationSettingsTest, TheEditorGrowsWithItsLinesUpToFive)
{
    auto& card = makeView();
    // Sizes are allocated on the main loop after a buffer change, so each check waits up to five
    // seconds.
    auto heightBecomes = [&](int expected) {
        return spinMainLoopUntil([&] { return card.editor().get_allocated_height() == expected; }, 5s);
    };
    EXPECT_TRUE(heightBecomes(34)) << card.editor().get_allocated_height();
    EXPECT_TRUE(card.editor().showsPlaceholder());

    // Three lines: 34 + 2 × 18 = 70.
    card.editor().textView().get_buffer()->set_text("一行目\n二行目\n三行目");
    EXPECT_TRUE(heightBecomes(70)) << card.editor().get_allocated_height();
    EXPECT_FALSE(card.editor().showsPlaceholder());

    // Six lines are past the cap: the height stays at 106, and the content becomes taller than the
    // visible page, so it scrolls.
    card.editor().textView().get_buffer()->set_text("1\n2\n3\n4\n5\n6");
    EXPECT_TRUE(heightBecomes(106)) << card.editor().get_allocated_height();
    EXPECT_TRUE(spinMainLoopUntil(
        [&] {
            auto adjustment = card.editor().get_vadjustment();
            return adjustment->get_upper() > adjustment->get_page_size();
        },
        5s))
        << "six lines scroll inside the editor";
}

TEST_F(RegistrationSettingsTest, BlankTextCannotBeSaved)
{
    auto& card = makeView();
    EXPECT_FALSE(card.saveButton().get_sensitive());
    // Spaces, tabs, newlines and the ideographic space U+3000 all count as blank.
    card.editor().setText(" \n\t\u3000\n ");
    EXPECT_FALSE(card.saveButton().get_sensitive());
    card.editor().setText(" x ");
    EXPECT_TRUE(card.saveButton().get_sensitive());
}

TEST_F(RegistrationSettingsTest, RegisteringPutsTheTextFirstAndEditingKeepsItsPlace)
{
    // B and then A are saved, so the store holds A, B.
    store->saveRegisteredItem(std::nullopt, "B");
    store->saveRegisteredItem(std::nullopt, "A");
    auto& card = makeView();
    EXPECT_EQ(card.titleLabel().get_text(), "登録編集");
    EXPECT_EQ(card.saveButton().get_label(), "登録");

    // The saved text is trimmed at both ends and goes first: 新しい, A, B.
    card.editor().setText("  新しい\n");
    card.saveButton().clicked();
    EXPECT_EQ(texts(), (std::vector<std::string>{"新しい", "A", "B"}));
    EXPECT_EQ(rowTexts(), texts());
    EXPECT_EQ(card.text(), "") << "the editor is emptied";
    EXPECT_EQ(card.saveButton().get_label(), "登録");

    // The third row shows only partly above the list's lower edge.
    pointer.click(screenPoint(row(2).editArea(), 0.5, 0.2));
    // The click reaches the view through the X server, so the test waits for the editing ID. It
    // clicks at 0.2 of the row's height because only the row's top is visible.
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.editingID().has_value(); }, 5s));
    // Row 2 holds B, the third item after the new one.
    EXPECT_EQ(card.editingID(), store->registeredItems()[2].id);
    EXPECT_EQ(card.text(), "B");
    EXPECT_EQ(card.saveButton().get_label(), "更新");
    EXPECT_TRUE(row(2).isEditing());
    EXPECT_FALSE(row(1).isEditing());

    // An update trims the text the same way but keeps the item's place, so 変更後 stays third.
    card.editor().setText("  変更後 \n");
    card.saveButton().clicked();
    EXPECT_EQ(texts(), (std::vector<std::string>{"新しい", "A", "変更後"}));
    EXPECT_EQ(rowTexts(), texts());
    EXPECT_FALSE(card.editingID());
    EXPECT_EQ(card.text(), "");
    EXPECT_EQ(card.saveButton().get_label(), "登録");
    EXPECT_FALSE(row(2).isEditing());
}

TEST_F(RegistrationSettingsTest, DeletingTheEditedSnippetResetsTheEditor)
{
    registerABC();
    auto& card = makeView();

    pointer.click(screenPoint(row(0).editArea()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.editingID().has_value(); }, 5s));
    card.editor().setText("A を書き換え中");
    // The edited item is A in row 0. Deleting B in row 1 leaves the unsaved editor text as it was.
    pointer.click(screenPoint(row(1).deleteButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return texts().size() == 2; }, 5s));
    EXPECT_EQ(texts(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(card.editingID(), store->registeredItems()[0].id) << "deleting another snippet keeps the editor";
    EXPECT_EQ(card.text(), "A を書き換え中");

    // Row 0 is now A, the item being edited, so deleting it empties the editor and returns it to
    // registering.
    pointer.click(screenPoint(row(0).deleteButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return texts().size() == 1; }, 5s));
    EXPECT_FALSE(card.editingID());
    EXPECT_EQ(card.text(), "");
    EXPECT_EQ(card.saveButton().get_label(), "登録");

    // The last item is deleted through the store with no main-loop spin, so the empty list must
    // already show right after the call.
    store->deleteRegisteredItem(store->registeredItems()[0].id);
    EXPECT_TRUE(card.showsEmptyList());
    EXPECT_EQ(card.emptyListLabel().get_text(), "登録済みのクリップはありません。");
}

TEST_F(RegistrationSettingsTest, DraggingARowDownReordersAndTheOrderIsStored)
{
    registerABC();
    auto& card = makeView();
    const auto start = screenPoint(row(0).editArea());

    pointer.moveTo(start);
    pointer.press();
    // Moving 12 pixels down with the button held is what starts the row drag.
    pointer.glideTo({start.first, start.second + 12}, 3);
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.draggingItemID().has_value(); }, 5s));
    EXPECT_EQ(card.draggingItemID(), store->registeredItems()[0].id);

    // Entering B moves A into B's place; the pointer is then over A itself.
    pointer.glideTo(screenPoint(row(1), 0.5, 0.5), 4);
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            return texts() == std::vector<std::string>{"B", "A", "C"};
        },
        5s))
        << texts()[0] << texts()[1] << texts()[2];
    // At 0.2 of C's row height, A moves past C to the end.
    pointer.glideTo(screenPoint(row(2), 0.5, 0.2), 4);
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            return texts() == std::vector<std::string>{"B", "C", "A"};
        },
        5s))
        << texts()[0] << texts()[1] << texts()[2];
    EXPECT_EQ(rowTexts(), texts());
    pointer.release();
    // The drag's end is reported through the main loop, so the test waits up to ten seconds for
    // the dragging ID to clear.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !card.draggingItemID().has_value(); }, 10s));
    EXPECT_EQ(texts(), (std::vector<std::string>{"B", "C", "A"}));
    // The press and release on A's edit area came with a drag, so no editing began.
    EXPECT_FALSE(card.editingID()) << "a drag is not a click";

    // A fresh Preferences over the same file and a new store show that the new order reached disk.
    Platform::Preferences reread(preferencesFile);
    ClipboardPanelStore restarted(reread, pasteboard, dropCache);
    EXPECT_EQ(texts(restarted), (std::vector<std::string>{"B", "C", "A"}));
}

// A widget of another application that drags out a text.
class ExternalTextSource : public Gtk::EventBox {
public:
    // Offers its text as UTF8_STRING and text/plain for a copy with button 1. The dragging flag is
    // true from drag-begin to drag-end, so the test can wait on it.
    ExternalTextSource() : label_("外部のテキスト")
    {
        add(label_);
        drag_source_set({Gtk::TargetEntry("UTF8_STRING"), Gtk::TargetEntry("text/plain")}, Gdk::BUTTON1_MASK,
                        Gdk::ACTION_COPY);
        signal_drag_data_get().connect([](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& selection, guint,
                                          guint) { selection.set_text("外部のテキスト"); });
        signal_drag_begin().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { dragging = true; });
        signal_drag_end().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { dragging = false; });
    }
    bool dragging = false;

private:
    Gtk::Label label_;
};

TEST_F(RegistrationSettingsTest, ACancelledDragLeavesNothingForALaterTextDragToMove)
{
    registerABC();
    auto& card = makeView();
    ExternalTextSource source;
    // Placed at x = 700, clear of the card's window, which starts at x = 100.
    TestWindow sourceWindow(source, 700, 100, 200, 100);

    // Dragged out sideways, past no other row, and let go over the bare
    // desktop: the drag fails.
    const auto start = screenPoint(row(0).editArea(), 0.5, 0.3);
    pointer.moveTo(start);
    pointer.press();
    pointer.glideTo({start.first, start.second + 10}, 3);
    ASSERT_TRUE(spinMainLoopUntil([&] { return card.draggingItemID().has_value(); }, 5s));
    // The pointer goes left to x = 20 and then down to y = 850, leaving the card without crossing
    // another row.
    pointer.glideTo({20, start.second + 10}, 6);
    pointer.glideTo({20, 850}, 6);
    pointer.release();
    // The dragging ID must clear even though the drop failed.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !card.draggingItemID().has_value(); }, 10s))
        << "cleared wherever the drag ended";
    EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B", "C"}));

    // Another application's text dragged over the rows moves nothing.
    const auto from = screenPoint(source);
    pointer.moveTo(from);
    pointer.press();
    // A 30-pixel move with the button held starts the other application's drag.
    pointer.glideTo({from.first - 30, from.second}, 3);
    ASSERT_TRUE(spinMainLoopUntil([&] { return source.dragging; }, 5s));
    // The text drag crosses rows 1, 2 and 0. Only the card's own row drag reorders, so the order
    // and the rows must stay A, B, C.
    pointer.glideTo(screenPoint(row(1)), 8);
    pointer.glideTo(screenPoint(row(2), 0.5, 0.2), 4);
    pointer.glideTo(screenPoint(row(0)), 4);
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return !source.dragging; }, 10s));
    EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(rowTexts(), texts());
}

}  // namespace
