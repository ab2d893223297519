// The clipboard panel's snippet and history pages on the shared display:
// real windows, the real clipboard (read back with xclip), and the pointer
// driven through XTest.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/convert.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrollbar.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardOwner.h"
#include "ClipboardTestDoubles.h"
#include "ClipboardViewTestSupport.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "FakeClock.h"
#include "Features/ClipboardPanel/ClipboardHistoryListView.h"
#include "Features/ClipboardPanel/ClipboardRegisteredListView.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/ImageCodec.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClipboardViewTest::ClaimingPageArea;
using ClipboardViewTest::DropReceiver;
using ClipboardViewTest::Pointer;
using ClipboardViewTest::screenPoint;
using ClipboardViewTest::TestWindow;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Reads the clipboard through xclip as UTF8_STRING. On failure it returns a marker holding xclip's
// error output, so a comparison fails and shows why, instead of an empty string that a test could
// match.
std::string clipboardText()
{
    const auto result = TestSupport::readClipboardWithXclip("UTF8_STRING");
    return result.succeeded() ? result.standardOutput : "<xclip failed: " + result.standardError + ">";
}

// Builds a size × size PNG of one colour. Tests use it both as a source application's icon and as
// captured image data.
std::string solidPNG(int size, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return TestSupport::pngOf(size, size, {r, g, b});
}

// Channels are ints, not bytes, so gtest compares and prints them as numbers. The defaulted ==
// lets EXPECT_EQ compare whole pixels.
struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
};
// gtest finds this through argument-dependent lookup and prints a failing Pixel as rgb(r,g,b)
// instead of raw bytes.
void PrintTo(const Pixel& p, std::ostream* out)
{
    *out << "rgb(" << p.r << "," << p.g << "," << p.b << ")";
}

// What the widget draws at its centre.
Pixel centrePixel(Gtk::Widget& widget)
{
    // Draws the widget off screen at its current allocation, so the widget must already be
    // allocated (shown in a TestWindow). The surface is painted opaque white first, so anything
    // the widget leaves undrawn reads as white.
    const int width = widget.get_allocated_width();
    const int height = widget.get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    gtk_widget_draw(widget.gobj(), cr->cobj());
    surface->flush();
    // Finds the middle pixel: the middle row times the stride, plus the middle column times 4
    // bytes. For example, width 40, height 20 and stride 160 give 10 × 160 + 20 × 4 = 1680.
    const unsigned char* p = surface->get_data() + (height / 2) * surface->get_stride() + (width / 2) * 4;
    // Cairo's ARGB32 is a native-endian 32-bit word, which on a little-endian machine sits in
    // memory as B, G, R, A. That is why red is read from p[2] and blue from p[0].
    return {p[2], p[1], p[0]};
}

void scrollToBottom(Gtk::ScrolledWindow& scroller)
{
    // First waits until the list really overflows by more than 100 px. For example, upper 900,
    // page 240 and lower 0 leave 660 px of travel. Without this wait, setting the value could do
    // nothing and still look like the bottom.
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            auto adjustment = scroller.get_vadjustment();
            return adjustment->get_upper() - adjustment->get_page_size() > adjustment->get_lower() + 100;
        },
        5s))
        << "the list is long enough to scroll";
    auto adjustment = scroller.get_vadjustment();
    // upper − page_size is the largest value an adjustment accepts, which is the bottom of the
    // list.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    // Gives the view time to react to the new position before the check that it moved off the top.
    spinMainLoopFor(50ms);
    ASSERT_GT(adjustment->get_value(), adjustment->get_lower());
}

// Returns a bool instead of asserting, so each caller can attach its own message. It waits up to 5
// s for the value to come back to lower.
bool scrolledToTop(Gtk::ScrolledWindow& scroller)
{
    return spinMainLoopUntil(
        [&] {
            auto adjustment = scroller.get_vadjustment();
            return adjustment->get_value() == adjustment->get_lower();
        },
        5s);
}

// How many columns without ink follow the first inked ones inside the
// widget, as the X server shows it: for a button, the gap between its symbol
// and its label.
int blankColumnsAfterFirstInk(Gtk::Widget& widget)
{
    // Measures what the X server actually shows at the widget's screen position, styling included,
    // by copying that rectangle of the root window. It does not render the widget itself.
    const auto [x, y] = screenPoint(widget, 0, 0);
    const int width = widget.get_allocated_width();
    const int height = widget.get_allocated_height();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (shot == nullptr) {
        ADD_FAILURE() << "no screenshot";
        return -1;
    }
    // The row stride can include padding and the pixbuf may have 3 or 4 channels, so `at` uses
    // both to find a pixel.
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guint8* pixels = gdk_pixbuf_read_pixels(shot);
    const auto at = [&](int column, int row) { return pixels + row * stride + column * channels; };
    // Inside the frame: the background is what the left padding shows.
    const int inset = 3;
    const guint8* background = at(inset, height / 2);
    // A column counts as inked when any pixel in it, frame rows excluded, differs from the
    // background by more than 90 summed over R, G and B. Against a background of (240,240,240), a
    // pixel of (200,200,200) scores 120 and is ink; (220,220,220) scores 60 and is not.
    const auto inked = [&](int column) {
        for (int row = inset; row < height - inset; ++row) {
            const guint8* pixel = at(column, row);
            if (std::abs(pixel[0] - background[0]) + std::abs(pixel[1] - background[1]) +
                    std::abs(pixel[2] - background[2]) >
                90) {
                return true;
            }
        }
        return false;
    };
    // Three scans in a row: skip the leading padding, skip the first inked run (the symbol), then
    // count the blank run that follows.
    int column = inset;
    while (column < width - inset && !inked(column)) {
        ++column;
    }
    while (column < width - inset && inked(column)) {
        ++column;
    }
    int blank = 0;
    while (column < width - inset && !inked(column)) {
        ++blank;
        ++column;
    }
    // Released only after the scans, because `pixels` points into the screenshot.
    g_object_unref(shot);
    // If the scan reaches the right edge without finding ink after the gap, the result is −1.
    // Trailing padding is therefore never reported as the gap, and a caller's lower bound fails.
    return column < width - inset ? blank : -1;
}

// The wheel over the list scrolls it, and its scrollbar is GTK's overlay
// indicator drawn over the rows: the rows keep the scroller's whole width.
void expectOverlayScrollbarOnWheel(Gtk::ScrolledWindow& scroller, Gtk::Widget& row)
{
    Pointer pointer;
    // Button 5 is X's wheel-down button, sent over the centre of the scroller. A value above 0
    // afterwards proves the wheel reached the list.
    pointer.moveTo(screenPoint(scroller));
    const auto result = TestSupport::runCommand({"xdotool", "click", "5"});
    ASSERT_TRUE(result.succeeded()) << result.standardError;
    EXPECT_TRUE(spinMainLoopUntil([&] { return scroller.get_vadjustment()->get_value() > 0; }, 5s)) << "scrolled";
    EXPECT_TRUE(scroller.get_vscrollbar()->get_style_context()->has_class("overlay-indicator"));
    // Equal widths show that the scrollbar takes no layout space next to the rows.
    EXPECT_EQ(row.get_allocated_width(), scroller.get_allocated_width()) << "no room kept for a trough";
}

// ---------------------------------------------------------------------------
// Registered snippets

class RegisteredListTest : public TestSupport::TestHomeFixture {
protected:
    // The pointer is parked when each test starts and when it ends, so its position does not
    // depend on the test that ran before.
    RegisteredListTest() { pointer.park(); }
    ~RegisteredListTest() override { pointer.park(); }

    // The view is built from whatever the store already holds, so tests save items first. The
    // callback counts every copy the view reports. `list` is declared after `store`, so the view
    // is destroyed before the store it was built on.
    ClipboardRegisteredListView& makeList()
    {
        list = std::make_unique<ClipboardRegisteredListView>([this] { ++copies; }, store, center);
        return *list;
    }

    // Members are built in declaration order. preferences and dropCache, both under the test home,
    // must exist before store, which is built from them and the general pasteboard.
    Platform::Preferences preferences{home.configHome() / "quorvelai" / "quorvelai.conf"};
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{preferences, Platform::Pasteboard::general(), dropCache};
    // A single shared instance for the process, so one requestReset reaches every list built
    // against it.
    ClipboardPanelScrollResetCenter& center = ClipboardPanelScrollResetCenter::shared();
    int copies = 0;
    std::unique_ptr<ClipboardRegisteredListView> list;
    Pointer pointer;
};

TEST_F(RegisteredListTest, AClickCopiesTheWholeSnippetEveryTime)
{
    // The later save comes first in rows(): rows()[0] is the three-line snippet.
    store.saveRegisteredItem(std::nullopt, "二つ目");
    store.saveRegisteredItem(std::nullopt, "一行目\n二行目\n三行目");
    auto& view = makeList();
    TestWindow window(view, 100, 100, 320, 300);
    ASSERT_EQ(view.rows().size(), 2u);
    auto* first = view.rows()[0];
    // The label shows only the first line with an ellipsis, while the copy checked further down
    // holds the whole text.
    EXPECT_EQ(first->textLabel().get_text(), "一行目…") << "only the first line shows, cut off";
    EXPECT_EQ(first->textLabel().get_layout()->get_line_count(), 1);

    // Each click must raise the change count by exactly one. This is the baseline.
    const long before = Platform::Pasteboard::general().changeCount();
    pointer.click(screenPoint(*first));
    ASSERT_TRUE(spinMainLoopUntil([&] { return copies == 1; }, 5s));
    EXPECT_EQ(clipboardText(), "一行目\n二行目\n三行目");
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before + 1);

    // Clicking the same row again is not ignored as a duplicate.
    pointer.click(screenPoint(*first));
    ASSERT_TRUE(spinMainLoopUntil([&] { return copies == 2; }, 5s)) << "a second click copies again";
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before + 2);

    pointer.click(screenPoint(*view.rows()[1]));
    ASSERT_TRUE(spinMainLoopUntil([&] { return copies == 3; }, 5s));
    EXPECT_EQ(clipboardText(), "二つ目");
    EXPECT_EQ(store.registeredItems().size(), 2u) << "copying changes nothing in the list";
}

TEST_F(RegisteredListTest, HighlightsWhileHeldAndFiresOnReleaseEvenOutsideTheRow)
{
    store.saveRegisteredItem(std::nullopt, "外で離す");
    auto& view = makeList();
    TestWindow window(view, 100, 100, 320, 300);
    auto* row = view.rows().at(0);
    const auto start = screenPoint(*row);

    // Press and release are separate here, so the test can check the row's state while the button
    // is held.
    pointer.moveTo(start);
    pointer.press();
    EXPECT_TRUE(spinMainLoopUntil([&] { return row->isHighlighted(); }, 5s));
    EXPECT_TRUE(row->get_state_flags() & Gtk::STATE_FLAG_ACTIVE);
    EXPECT_EQ(copies, 0) << "nothing runs on the press";

    // The window is 320 × 300, so this glide ends outside the row and the window while the button
    // is still down.
    pointer.glideTo({start.first + 400, start.second + 300});
    EXPECT_TRUE(row->isHighlighted());
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return copies == 1; }, 5s));
    EXPECT_FALSE(row->isHighlighted());
    EXPECT_EQ(clipboardText(), "外で離す");
}

TEST_F(RegisteredListTest, APressThatThePageDragTakesOverCopiesNothing)
{
    store.saveRegisteredItem(std::nullopt, "ページ送り");
    auto& view = makeList();
    // The page around the list can claim a press once it drags far enough. `claimed` records
    // whether it did.
    ClaimingPageArea page;
    page.add(view);
    TestWindow window(page, 100, 100, 320, 300);
    auto* row = view.rows().at(0);
    const auto start = screenPoint(*row);
    const long before = Platform::Pasteboard::general().changeCount();

    // Under the page drag's distance: still a click.
    pointer.moveTo(start);
    pointer.press();
    // An 8 px move stays below the page's drag distance, so the release still counts as a click on
    // the row.
    pointer.moveTo(start.first + 8, start.second);
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return copies == 1; }, 5s));
    EXPECT_FALSE(page.claimed);

    pointer.moveTo(start);
    pointer.press();
    // A 60 px glide in 4 steps gives the page its drag. The row must then drop its highlight and
    // skip the copy on release.
    pointer.glideTo({start.first - 60, start.second}, 4);
    EXPECT_TRUE(page.claimed);
    EXPECT_FALSE(row->isHighlighted()) << "the cancelled press is no longer shown";
    pointer.release();
    // Waits long enough that a late copy would have arrived before the counts are checked.
    spinMainLoopFor(300ms);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before + 1);
}

TEST_F(RegisteredListTest, FollowsTheStoreBetweenEmptyStateAndList)
{
    auto& view = makeList();
    TestWindow window(view, 100, 100, 320, 300);
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_EQ(view.emptyStateView().titleLabel().get_text(), "登録クリップはありません");
    EXPECT_EQ(view.emptyStateView().messageLabel().get_text(), "設定のクリップボードから登録できます。");
    EXPECT_EQ(view.emptyStateView().symbolName(), "doc.on.clipboard");

    // Checked without spinning the main loop, so the view follows store changes synchronously,
    // both adding and removing. The markup-like text must come through verbatim, not parsed.
    store.saveRegisteredItem(std::nullopt, "<b>太字ではない</b> &amp;");
    EXPECT_FALSE(view.showsEmptyState());
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0]->textLabel().get_text(), "<b>太字ではない</b> &amp;") << "shown as plain text";

    store.deleteRegisteredItem(store.registeredItems()[0].id);
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_TRUE(view.rows().empty());
}

TEST_F(RegisteredListTest, EveryResetScrollsBackToTheTop)
{
    // Thirty rows in a 240 px window make the list long enough for scrollToBottom.
    for (int i = 0; i < 30; ++i) {
        store.saveRegisteredItem(std::nullopt, "スニペット " + std::to_string(i));
    }
    auto& view = makeList();
    TestWindow window(view, 100, 100, 320, 240);

    scrollToBottom(view.scroller());
    center.requestReset();
    EXPECT_TRUE(scrolledToTop(view.scroller()));

    scrollToBottom(view.scroller());
    // Tests that a second reset with nothing changed in between still scrolls, so repeated
    // requests are not merged away.
    center.requestReset();
    EXPECT_TRUE(scrolledToTop(view.scroller())) << "a second request in a row scrolls again";
}

TEST_F(RegisteredListTest, TheScrollbarIsAnOverlayIndicator)
{
    for (int i = 0; i < 30; ++i) {
        store.saveRegisteredItem(std::nullopt, "スニペット " + std::to_string(i));
    }
    auto& view = makeList();
    TestWindow window(view, 100, 100, 320, 240);
    expectOverlayScrollbarOnWheel(view.scroller(), *view.rows().at(0));
}

// ---------------------------------------------------------------------------
// History

class HistoryListTest : public TestSupport::TestHomeFixture {
protected:
    HistoryListTest() { pointer.park(); }
    ~HistoryListTest() override { pointer.park(); }

    using Offer = ClipboardTest::Offer;

    // Hands the store a snapshot of the offer together with the current fake frontmost
    // application. It then waits until both the capture queue and the preview queue are empty, so
    // rows built afterwards see the finished item.
    void capture(const Offer& offer)
    {
        store.capture(ClipboardTest::snapshotOf(offer), frontmost.application);
        ASSERT_TRUE(
            spinMainLoopUntil([this] { return store.pendingCaptureCount() == 0 && store.pendingPreviewCount() == 0; }));
    }
    // Offers the text under two targets.
    void captureText(const std::string& text) { capture({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}}); }

    // The environment carries the fake clock, which drives follow-up refreshes only when a test
    // advances it, and a currentDate that reads `now` at call time. A test can therefore set `now`
    // before building rows to fix their relative times.
    ClipboardHistoryListView& makeList()
    {
        list =
            std::make_unique<ClipboardHistoryListView>([this] { ++copies; }, ClipboardHistoryListEnvironment{
                                                                                 .store = store,
                                                                                 .scrollResetCenter = center,
                                                                                 .clock = clock,
                                                                                 .currentDate = [this] { return now; },
                                                                                 .cachesDirectory = caches,
                                                                             });
        return *list;
    }

    // Image drags write their files under this directory.
    const fs::path caches = home.cacheHome() / "quorvelai";
    ClipboardTest::FakeFrontmostApplication frontmost;
    ClipboardHistoryStore store{Platform::Pasteboard::general(), frontmost,
                                home.dataHome() / "quorvelai" / "ClipboardHistory"};
    ClipboardPanelScrollResetCenter& center = ClipboardPanelScrollResetCenter::shared();
    TestSupport::FakeClock clock;
    // Set when the fixture is built. Tests move it forward to age the items.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    int copies = 0;
    std::unique_ptr<ClipboardHistoryListView> list;
    Pointer pointer;
};

TEST_F(HistoryListTest, RowsShowTextTimeCountSwatchThumbnailAndFallbacks)
{
    // Only the first two captures see a source application with an icon. The reset a few lines
    // down makes the later ones have none.
    frontmost.application =
        Platform::ApplicationInfo{"テキストエディタ", "org.example.Editor", solidPNG(48, 0, 160, 0)};
    captureText("一行目\n二行目\r\n三行目\n四行目");
    std::string long1234;
    // 617 of each: 617 "あ" and 617 thumbs with a skin-tone modifier, each of which is two code
    // points. The expected count of 1,234 therefore counts each emoji as one character; counting
    // code points would give 1,851.
    for (int i = 0; i < 1234; ++i) {
        long1234 += i % 2 == 0 ? "あ" : "👍🏽";
    }
    captureText(long1234);
    frontmost.application.reset();
    captureText("#FF0000");
    capture({{"image/png", solidPNG(64, 0, 0, 255)}});
    capture({{"UTF8_STRING", "#00FF00"}, {"image/png", solidPNG(64, 0, 0, 255)}});
    capture({{"application/x-private", "\x01\x02"}});
    captureText("<i>斜体ではない</i>");
    // Every capture is now a little over 3 minutes old, and each row must show "3 分前".
    now = std::chrono::system_clock::now() + 3min + 500ms;

    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 600);
    const auto rows = view.rows();
    // Rows come newest first, so these names run in the reverse order of the captures above.
    ASSERT_EQ(rows.size(), 7u);
    auto* markup = rows[0];
    auto* nothing = rows[1];
    auto* textAndImage = rows[2];
    auto* imageOnly = rows[3];
    auto* red = rows[4];
    auto* counted = rows[5];
    auto* lines = rows[6];

    for (auto* row : rows) {
        EXPECT_EQ(row->relativeTimeLabel().get_text(), "3 分前") << row->primaryLabel().get_text();
    }
    EXPECT_EQ(markup->primaryLabel().get_text(), "<i>斜体ではない</i>") << "plain text, never markup";
    // 13 = 3 for the opening tag + 6 kana and kanji + 4 for the closing tag.
    EXPECT_EQ(markup->characterCountLabel().get_text(), "文字数:13");

    EXPECT_EQ(counted->primaryLabel().get_text(), long1234);
    EXPECT_EQ(counted->characterCountLabel().get_text(), "文字数:1,234");
    // A count label with a parent is in the row. Lines further down check for a null parent to
    // show that no count was added.
    EXPECT_TRUE(counted->characterCountLabel().get_parent() != nullptr);
    EXPECT_EQ(counted->sourceAppLabel().get_text(), "テキストエディタ");
    EXPECT_TRUE(counted->hasSourceIcon());
    EXPECT_EQ(counted->accessory(), ClipboardHistoryListView::Row::Accessory::none);

    EXPECT_FALSE(red->hasSourceIcon());
    ASSERT_EQ(red->accessory(), ClipboardHistoryListView::Row::Accessory::colorSwatch);
    EXPECT_EQ(centrePixel(*red->accessoryWidget()), (Pixel{255, 0, 0}));

    EXPECT_EQ(imageOnly->primaryLabel().get_text(), "画像");
    EXPECT_EQ(imageOnly->characterCountLabel().get_parent(), nullptr) << "no count without a text";
    ASSERT_EQ(imageOnly->accessory(), ClipboardHistoryListView::Row::Accessory::thumbnail);
    // Thumbnails decode off the main loop, so the test waits before sampling the pixel.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !imageOnly->isLoadingThumbnail(); }, 5s)) << "decoded on a worker";
    EXPECT_EQ(centrePixel(*imageOnly->accessoryWidget()), (Pixel{0, 0, 255}));

    // This row's text is a colour, yet the image wins over the swatch.
    EXPECT_EQ(textAndImage->accessory(), ClipboardHistoryListView::Row::Accessory::thumbnail)
        << "a thumbnail, not a swatch, where there is an image";

    EXPECT_EQ(nothing->primaryLabel().get_text(), "プレビュー不可");
    EXPECT_EQ(nothing->accessory(), ClipboardHistoryListView::Row::Accessory::none);
    EXPECT_EQ(nothing->characterCountLabel().get_parent(), nullptr);

    EXPECT_EQ(lines->primaryLabel().get_text(), "一行目\n二行目…") << "two lines at most";
    EXPECT_EQ(lines->primaryLabel().get_layout()->get_line_count(), 2);
    // 4 lines of 3 characters plus 3 line breaks gives 15. Counting CR and LF separately would
    // give 16.
    EXPECT_EQ(lines->characterCountLabel().get_text(), "文字数:15") << "CR LF is one character";
}

// Previews decode on a worker, shrunk as they decode: a 97 KB PNG of 10,000 ×
// 10,000 pixels arrives as a 96 × 96 thumbnail while the main loop keeps
// turning, and a row gone before its preview arrives never hears of it.
TEST_F(HistoryListTest, AHugePreviewArrivesShrunkWhileTheMainLoopTurns)
{
    ClipboardHistoryItem item;
    item.id = "11111111-1111-4111-8111-111111111111";
    item.createdAt = now;
    item.sourceAppName = "画像ビューア";
    item.previewImagePNGData = TestSupport::hugeOneColourPNG(10'000, 10'000, {0, 0, 255});
    int ticks = 0;
    // Returning true keeps the 5 ms timeout firing, so `ticks` counts how often the main loop ran
    // during the decode.
    sigc::connection timer = Glib::signal_timeout().connect([&] { return ++ticks > 0; }, 5);

    // A row built directly, without a store. It is destroyed while its decode is still running, so
    // the test fails if a late result reaches it.
    auto gone = std::make_unique<ClipboardHistoryListView::Row>(item, now, ClipboardHistoryListView::Row::Actions{});
    ClipboardHistoryListView::Row row(item, now, {});
    gone.reset();
    EXPECT_TRUE(row.isLoadingThumbnail()) << "the row is made without waiting for the image";
    EXPECT_EQ(row.accessory(), ClipboardHistoryListView::Row::Accessory::thumbnail) << "its placeholder";
    // A generous limit, because decoding 10,000 × 10,000 pixels can take time on a slow machine.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !row.isLoadingThumbnail(); }, 60s));
    timer.disconnect();
    EXPECT_GE(ticks, 3) << "a 5 ms timer kept firing while the image decoded";

    ASSERT_TRUE(row.thumbnail());
    EXPECT_EQ(row.thumbnail()->get_width(), 96);
    EXPECT_EQ(row.thumbnail()->get_height(), 96);
    // The row goes into a window only now, because centrePixel needs an allocation.
    TestWindow window(row, 100, 100, 360, 80);
    ASSERT_EQ(row.accessory(), ClipboardHistoryListView::Row::Accessory::thumbnail);
    EXPECT_EQ(centrePixel(*row.accessoryWidget()), (Pixel{0, 0, 255}));
}

TEST_F(HistoryListTest, AnUnreadablePreviewFallsBackToTheSwatchOrToNothing)
{
    ClipboardHistoryItem item;
    item.id = "22222222-2222-4222-8222-222222222222";
    item.createdAt = now;
    // Preview bytes that cannot be decoded. The decode must end with no thumbnail.
    item.previewImagePNGData = "\x89PNG\r\n\x1a\n damaged";
    item.previewText = "#00FF00";
    ClipboardHistoryListView::Row coloured(item, now, {});
    // The item is reused, and only previewText differs between the two rows: a colour text for
    // one, plain text for the other.
    item.previewText = "緑";
    ClipboardHistoryListView::Row plain(item, now, {});
    ASSERT_TRUE(spinMainLoopUntil([&] { return !coloured.isLoadingThumbnail() && !plain.isLoadingThumbnail(); }, 5s));

    EXPECT_FALSE(coloured.thumbnail());
    ASSERT_EQ(coloured.accessory(), ClipboardHistoryListView::Row::Accessory::colorSwatch);
    EXPECT_EQ(plain.accessory(), ClipboardHistoryListView::Row::Accessory::none);
    EXPECT_EQ(plain.accessoryWidget(), nullptr);
    TestWindow window(coloured, 100, 100, 360, 80);
    EXPECT_EQ(centrePixel(*coloured.accessoryWidget()), (Pixel{0, 255, 0}));
}

TEST_F(HistoryListTest, APressMovedThreePixelsRestoresTheItem)
{
    captureText("三ピクセル");
    auto& view = makeList();
    ClaimingPageArea page;
    page.add(view);
    TestWindow window(page, 100, 100, 360, 400);
    // Presses on the content area, apart from the row's other controls such as its delete button.
    const auto start = screenPoint(view.rows().at(0)->contentArea());
    const long before = Platform::Pasteboard::general().changeCount();

    pointer.moveTo(start);
    pointer.press();
    // A 3 px move stays below the row's drag distance, so this is a click that restores the item.
    // Compare the 4 px move further down, which starts a drag.
    pointer.moveTo(start.first + 3, start.second);
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return copies == 1; }, 5s));
    EXPECT_EQ(clipboardText(), "三ピクセル");
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before + 1);
    EXPECT_FALSE(view.rows().at(0)->isDragging());
}

TEST_F(HistoryListTest, AnItemThatCanNoLongerBeRestoredIsNotReportedAsCopied)
{
    captureText("消えた本文");
    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 400);
    // Removing the item's directory leaves the row on screen with nothing to restore from.
    fs::remove_all(store.historyRoot() / view.rows().at(0)->item().id);
    const long before = Platform::Pasteboard::general().changeCount();

    pointer.click(screenPoint(view.rows().at(0)->contentArea()));
    // Waits long enough that a copy, had one happened, would have been reported.
    spinMainLoopFor(300ms);
    EXPECT_EQ(copies, 0) << "no toast for a copy that did not happen";
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before);
}

TEST_F(HistoryListTest, FourPixelsStartADragOfTheTextThatWinsOverThePageDrag)
{
    captureText("外へドラッグ\n二行目");
    auto& view = makeList();
    ClaimingPageArea page;
    page.add(view);
    TestWindow window(page, 100, 100, 360, 400);
    // The window spans x 100–460, so a drop target at x 700 lies outside it.
    DropReceiver receiver(700, 100);
    auto* row = view.rows().at(0);
    const auto start = screenPoint(row->contentArea());
    const long before = Platform::Pasteboard::general().changeCount();

    pointer.moveTo(start);
    pointer.press();
    pointer.moveTo(start.first + 4, start.second);
    // 4 px is enough to start the row's own drag, and the page never gets to claim the press.
    ASSERT_TRUE(spinMainLoopUntil([&] { return row->isDragging(); }, 5s));
    pointer.glideTo(receiver.centre(), 10);
    EXPECT_FALSE(page.claimed) << "the page drag never took the press";
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return receiver.received.has_value(); }, 10s));
    EXPECT_EQ(receiver.received->target, "UTF8_STRING");
    EXPECT_EQ(receiver.received->data, "外へドラッグ\n二行目");
    // The drop carries the whole text as UTF8_STRING, and the only action offered is copy.
    EXPECT_EQ(receiver.received->offeredActions, Gdk::ACTION_COPY) << "copy only";
    EXPECT_TRUE(spinMainLoopUntil([&] { return !row->isDragging(); }, 10s));
    spinMainLoopFor(200ms);
    EXPECT_EQ(copies, 0) << "a drag restores nothing";
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before);
}

TEST_F(HistoryListTest, AnImageItemIsDraggedAsAPNGFile)
{
    const std::string png = solidPNG(20, 200, 10, 10);
    capture({{"image/png", png}});
    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 400);
    DropReceiver receiver(700, 100);
    auto* row = view.rows().at(0);
    const auto start = screenPoint(row->contentArea());

    pointer.moveTo(start);
    pointer.press();
    // A 5 px move straight down also starts the drag: vertical movement counts too.
    pointer.moveTo(start.first, start.second + 5);
    ASSERT_TRUE(spinMainLoopUntil([&] { return row->isDragging(); }, 5s));
    pointer.glideTo(receiver.centre(), 10);
    pointer.release();
    ASSERT_TRUE(spinMainLoopUntil([&] { return receiver.received.has_value(); }, 10s));
    EXPECT_EQ(receiver.received->target, "text/uri-list");
    ASSERT_EQ(receiver.received->uris.size(), 1u);
    // An image is dropped as a file link, not as image data. The file is named after the item's id
    // and sits in the drag directory under the caches.
    const fs::path file = Glib::filename_from_uri(receiver.received->uris[0]);
    EXPECT_EQ(file.parent_path(), caches / "ClipboardHistoryImageDrag");
    EXPECT_EQ(file.filename(), view.rows()[0]->item().id + ".png");
    EXPECT_EQ(TestSupport::readFileIfPresent(file), png) << "the stored PNG, byte for byte";
    spinMainLoopFor(200ms);
    EXPECT_EQ(copies, 0);
}

TEST_F(HistoryListTest, TrashDeletesOneItemAndClearAllShowsTheEmptyStateAtOnce)
{
    captureText("一つ目");
    captureText("二つ目");
    captureText("三つ目");
    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 400);
    EXPECT_TRUE(view.clearAllButton().is_visible());
    const long before = Platform::Pasteboard::general().changeCount();
    // The middle row. After deleting it, the newest and the oldest rows remain in that order.
    const std::string deleted = view.rows().at(1)->item().id;

    pointer.click(screenPoint(view.rows().at(1)->deleteButton()));
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.rows().size() == 2; }, 5s));
    EXPECT_EQ(view.rows()[0]->primaryLabel().get_text(), "三つ目");
    EXPECT_EQ(view.rows()[1]->primaryLabel().get_text(), "一つ目");
    EXPECT_TRUE(std::ranges::none_of(store.historyItems(), [&](const auto& item) { return item.id == deleted; }));
    EXPECT_FALSE(fs::exists(store.historyRoot() / deleted));
    spinMainLoopFor(200ms);
    EXPECT_EQ(copies, 0) << "deleting restores nothing";
    EXPECT_EQ(Platform::Pasteboard::general().changeCount(), before);

    // The button's signal is emitted directly, and the empty state is checked at once with no main
    // loop spin. Clearing is therefore synchronous and asks nothing.
    view.clearAllButton().clicked();
    EXPECT_TRUE(view.showsEmptyState()) << "at once, without asking";
    EXPECT_TRUE(store.historyItems().empty());
    EXPECT_EQ(view.emptyStateView().titleLabel().get_text(), "コピー履歴はありません");
    EXPECT_EQ(view.emptyStateView().messageLabel().get_text(), "コピーするとここに履歴が表示されます。");
    EXPECT_EQ(view.emptyStateView().symbolName(), "clock.arrow.circlepath");
    EXPECT_FALSE(view.clearAllButton().get_is_drawable()) << "no 全削除 on the empty state";
}

TEST_F(HistoryListTest, TheScrollbarIsAnOverlayIndicatorAndClearAllKeepsAGapAfterItsSymbol)
{
    // The stylesheet must be loaded before the view is built, so that the on-screen button shows
    // the styled gap.
    ASSERT_NO_THROW(TestSupport::loadApplicationStyleSheet());
    for (int i = 0; i < 12; ++i) {
        captureText("行 " + std::to_string(i));
    }
    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 300);
    expectOverlayScrollbarOnWheel(view.scroller(), *view.rows().at(0));

    // On screen: the blank columns between the symbol's ink and the label's.
    EXPECT_GE(blankColumnsAfterFirstInk(view.clearAllButton()), 4) << "the gap between the trash symbol and 全削除";
}

TEST_F(HistoryListTest, TheSnapshotChangesOnlyWhenShownOrDuringTheFollowUps)
{
    captureText("最初");
    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 400);
    // Captured while the list is on screen. The snapshot must not pick it up until a reset.
    captureText("表示中のコピー");
    spinMainLoopFor(100ms);
    ASSERT_EQ(view.visibleHistoryItems().size(), 1u) << "not followed live";

    // A reset reloads the snapshot synchronously and schedules follow-up passes on the fake clock.
    center.requestReset();
    ASSERT_EQ(view.visibleHistoryItems().size(), 2u);
    EXPECT_EQ(view.rows()[0]->primaryLabel().get_text(), "表示中のコピー");
    EXPECT_TRUE(view.hasPendingFollowUpRefresh());

    captureText("一秒以内");
    // Checked straight after advancing the fake clock, so the follow-up pass runs inside
    // advance().
    clock.advance(1s);
    EXPECT_EQ(view.rows()[0]->primaryLabel().get_text(), "一秒以内");
    clock.advance(2s);
    EXPECT_FALSE(view.hasPendingFollowUpRefresh()) << "three passes, then nothing";

    // Captured after the follow-ups ended, so neither the clock nor a spin brings it in.
    captureText("遅すぎる");
    clock.advance(10s);
    spinMainLoopFor(100ms);
    EXPECT_EQ(view.rows()[0]->primaryLabel().get_text(), "一秒以内");

    center.requestReset();
    EXPECT_TRUE(view.hasPendingFollowUpRefresh());
    // Hiding the window takes the list off screen and drops the pending follow-ups. Showing it
    // again later reloads the snapshot.
    window.hide();
    EXPECT_FALSE(view.hasPendingFollowUpRefresh()) << "cancelled when the list goes off screen";
    window.show();
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.get_mapped(); }, 5s));
    EXPECT_EQ(view.rows()[0]->primaryLabel().get_text(), "遅すぎる") << "coming on screen refreshes";
}

TEST_F(HistoryListTest, ReopeningAndNewFirstItemsScrollToTheTop)
{
    for (int i = 0; i < 30; ++i) {
        captureText("履歴 " + std::to_string(i));
    }
    auto& view = makeList();
    TestWindow window(view, 100, 100, 360, 300);

    scrollToBottom(view.scroller());
    center.requestReset();
    EXPECT_TRUE(scrolledToTop(view.scroller()));

    // A follow-up pass that finds the same first item leaves the position.
    scrollToBottom(view.scroller());
    // Recorded so the next check can show that a pass finding the same first item leaves the
    // position exactly where it was.
    const double bottom = view.scroller().get_vadjustment()->get_value();
    clock.advance(1s);
    spinMainLoopFor(200ms);
    EXPECT_EQ(view.scroller().get_vadjustment()->get_value(), bottom);

    // One that brings in a new copy goes back to the top.
    captureText("新しいコピー");
    // This follow-up pass finds a new first item and scrolls back to the top.
    clock.advance(1s);
    EXPECT_TRUE(scrolledToTop(view.scroller()));
    EXPECT_EQ(view.rows()[0]->primaryLabel().get_text(), "新しいコピー");
}

}  // namespace
