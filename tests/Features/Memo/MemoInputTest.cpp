// Pointer input of the memo pad through the X server: the right-click
// monitor of the docked window, the tab bar's dots (click, hover, drag) and
// horizontal swipes over the overlay.
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <gtest/gtest.h>

#include "Features/Memo/WindowRightClickMonitor.h"
#include "LoopbackHttpServer.h"
#include "MemoTestSupport.h"
#include "WidgetSearch.h"

namespace {

using TestSupport::menuIsShown;

using namespace MemoTest;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// A page that counts the pointer events it sees.
constexpr const char* fixturePage = R"(<!doctype html><html><body style="height: 100vh; margin: 0">
<script>
  window.contextMenus = 0; window.rightDowns = 0; window.leftDowns = 0;
  document.addEventListener('contextmenu', () => { window.contextMenus += 1; });
  document.addEventListener('mousedown', (e) => { if (e.button === 2) window.rightDowns += 1;
                                                  if (e.button === 0) window.leftDowns += 1; });
</script><p>fixture</p></body></html>)";

// A 400 by 500 window placed at x, 300, holding a vertical box whose web view fills it and loads
// the counting fixture page. The box is public so a test can pack more widgets into it, and loaded
// turns true once the load finishes.
struct PageWindow {
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 0};
    Platform::WebView view;
    bool loaded = false;

    PageWindow(Platform::WebContext& context, TestSupport::LoopbackHttpServer& server, int x,
               Platform::WebView::Options options = {})
        : view(context, std::move(options))
    {
        window.set_default_size(400, 500);
        view.widget().set_vexpand(true);
        box.pack_start(view.widget(), Gtk::PACK_EXPAND_WIDGET);
        window.add(box);
        window.move(x, 300);
        window.show_all();
        view.signalLoadFinished().connect([this] { loaded = true; });
        view.loadURI(server.url("/fixture.html"));
    }
    // Reads one of the page's counters. An evaluation that gives nothing reads as -1, which never
    // matches a wanted count.
    int count(const std::string& name) { return evaluate(view, "window." + name).value_or(json(-1)).get<int>(); }
};

class MemoInputTest : public MemoFixture {};

TEST_F(MemoInputTest, RightClicksInTheDockedWindowToggleAndNeverReachThePage)
{
    // The fixture page is served over loopback HTTP to both windows.
    TestSupport::LoopbackHttpServer server(home.root() / "site");
    server.writeFile("fixture.html", fixturePage);
    PageWindow docked(*context, server, 560);
    Gtk::Button button("button");
    docked.box.pack_start(button, Gtk::PACK_SHRINK);
    button.show();
    // The fn-key panel: another window of the application.
    Platform::WebView::Options quiet;
    // The panel's view suppresses its own context menu, yet its page still counts the contextmenu
    // events it gets.
    quiet.suppressContextMenu = true;
    PageWindow panel(*context, server, 1000, quiet);
    ASSERT_TRUE(spinMainLoopUntil([&] { return docked.loaded && panel.loaded; }, 20s));

    int toggles = 0;
    WindowRightClickMonitor monitor([&] { ++toggles; });
    // follow attaches the monitor to the toplevel that holds the given widget, as window() then
    // confirms.
    monitor.follow(docked.box);
    ASSERT_EQ(monitor.window(), &docked.window);
    // The pause lets the monitor's hook take effect before the first click.
    spinMainLoopFor(300ms);

    // Button 3 is the right button. Three right clicks over the page, the plain button and the
    // page again each toggle once; afterwards the page saw no right press and no context menu, and
    // no menu is shown.
    ASSERT_TRUE(clickAt(screenCentre(docked.view.widget()), 3));
    ASSERT_TRUE(spinMainLoopUntil([&] { return toggles == 1; }, 10s));
    ASSERT_TRUE(clickAt(screenCentre(button), 3));
    ASSERT_TRUE(spinMainLoopUntil([&] { return toggles == 2; }, 10s));
    ASSERT_TRUE(clickAt(screenCentre(docked.view.widget()), 3));
    ASSERT_TRUE(spinMainLoopUntil([&] { return toggles == 3; }, 10s));
    // The wait gives late events time to show up in the counters before they are checked.
    spinMainLoopFor(500ms);
    EXPECT_EQ(docked.count("contextMenus"), 0);
    EXPECT_EQ(docked.count("rightDowns"), 0);
    EXPECT_FALSE(menuIsShown());

    // Left clicks are not the monitor's.
    ASSERT_TRUE(clickAt(screenCentre(docked.view.widget()), 1));
    EXPECT_TRUE(spinMainLoopUntil([&] { return docked.count("leftDowns") == 1; }, 10s));

    // A right click in the other window passes through.
    ASSERT_TRUE(clickAt(screenCentre(panel.view.widget()), 3));
    EXPECT_TRUE(spinMainLoopUntil([&] { return panel.count("contextMenus") == 1; }, 10s));
    EXPECT_EQ(toggles, 3);

    // Following its anchor into the other window, the monitor leaves the first.
    docked.box.remove(button);
    // Once the button is moved into the panel's window and followed, the monitor must watch that
    // window and release the docked one.
    panel.box.pack_start(button, Gtk::PACK_SHRINK);
    monitor.follow(button);
    ASSERT_EQ(monitor.window(), &panel.window);
    spinMainLoopFor(300ms);
    ASSERT_TRUE(clickAt(screenCentre(docked.view.widget()), 3));
    EXPECT_TRUE(spinMainLoopUntil([&] { return docked.count("contextMenus") == 1; }, 10s));
    // Unwatched, the page's own menu opens (and is closed again).
    EXPECT_TRUE(spinMainLoopUntil(&menuIsShown, 10s));
    // Escape closes the page's menu so it cannot cover the next click.
    runOnDisplay({"xdotool", "key", "Escape"});
    ASSERT_TRUE(spinMainLoopUntil([] { return !menuIsShown(); }, 10s));
    ASSERT_TRUE(clickAt(screenCentre(panel.view.widget()), 3));
    EXPECT_TRUE(spinMainLoopUntil([&] { return toggles == 4; }, 10s));
    // The panel's page keeps its one earlier contextmenu: the monitor took this click.
    EXPECT_EQ(panel.count("contextMenus"), 1);
}

// Puts the overlay over a plain page 200vh tall, so the page can scroll vertically, and shows it
// before each test.
class MemoPadInputTest : public MemoFixture {
protected:
    std::filesystem::path emptyPage = home.root() / "page";

    void SetUp() override
    {
        writeFile(emptyPage / "index.html", "<!doctype html><body style='height: 200vh'>memo</body>");
        makeOverlay(emptyPage);
        present(true);
        // The bar counts as on screen once tab 7's dot is mapped; the short spin after lets its
        // layout settle before any pointer event.
        ASSERT_TRUE(spinMainLoopUntil([&] { return overlay->tabBar().dot(MemoTab{7}).get_mapped(); }, 10s));
        spinMainLoopFor(300ms);
    }
    // Positions are row positions, not tab ids, and at() throws past the end.
    MemoTabDotView& dotAt(std::size_t position) { return *overlay->tabBar().dots().at(position); }
    std::vector<std::int64_t> order()
    {
        std::vector<std::int64_t> ids;
        for (const MemoTab& tab : store->tabs()) {
            ids.push_back(tab.id);
        }
        return ids;
    }
    // Presses on the middle of `from`, moves in steps onto the middle of
    // `to` and releases there. Both windows are kept on top meanwhile.
    bool drag(Gtk::Widget& fromWidget, Gtk::Widget& toWidget, bool cancel = false)
    {
        const auto from = screenCentre(fromWidget);
        const auto to = screenCentre(toWidget);
        const auto raise = [&] {
            fromWidget.get_toplevel()->get_window()->raise();
            toWidget.get_toplevel()->get_window()->raise();
            gdk_display_sync(gdk_display_get_default());
        };
        if (!moveTo(from) || !runOnDisplay({"xdotool", "mousedown", "1"})) {
            return false;
        }
        // Ten linear steps using integer division, with the y alternating by one pixel so
        // neighbouring positions differ. From (100, 50) to (200, 50), step 3 gives (130, 51).
        for (int step = 1; step <= 10; ++step) {
            raise();
            const int x = from.first + (to.first - from.first) * step / 10;
            const int y = from.second + (to.second - from.second) * step / 10 + (step % 2);
            if (!moveTo({x, y})) {
                return false;
            }
            spinMainLoopFor(40ms);
        }
        // The drag protocol answers each position before the next one is
        // sent: give the last one time, and a small nudge, before the drop.
        spinMainLoopFor(300ms);
        raise();
        if (!moveTo({to.first + 1, to.second})) {
            return false;
        }
        spinMainLoopFor(300ms);
        // Escape before the release cancels the drag instead of dropping.
        if (cancel) {
            runOnDisplay({"xdotool", "key", "Escape"});
            spinMainLoopFor(200ms);
        }
        return runOnDisplay({"xdotool", "mouseup", "1"});
    }
};

TEST_F(MemoPadInputTest, DotsShowTextSelectionAndHover)
{
    MemoTabBarView& bar = overlay->tabBar();
    // A document of only spaces and a newline keeps the dot pale; a single letter turns it
    // primary.
    store->updateBlocks(documentWithText(" \n ").dump(), MemoTab{2}, false);
    EXPECT_EQ(bar.dotColor(MemoTab{2}), MemoTabBarView::DotColor::paleSecondary);
    store->updateBlocks(documentWithText("a").dump(), MemoTab{2}, false);
    EXPECT_EQ(bar.dotColor(MemoTab{2}), MemoTabBarView::DotColor::primary);

    ASSERT_TRUE(clickAt(screenCentre(dotAt(5)), 1));
    ASSERT_TRUE(spinMainLoopUntil([&] { return store->selectedTab() == MemoTab{5}; }, 10s));
    // Size 9 for the selected dot, kept while hovered; a hovered unselected dot is 8 and the rest
    // are 7.
    EXPECT_EQ(bar.dotSize(MemoTab{5}), 9);
    ASSERT_TRUE(spinMainLoopUntil([&] { return bar.hoveredTab() == MemoTab{5}; }, 10s));
    EXPECT_EQ(bar.dotSize(MemoTab{5}), 9) << "the selected dot does not grow";
    ASSERT_TRUE(moveTo(screenCentre(dotAt(1))));
    ASSERT_TRUE(spinMainLoopUntil([&] { return bar.hoveredTab() == MemoTab{1}; }, 10s));
    EXPECT_EQ(bar.dotSize(MemoTab{1}), 8);
    EXPECT_EQ(bar.dotSize(MemoTab{3}), 7);
    ASSERT_TRUE(moveTo(screenCentre(page().widget())));
    EXPECT_TRUE(spinMainLoopUntil([&] { return !bar.hoveredTab(); }, 10s));
}

TEST_F(MemoPadInputTest, DraggingADotReordersAndACancelledDragLeavesNothingBehind)
{
    MemoTabBarView& bar = overlay->tabBar();
    int dragsBegun = 0;
    for (MemoTabDotView* dot : bar.dots()) {
        dot->signal_drag_begin().connect([&](const Glib::RefPtr<Gdk::DragContext>&) { ++dragsBegun; });
    }
    // Dropping the dot at position 0 onto position 2 moves tab 0 after tab 2, giving 1, 2, 0, 3
    // and so on.
    ASSERT_TRUE(drag(dotAt(0), dotAt(2)));
    ASSERT_TRUE(spinMainLoopUntil([&] { return order() == std::vector<std::int64_t>{1, 2, 0, 3, 4, 5, 6, 7}; }, 10s))
        << json(order()).dump() << ", drags begun: " << dragsBegun;
    EXPECT_TRUE(spinMainLoopUntil([&] { return !bar.draggedTab(); }, 10s));
    // Advancing the fake clock lets the debounced save run, so the file holds the new order.
    clock.advance(500ms);
    EXPECT_EQ(json::parse(readFile(memoFile))["tabOrder"], json({1, 2, 0, 3, 4, 5, 6, 7}));

    // The dot at position 2 dragged onto position 0.
    ASSERT_TRUE(drag(dotAt(2), dotAt(0)));
    ASSERT_TRUE(spinMainLoopUntil([&] { return order() == std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}; }, 10s))
        << json(order()).dump() << ", drags begun: " << dragsBegun;

    // A dot drag cancelled far from the bar...
    ASSERT_TRUE(drag(dotAt(6), page().widget(), /*cancel=*/true));
    EXPECT_TRUE(spinMainLoopUntil([&] { return !bar.draggedTab(); }, 10s));
    EXPECT_EQ(order(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // ...then a plain-text drag from elsewhere over the dots changes nothing.
    Gtk::Window source;
    Gtk::EventBox handle;
    Gtk::Label text("7");
    handle.add(text);
    handle.set_size_request(60, 40);
    source.add(handle);
    source.move(560, 120);
    source.show_all();
    handle.drag_source_set(std::vector<Gtk::TargetEntry>{}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    handle.drag_source_add_text_targets();
    handle.signal_drag_data_get().connect(
        [](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) { data.set_text("7"); });
    bool failed = false;
    handle.signal_drag_failed().connect([&](const Glib::RefPtr<Gdk::DragContext>&, Gtk::DragResult) {
        failed = true;
        return false;
    });
    bool ended = false;
    // A move would tell the other application to delete the text it gave.
    Gdk::DragAction chosen{};
    handle.signal_drag_end().connect([&](const Glib::RefPtr<Gdk::DragContext>& context) {
        chosen = context->get_selected_action();
        ended = true;
    });
    ASSERT_TRUE(spinMainLoopUntil([&] { return handle.get_mapped(); }, 10s));
    spinMainLoopFor(200ms);
    // The drop must be accepted, so no drag-failed fires, must be taken as a copy, and must leave
    // the order unchanged.
    ASSERT_TRUE(drag(handle, dotAt(1)));
    ASSERT_TRUE(spinMainLoopUntil([&] { return ended; }, 10s));
    EXPECT_FALSE(failed) << "the dot did not accept the drop";
    EXPECT_EQ(chosen, Gdk::ACTION_COPY);
    EXPECT_EQ(order(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(MemoPadInputTest, HorizontalSwipesPageOneTabPerGestureAndStopAtTheEnds)
{
    // Scroll-wheel buttons: 7 is a scroll to the right (towards the next
    // tab), 6 to the left; one notch is 20 points, two pass the 30-point mark.
    const auto scroll = [&](Gtk::Widget& over, int button, int notches) {
        if (!moveTo(screenCentre(over))) {
            return false;
        }
        for (int i = 0; i < notches; ++i) {
            if (!runOnDisplay({"xdotool", "click", std::to_string(button)})) {
                return false;
            }
        }
        spinMainLoopFor(100ms);
        // A pause ends the gesture.
        clock.advance(300ms);
        return true;
    };
    // Six notches are 120 points in one gesture, yet only one switch happens: from 0 to 1.
    ASSERT_TRUE(scroll(page().widget(), 7, 6));
    EXPECT_EQ(store->selectedTab(), MemoTab{1}) << "one switch per gesture";
    ASSERT_TRUE(scroll(overlay->hint(), 7, 2));
    EXPECT_EQ(store->selectedTab(), MemoTab{2}) << "over the header too";
    ASSERT_TRUE(scroll(page().widget(), 6, 2));
    EXPECT_EQ(store->selectedTab(), MemoTab{1});
    // From tab 1 the first leftward gesture reaches 0, and the second finds no tab before it and
    // stays.
    ASSERT_TRUE(scroll(page().widget(), 6, 2));
    ASSERT_TRUE(scroll(page().widget(), 6, 2));
    EXPECT_EQ(store->selectedTab(), MemoTab{0}) << "no wrap-around before the first tab";
    // A vertical scroll never switches.
    ASSERT_TRUE(scroll(page().widget(), 5, 8));
    EXPECT_EQ(store->selectedTab(), MemoTab{0});

    // The row order, not the ids; and never past the last tab.
    store->updateTabOrder({MemoTab{0}, MemoTab{7}});
    store->selectTab(MemoTab{6});
    ASSERT_TRUE(scroll(page().widget(), 7, 2));
    EXPECT_EQ(store->selectedTab(), MemoTab{6});
    store->selectTab(MemoTab{0});
    ASSERT_TRUE(scroll(page().widget(), 7, 2));
    EXPECT_EQ(store->selectedTab(), MemoTab{7});

    // Hidden: no paging.
    present(false);
    // With the overlay hidden, switchTab refuses and the selection stays on 7.
    EXPECT_FALSE(overlay->switchTab(MemoSwipeDirection::next));
    EXPECT_EQ(store->selectedTab(), MemoTab{7});
}

}  // namespace
