// The clipboard panel's tab view in a real window on a private X server,
// driven through XTest (xdotool): the bar, the page drag with its rubber band
// and release rule, the trackpad swipe, the toast and drops from a real GTK
// drag source. Exact time boundaries run on the fake clock.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gdk/gdk.h>
#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Support/ReadingTime.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/PDFCompressor.h"
#include "DropShelfPageForTests.h"
#include "FakeClock.h"
#include "Features/ClipboardPanel/ClipboardPanelPageFactory.h"
#include "Features/ClipboardPanel/ClipboardPanelTabView.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "OpenedDisplay.h"
#include "OwnDisplayRun.h"
#include "PdfFixtures.h"
#include "Platform/Preferences.h"
#include "PrivateXServer.h"
#include "SyntheticEvents.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetScreenPoint.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tab = ClipboardPanelTab;
using TestSupport::screenPoint;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// --- the rules, without a window --------------------------------------------------------

TEST(ClipboardPanelTabRulesTest, TabsAreOrderedAndDoNotWrapAround)
{
    const struct {
        Tab tab;
        const char* title;
        int index;
        Tab next;
        Tab previous;
    } rows[] = {
        {Tab::registered, "登録", 0, Tab::history, Tab::registered},
        {Tab::history, "履歴", 1, Tab::drop, Tab::registered},
        {Tab::drop, "ドロップ", 2, Tab::drop, Tab::history},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(ClipboardPanelTabs::title(row.tab), row.title);
        EXPECT_EQ(ClipboardPanelTabs::pageIndex(row.tab), row.index);
        EXPECT_EQ(ClipboardPanelTabs::next(row.tab), row.next) << row.title;
        EXPECT_EQ(ClipboardPanelTabs::previous(row.tab), row.previous) << row.title;
    }
}

TEST(ClipboardPanelTabRulesTest, DragOffsetRubberBandsPastTheEnds)
{
    using ClipboardPanelPageDrag::constrainedPageDragOffset;
    EXPECT_DOUBLE_EQ(constrainedPageDragOffset(Tab::registered, 100), 18);
    EXPECT_DOUBLE_EQ(constrainedPageDragOffset(Tab::registered, -100), -100);
    EXPECT_DOUBLE_EQ(constrainedPageDragOffset(Tab::history, 100), 100);
    EXPECT_DOUBLE_EQ(constrainedPageDragOffset(Tab::history, -100), -100);
    EXPECT_DOUBLE_EQ(constrainedPageDragOffset(Tab::drop, 100), 100);
    EXPECT_DOUBLE_EQ(constrainedPageDragOffset(Tab::drop, -100), -18);
}

TEST(ClipboardPanelTabRulesTest, ReleaseNeedsAMostlyHorizontalDragBeyondTwentyPoints)
{
    using ClipboardPanelPageDrag::followsDrag;
    using ClipboardPanelPageDrag::releaseDirection;
    const struct {
        double dx, dy;
        bool follows;
        std::optional<SwipeDirection> release;
    } rows[] =
        {
            {-21, 0, true, SwipeDirection::next},  {21, 0, true, SwipeDirection::previous},
            {-20, 0, true, std::nullopt},          {20, 0, true, std::nullopt},
            {-50, -38, true, std::nullopt},  // followed (50 > 45.6) but not released (50 < 53.2)
            {-60, 50, false, std::nullopt},        {-70, 50, true, std::nullopt},  // 70 is not above 1.4 × 50
            {-71, 50, true, SwipeDirection::next}, {-30, -40, false, std::nullopt},
        };
    for (const auto& row : rows) {
        EXPECT_EQ(followsDrag(row.dx, row.dy), row.follows) << row.dx << ", " << row.dy;
        EXPECT_EQ(releaseDirection(row.dx, row.dy), row.release) << row.dx << ", " << row.dy;
    }
}

// --- the view in a window --------------------------------------------------------------

// A registered page as wide as the page with one "snippet" button that copies
// on click, above a list that scrolls; a history page that scrolls.
struct FixturePages {
    std::function<void()> registeredOnCopied;
    std::function<void()> historyOnCopied;
    Gtk::Button* snippet = nullptr;
    Gtk::ScrolledWindow* registeredScroller = nullptr;
    int snippetClicks = 0;

    Gtk::Widget* makeRegistered(std::function<void()> onCopied)
    {
        registeredOnCopied = std::move(onCopied);
        auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        page->get_style_context()->add_class("fixture-registered-page");
        snippet = Gtk::make_managed<Gtk::Button>("snippet");
        snippet->set_size_request(-1, 80);
        snippet->signal_clicked().connect([this] {
            ++snippetClicks;
            registeredOnCopied();
        });
        page->pack_start(*snippet, Gtk::PACK_SHRINK);
        registeredScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        registeredScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
        auto* tall = Gtk::make_managed<Gtk::Label>("tall");
        tall->set_size_request(-1, 2000);
        registeredScroller->add(*tall);
        page->pack_start(*registeredScroller, Gtk::PACK_EXPAND_WIDGET);
        return page;
    }

    // A row that starts a drag-out of its own once the pointer moved 4 px,
    // offering a type the panel does not take.
    Gtk::Widget* makeHistory(std::function<void()> onCopied)
    {
        historyOnCopied = std::move(onCopied);
        historyRow = Gtk::make_managed<Gtk::EventBox>();
        historyRow->add(*Gtk::make_managed<Gtk::Label>("history row"));
        historyRowDrag = Gtk::GestureDrag::create(*historyRow);
        historyRowDrag->signal_drag_begin().connect([this](double x, double y) {
            historyDragStart = {x, y};
            historyDragStarted = false;
        });
        historyRowDrag->signal_drag_update().connect([this](double dx, double dy) {
            if (!historyDragStarted && std::hypot(dx, dy) >= 4) {
                historyDragStarted = true;
                ++historyDragOuts;
                historyRow->drag_begin(Gtk::TargetList::create({Gtk::TargetEntry("application/x-fixture-row")}),
                                       Gdk::ACTION_COPY, 1, nullptr, int(historyDragStart.first),
                                       int(historyDragStart.second));
            }
        });
        historyRow->signal_drag_end().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { ++historyDragEnds; });
        auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        page->get_style_context()->add_class("fixture-history-page");
        historyRow->set_size_request(-1, 60);
        page->pack_start(*historyRow, Gtk::PACK_SHRINK);
        return page;
    }

    Gtk::EventBox* historyRow = nullptr;
    Glib::RefPtr<Gtk::GestureDrag> historyRowDrag;
    std::pair<double, double> historyDragStart;
    bool historyDragStarted = false;
    int historyDragOuts = 0;
    int historyDragEnds = 0;
};

// GTK 3's drag and drop works only on its default display: the drag-and-drop
// tests run in a child of this program whose default display is private.
const TestSupport::OwnDisplayRun ownDisplay("QUORVELAI_CLIPBOARD_PANEL_TEST_OWN_DISPLAY");

class ClipboardPanelTabViewTest : public TestSupport::TestHomeFixture {
protected:
    static constexpr int windowX = 100;
    static constexpr int windowY = 100;

    // The windows' X server: a private one opened as a second GDK display,
    // or, in a child run, the default display, which is private there.
    const bool onDefaultDisplay = ownDisplay.isChild();
    std::unique_ptr<TestSupport::PrivateXServer> server =
        onDefaultDisplay ? nullptr : std::make_unique<TestSupport::PrivateXServer>();
    std::unique_ptr<TestSupport::OpenedDisplay> display =
        server ? std::make_unique<TestSupport::OpenedDisplay>(server->display()) : nullptr;
    std::unique_ptr<Platform::Preferences> preferences =
        std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{*preferences, pasteboard, dropCache};
    TestSupport::FakeClock clock;
    FixturePages pages;
    std::optional<std::pair<int, int>> pointer_;
    std::unique_ptr<Gtk::Window> window;
    ClipboardPanelTabView* view = nullptr;
    // The margin around the view in its window, as the fn-key panel keeps
    // one around its body.
    int hostPadding = 0;

    void SetUp() override
    {
        ClipboardPanelTabView::Environment environment{
            &store,
            &ClipboardPanelScrollResetCenter::shared(),
            &clock,
            [this](std::function<void()> onCopied) { return pages.makeRegistered(std::move(onCopied)); },
            [this](std::function<void()> onCopied) { return pages.makeHistory(std::move(onCopied)); },
            ClipboardPanelTest::dropShelfPage(store, clock)};
        view = Gtk::make_managed<ClipboardPanelTabView>(environment);
        window = makeWindow(windowX, windowY, 352 + 2 * hostPadding, 360 + 2 * hostPadding);
        if (hostPadding > 0) {
            auto* host = Gtk::make_managed<Gtk::Box>();
            host->set_border_width(hostPadding);
            host->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
            window->add(*host);
        } else {
            window->add(*view);
        }
        show(*window);
    }

    void TearDown() override
    {
        moveTo(1400, 880);
        window.reset();
        processEvents();
    }

    std::unique_ptr<Gtk::Window> makeWindow(int x, int y, int width, int height)
    {
        auto made = std::make_unique<Gtk::Window>(Gtk::WINDOW_TOPLEVEL);
        if (display) {
            gtk_window_set_screen(made->gobj(), gdk_display_get_default_screen(display->get()));
        }
        made->set_decorated(false);
        made->set_size_request(width, height);
        made->move(x, y);
        return made;
    }

    void show(Gtk::Window& shown)
    {
        shown.show_all();
        ASSERT_TRUE(spinMainLoopUntil([&] { return shown.get_mapped() && view->get_allocated_width() > 1; }, 10s));
        settle();
    }

    void processEvents()
    {
        if (display) {
            display->processEvents();
            return;
        }
        TestSupport::OpenedDisplay::processEventsOf(gdk_display_get_default());
    }

    void settle()
    {
        processEvents();
        spinMainLoopFor(60ms);
        processEvents();
    }

    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        const auto result = server ? server->run(arguments) : TestSupport::runCommand(arguments);
        ASSERT_TRUE(result.succeeded()) << result.standardError;
        settle();
    }
    void moveTo(int x, int y)
    {
        // xdotool's --sync waits for the pointer to move: never ask it to
        // move where the pointer already is.
        if (pointer_ == std::pair(x, y)) {
            return;
        }
        pointer_ = {x, y};
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    }
    void moveTo(std::pair<int, int> point) { moveTo(point.first, point.second); }
    void press() { xdotool({"mousedown", "1"}); }
    void release() { xdotool({"mouseup", "1"}); }

    // Presses at `from`, moves by (dx, dy) in steps, and releases unless told not to.
    void drag(std::pair<int, int> from, int dx, int dy, bool andRelease = true)
    {
        moveTo(from);
        press();
        constexpr int steps = 8;
        for (int step = 1; step <= steps; ++step) {
            moveTo(from.first + dx * step / steps, from.second + dy * step / steps);
        }
        if (andRelease) {
            release();
        }
    }

    bool pagesRestOn(Tab tab)
    {
        const double width = view->pageArea().get_allocated_width();
        return spinMainLoopUntil(
            [&] {
                return !view->isAnimatingPages() &&
                       std::abs(view->pagesOffset() + ClipboardPanelTabs::pageIndex(tab) * width) < 0.5;
            },
            5s);
    }

    static GdkEventScroll smoothScroll(double gdkDeltaX, double gdkDeltaY)
    {
        return TestSupport::scrollEvent(GDK_SCROLL_SMOOTH, gdkDeltaX, gdkDeltaY);
    }
};

TEST_F(ClipboardPanelTabViewTest, TheBarSelectsAPageAndThePagesSlideToIt)
{
    EXPECT_EQ(view->selectedTab(), Tab::registered);
    EXPECT_TRUE(pagesRestOn(Tab::registered));
    EXPECT_FALSE(view->toastMessage());

    const auto clickBar = [&](double fraction) {
        moveTo(screenPoint(view->segmentedTabs(), fraction, 0.5));
        press();
        release();
    };
    clickBar(5.0 / 6);
    EXPECT_EQ(view->selectedTab(), Tab::drop);
    EXPECT_TRUE(pagesRestOn(Tab::drop));
    EXPECT_TRUE(ClipboardPanelTest::dropShelfView(*view).showsEmptyState());

    clickBar(0.5);
    EXPECT_EQ(view->selectedTab(), Tab::history);
    EXPECT_TRUE(pagesRestOn(Tab::history));
    clickBar(0.02);
    EXPECT_EQ(view->selectedTab(), Tab::registered);
    EXPECT_TRUE(pagesRestOn(Tab::registered));
}

// The view inside a margin, its pages painted in colours of their own: what
// the X server shows of the window holds the selected page's colour and none
// of the others', also in the margin beside the page area.
class ClipboardPanelPagesOnScreenTest : public ClipboardPanelTabViewTest {
protected:
    struct Colour {
        guint8 red, green, blue;
    };
    static constexpr Colour registeredColour{255, 0, 0};
    static constexpr Colour historyColour{0, 255, 0};
    static constexpr Colour dropColour{0, 0, 255};

    ClipboardPanelPagesOnScreenTest() { hostPadding = 14; }

    void SetUp() override
    {
        ClipboardPanelTabViewTest::SetUp();
        colours_ = Gtk::CssProvider::create();
        colours_->load_from_data(".fixture-registered-page { background-color: #ff0000; }"
                                 ".fixture-history-page { background-color: #00ff00; }"
                                 ".clipboard-drop-shelf { background-color: #0000ff; }");
        Gtk::StyleContext::add_provider_for_screen(window->get_screen(), colours_,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        settle();
    }

    void TearDown() override
    {
        Gtk::StyleContext::remove_provider_for_screen(window->get_screen(), colours_);
        ClipboardPanelTabViewTest::TearDown();
    }

    // How many pixels of the window, as the X server has them, are of each
    // page's colour, in tab order.
    std::array<int, 3> colourCounts()
    {
        int x = 0;
        int y = 0;
        window->get_window()->get_origin(x, y);
        GdkWindow* root = gdk_screen_get_root_window(window->get_screen()->gobj());
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(root, x, y, window->get_allocated_width(), window->get_allocated_height());
        std::array<int, 3> counts{};
        if (shot == nullptr) {
            ADD_FAILURE() << "no screenshot";
            return counts;
        }
        const int channels = gdk_pixbuf_get_n_channels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const guint8* pixels = gdk_pixbuf_read_pixels(shot);
        for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row) {
            for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column) {
                const guint8* pixel = pixels + row * stride + column * channels;
                const Colour colours[] = {registeredColour, historyColour, dropColour};
                for (std::size_t index = 0; index < 3; ++index) {
                    // Near the colour: the drop shelf lays its faint tint over its background.
                    const auto near = [](guint8 shown, guint8 wanted) { return std::abs(shown - wanted) <= 16; };
                    counts[index] += near(pixel[0], colours[index].red) && near(pixel[1], colours[index].green) &&
                                     near(pixel[2], colours[index].blue);
                }
            }
        }
        g_object_unref(shot);
        return counts;
    }

    // Once the pages rest on `tab` and are drawn: only its colour shows.
    void expectOnlyPageOnScreen(Tab tab, const std::string& when)
    {
        ASSERT_TRUE(pagesRestOn(tab)) << when;
        settle();
        spinMainLoopFor(100ms);
        processEvents();
        const auto counts = colourCounts();
        for (const Tab page : ClipboardPanelTabs::all) {
            const int count = counts[std::size_t(ClipboardPanelTabs::pageIndex(page))];
            if (page == tab) {
                EXPECT_GT(count, 1000) << when << ": the selected page " << ClipboardPanelTabs::title(page);
            } else {
                EXPECT_EQ(count, 0) << when << ": pixels of " << ClipboardPanelTabs::title(page);
            }
        }
    }

    void clickBar(Tab tab)
    {
        moveTo(screenPoint(view->segmentedTabs(), (ClipboardPanelTabs::pageIndex(tab) * 2 + 1) / 6.0, 0.5));
        press();
        release();
        ASSERT_EQ(view->selectedTab(), tab);
    }

    void closeAndReopen()
    {
        window->hide();
        processEvents();
        ASSERT_TRUE(spinMainLoopUntil([&] { return !window->get_mapped(); }, 5s));
        show(*window);
    }

private:
    Glib::RefPtr<Gtk::CssProvider> colours_;
};

TEST_F(ClipboardPanelPagesOnScreenTest, OnlyTheSelectedPageIsOnScreenAfterSwitchingAndReopening)
{
    expectOnlyPageOnScreen(Tab::registered, "at first");
    clickBar(Tab::history);
    expectOnlyPageOnScreen(Tab::history, "after 履歴");
    clickBar(Tab::drop);
    expectOnlyPageOnScreen(Tab::drop, "after ドロップ");
    closeAndReopen();
    expectOnlyPageOnScreen(Tab::drop, "reopened on ドロップ");
    clickBar(Tab::registered);
    expectOnlyPageOnScreen(Tab::registered, "back on 登録");
    clickBar(Tab::history);
    closeAndReopen();
    expectOnlyPageOnScreen(Tab::history, "reopened on 履歴");

    // A drag that pages on and one that springs back leave no strip behind.
    const auto centre = screenPoint(view->pageArea(), 0.5, 0.6);
    drag(centre, -90, 0);
    expectOnlyPageOnScreen(Tab::drop, "after a drag to ドロップ");
    drag(centre, -60, 0);
    expectOnlyPageOnScreen(Tab::drop, "after a drag past the end");
}

TEST_F(ClipboardPanelTabViewTest, PageDragRubberBandsAtTheEndsAndReleasesByTheRule)
{
    const auto centre = screenPoint(view->pageArea(), 0.5, 0.6);

    // Right on the first page: 18 % of the travel, and the release does nothing.
    drag(centre, 100, 0, /*andRelease=*/false);
    EXPECT_NEAR(view->pageDragOffset(), 18, 0.5);
    EXPECT_NEAR(view->pagesOffset(), 18, 0.5);
    release();
    EXPECT_EQ(view->selectedTab(), Tab::registered);
    EXPECT_EQ(view->pageDragOffset(), 0);
    EXPECT_TRUE(pagesRestOn(Tab::registered)) << "springs back";

    // Left: the pages follow the pointer all the way, and the release pages on.
    drag(centre, -100, 0, false);
    EXPECT_NEAR(view->pageDragOffset(), -100, 0.5);
    release();
    EXPECT_EQ(view->selectedTab(), Tab::history);
    EXPECT_TRUE(pagesRestOn(Tab::history));

    // Followed (|dx| > 1.2 |dy|) but not released (|dx| < 1.4 |dy|).
    drag(centre, -48, -36, false);
    EXPECT_NEAR(view->pageDragOffset(), -48, 0.5);
    release();
    EXPECT_EQ(view->selectedTab(), Tab::history);
    EXPECT_TRUE(pagesRestOn(Tab::history));

    // Mostly vertical: the pages stay put.
    drag(centre, 30, -40, false);
    EXPECT_EQ(view->pageDragOffset(), 0);
    release();
    EXPECT_EQ(view->selectedTab(), Tab::history);

    // Below the 12-px minimum nothing is recognised.
    drag(centre, 10, 0);
    EXPECT_EQ(view->selectedTab(), Tab::history);

    drag(centre, 60, 0);
    EXPECT_EQ(view->selectedTab(), Tab::registered);
}

TEST_F(ClipboardPanelTabViewTest, ARecognisedPageDragCancelsTheRowsClick)
{
    const auto onSnippet = screenPoint(*pages.snippet, 0.85, 0.5);
    // A plain click, and a wobble below the drag's minimum, copy.
    moveTo(onSnippet);
    press();
    release();
    EXPECT_EQ(pages.snippetClicks, 1);
    EXPECT_EQ(view->toastMessage(), std::optional<std::string>("コピーしました"));
    drag(onSnippet, -4, 0);
    EXPECT_EQ(pages.snippetClicks, 2);

    // A horizontal drag that ends on the same row pages on and copies nothing.
    drag(onSnippet, -90, 0);
    EXPECT_EQ(view->selectedTab(), Tab::history);
    EXPECT_EQ(pages.snippetClicks, 2);
}

// Run by a test below, in a child on its own display.
TEST_F(ClipboardPanelTabViewTest, DISABLED_AHistoryRowsOwnDragOutWinsOverThePageDrag)
{
    ASSERT_TRUE(onDefaultDisplay) << "runs only as a child on a private display";
    view->selectTab(Tab::history);
    ASSERT_TRUE(pagesRestOn(Tab::history));
    drag(screenPoint(*pages.historyRow, 0.6, 0.5), -90, 0);
    EXPECT_EQ(pages.historyDragOuts, 1);
    EXPECT_EQ(view->selectedTab(), Tab::history);
    EXPECT_EQ(view->pageDragOffset(), 0);
    EXPECT_TRUE(pagesRestOn(Tab::history));
    EXPECT_TRUE(spinMainLoopUntil([&] { return pages.historyDragEnds == 1; }, 5s));
}

// Run by a test below, in a child on its own display.
TEST_F(ClipboardPanelTabViewTest, DISABLED_AShelfRowsDragOutWinsOverThePageDrag)
{
    ASSERT_TRUE(onDefaultDisplay) << "runs only as a child on a private display";
    const fs::path file = home.temporary() / "report.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "contents";
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({file})});
    ASSERT_TRUE(spinMainLoopUntil([&] { return store.dropItems().size() == 1; }, 10s));
    view->selectTab(Tab::drop);
    ASSERT_TRUE(pagesRestOn(Tab::drop));
    ClipboardDropItemRow* row = ClipboardPanelTest::dropShelfView(*view).row(store.dropItems()[0].id);
    ASSERT_NE(row, nullptr);

    // The held press drags the entry and moves no page; once released, the
    // shelf's page is still the one shown.
    const auto expectEntryDragOnly = [&] {
        EXPECT_TRUE(row->dragSource()->isDragging());
        EXPECT_EQ(view->pageDragOffset(), 0);
        release();
        EXPECT_EQ(view->selectedTab(), Tab::drop);
        EXPECT_TRUE(pagesRestOn(Tab::drop));
        EXPECT_TRUE(spinMainLoopUntil([&] { return !row->dragSource()->isDragging(); }, 5s));
    };

    // Rightwards, where the page drag would go back to 履歴.
    drag(screenPoint(*row->dragSource(), 0.5, 0.5), 90, 0, /*andRelease=*/false);
    expectEntryDragOnly();
    EXPECT_EQ(store.dropItems().size(), 1u);

    // A fast hand: the first motion GTK reports is already far, in any
    // direction; the press is still the entry's drag, never a page swipe.
    struct FirstStep {
        int dx;
        int dy;
    };
    for (const FirstStep step : {FirstStep{20, 0}, FirstStep{35, 0}, FirstStep{-30, 0}, FirstStep{24, 18}}) {
        SCOPED_TRACE(::testing::Message() << "first step " << step.dx << "," << step.dy);
        const auto from = screenPoint(*row->dragSource(), 0.5, 0.5);
        moveTo(from);
        press();
        moveTo(from.first + step.dx, from.second + step.dy);
        moveTo(from.first + 3 * step.dx, from.second + 3 * step.dy);
        expectEntryDragOnly();
    }
    EXPECT_EQ(store.dropItems().size(), 1u);
}

TEST_F(ClipboardPanelTabViewTest, HorizontalScrollOverAListPagesWhileTheListStillScrolls)
{
    const auto overList = screenPoint(*pages.registeredScroller, 0.5, 0.5);
    moveTo(overList);
    const auto adjustment = pages.registeredScroller->get_vadjustment();
    ASSERT_EQ(adjustment->get_value(), 0);
    xdotool({"click", "5"});  // down
    EXPECT_TRUE(spinMainLoopUntil([&] { return adjustment->get_value() > 0; }, 5s)) << "the list scrolled";
    EXPECT_EQ(view->selectedTab(), Tab::registered) << "vertical scrolling never pages";

    xdotool({"click", "7"});  // right: one notch is 20 points towards the next page
    EXPECT_TRUE(spinMainLoopUntil([&] { return view->selectedTab() == Tab::history; }, 5s));
}

TEST_F(ClipboardPanelTabViewTest, SwipeChangesThePageOncePerSwipeWithCooldown)
{
    const auto scroll = [&](double gdkDeltaX) { view->handleScroll(smoothScroll(gdkDeltaX, 0)); };

    scroll(0.5);  // 10 points to the right
    EXPECT_EQ(view->selectedTab(), Tab::registered);
    scroll(0.5);  // 20: the next page
    EXPECT_EQ(view->selectedTab(), Tab::history);
    scroll(3);
    EXPECT_EQ(view->selectedTab(), Tab::history) << "once per swipe";

    // The same long swipe goes on: locked until 0.25 s after its switch.
    clock.advance(100ms);
    scroll(1);
    clock.advance(100ms);
    scroll(1);
    EXPECT_EQ(view->selectedTab(), Tab::history);
    clock.advance(60ms);
    scroll(1);
    EXPECT_EQ(view->selectedTab(), Tab::drop) << "unlocked after 0.25 s";
    const auto switchedToDrop = clock.now();

    // A new swipe that reaches 20 points before 0.25 s have passed does not
    // switch then; its distance starts again and it switches later.
    clock.advance(200ms);  // the pause ends the swipe
    scroll(-1);
    EXPECT_EQ(view->selectedTab(), Tab::drop) << "cooldown";
    clock.advance(40ms);
    scroll(-0.5);
    EXPECT_EQ(view->selectedTab(), Tab::drop) << "10 points since the reset";
    clock.advance(20ms);
    ASSERT_GE(clock.now() - switchedToDrop, 250ms);
    scroll(-0.5);
    EXPECT_EQ(view->selectedTab(), Tab::history);

    // Mostly vertical input never counts.
    clock.advance(1s);
    view->handleScroll(smoothScroll(2, 2.2));
    EXPECT_EQ(view->selectedTab(), Tab::history);
}

TEST_F(ClipboardPanelTabViewTest, ARefusedSwipeLocksItsSwipeButStartsNoCooldown)
{
    view->selectTab(Tab::drop);
    clock.advance(1s);
    view->handleScroll(smoothScroll(1, 0));  // next from the last page
    EXPECT_EQ(view->selectedTab(), Tab::drop);
    view->handleScroll(smoothScroll(-2, 0));
    EXPECT_EQ(view->selectedTab(), Tab::drop) << "the rest of that swipe is ignored";

    clock.advance(200ms);  // the swipe ends
    view->handleScroll(smoothScroll(-1, 0));
    EXPECT_EQ(view->selectedTab(), Tab::history) << "no cooldown after a refusal";
}

TEST_F(ClipboardPanelTabViewTest, TheToastShowsForOnePointFourSecondsAfterTheLastCopy)
{
    pages.registeredOnCopied();
    EXPECT_EQ(view->toastMessage(), std::optional<std::string>("コピーしました"));
    EXPECT_TRUE(view->toastRevealer().get_reveal_child());
    clock.advance(1000ms);
    pages.historyOnCopied();
    clock.advance(1399ms);
    EXPECT_TRUE(view->toastMessage()) << "restarted by the second copy";
    clock.advance(1ms);
    EXPECT_FALSE(view->toastMessage());
    EXPECT_FALSE(view->toastRevealer().get_reveal_child());
}

TEST_F(ClipboardPanelTabViewTest, EachNewDropErrorIsToastedAndAClearedOneIsNot)
{
    const fs::path missing = home.temporary() / "missing.txt";
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({missing})});
    ASSERT_TRUE(spinMainLoopUntil([&] { return store.dropErrorMessage().has_value(); }));
    EXPECT_EQ(view->toastMessage(), store.dropErrorMessage());
    EXPECT_NE(view->toastMessage()->find(missing.string()), std::string::npos);

    // The message stays as long as it takes to read.
    clock.advance(ReadingTime::shownDuration(*view->toastMessage(), ClipboardPanelTabView::toastDuration));
    ASSERT_FALSE(view->toastMessage());
    // The same failure again: cleared by the new drop, then set anew.
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({missing})});
    EXPECT_FALSE(view->toastMessage()) << "clearing the message shows nothing";
    ASSERT_TRUE(spinMainLoopUntil([&] { return view->toastMessage().has_value(); }));
    EXPECT_EQ(view->toastMessage(), store.dropErrorMessage());
}

// Whether the toast has been drawn with `text`, its fade over.
bool drawnAfterLayout(ClipboardPanelTabView& view, const std::string& text)
{
    const auto drawn = view.drawnToastText();
    return drawn && drawn->text == text && view.toastRevealer().get_child_revealed();
}

// A message wider than the panel wraps onto more lines and shows whole, a
// long path included, within the panel, and stays long enough to be read;
// a short one stays on one centred line for the usual time.
TEST_F(ClipboardPanelTabViewTest, ALongMessageWrapsAndShowsWholeForItsReadingTime)
{
    const fs::path deep = home.cacheHome() / "quorvelai" / "ClipboardDropShelf" /
                          "456C0D9E-6A51-4A7B-9E53-0E1C8D5B2F11" / "a rather long file name of a report.pdf";
    const std::string toolMissing = ClipboardDropTransformError::externalImageToolUnavailable("pngquant").description();
    for (const std::string& message : {"No space left on device (" + deep.string() + ")", toolMissing}) {
        view->showToast(message);
        ASSERT_TRUE(spinMainLoopUntil([&] { return drawnAfterLayout(*view, message); }, 5s)) << message;
        const auto drawn = *view->drawnToastText();
        EXPECT_FALSE(drawn.isCut) << message;
        EXPECT_GE(drawn.lineCount, 2) << message;
        EXPECT_GE(drawn.textLeft, drawn.cardLeft) << "the first letter is on the card";
        EXPECT_LE(drawn.textRight, drawn.cardRight);
        const Gtk::Allocation toast = view->toastRevealer().get_allocation();
        EXPECT_GE(toast.get_x(), 0);
        EXPECT_LE(toast.get_x() + toast.get_width(), view->get_allocated_width()) << "the card stays within the panel";
        EXPECT_LE(toast.get_y() + toast.get_height(), view->get_allocated_height());
        if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS"); folder && message == toolMissing) {
            const auto window = view->get_window();
            if (auto shot = Glib::wrap(
                    gdk_pixbuf_get_from_window(window->gobj(), 0, 0, window->get_width(), window->get_height()))) {
                shot->save((fs::path(folder) / "clipboard-panel-long-toast.png").string(), "png");
            }
        }
    }
    // About ten characters a second.
    const auto readingTime = std::chrono::milliseconds(100 * g_utf8_strlen(toolMissing.c_str(), -1));
    ASSERT_GT(readingTime, ClipboardPanelTabView::toastDuration);
    clock.advance(ClipboardPanelTabView::toastDuration);
    EXPECT_TRUE(view->toastMessage()) << "still being read";
    clock.advance(readingTime - ClipboardPanelTabView::toastDuration);
    EXPECT_FALSE(view->toastMessage());

    view->showToast(ClipboardPanelTabView::copiedToastText);
    ASSERT_TRUE(spinMainLoopUntil([&] { return drawnAfterLayout(*view, ClipboardPanelTabView::copiedToastText); }, 5s));
    const auto drawn = *view->drawnToastText();
    EXPECT_FALSE(drawn.isCut);
    EXPECT_EQ(drawn.lineCount, 1);
    EXPECT_NEAR(drawn.textLeft - drawn.cardLeft, drawn.cardRight - drawn.textRight, 1) << "centred";
}

// The panel as the application makes it (the page factory's environment),
// over a store whose image compression waits until the test lets it write.
class ClipboardPanelShelfTransformTest : public ClipboardPanelTabViewTest {
protected:
    void SetUp() override
    {
        ClipboardDropTransformService::Engines engines;
        auto& compressImage = engines.compressors[ShelfCompressEngine::imagePlanner];
        compressImage = [this](const fs::path&, const fs::path& output, ClipboardDropCompressionStrength,
                               std::stop_token stopToken) -> ClipboardDropTransformService::Result {
            while (!compressionReleased) {
                if (stopToken.stop_requested()) {
                    return std::unexpected(ClipboardDropTransformError::cancelled());
                }
                std::this_thread::sleep_for(5ms);
            }
            std::ofstream(output, std::ios::binary) << TestSupport::pngOf(3, 2);
            return {};
        };
        engines.compressors[ShelfCompressEngine::pdf] = [](const fs::path& source, const fs::path& output,
                                                           ClipboardDropCompressionStrength strength,
                                                           std::stop_token stopToken) {
            return PDFCompressor::compress(source, output, strength, std::move(stopToken));
        };
        transformService = std::make_unique<ClipboardDropTransformService>(std::move(engines));
        shelfStore = std::make_unique<ClipboardPanelStore>(*preferences, pasteboard, dropCache, *transformService);
        view = Gtk::make_managed<ClipboardPanelTabView>(ClipboardPanelPageFactory::tabViewEnvironment({
            .panelStore = *shelfStore,
            .history = {.store = historyStore,
                        .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
                        .clock = clock,
                        .currentDate = [] { return std::chrono::system_clock::now(); },
                        .cachesDirectory = home.cacheHome() / "quorvelai"},
            .makeDropPage = ClipboardPanelTest::dropShelfPage(*shelfStore, clock),
        }));
        window = makeWindow(windowX, windowY, 352, 360);
        window->add(*view);
        show(*window);
    }

    void TearDown() override
    {
        shelfStore->stopAllDropProcessing(20s);
        ClipboardPanelTabViewTest::TearDown();
    }

    void click(Gtk::Widget& widget)
    {
        settle();
        moveTo(screenPoint(widget));
        press();
        release();
        settle();
    }

    // Puts `file` on the shelf, shows the shelf and chooses 圧縮, then
    // 圧縮する, in the popup of the file's row; answers the file's entry.
    std::string compressThroughTheRowsPopup(const fs::path& file)
    {
        shelfStore->addDropPayloads({ClipboardDroppedPayload::fileURLs({file})});
        EXPECT_TRUE(spinMainLoopUntil([&] { return shelfStore->dropItems().size() == 1; }, 10s));
        const std::string sourceID = shelfStore->dropItems().at(0).id;
        view->selectTab(Tab::drop);
        EXPECT_TRUE(pagesRestOn(Tab::drop));

        ClipboardDropShelfView& shelf = ClipboardPanelTest::dropShelfView(*view);
        click(shelf.row(sourceID)->actionsButton());
        if (shelf.popup() == nullptr) {
            ADD_FAILURE() << "the row's button opened no popup";
            return sourceID;
        }
        click(*shelf.popup()->entryButtons().at(1));  // 圧縮
        if (shelf.popup() == nullptr || shelf.popup()->kind() != ClipboardDropTransformPopupKind::compression) {
            ADD_FAILURE() << "圧縮 did not turn the popup to its compression page";
            return sourceID;
        }
        click(*shelf.popup()->confirmButton());  // 圧縮する
        return sourceID;
    }

    std::atomic<bool> compressionReleased = false;
    std::unique_ptr<ClipboardDropTransformService> transformService;
    std::unique_ptr<ClipboardPanelStore> shelfStore;
    ClipboardTest::FakeFrontmostApplication frontmostApplication;
    ClipboardHistoryStore historyStore{pasteboard, frontmostApplication, home.dataHome() / "quorvelai" / "History"};
};

TEST_F(ClipboardPanelShelfTransformTest, ACompressionChosenInTheRowsPopupRunsInTheStore)
{
    const fs::path photo = home.temporary() / "photo.png";
    fs::create_directories(photo.parent_path());
    std::ofstream(photo, std::ios::binary) << TestSupport::pngOf(8, 8);
    const std::string sourceID = compressThroughTheRowsPopup(photo);
    ASSERT_FALSE(HasFailure());
    ClipboardDropShelfView& shelf = ClipboardPanelTest::dropShelfView(*view);

    ASSERT_EQ(shelfStore->dropItems().size(), 2u);
    const ClipboardDropItem placeholder = shelfStore->dropItems()[0];
    EXPECT_EQ(placeholder.processingTitle(), "圧縮中");
    EXPECT_EQ(placeholder.files[0].originalName, "photo(1).png");
    EXPECT_EQ(shelfStore->dropItems()[1].id, sourceID);
    EXPECT_EQ(shelf.lineTexts(), (std::vector<std::string>{"photo(1).png", "photo.png"}));
    EXPECT_EQ(shelf.row(placeholder.id)->processingTitleText(), "圧縮中");

    compressionReleased = true;
    ASSERT_TRUE(spinMainLoopUntil([&] { return !shelfStore->dropItems()[0].isProcessing(); }, 10s));
    EXPECT_EQ(shelfStore->dropItems()[0].id, placeholder.id);
    EXPECT_TRUE(shelfStore->dropItems()[0].isConverted);
    EXPECT_EQ(shelfStore->dropItems()[0].files[0].pixelSize, (Platform::PixelSize{3, 2}));
}

// A document with nothing left to gain (text only, already through the
// compressor) still gives its copy, and the toast says why it is as large as
// before.
TEST_F(ClipboardPanelShelfTransformTest, ACompressionWithNoGainKeepsTheCopyAndSaysSo)
{
    const fs::path written = home.temporary() / "written.pdf";
    const fs::path document = home.temporary() / "document.pdf";
    fs::create_directories(document.parent_path());
    TestSupport::writePhotoPDF(written, {{}});
    ASSERT_TRUE(PDFCompressor::compress(written, document, ClipboardDropCompressionStrength::standard, {}));
    compressThroughTheRowsPopup(document);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(spinMainLoopUntil(
        [&] { return shelfStore->dropItems().size() == 2 && !shelfStore->dropItems()[0].isProcessing(); }, 60s));
    const ClipboardDropFile result = shelfStore->dropItems()[0].files[0];
    EXPECT_EQ(result.originalName, "document(1).pdf");
    EXPECT_TRUE(TestSupport::readFile(result.cachedURL) == TestSupport::readFile(document)) << "the original's copy";
    ASSERT_TRUE(spinMainLoopUntil([&] { return view->drawnToastText().has_value(); }, 5s));
    EXPECT_EQ(view->toastMessage(), ClipboardPanelStore::compressionKeptOriginalNotice);
    EXPECT_FALSE(view->drawnToastText()->isCut) << "the whole notice fits on the panel";
    EXPECT_FALSE(shelfStore->dropErrorMessage()) << "a notice, not a failure";
    if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
        spinMainLoopFor(400ms);  // the toast's fade
        const auto window = view->get_window();
        if (auto shot = Glib::wrap(
                gdk_pixbuf_get_from_window(window->gobj(), 0, 0, window->get_width(), window->get_height()))) {
            shot->save((fs::path(folder) / "shelf-compression-no-gain.png").string(), "png");
        }
    }
}

// A window that offers a file for dragging, as a file manager does: copy and
// move, or a move only.
class FileDragSource {
public:
    FileDragSource(std::unique_ptr<Gtk::Window> window, std::string uri, Gdk::DragAction actions)
        : window_(std::move(window)), uri_(std::move(uri))
    {
        area_.add(label_);
        area_.drag_source_set({Gtk::TargetEntry("text/uri-list"), Gtk::TargetEntry("UTF8_STRING")}, Gdk::BUTTON1_MASK,
                              actions);
        area_.signal_drag_data_get().connect(
            [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
                if (data.get_target() == "text/uri-list") {
                    data.set_uris({uri_});
                } else {
                    data.set_text(uri_);
                }
            });
        area_.signal_drag_begin().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { ++begins; });
        area_.signal_drag_data_delete().connect([this](const Glib::RefPtr<Gdk::DragContext>&) { ++deletes; });
        area_.signal_drag_end().connect([this](const Glib::RefPtr<Gdk::DragContext>& context) {
            finishedAction = context->get_selected_action();
            ended = true;
        });
        window_->add(area_);
        window_->show_all();
    }

    Gtk::Widget& area() { return area_; }
    int begins = 0;
    int deletes = 0;
    bool ended = false;
    Gdk::DragAction finishedAction{};

private:
    std::unique_ptr<Gtk::Window> window_;
    std::string uri_;
    Gtk::EventBox area_;
    Gtk::Label label_{"drag me"};
};

// Run by the test below, in a child on its own display.
TEST_F(ClipboardPanelTabViewTest, DISABLED_AFileDraggedOverThePanelBringsTheShelfAndIsDroppedAsACopy)
{
    ASSERT_TRUE(onDefaultDisplay) << "runs only as a child on a private display";
    const fs::path file = home.temporary() / "dragged report.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "contents";
    const std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
    FileDragSource source(makeWindow(600, 100, 200, 200), uri.get(), Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    FileDragSource moveOnlySource(makeWindow(600, 400, 200, 200), uri.get(), Gdk::ACTION_MOVE);
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return source.area().get_mapped() && moveOnlySource.area().get_mapped(); }, 10s));
    settle();
    const auto overPanel = screenPoint(view->pageArea(), 0.5, 0.5);
    const auto dragToPanel = [&](FileDragSource& from) {
        const auto start = screenPoint(from.area());
        moveTo(start);
        press();
        for (int step = 1; step <= 10; ++step) {
            moveTo(start.first + (overPanel.first - start.first) * step / 10,
                   start.second + (overPanel.second - start.second) * step / 10);
        }
        EXPECT_EQ(from.begins, 1) << "the drag started";
    };

    // Copy or move offered: the shelf slides in before anything is dropped.
    dragToPanel(source);
    EXPECT_TRUE(spinMainLoopUntil([&] { return view->isDropTargeted(); }, 5s));
    EXPECT_EQ(view->selectedTab(), Tab::drop) << "before anything is dropped";
    EXPECT_TRUE(ClipboardPanelTest::dropShelfView(*view).isDropTargeted());
    EXPECT_TRUE(store.dropItems().empty());

    // Away and back: the shelf stays selected.
    moveTo(screenPoint(source.area()));
    EXPECT_TRUE(spinMainLoopUntil([&] { return !view->isDropTargeted(); }, 5s));
    EXPECT_FALSE(ClipboardPanelTest::dropShelfView(*view).isDropTargeted());
    EXPECT_EQ(view->selectedTab(), Tab::drop);
    moveTo(overPanel.first - 10, overPanel.second);
    moveTo(overPanel);
    release();

    ASSERT_TRUE(spinMainLoopUntil([&] { return store.dropItems().size() == 1; }, 10s))
        << store.dropErrorMessage().value_or("no error");
    const ClipboardDropItem& item = store.dropItems()[0];
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(item.files[0].originalName, "dragged report.txt");
    EXPECT_EQ(item.files[0].byteCount, 8);
    EXPECT_NE(item.files[0].cachedURL, file);
    EXPECT_EQ(ClipboardPanelTest::dropShelfView(*view).lineTexts(), std::vector<std::string>{"dragged report.txt"});
    EXPECT_FALSE(ClipboardPanelTest::dropShelfView(*view).showsEmptyState());
    EXPECT_FALSE(view->isDropTargeted());

    ASSERT_TRUE(spinMainLoopUntil([&] { return source.ended; }, 5s));
    EXPECT_EQ(source.finishedAction, Gdk::ACTION_COPY) << "taken as a copy";
    EXPECT_EQ(source.deletes, 0);
    EXPECT_TRUE(fs::exists(file)) << "the dragged file stays";

    // A source that offers only a move is refused: never targeted, nothing dropped.
    view->selectTab(Tab::registered);
    dragToPanel(moveOnlySource);
    spinMainLoopFor(300ms);
    EXPECT_FALSE(view->isDropTargeted());
    EXPECT_EQ(view->selectedTab(), Tab::registered);
    release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return moveOnlySource.ended; }, 5s));
    spinMainLoopFor(200ms);
    EXPECT_EQ(store.dropItems().size(), 1u);
    EXPECT_EQ(moveOnlySource.deletes, 0);
    EXPECT_TRUE(fs::exists(file));
}

// Each drag case on an X server of its own.
TEST(ClipboardPanelDragAndDropTest, EveryDragCaseOnAnXServerOfItsOwn)
{
    ownDisplay.runEach("ClipboardPanelTabViewTest");
}

}  // namespace
