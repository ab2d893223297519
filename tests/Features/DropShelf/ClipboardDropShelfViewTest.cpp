// The drop shelf's page in a real window: its rows, thumbnails, popup and
// rename field, clicked and typed into through XTest as a user does. The
// thumbnails come from a counting stand-in for the platform's thumbnailer;
// animated GIFs are real files stepped on the fake clock. With
// QUORVELAI_DROP_SHELF_SHOTS naming a folder, the window is saved there as
// PNG at the moments worth looking at.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdk.h>
#include <gif_lib.h>
#include <glibmm/main.h>

#include <thread>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardTestDoubles.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/Drawing.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetScreenPoint.h"

#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ClipboardDropTransformPopupKind;
using TestSupport::screenPoint;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Counts the pictures asked for, by path; can hold every request until released.
class CountingThumbnailer : public Platform::Thumbnailer {
public:
    // Counts the request before waiting, so a request blocked by hold() already shows in calls().
    // The lock is held only for the count and the wait, so decoding a result never blocks hold(),
    // release() or calls() on the main thread.
    std::optional<Platform::ImageCodec::Image> thumbnail(const fs::path& file, Platform::PixelSize) override
    {
        {
            std::unique_lock lock(mutex_);
            ++calls_[file.string()];
            // The predicate form re-checks holding_ after every wakeup and gives up the mutex
            // while it sleeps. A worker thread blocks here until release() clears the flag.
            released_.wait(lock, [this] { return !holding_; });
        }
        // The extension check is exact and case-sensitive: "data.bin" gets no picture, which the
        // shelf then shows as the file icon. Every other path gets the same 48 × 32 blue picture,
        // whatever its bytes.
        if (file.extension() == ".bin") {
            return std::nullopt;
        }
        return TestSupport::solidImage(48, 32, {40, 120, 220});
    }
    // A square grey picture of whatever size is asked for, so a failed thumbnail still has an icon
    // to draw.
    std::optional<Platform::ImageCodec::Image> fileIcon(const fs::path&, int pixelSize) override
    {
        return TestSupport::solidImage(pixelSize, pixelSize, {150, 150, 150});
    }
    // A scale of 1 keeps picture pixels equal to widget pixels in these tests.
    int displayScale() override { return 1; }

    // Keyed by the path string exactly as passed in. The shelf's cached copy and the source file
    // therefore count separately.
    int calls(const fs::path& file)
    {
        std::lock_guard lock(mutex_);
        // operator[] inserts a zero for a path never asked for, so an unrequested path reads 0
        // rather than failing.
        return calls_[file.string()];
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        // Only requests that reach the wait after this point block; one already past its wait goes
        // on.
        holding_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            // Clears the flag under the lock so a waiter cannot miss it. Notifies after unlocking,
            // so the woken threads can take the mutex at once. notify_all wakes every held
            // request, not just one.
            holding_ = false;
        }
        released_.notify_all();
    }
    // Releases any request still waiting before the mutex and condition variable are destroyed.
    // This matters when a test ends while holding.
    ~CountingThumbnailer() override { release(); }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::map<std::string, int> calls_;
};

// The giflib output callback. UserData is the std::string handed to EGifOpen, so each encoded
// chunk is appended there. Returning the full length tells giflib that every byte was written.
int appendBytes(GifFileType* gif, const GifByteType* bytes, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), std::size_t(length));
    return length;
}

// A 20 × 20 GIF of a red frame, then a blue one, each shown 0.1 s.
std::string twoFrameGIF()
{
    std::string out;
    int error = 0;
    // &out becomes the handle's UserData, so the whole encoded file collects in out and nothing
    // touches the disk.
    GifFileType* gif = EGifOpen(&out, appendBytes, &error);
    // Asks for a GIF89a header, which the graphics control extensions below need.
    EGifSetGifVersion(gif, true);
    const GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    // A two-entry global palette: index 0 is red and index 1 is blue. The frames below pick these
    // by index.
    ColorMapObject* palette = GifMakeMapObject(2, colours);
    // A 20 × 20 logical screen with colour resolution 1 and background index 0, using the global
    // palette.
    EGifPutScreenDesc(gif, 20, 20, 1, 0, palette);
    // Two frames: the first drawn all in index 0 (red), the second all in index 1 (blue).
    for (GifPixelType index : {GifPixelType(0), GifPixelType(1)}) {
        // The graphics control block's packed byte 1 << 2 = 4 sets disposal method 1 (leave the
        // frame in place). Delay bytes 10, 0 are little-endian hundredths, so 10 × 0.01 s = 100 ms
        // per frame. The transparency flag is clear, so the last byte is ignored.
        GifByteType control[4] = {1 << 2, 10, 0, 0};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        // Each frame covers the whole 20 × 20 screen, is not interlaced, and has no local palette.
        EGifPutImageDesc(gif, 0, 0, 20, 20, false, nullptr);
        // Every row of a frame is the same single index, written twenty times for twenty rows.
        std::vector<GifPixelType> line(20, index);
        for (int y = 0; y < 20; ++y) {
            EGifPutLine(gif, line.data(), 20);
        }
    }
    // Closing writes the GIF trailer and frees the handle. The palette is freed separately, only
    // after the file is complete.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(palette);
    return out;
}

// Puts the shelf in a real undecorated window with a 40 px "outside" button packed above it.
// Clicks can then land beside the shelf and be counted.
class ClipboardDropShelfViewTest : public TestSupport::TestHomeFixture {
protected:
    // The screen position the window is asked for; another window in a rename test is placed
    // relative to it.
    static constexpr int windowX = 120;
    static constexpr int windowY = 120;
    static constexpr int shelfWidth = 352;
    // The window's height request is this plus the 40 px of the outside button.
    static constexpr int shelfHeight = 360;

    void SetUp() override
    {
        TestSupport::loadApplicationStyleSheet();
        // With no title bar or frame, the window's content starts at its own origin.
        window.set_decorated(false);
        window.set_size_request(shelfWidth, shelfHeight + 40);
        window.move(windowX, windowY);
        // Packed first, so the button sits at the top and the shelf, packed later by showShelf(),
        // fills the rest below it.
        column.pack_start(outsideButton, Gtk::PACK_SHRINK);
        outsideButton.set_size_request(-1, 40);
        // outsideClicks proves that a click which ends a rename still reaches the widget it was
        // aimed at.
        outsideButton.signal_clicked().connect([this] { ++outsideClicks; });
        window.add(column);
    }

    void TearDown() override
    {
        // Parks the pointer far from the window so no hover or tooltip carries into the next test.
        // The 50 ms spin lets the hide be processed before the fixture is destroyed.
        input.moveTo(1400, 880);
        window.hide();
        spinMainLoopFor(50ms);
    }

    ClipboardDropShelfView& showShelf()
    {
        // The view is managed, so column owns it and it goes with the window. openFile records
        // paths instead of opening them, so double-click tests can check which file was asked for.
        shelf = Gtk::make_managed<ClipboardDropShelfView>(
            false, store, resetCenter,
            ClipboardDropThumbnailServices{
                .thumbnailCache = thumbnailCache,
                .thumbnailer = thumbnailer,
                .clock = clock,
                .openFile = [this](const fs::path& file) { opened.push_back(file); },
            });
        // Records each chosen transform without running it. Tests can then read back the id and
        // operation a popup passed on, and the store never grows a placeholder.
        shelf->setTransformHandler([this](const std::string& id, const ClipboardDropTransformOperation& operation) {
            transforms.emplace_back(id, operation);
        });
        column.pack_start(*shelf, Gtk::PACK_EXPAND_WIDGET);
        window.show_all();
        // GTK gives an unallocated widget a width of 1, so waiting for more than 1 means the shelf
        // has been laid out on screen. The extra 150 ms lets the first frames draw.
        EXPECT_TRUE(spinMainLoopUntil([this] { return window.get_mapped() && shelf->get_allocated_width() > 1; }, 10s));
        spinMainLoopFor(150ms);
        return *shelf;
    }

    fs::path makeFile(const std::string& name, const std::string& bytes)
    {
        // Source files go under the test home's temporary folder in "sources". The shelf's cached
        // copies, under cacheHome, are separate files.
        const fs::path file = home.temporary() / "sources" / name;
        fs::create_directories(file.parent_path());
        TestSupport::writeFile(file, bytes);
        return file;
    }

    // Drops the files as one entry and waits for it at the top of the shelf.
    const ClipboardDropItem& drop(std::vector<fs::path> files)
    {
        // Counts entries before the drop and waits for exactly one more. This works because a drop
        // of several files makes a single entry.
        const std::size_t before = store.dropItems().size();
        store.addDropPayloads({ClipboardDroppedPayload::fileURLs(std::move(files))});
        // On timeout the store's drop error, if any, is printed with the failure.
        EXPECT_TRUE(spinMainLoopUntil([&] { return store.dropItems().size() == before + 1; }, 10s))
            << store.dropErrorMessage().value_or("");
        spinMainLoopFor(100ms);
        // The newest entry is at the front of the store's list. Callers that keep using an entry
        // across later drops copy it or its id at once.
        return store.dropItems().front();
    }

    void click(Gtk::Widget& widget, double fx = 0.5, double fy = 0.5)
    {
        // fx and fy are fractions of the widget's size: 0.5, 0.5 is its centre, and 0.2, 0.5 is a
        // fifth of the way in from the left, halfway down.
        const auto [x, y] = screenPoint(widget, fx, fy);
        input.clickAt(x, y);
        // 120 ms lets press, release and any handlers they start run before the test looks.
        spinMainLoopFor(120ms);
    }

    // Moves the fake clock on and lets the window draw a few frames.
    void advanceAndDraw(std::chrono::milliseconds step)
    {
        // The clock jumps at once. The 80 ms of real main loop let the frame clock tick so
        // animated widgets read the new time and redraw.
        clock.advance(step);
        spinMainLoopFor(80ms);
    }

    void type(unsigned long keysym)
    {
        input.typeKey(keysym);
        spinMainLoopFor(80ms);
    }

    void shot(const std::string& name)
    {
        // Without the variable, no picture is taken and the test does nothing extra.
        const char* folder = std::getenv("QUORVELAI_DROP_SHELF_SHOTS");
        if (folder == nullptr) {
            return;
        }
        // Lets pending redraws land so the PNG shows the state just checked.
        spinMainLoopFor(150ms);
        const auto gdkWindow = window.get_window();
        // Captures the whole window, the outside button included.
        const auto pixbuf = Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
        pixbuf->save((fs::path(folder) / (name + ".png")).string(), "png");
    }

    // Members are built in declaration order. preferences, pasteboard and dropCache must come
    // before store, and thumbnailer before thumbnailCache, because each later one is given
    // references to the earlier ones.
    std::unique_ptr<Platform::Preferences> preferences =
        std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{*preferences, pasteboard, dropCache};
    // The process-wide reset centre. The test calls requestReset() on the same object the shelf
    // was given.
    ClipboardPanelScrollResetCenter& resetCenter = ClipboardPanelScrollResetCenter::shared();
    // Declared before window, so it outlives the window and the shelf inside it, which are
    // destroyed first in reverse order.
    CountingThumbnailer thumbnailer;
    FileThumbnailCache thumbnailCache{thumbnailer};
    // Animated tiles read time from this clock, so GIF frames change only when a test advances it.
    TestSupport::FakeClock clock;
    TestSupport::FakeInput input;
    std::vector<fs::path> opened;
    std::vector<std::pair<std::string, ClipboardDropTransformOperation>> transforms;

    Gtk::Window window;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Button outsideButton{"outside"};
    int outsideClicks = 0;
    // Not owned here: the managed view belongs to column once packed. Null until showShelf() runs.
    ClipboardDropShelfView* shelf = nullptr;
};

// --- the list -------------------------------------------------------------------------

TEST_F(ClipboardDropShelfViewTest, EmptyShelfShowsTheTraySymbolAndItsTexts)
{
    // A shelf with no entries shows its empty-state page, whose symbol and two labels are checked
    // below.
    auto& view = showShelf();
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_EQ(view.emptyStateView().symbolName(), "tray.and.arrow.down");
    EXPECT_EQ(view.emptyStateView().titleLabel().get_text(), "ドロップ棚は空です");
    EXPECT_EQ(view.emptyStateView().messageLabel().get_text(), "ファイルやフォルダをここへドロップできます。");
    shot("empty");
    // Drop-target highlighting is toggled directly, not through a real drag. The second picture
    // shows that look.
    view.setDropTargeted(true);
    EXPECT_TRUE(view.isDropTargeted());
    shot("empty-drop-targeted");
}

TEST_F(ClipboardDropShelfViewTest, ShowingThePanelAgainScrollsALongShelfToTheTop)
{
    auto& view = showShelf();
    // Ten single-file drops, each waited for. The last, note9.txt, ends up first.
    for (int index = 0; index < 10; ++index) {
        drop({makeFile("note" + std::to_string(index) + ".txt", "text")});
    }
    ASSERT_EQ(view.rows().size(), 10u);
    EXPECT_EQ(view.lineTexts().front(), "note9.txt") << "newest first";
    const auto adjustment = view.scroller().get_vadjustment();
    // Scrolling is only possible once the rows make the content taller than the visible page.
    ASSERT_TRUE(spinMainLoopUntil([&] { return adjustment->get_upper() > adjustment->get_page_size(); }, 5s));
    // GtkAdjustment clamps the value to upper − page_size, so this scrolls to the bottom.
    adjustment->set_value(adjustment->get_upper());
    spinMainLoopFor(60ms);
    EXPECT_GT(adjustment->get_value(), 0);
    // Checked right away with no spin, so the shelf must jump to the top inside requestReset()
    // itself.
    resetCenter.requestReset();
    EXPECT_EQ(adjustment->get_value(), adjustment->get_lower());
    shot("long-shelf");
}

// --- rows -----------------------------------------------------------------------------

TEST_F(ClipboardDropShelfViewTest, RowsShowNamesChipsAndTheirActionColumn)
{
    // Builds file records with made-up paths under /nonexistent and an optional byte count and
    // pixel size. Rows can thus be checked without real files on disk.
    const auto file = [](const std::string& name, std::optional<std::int64_t> bytes = std::nullopt,
                         std::optional<Platform::PixelSize> size = std::nullopt) {
        return ClipboardDropFile{"F-" + name, name, "/nonexistent/" + name, bytes, size};
    };
    // One entry per layout case: a double extension, no extension, no files, five files, a busy
    // entry, and a converted entry with size and dimensions.
    ClipboardDropItem archive{"A", {file("archive.tar.gz", 1234)}};
    ClipboardDropItem readme{"B", {file("README")}};
    ClipboardDropItem none{"C", {}};
    ClipboardDropItem five{"D", {file("1.png"), file("2.png"), file("3.png"), file("4.png"), file("5.png")}};
    ClipboardDropItem processing{"E", {file("out.png")}};
    // Marks the entry as busy with the given title, which the row shows in place of its
    // thumbnails.
    processing.processingState = ClipboardDropItemProcessingState::processing("PNGへ変換中");
    ClipboardDropItem converted{"F", {file("photo.jpg", 2'400'000, Platform::PixelSize{1920, 1080})}};
    converted.isConverted = true;

    // Rows are built and packed directly, without a shelf. Actions{} and services without openFile
    // mean clicks do nothing here.
    auto& box = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 7);
    std::vector<ClipboardDropItemRow*> rows;
    for (const auto& item : {archive, readme, none, five, processing, converted}) {
        auto* row = Gtk::make_managed<ClipboardDropItemRow>(
            item, store, ClipboardDropThumbnailServices{thumbnailCache, thumbnailer, clock, {}},
            ClipboardDropItemRow::Actions{});
        box.pack_start(*row, Gtk::PACK_SHRINK);
        rows.push_back(row);
    }
    column.pack_start(box, Gtk::PACK_EXPAND_WIDGET);
    // A taller window so all six rows fit on screen for the picture.
    window.set_size_request(shelfWidth, 460);
    window.show_all();
    ASSERT_TRUE(spinMainLoopUntil([&] { return window.get_mapped(); }, 10s));
    spinMainLoopFor(200ms);
    shot("rows");

    const auto chipTexts = [](ClipboardDropItemRow& row) {
        std::vector<std::string> texts;
        for (auto* chip : row.detailChips()) {
            texts.push_back(chip->get_text());
        }
        return texts;
    };
    // The expected layout per row. rows[4], the busy entry, is checked on its own below.
    const struct {
        ClipboardDropItemRow* row;
        const char* name;
        const char* extension;
        std::vector<std::string> chips;
        std::size_t tiles;
    } cases[] = {
        {rows[0], "archive.tar", "GZ", {*archive.files[0].formattedByteCount()}, 1},
        {rows[1], "README", "", {}, 1},
        {rows[2], "ファイル", "", {}, 0},
        {rows[3], "1", "PNG", {"計5ファイル"}, 3},
        {rows[5], "photo", "JPG", {*converted.files[0].formattedByteCount(), "1920×1080"}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.row->nameLabel().get_text(), c.name);
        EXPECT_EQ(c.row->extensionChipText(), c.extension) << c.name;
        EXPECT_EQ(chipTexts(*c.row), c.chips) << c.name;
        ASSERT_NE(c.row->thumbnailStack(), nullptr) << c.name;
        EXPECT_EQ(c.row->thumbnailStack()->tileCount(), c.tiles) << c.name;
        // Ready rows delete with a trash symbol. Busy rows switch to a cancel look, checked below.
        EXPECT_EQ(c.row->deleteSymbol(), "trash");
        EXPECT_EQ(c.row->deleteButton().get_tooltip_text(), "削除");
    }
    // The actions button works only for an entry with exactly one file.
    EXPECT_FALSE(rows[2]->actionsButton().get_sensitive()) << "no files";
    EXPECT_FALSE(rows[3]->actionsButton().get_sensitive()) << "several files";
    // Only a converted entry's size chip is drawn without a border; its dimensions chip and an
    // ordinary entry's size chip keep theirs.
    EXPECT_TRUE(rows[5]->detailChips()[0]->isBorderless()) << "a converted entry's size";
    EXPECT_FALSE(rows[5]->detailChips()[1]->isBorderless());
    EXPECT_FALSE(rows[0]->detailChips()[0]->isBorderless());

    ClipboardDropItemRow& busy = *rows[4];
    // A busy row shows a spinner and its title instead of a thumbnail stack. It has no chips and
    // no actions, and its delete button becomes a cancel with the xmark symbol.
    EXPECT_EQ(busy.thumbnailStack(), nullptr);
    EXPECT_NE(busy.processingThumbnail(), nullptr);
    EXPECT_TRUE(busy.processingSpinner().get_visible());
    EXPECT_EQ(busy.processingTitleText(), "PNGへ変換中");
    EXPECT_TRUE(busy.detailChips().empty());
    EXPECT_FALSE(busy.actionsButton().get_sensitive());
    EXPECT_EQ(busy.deleteSymbol(), "xmark");
    EXPECT_EQ(busy.deleteButton().get_tooltip_text(), "キャンセル");

    // Its result replaces the placeholder: a ready row again.
    ClipboardDropItem done = processing;
    done.processingState = ClipboardDropItemProcessingState::ready();
    // update() changes the same row object in place; the test keeps its reference to busy.
    busy.update(done);
    EXPECT_NE(busy.thumbnailStack(), nullptr);
    EXPECT_EQ(busy.processingThumbnail(), nullptr);
    EXPECT_EQ(busy.deleteSymbol(), "trash");
    EXPECT_EQ(busy.processingTitleText(), "");
}

TEST(ClipboardDropItemRowRulesTest, NamesAndTrimming)
{
    const auto item = [](const std::string& name) {
        return ClipboardDropItem{"X", {ClipboardDropFile{"F", name, "/x/" + name, {}, {}}}};
    };
    // primaryBaseName and primaryExtension split at the last dot only, and return the extension in
    // lower case without the dot.
    EXPECT_EQ(ClipboardDropItemRow::primaryBaseName(item("archive.tar.gz")), "archive.tar");
    EXPECT_EQ(ClipboardDropItemRow::primaryExtension(item("archive.tar.gz")), "gz");
    EXPECT_EQ(ClipboardDropItemRow::primaryBaseName(item("README")), "README");
    EXPECT_EQ(ClipboardDropItemRow::primaryExtension(item("README")), "");
    EXPECT_EQ(ClipboardDropItemRow::trimmed("  photo  "), "photo");
    // Whitespace of every ASCII kind, carriage returns and tabs included, trims down to an empty
    // string.
    EXPECT_EQ(ClipboardDropItemRow::trimmed(" \n\t \r\n"), "");
    // The ideographic space U+3000 is trimmed too. The space inside "写真 1" stays.
    EXPECT_EQ(ClipboardDropItemRow::trimmed("\u3000写真 1\n"), "写真 1");
}

TEST_F(ClipboardDropShelfViewTest, NamesFromOutsideAreShownAsPlainText)
{
    auto& view = showShelf();
    // The file name is full of markup characters. The row shows it without ".txt", exactly as
    // written.
    drop({makeFile("<b>bold<b> & <i>.txt", "x")});
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0]->nameLabel().get_text(), "<b>bold<b> & <i>");
    // Markup is off, and the Pango layout holds the same text, so nothing in the name was parsed
    // as tags or entities.
    EXPECT_FALSE(view.rows()[0]->nameLabel().get_use_markup());
    EXPECT_EQ(view.rows()[0]->nameLabel().get_layout()->get_text(), "<b>bold<b> & <i>");
}

// --- thumbnails -----------------------------------------------------------------------

TEST_F(ClipboardDropShelfViewTest, EachPathIsMadeOnceHoweverOftenRowsRedraw)
{
    auto& view = showShelf();
    // Two pictures in one drop make one entry with two tiles. Copied, because later drops change
    // the store's list.
    const ClipboardDropItem item =
        drop({makeFile("a.png", TestSupport::pngOf(8, 8)), makeFile("b.png", TestSupport::pngOf(8, 8))});
    // The thumbnailer is asked about the shelf's cached copies, so counts are read by cachedURL,
    // not by the source paths.
    const fs::path a = item.files[0].cachedURL;
    const fs::path b = item.files[1].cachedURL;
    // The cache fills in the background; waits until both pictures are in it.
    ASSERT_TRUE(spinMainLoopUntil([&] { return thumbnailCache.thumbnail(a) && thumbnailCache.thumbnail(b); }, 5s));
    auto* stack = view.rows()[0]->thumbnailStack();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->tileContent(0), ClipboardDropThumbnailStack::TileContent::thumbnail);
    // Other entries come and go: the first row is updated, redrawn and kept.
    for (int index = 0; index < 3; ++index) {
        drop({makeFile("c" + std::to_string(index) + ".txt", "x")});
        view.queue_draw();
        spinMainLoopFor(50ms);
    }
    // Deletes the newest entry, one of the three text files, to make the list change once more.
    store.deleteDropItem(store.dropItems().front().id);
    spinMainLoopFor(100ms);
    // Three drops, three forced redraws and a deletion later, each picture has still been made
    // only once.
    EXPECT_EQ(thumbnailer.calls(a), 1);
    EXPECT_EQ(thumbnailer.calls(b), 1);
    // The same stack object, so the row was updated in place rather than rebuilt.
    EXPECT_EQ(view.row(item.id)->thumbnailStack(), stack);
    // The fan's geometry: with two tiles the back one turns −8° and the front one 2°, and the back
    // one shifts −5.5 px. With three tiles the front one, index 2, shifts 11 px. A lone tile is
    // not turned.
    EXPECT_EQ(ClipboardDropThumbnailStack::rotationAngle(0, 2), -8);
    EXPECT_EQ(ClipboardDropThumbnailStack::rotationAngle(1, 2), 2);
    EXPECT_EQ(ClipboardDropThumbnailStack::horizontalOffset(0, 2), -5.5);
    EXPECT_EQ(ClipboardDropThumbnailStack::horizontalOffset(2, 3), 11);
    EXPECT_EQ(ClipboardDropThumbnailStack::rotationAngle(0, 1), 0);
    shot("thumbnails");
}

TEST_F(ClipboardDropShelfViewTest, GIFStepsOnTheClockAndMoviesCarryAPlayBadge)
{
    auto& view = showShelf();
    // The bytes are not a movie; the tile still gets a play badge, checked further down.
    const ClipboardDropItem movie = drop({makeFile("clip.mov", "not really a movie")});
    const std::string movieID = movie.id;
    // An upper-case ".GIF" extension is still animated.
    const ClipboardDropItem gif = drop({makeFile("ANIM.GIF", twoFrameGIF())});
    auto* gifStack = view.row(gif.id)->thumbnailStack();
    ASSERT_TRUE(spinMainLoopUntil(
        [&] { return gifStack->tileContent(0) == ClipboardDropThumbnailStack::TileContent::animation; }, 5s));
    // The count is 0, so the GIF frames were decoded without calling the thumbnailer at all.
    EXPECT_EQ(thumbnailer.calls(gif.files[0].cachedURL), 0) << "GIFs never ask the cache";
    EXPECT_EQ(gifStack->tileFrameIndex(0), 0u);
    // Frames change on the frames the window draws, at the clock's time.
    advanceAndDraw(99ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 0u);
    advanceAndDraw(1ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 1u) << "the next frame after the first one's delay";
    // At 200 ms the loop starts over at frame 0.
    advanceAndDraw(100ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 0u) << "and round again";
    // At 450 ms: 450 mod 200 = 50, which falls in frame 0 ("two frames later" past 200 ms).
    advanceAndDraw(250ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 0u) << "two frames later, with 50 ms of the next one gone";
    // At 500 ms: 500 mod 200 = 100, the start of frame 1.
    advanceAndDraw(50ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 1u);

    auto* movieStack = view.row(movieID)->thumbnailStack();
    EXPECT_TRUE(movieStack->tileHasPlayBadge(0));
    EXPECT_FALSE(gifStack->tileHasPlayBadge(0));
    shot("gif-and-movie");

    // A double click on the tile opens its file.
    const auto [x, y] = screenPoint(*movieStack);
    input.moveTo(x, y);
    input.doubleClick(1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !opened.empty(); }, 3s));
    // openFile gets the cached copy's path, not the source file's.
    EXPECT_EQ(opened, std::vector<fs::path>{view.row(movieID)->item().files[0].cachedURL});
}

TEST_F(ClipboardDropShelfViewTest, AGIFRedrawsOnlyItsOwnThumbnailAndStandsStillWhileHidden)
{
    auto& view = showShelf();
    // A still PNG next to the GIF checks that only the animated stack redraws.
    const ClipboardDropItem still = drop({makeFile("still.png", TestSupport::pngOf(8, 8))});
    const std::string stillID = still.id;
    const ClipboardDropItem gif = drop({makeFile("anim.gif", twoFrameGIF())});
    auto* gifStack = view.row(gif.id)->thumbnailStack();
    auto* stillStack = view.row(stillID)->thumbnailStack();
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            return gifStack->tileContent(0) == ClipboardDropThumbnailStack::TileContent::animation &&
                   stillStack->tileContent(0) == ClipboardDropThumbnailStack::TileContent::thumbnail;
        },
        5s));
    // Only the stack with an animation tile animates; the PNG's stack has nothing to step.
    EXPECT_TRUE(gifStack->isAnimating());
    EXPECT_FALSE(stillStack->isAnimating()) << "nothing to step in a still picture";
    spinMainLoopFor(200ms);

    // Draws per widget from here on.
    std::map<std::string, int> draws;
    const auto count = [&](Gtk::Widget& widget, const std::string& name) {
        // Connected before the default handler (after = false), returning false so drawing goes
        // on. Each call counts one draw of that widget.
        widget.signal_draw().connect(
            [&draws, name](const Cairo::RefPtr<Cairo::Context>&) {
                ++draws[name];
                return false;
            },
            false);
    };
    count(*gifStack, "gif thumbnail");
    count(view.row(gif.id)->nameLabel(), "gif name");
    count(*stillStack, "still thumbnail");
    count(view.row(stillID)->nameLabel(), "still name");
    // One 100 ms step crosses exactly one frame boundary, 0 to 1.
    advanceAndDraw(100ms);
    ASSERT_TRUE(spinMainLoopUntil([&] { return draws["gif thumbnail"] > 0; }, 2s));
    spinMainLoopFor(100ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 1u);
    // Exactly one draw, and none of the other three widgets: a frame change invalidates the GIF's
    // stack alone, not its row or its neighbours.
    EXPECT_EQ(draws["gif thumbnail"], 1) << "one draw for one frame change";
    EXPECT_EQ(draws["gif name"], 0);
    EXPECT_EQ(draws["still thumbnail"], 0);
    EXPECT_EQ(draws["still name"], 0);

    // Hidden, nothing steps the frames; shown again, the frame goes on for its whole delay.
    window.hide();
    // Hiding the toplevel unmaps every widget inside it; the stack stops animating once unmapped.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !gifStack->get_mapped(); }, 5s));
    EXPECT_FALSE(gifStack->isAnimating());
    advanceAndDraw(100ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 1u) << "a hidden GIF stands still";
    // 1.1 s of clock time pass while hidden, and frame 1 stays.
    advanceAndDraw(1s);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 1u);
    window.show();
    ASSERT_TRUE(spinMainLoopUntil([&] { return gifStack->get_mapped(); }, 5s));
    EXPECT_TRUE(gifStack->isAnimating());
    // After showing, frame 1 gets a full 100 ms from that moment. Clock time that passed while
    // hidden is not counted: 99 ms keeps frame 1 and one more ms moves to frame 0.
    advanceAndDraw(99ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 1u);
    advanceAndDraw(1ms);
    EXPECT_EQ(gifStack->tileFrameIndex(0), 0u);

    // A GIF's row on a page of the panel that is not shown is unmapped as well.
    gifStack->get_parent()->hide();
    ASSERT_TRUE(spinMainLoopUntil([&] { return !gifStack->get_mapped(); }, 5s));
    EXPECT_FALSE(gifStack->isAnimating());
}

// A GIF's next frame redraws the square its tile covers (turned in a fan of
// three, the tiles in front drawn again over it) and nothing more, and leaves
// on screen exactly what a redraw of the whole window shows.
TEST_F(ClipboardDropShelfViewTest, AGIFFrameRedrawsItsTileAloneAndShowsWhatAWholeRedrawShows)
{
    auto& view = showShelf();
    const ClipboardDropItem single = drop({makeFile("single.gif", twoFrameGIF())});
    const std::string singleID = single.id;
    // The GIF is the first file, so it is tile 0, at the back. Two PNGs, the front one green, are
    // drawn over it in the fan.
    const ClipboardDropItem fan =
        drop({makeFile("back.gif", twoFrameGIF()), makeFile("middle.png", TestSupport::pngOf(20, 20)),
              makeFile("front.png", TestSupport::pngOf(20, 20, {0, 160, 0, 255}))});
    auto* singleStack = view.row(singleID)->thumbnailStack();
    auto* fanStack = view.row(fan.id)->thumbnailStack();
    using Content = ClipboardDropThumbnailStack::TileContent;
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            return singleStack->tileContent(0) == Content::animation &&
                   fanStack->tileContent(0) == Content::animation && fanStack->tileContent(1) == Content::thumbnail &&
                   fanStack->tileContent(2) == Content::thumbnail;
        },
        5s));
    spinMainLoopFor(200ms);

    // For each stack, the clip rectangle of every draw: the area the toolkit asked it to repaint.
    std::map<Gtk::Widget*, std::vector<Gdk::Rectangle>> redrawn;
    for (Gtk::Widget* stack : {static_cast<Gtk::Widget*>(singleStack), static_cast<Gtk::Widget*>(fanStack)}) {
        stack->signal_draw().connect(
            [&redrawn, stack](const Cairo::RefPtr<Cairo::Context>& cr) {
                double left = 0;
                double top = 0;
                double right = 0;
                double bottom = 0;
                // Clip extents are in the widget's own coordinates, so they can be compared with
                // tileBounds().
                cr->get_clip_extents(left, top, right, bottom);
                redrawn[stack].emplace_back(int(left), int(top), int(right - left), int(bottom - top));
                return false;
            },
            false);
    }
    // The whole window's pixel bytes, row padding included, so two captures can be compared byte
    // for byte.
    const auto screen = [&] {
        const auto gdkWindow = window.get_window();
        const auto pixbuf = Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
        return std::string(reinterpret_cast<const char*>(pixbuf->get_pixels()),
                           std::size_t(pixbuf->get_rowstride()) * pixbuf->get_height());
    };
    const auto sameRect = [](const Gdk::Rectangle& a, const Gdk::Rectangle& b) {
        return a.get_x() == b.get_x() && a.get_y() == b.get_y() && a.get_width() == b.get_width() &&
               a.get_height() == b.get_height();
    };
    // Starting at frame 0, three 100 ms steps show frames 1, 0 and 1 in turn.
    for (const std::size_t frame : {1u, 0u, 1u}) {
        redrawn.clear();
        advanceAndDraw(100ms);
        ASSERT_EQ(singleStack->tileFrameIndex(0), frame);
        ASSERT_EQ(fanStack->tileFrameIndex(0), frame);
        // One draw per stack per step: the frame change is not repainted twice.
        ASSERT_EQ(redrawn[singleStack].size(), 1u);
        ASSERT_EQ(redrawn[fanStack].size(), 1u);
        // The lone GIF repaints just its tile's bounds, which are narrower than the widget's
        // allocation.
        EXPECT_TRUE(sameRect(redrawn[singleStack][0], ClipboardDropThumbnailStack::tileBounds(0, 1)));
        EXPECT_LT(redrawn[singleStack][0].get_width(), singleStack->get_allocated_width()) << "the tile, not the slot";
        // In the fan, the repaint is the back tile's bounds for three tiles. The two front tiles
        // are drawn again inside that same area.
        EXPECT_TRUE(sameRect(redrawn[fanStack][0], ClipboardDropThumbnailStack::tileBounds(0, 3)));
        // The picture after the partial repaint, then after a full repaint of the window. Any
        // pixel that differs fails the comparison.
        const std::string afterFrame = screen();
        window.queue_draw();
        spinMainLoopFor(150ms);
        EXPECT_TRUE(afterFrame == screen()) << "frame " << frame << ": the partial redraw left other pixels";
    }
    shot("gif-fan");
}

// Views keep their theme colours while they draw; a change of style brings the new ones.
TEST_F(ClipboardDropShelfViewTest, ThemeColoursFollowTheStyleAndKeepTheNormalState)
{
    auto& view = showShelf();
    const ClipboardDropItem gif = drop({makeFile("anim.gif", twoFrameGIF())});
    auto& stack = *view.row(gif.id)->thumbnailStack();
    // Added at one above application priority, so these rules win over the stylesheet loaded in
    // SetUp().
    const auto provider = Gtk::CssProvider::create();
    const auto load = [&](const std::string& css) {
        // load_from_data replaces the provider's earlier rules. The spin lets the style change
        // reach the widgets and redraw them.
        provider->load_from_data(css);
        spinMainLoopFor(100ms);
    };
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The shelf's faint tint (in its own colour) below the rows, and a row's
    // body (in the window background colour), as the screen shows them.
    const auto pixel = [&](Gtk::Widget& widget, int x, int y) {
        // Shadows the fixture constants on purpose: these are the pixel's coordinates within the
        // window, not the window's place on screen.
        int windowX = 0;
        int windowY = 0;
        widget.translate_coordinates(window, x, y, windowX, windowY);
        // A 1 × 1 capture of the drawn window at the translated point; its first three bytes are
        // red, green and blue.
        const auto pixbuf = Gdk::Pixbuf::create(window.get_window(), windowX, windowY, 1, 1);
        const guint8* rgb = pixbuf->get_pixels();
        return std::array<int, 3>{rgb[0], rgb[1], rgb[2]};
    };
    // The row's body: the nearest overlay round its thumbnails.
    auto& body = *view.row(gif.id)->thumbnailStack()->get_ancestor(GTK_TYPE_OVERLAY);
    // 20 px above the bottom middle of the shelf. With a single entry, that point lies below the
    // rows, on the shelf's tint.
    const auto tint = [&] { return pixel(view, view.get_allocated_width() / 2, view.get_allocated_height() - 20); };
    const auto bodyColour = [&] {
        // 3 px above the bottom middle of the row's body, clear of its thumbnails and labels.
        return pixel(body, body.get_allocated_width() / 2, body.get_allocated_height() - 3);
    };
    // The hover colour is blue, so a hover-state read would give rgb(0,0,200). theme_bg_color sets
    // the row body, and theme_selected_bg_color becomes the accent colour.
    load(".clipboard-drop-thumbnail-stack { color: rgb(200, 0, 0); }"
         ".clipboard-drop-thumbnail-stack:hover { color: rgb(0, 0, 200); }"
         ".clipboard-drop-shelf { color: rgb(255, 0, 0); }"
         "@define-color theme_bg_color rgb(250, 250, 0);"
         "@define-color theme_selected_bg_color rgb(0, 120, 0);");
    const auto redTint = tint();
    EXPECT_GT(redTint[0], redTint[1]);
    // Yellow is high in red and green and low in blue, so a low blue channel shows the body took
    // the new background.
    EXPECT_LT(bodyColour()[2], 100) << "yellow";
    EXPECT_EQ(Drawing::primaryColor(stack).to_string(), "rgb(200,0,0)");
    EXPECT_EQ(Drawing::accentColor(stack).to_string(), "rgb(0,120,0)");
    // Sets prelight without clearing other flags, as the pointer would. primaryColor must still
    // read the normal state's rgb(200,0,0).
    stack.set_state_flags(Gtk::STATE_FLAG_PRELIGHT, false);
    spinMainLoopFor(100ms);
    EXPECT_EQ(Drawing::primaryColor(stack).to_string(), "rgb(200,0,0)")
        << "the normal state's colour under the pointer too";
    stack.unset_state_flags(Gtk::STATE_FLAG_PRELIGHT);
    // The second style has a green shelf and a cyan background, which has a low red channel.
    load(".clipboard-drop-thumbnail-stack { color: rgb(0, 150, 0); }"
         ".clipboard-drop-shelf { color: rgb(0, 255, 0); }"
         "@define-color theme_bg_color rgb(0, 250, 250);"
         "@define-color theme_selected_bg_color rgb(10, 20, 30);");
    const auto greenTint = tint();
    EXPECT_GT(greenTint[1], greenTint[0]) << "the shelf draws in the colour of its new style";
    EXPECT_LT(bodyColour()[0], 100) << "and so do its rows, cyan now";
    EXPECT_EQ(Drawing::primaryColor(stack).to_string(), "rgb(0,150,0)");
    EXPECT_EQ(Drawing::accentColor(stack).to_string(), "rgb(10,20,30)");
    // The GIF's frames are composed again in the new colours and keep animating.
    EXPECT_TRUE(spinMainLoopUntil(
        [&] { return stack.tileContent(0) == ClipboardDropThumbnailStack::TileContent::animation; }, 5s));
    EXPECT_TRUE(stack.isAnimating());
    // Removed so later tests draw with the application's own style.
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider);
    spinMainLoopFor(100ms);
}

TEST_F(ClipboardDropShelfViewTest, AFailedThumbnailShowsTheIconAndAPendingOneAProgressRing)
{
    auto& view = showShelf();
    // Held before the drop, so the worker blocks inside thumbnail() and the tile stays pending.
    thumbnailer.hold();
    const ClipboardDropItem item = drop({makeFile("data.bin", "x")});
    auto* stack = view.row(item.id)->thumbnailStack();
    // The worker is held: the main loop still runs.
    bool idleRan = false;
    // An idle callback that runs shows the main loop is free while the worker is blocked.
    Glib::signal_idle().connect_once([&] { idleRan = true; });
    ASSERT_TRUE(spinMainLoopUntil([&] { return idleRan; }, 2s));
    EXPECT_EQ(stack->tileContent(0), ClipboardDropThumbnailStack::TileContent::progress);
    shot("pending");
    // The ring turns while it waits, frame after frame.
    ASSERT_TRUE(spinMainLoopUntil([&] { return stack->isSpinning(); }, 2s));
    // Samples the ring's turn in hundredths, truncated. Three different values within 3 s mean it
    // is moving.
    std::set<int> positions;
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            positions.insert(int(stack->progressTurn() * 100));
            return positions.size() >= 3;
        },
        3s))
        << "the ring stood still";
    // Once released, "data.bin" gets no picture, so the tile falls back to the file icon.
    thumbnailer.release();
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return stack->tileContent(0) == ClipboardDropThumbnailStack::TileContent::icon; }, 5s));
    shot("failed-icon");
    // The spinning stops once the final tile is drawn.
    EXPECT_TRUE(spinMainLoopUntil([&] { return !stack->isSpinning(); }, 2s)) << "nothing turns once it is drawn";
}

// --- the popup ------------------------------------------------------------------------

// The text of the GTK tooltip on the screen now, if one shows.
std::optional<std::string> shownTooltipText()
{
    // Walks every mapped toplevel whose GType name is GtkTooltipWindow, depth first. The last
    // mapped label it meets becomes the text. Nothing found means an empty optional.
    std::optional<std::string> text;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
        // A mapped label ends that branch; only containers are searched further.
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_mapped()) {
            text = label->get_text();
        } else if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
            for (Gtk::Widget* child : container->get_children()) {
                visit(*child);
            }
        }
    };
    for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
        if (toplevel->get_mapped() && G_OBJECT_TYPE_NAME(toplevel->gobj()) == std::string("GtkTooltipWindow")) {
            visit(*toplevel);
        }
    }
    return text;
}

// Each file kind whose transforms are greyed says why when the pointer rests
// on a greyed entry; a file whose entries all work has no such tooltip.
TEST_F(ClipboardDropShelfViewTest, AGreyedTransformSaysWhyUnderThePointer)
{
    auto& view = showShelf();
    struct Case {
        const char* name;
        const char* reasonPart;
    };
    // Each kind greys its resize entry, and the tooltip names the kind's own reason. The reason
    // also holds a phrase common to every kind.
    for (const Case& c : {Case{"drawing.svg", "SVG は画素ではなく図形のデータ"},
                          Case{"sprite.TGA", "TGA の画像を読み書き"}, Case{"scan.jp2", "JP2 の画像を読み書き"},
                          Case{"layers.psd", "PSD の画像を読み書き"}, Case{"favicon.ico", "ICO の画像を読み書き"}}) {
        // The bytes are not real pictures; the shelf decides from the file name alone.
        const std::string id = drop({makeFile(c.name, "not decoded by the shelf")}).id;
        click(view.row(id)->actionsButton());
        ASSERT_NE(view.popup(), nullptr) << c.name;
        ASSERT_EQ(view.popup()->entryButtons().size(), 4u);
        // Entry 2 of the four actions is resize.
        Gtk::Button& resize = *view.popup()->entryButtons()[2];
        ASSERT_FALSE(resize.get_sensitive()) << c.name;
        const auto [x, y] = screenPoint(resize);
        // Tooltips come from pointer motion, so the pointer is moved onto the greyed button.
        input.moveTo(x, y);
        ASSERT_TRUE(spinMainLoopUntil([&] { return shownTooltipText().has_value(); }, 5s)) << c.name;
        EXPECT_NE(shownTooltipText()->find(c.reasonPart), std::string::npos) << *shownTooltipText();
        EXPECT_NE(shownTooltipText()->find("できません"), std::string::npos) << *shownTooltipText();
        if (std::string(c.name) == "drawing.svg") {
            shot("popup-greyed-reason");
        }
        // Entry 3, rename, works for every kind and so carries no tooltip.
        EXPECT_EQ(view.popup()->entryButtons()[3]->get_tooltip_text(), "") << "renaming works: no reason";
        click(view.popup()->closeButton());
        // Moving the pointer away hides the tooltip. The loop waits for both the popup and the
        // tooltip to go before the next kind, so it cannot read the last kind's text.
        input.moveTo(1400, 880);
        ASSERT_TRUE(spinMainLoopUntil([&] { return view.popup() == nullptr && !shownTooltipText(); }, 5s));
    }
}

TEST_F(ClipboardDropShelfViewTest, PopupPagesTheirWidthsAndTheirCallbacks)
{
    auto& view = showShelf();
    // A 1920 × 1080 picture, so the resize page has dimensions to scale.
    const std::string id = drop({makeFile("photo.png", TestSupport::pngOf(1920, 1080))}).id;
    ClipboardDropItemRow* row = view.row(id);
    ASSERT_TRUE(row->actionsButton().get_sensitive());
    // A page's width is laid out on a later turn of the loop (late in a slow build).
    const auto popupWidthIs = [&view](int width) {
        return spinMainLoopUntil(
            [&] { return view.popup() != nullptr && view.popup()->get_allocated_width() == width; }, 5s);
    };
    click(row->actionsButton());
    ASSERT_NE(view.popup(), nullptr);
    EXPECT_EQ(view.popup()->titleLabel().get_text(), "操作");
    // The actions page is 158 px wide; the resize and compression pages are 218 px, and conversion
    // is 158 again.
    EXPECT_TRUE(popupWidthIs(158)) << view.popup()->get_allocated_width();
    ASSERT_EQ(view.popup()->entryButtons().size(), 4u);
    shot("popup-actions");

    // リサイズ: 75% of 1920 × 1080.
    click(*view.popup()->entryButtons()[2]);
    ASSERT_NE(view.popup(), nullptr);
    EXPECT_EQ(view.popup()->kind(), Kind::resize);
    EXPECT_TRUE(popupWidthIs(218)) << view.popup()->get_allocated_width();
    ASSERT_NE(view.popup()->percentLabel(), nullptr);
    EXPECT_EQ(view.popup()->percentLabel()->get_text(), "75%");
    // 1920 × 0.75 = 1440 and 1080 × 0.75 = 810.
    EXPECT_EQ(view.popup()->targetSizeLabel()->get_text(), "1440×810");
    shot("popup-resize");
    // The slider's value is the scale as a fraction, so 0.1 reads as 10%.
    view.popup()->slider()->set_value(0.1);
    EXPECT_EQ(view.popup()->percentLabel()->get_text(), "10%");
    view.popup()->slider()->set_value(0.5);
    click(*view.popup()->confirmButton());
    EXPECT_EQ(view.popup(), nullptr) << "an action closes the popup";
    // Confirming passes one Resize operation for this entry's id, with the slider's scale of 0.5.
    ASSERT_EQ(transforms.size(), 1u);
    EXPECT_EQ(transforms[0].first, id);
    ASSERT_TRUE(std::holds_alternative<ClipboardDropTransformOperation::Resize>(transforms[0].second.value));
    EXPECT_DOUBLE_EQ(std::get<ClipboardDropTransformOperation::Resize>(transforms[0].second.value).scale, 0.5);

    // 圧縮: "強" at first; "弱" then "圧縮する" passes light.
    click(row->actionsButton());
    click(*view.popup()->entryButtons()[1]);
    ASSERT_EQ(view.popup()->kind(), Kind::compression);
    EXPECT_TRUE(popupWidthIs(218)) << view.popup()->get_allocated_width();
    // Three strengths, and index 2 is chosen when the page opens.
    ASSERT_EQ(view.popup()->strengthButtons().size(), 3u);
    EXPECT_TRUE(view.popup()->strengthButtons()[2]->get_active());
    EXPECT_EQ(view.popup()->strengthButtons()[2]->get_label(), "強");
    shot("popup-compression");
    // Index 0 is the light strength, which confirming passes on.
    click(*view.popup()->strengthButtons()[0]);
    click(*view.popup()->confirmButton());
    EXPECT_EQ(view.popup(), nullptr);
    ASSERT_EQ(transforms.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<ClipboardDropTransformOperation::Compress>(transforms[1].second.value));
    EXPECT_EQ(std::get<ClipboardDropTransformOperation::Compress>(transforms[1].second.value).strength,
              ClipboardDropCompressionStrength::light);

    // 変換: one entry per target, the chosen one passed on.
    click(row->actionsButton());
    click(*view.popup()->entryButtons()[0]);
    ASSERT_EQ(view.popup()->kind(), Kind::conversion);
    EXPECT_TRUE(popupWidthIs(158)) << view.popup()->get_allocated_width();
    ASSERT_FALSE(view.popup()->entryButtons().empty());
    shot("popup-conversion");
    // A target entry acts at once, without a confirm button, and passes a Convert operation.
    click(*view.popup()->entryButtons()[0]);
    ASSERT_EQ(transforms.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ClipboardDropTransformOperation::Convert>(transforms[2].second.value));
}

// A wrong choice on the actions page is undone with the back button of the
// page it led to: the actions again, in the same popup, nothing started, and
// the scale chosen before kept.
TEST_F(ClipboardDropShelfViewTest, EachPageAfterTheActionsLeadsBackToThem)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("photo.png", TestSupport::pngOf(1920, 1080))}).id;
    click(view.row(id)->actionsButton());
    ASSERT_NE(view.popup(), nullptr);
    // The back button is hidden on the first page.
    EXPECT_FALSE(view.popup()->backButton().get_visible()) << "the actions are the first page";
    // Entries 0, 1 and 2 lead to the conversion, compression and resize pages.
    for (const auto& [entry, kind] : {std::pair{0, Kind::conversion}, {1, Kind::compression}, {2, Kind::resize}}) {
        click(*view.popup()->entryButtons()[entry]);
        ASSERT_NE(view.popup(), nullptr);
        ASSERT_EQ(view.popup()->kind(), kind);
        ASSERT_TRUE(view.popup()->backButton().get_mapped()) << "page " << entry;
        if (kind == Kind::resize) {
            // A scale set before going back, checked once the resize page is opened again.
            view.popup()->slider()->set_value(0.5);
            shot("popup-resize-with-back");
        }
        click(view.popup()->backButton());
        ASSERT_NE(view.popup(), nullptr) << "page " << entry;
        EXPECT_EQ(view.popup()->kind(), Kind::actions);
        EXPECT_EQ(view.popup()->titleLabel().get_text(), "操作");
        EXPECT_FALSE(view.popup()->backButton().get_visible());
        // Back gives the same four actions with the same title, and no back button again.
        EXPECT_EQ(view.popup()->entryButtons().size(), 4u);
    }
    click(*view.popup()->entryButtons()[2]);
    ASSERT_NE(view.popup()->percentLabel(), nullptr);
    // The resize page opened again still shows 50%: the scale chosen earlier was kept.
    EXPECT_EQ(view.popup()->percentLabel()->get_text(), "50%");
    // Going back never passes an operation.
    EXPECT_TRUE(transforms.empty());
}

// A transform started from a row far down the list puts its placeholder at
// the top: the list scrolls there, so the user sees it.
TEST_F(ClipboardDropShelfViewTest, StartingATransformScrollsThePlaceholderIntoView)
{
    auto& view = showShelf();
    // This handler runs a real conversion through the store. A placeholder entry then appears at
    // the top, unlike the recording handler.
    view.setTransformHandler([this](const std::string& id, const ClipboardDropTransformOperation& operation) {
        store.convertDropItem(id, std::get<ClipboardDropTransformOperation::Convert>(operation.value).target);
    });
    std::string oldest;
    for (int index = 0; index < 10; ++index) {
        const std::string id = drop({makeFile("p" + std::to_string(index) + ".png", TestSupport::pngOf(16, 16))}).id;
        if (index == 0) {
            oldest = id;
        }
    }
    const auto adjustment = view.scroller().get_vadjustment();
    // At least 150 px more content than fits, so the oldest row lies below the view when the list
    // is scrolled down.
    ASSERT_TRUE(spinMainLoopUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 150; }, 5s));
    // Scrolls to the very bottom, where the oldest entry, p0.png, shows.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    spinMainLoopFor(100ms);
    ASSERT_GT(adjustment->get_value(), 0);

    click(view.row(oldest)->actionsButton());
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popup() != nullptr; }, 3s));
    click(*view.popup()->entryButtons()[0]);
    ASSERT_EQ(view.popup()->kind(), Kind::conversion);
    click(*view.popup()->entryButtons()[0]);
    // Ten entries plus the conversion's placeholder, which the store puts at the front.
    ASSERT_TRUE(spinMainLoopUntil([&] { return store.dropItems().size() == 11u; }, 5s));
    const std::string placeholder = store.dropItems().front().id;
    spinMainLoopFor(150ms);
    shot("transform-placeholder-in-view");
    // The list is back at its top, and the placeholder row lies fully inside the scroller's
    // visible height.
    EXPECT_EQ(adjustment->get_value(), adjustment->get_lower());
    ClipboardDropItemRow* row = view.row(placeholder);
    ASSERT_NE(row, nullptr);
    int x = 0;
    int y = 0;
    // translate_coordinates gives the row's top edge in the scroller's coordinates; 0 is the
    // scroller's own top.
    ASSERT_TRUE(row->translate_coordinates(view.scroller(), 0, 0, x, y));
    EXPECT_GE(y, 0);
    EXPECT_LE(y + row->get_allocated_height(), view.scroller().get_allocated_height());
}

TEST_F(ClipboardDropShelfViewTest, AClickBesideThePopupClosesItWithoutAnAction)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("photo.png", TestSupport::pngOf(40, 30))}).id;
    click(view.row(id)->actionsButton());
    ASSERT_NE(view.popup(), nullptr);
    // Below the popup, over the list.
    click(*view.row(id), 0.2, 0.5);
    EXPECT_TRUE(spinMainLoopUntil([&] { return view.popup() == nullptr; }, 2s));
    // The outside click closes the popup with no transform, no rename and no deletion.
    EXPECT_TRUE(transforms.empty());
    EXPECT_FALSE(view.renamingDropItemID());
    EXPECT_EQ(store.dropItems().size(), 1u);

    // The close button closes it as well; deleting its entry too.
    click(view.row(id)->actionsButton());
    click(view.popup()->closeButton());
    EXPECT_EQ(view.popup(), nullptr);
    click(view.row(id)->actionsButton());
    ASSERT_NE(view.popup(), nullptr);
    // Deleting the entry from the store closes the popup that belonged to it.
    store.deleteDropItem(id);
    spinMainLoopFor(60ms);
    EXPECT_EQ(view.popup(), nullptr);
    EXPECT_TRUE(transforms.empty());
}

// A main loop busy as the popup opens or closes (its page laid out on a
// loaded machine) still shows the slide from its start: the first frames are
// part of the way, never the end at once.
TEST_F(ClipboardDropShelfViewTest, ThePopupsSlideIsSeenAfterALateFirstFrame)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("photo.png", TestSupport::pngOf(64, 48))}).id;
    for (const bool opening : {true, false}) {
        // Opening clicks the row's actions button, and closing clicks the popup's own close
        // button.
        const auto [x, y] =
            opening ? screenPoint(view.row(id)->actionsButton()) : screenPoint(view.popup()->closeButton());
        input.clickAt(x, y);
        ASSERT_TRUE(spinMainLoopUntil([&] { return (view.popup() != nullptr) == opening; }, 3s));
        // Blocks the main loop for 400 ms, as a loaded machine would, right after the popup's
        // state changed.
        std::this_thread::sleep_for(400ms);
        const double from = opening ? 0 : 1;
        // The first presence value that moves away from its start must lie strictly between 0 and
        // 1. The slide is therefore timed from its first frame, not from the click, so the delay
        // cannot skip it.
        ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() != from; }, 3s));
        EXPECT_GT(view.popupPresence(), 0) << (opening ? "opening" : "closing");
        EXPECT_LT(view.popupPresence(), 1) << (opening ? "opening" : "closing");
        ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() == 1 - from; }, 3s));
    }
}

// The popup grows in from its top right corner as it fades in, and fades
// out as a picture that takes no click: the clicks of a quick hand during
// the fade reach the list under it, so a transform chosen just before runs
// once, and the entry's popup opens again at once, fully shown.
TEST_F(ClipboardDropShelfViewTest, ThePopupFadesInAndOutAndItsFadeTakesNoClick)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("photo.png", TestSupport::pngOf(1920, 1080))}).id;
    const auto grab = [this](const Gdk::Rectangle& area) {
        // Waits for the X server to process every request sent, so the capture shows what has been
        // drawn.
        gdk_display_sync(gdk_display_get_default());
        return Gdk::Pixbuf::create(window.get_window(), area.get_x(), area.get_y(), area.get_width(),
                                   area.get_height());
    };
    // How far apart two pictures of the same size are, per channel on average.
    const auto distance = [](const Glib::RefPtr<Gdk::Pixbuf>& a, const Glib::RefPtr<Gdk::Pixbuf>& b) {
        double total = 0;
        for (int y = 0; y < a->get_height(); ++y) {
            const guint8* rowA = a->get_pixels() + y * a->get_rowstride();
            const guint8* rowB = b->get_pixels() + y * b->get_rowstride();
            for (int x = 0; x < a->get_width() * a->get_n_channels(); ++x) {
                total += std::abs(int(rowA[x]) - int(rowB[x]));
            }
        }
        // Divided by width × height × channels. Row padding past the last pixel is never read.
        return total / (a->get_width() * a->get_height() * a->get_n_channels());
    };
    const auto presenceWithin = [&view](double low, double high) {
        return spinMainLoopUntil([&] { return view.popupPresence() > low && view.popupPresence() < high; }, 2s);
    };
    const auto [actionsX, actionsY] = screenPoint(view.row(id)->actionsButton());

    // Open, at rest: the picture with and without the popup.
    input.clickAt(actionsX, actionsY);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popup() != nullptr && view.popupPresence() == 1; }, 3s));
    spinMainLoopFor(100ms);
    int left = 0;
    int top = 0;
    view.popup()->translate_coordinates(window, 0, 0, left, top);
    // The popup's rectangle in window coordinates, measured at rest. Later captures use the same
    // area, so they are comparable.
    const Gdk::Rectangle area{left, top, view.popup()->get_allocated_width(), view.popup()->get_allocated_height()};
    const auto shown = grab(area);
    click(view.popup()->closeButton());
    // Waits for the fade to end as well, so gone shows the area with no popup at all.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !view.isPopupFadingOut() && view.popupPresence() == 0; }, 3s));
    spinMainLoopFor(100ms);
    const auto gone = grab(area);
    const double apart = distance(shown, gone);
    // More than 2 per channel on average means the popup visibly changes the area. The thresholds
    // below are fractions of this distance.
    ASSERT_GT(apart, 2.0) << "the popup does not show";

    // Coming in: part of the way between the two.
    input.clickAt(actionsX, actionsY);
    // Mid-fade, between 0.15 and 0.85 presence. The picture must be more than a tenth of apart
    // from both end states.
    ASSERT_TRUE(presenceWithin(0.15, 0.85)) << "no frame between gone and shown: " << view.popupPresence();
    const auto comingIn = grab(area);
    EXPECT_GT(distance(comingIn, gone), apart * 0.1);
    EXPECT_GT(distance(comingIn, shown), apart * 0.1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() == 1; }, 3s));
    shot("popup-shown");

    // Going out after the close button, the same.
    click(view.popup()->closeButton(), 0.5, 0.5);
    // Right after the close, the popup has either started fading or has already faded.
    ASSERT_TRUE(view.isPopupFadingOut() || view.popupPresence() == 0);
    // popup() is null as soon as the close is clicked, even while the faded picture still shows.
    ASSERT_EQ(view.popup(), nullptr);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() == 0; }, 3s));

    input.clickAt(actionsX, actionsY);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() == 1; }, 3s));
    const auto [closeX, closeY] = screenPoint(view.popup()->closeButton());
    input.clickAt(closeX, closeY);
    ASSERT_TRUE(presenceWithin(0.15, 0.85)) << "no frame between shown and gone: " << view.popupPresence();
    // The close is fading, and the picture below is caught between the two states.
    ASSERT_TRUE(view.isPopupFadingOut());
    const auto goingOut = grab(area);
    EXPECT_GT(distance(goingOut, gone), apart * 0.1);
    EXPECT_GT(distance(goingOut, shown), apart * 0.1);

    // A click on the row's button under the fading popup opens it again,
    // and it ends fully shown, as it looks at rest.
    input.clickAt(actionsX, actionsY);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popup() != nullptr; }, 2s)) << "the click was lost";
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() == 1 && !view.isPopupFadingOut(); }, 3s));
    spinMainLoopFor(100ms);
    // Within 5% of apart from the resting picture, so the reopened popup ends fully shown.
    EXPECT_LT(distance(grab(area), shown), apart * 0.05) << "not fully shown";

    // A transform chosen, and at once a second click on the same place: the
    // transform runs once, the second click reaches the list, not the picture.
    click(*view.popup()->entryButtons()[0]);
    ASSERT_EQ(view.popup()->kind(), Kind::conversion);
    const auto [targetX, targetY] = screenPoint(*view.popup()->entryButtons()[0]);
    // The first click runs the transform and starts the fade.
    input.clickAt(targetX, targetY);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.isPopupFadingOut(); }, 2s));
    // The second click at the same spot goes to the list under the fade and must not act on the
    // faded popup.
    input.clickAt(targetX, targetY);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popupPresence() == 0 && !view.isPopupFadingOut(); }, 3s));
    spinMainLoopFor(200ms);
    // One transform, no popup, and the entry count unchanged at 1.
    EXPECT_EQ(transforms.size(), 1u);
    EXPECT_EQ(view.popup(), nullptr);
    EXPECT_EQ(store.dropItems().size(), 1u) << "the second click deleted the entry under it";
}

// GTK's tooltip window, while one shows.
bool aTooltipShows()
{
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        // A tooltip shows if any mapped toplevel's GType name is GtkTooltipWindow.
        if (std::string_view(G_OBJECT_TYPE_NAME(window->gobj())) == "GtkTooltipWindow" && window->get_mapped()) {
            return true;
        }
    }
    return false;
}

// The stack draws in its parent's window: on its own, outside a row's
// drag-out surface, it still takes the pointer, for its tooltip and a double click.
TEST_F(ClipboardDropShelfViewTest, AThumbnailStackOnItsOwnShowsItsTooltipAndOpensOnADoubleClick)
{
    const fs::path file = makeFile("tile.png", TestSupport::pngOf(20, 20));
    // The stack is built on its own, outside a row, for one real PNG file.
    auto* stack = Gtk::make_managed<ClipboardDropThumbnailStack>(
        ClipboardDropThumbnailServices{
            .thumbnailCache = thumbnailCache,
            .thumbnailer = thumbnailer,
            .clock = clock,
            .openFile = [this](const fs::path& opened) { this->opened.push_back(opened); },
        },
        std::vector<fs::path>{file});
    column.pack_start(*stack, Gtk::PACK_SHRINK);
    window.show_all();
    ASSERT_TRUE(spinMainLoopUntil([&] { return stack->get_mapped(); }, 10s));
    // No window of its own: it draws in its parent's window and still receives the pointer.
    EXPECT_FALSE(stack->get_has_window());
    const auto [x, y] = screenPoint(*stack);
    input.moveTo(x, y);
    // A second move makes a motion event inside the stack; the tooltip comes after pointer motion.
    input.moveTo(x + 1, y + 1);
    EXPECT_TRUE(spinMainLoopUntil(aTooltipShows, 3s)) << "the tile's name never came up";
    input.doubleClick(1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !opened.empty(); }, 3s));
    // openFile gets the file path the stack was given.
    EXPECT_EQ(opened, std::vector<fs::path>{file});
    input.moveTo(1400, 880);
    EXPECT_TRUE(spinMainLoopUntil([] { return !aTooltipShows(); }, 3s));
}

TEST_F(ClipboardDropShelfViewTest, ThePopupsCloseButtonKeepsItsTooltipBackUntilThePointerMoves)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("photo.png", TestSupport::pngOf(40, 30))}).id;
    const auto [x, y] = screenPoint(view.row(id)->actionsButton());
    input.clickAt(x, y);
    ASSERT_TRUE(spinMainLoopUntil([&] { return view.popup() != nullptr && view.popup()->get_mapped(); }, 2s));
    // The popup opens with its close button where the pointer rests.
    auto& close = view.popup()->closeButton();
    const auto [closeX, closeY] = screenPoint(close);
    // The popup is laid out so its close button opens where the pointer already is: within half
    // the button's size of the click point.
    ASSERT_LE(std::abs(closeX - x), close.get_allocated_width() / 2) << "the layout moved: adjust the test";
    ASSERT_LE(std::abs(closeY - y), close.get_allocated_height() / 2) << "the layout moved: adjust the test";

    // No tooltip for 1.5 s while the pointer has not moved since the click.
    EXPECT_FALSE(spinMainLoopUntil(aTooltipShows, 1500ms)) << "「閉じる」 shows before the pointer moved";

    // Moved over the button, the pointer gets its tooltip as usual.
    input.moveTo(closeX + 2, closeY + 1);
    input.moveTo(closeX + 3, closeY + 2);
    EXPECT_TRUE(spinMainLoopUntil(aTooltipShows, 3s)) << "the tooltip never came";
    input.moveTo(1400, 880);
    EXPECT_TRUE(spinMainLoopUntil([] { return !aTooltipShows(); }, 3s));
}

TEST(ClipboardDropTransformPopupRulesTest, TargetSizeAndPercentTexts)
{
    const struct {
        Platform::PixelSize size;
        double scale;
        const char* text;
    } cases[] = {
        {{1920, 1080}, 0.75, "1440×810"},
        {{1001, 333}, 0.75, "751×250"},
        {{5, 5}, 0.1, "1×1"},
        {{4, 4}, 0.1, "1×1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipboardDropTransformPopup::resizeTargetText(c.size, c.scale), c.text);
    }
    EXPECT_EQ(ClipboardDropTransformPopup::percentText(0.75), "75%");
    EXPECT_EQ(ClipboardDropTransformPopup::percentText(0.1), "10%");
    EXPECT_EQ(ClipboardDropTransformPopup::iconName(ClipboardDropConversionTarget::webP), "photo");
    EXPECT_EQ(ClipboardDropTransformPopup::iconName(ClipboardDropConversionTarget::mp4), "film");
    EXPECT_EQ(ClipboardDropTransformPopup::iconName(ClipboardDropConversionTarget::m4a), "waveform");
    // Every conversion target's icon name has a mapped symbol, so none would draw blank.
    for (const auto target : ClipboardDropConversionTargets::allCases()) {
        EXPECT_TRUE(Platform::SymbolIcon::isMapped(ClipboardDropTransformPopup::iconName(target)));
    }
}

TEST_F(ClipboardDropShelfViewTest, PopupWithoutSizesSaysSo)
{
    // A file with no byte count and no pixel size.
    const ClipboardDropItem item{"X", {ClipboardDropFile{"F", "a.png", "/x/a.png", {}, {}}}};
    // Popups built directly, without a shelf or window; each constructor's arguments choose the
    // page kind, the item and three flags.
    ClipboardDropTransformPopup compression(Kind::compression, item, {}, true, true, true, {});
    ClipboardDropTransformPopup resize(Kind::resize, item, {}, true, true, true, {});
    ClipboardDropTransformPopup noFiles(Kind::resize, ClipboardDropItem{"Y", {}}, {}, true, true, true, {});
    // With the second flag false, entries 0 and 2 are greyed and entries 1 and 3 work.
    ClipboardDropTransformPopup actions(Kind::actions, item, {}, true, false, true, {});
    ASSERT_NE(compression.byteCountLabel(), nullptr);
    // Without a byte count, the compression page shows its unknown-size text.
    EXPECT_EQ(compression.byteCountLabel()->get_text(), "容量不明");
    // With no pixel size, or with no files, the resize page shows its unavailable label and has no
    // slider or confirm button.
    for (auto* page : {&resize, &noFiles}) {
        ASSERT_NE(page->unavailableLabel(), nullptr);
        EXPECT_EQ(page->unavailableLabel()->get_text(), "サイズを取得できません");
        EXPECT_EQ(page->slider(), nullptr);
        EXPECT_EQ(page->confirmButton(), nullptr);
    }
    // Entries follow their flags: no targets, no resize.
    ASSERT_EQ(actions.entryButtons().size(), 4u);
    EXPECT_FALSE(actions.entryButtons()[0]->get_sensitive());
    EXPECT_TRUE(actions.entryButtons()[1]->get_sensitive());
    EXPECT_FALSE(actions.entryButtons()[2]->get_sensitive());
    EXPECT_TRUE(actions.entryButtons()[3]->get_sensitive());
}

// --- renaming -------------------------------------------------------------------------

class ClipboardDropRenameTest : public ClipboardDropShelfViewTest {
protected:
    // Starts renaming the entry from its popup, as a user does.
    ClipboardDropItemRow& startRename(const std::string& id)
    {
        // Entry 3 of the popup starts the rename, as it does for a user.
        click(shelf->row(id)->actionsButton());
        // On a loaded machine the popup may take a moment; without it the
        // test cannot go on (a helper returning a row cannot ASSERT).
        if (!spinMainLoopUntil([&] { return shelf->popup() != nullptr; }, 3s)) {
            throw std::runtime_error("the entry's popup did not open");
        }
        click(*shelf->popup()->entryButtons()[3]);
        // Renaming starts once the row's field has keyboard focus.
        EXPECT_TRUE(spinMainLoopUntil([&] { return shelf->row(id)->renameField().has_focus(); }, 3s));
        spinMainLoopFor(100ms);
        return *shelf->row(id);
    }

    // The stored name of the newest entry's first file; every rename test has just one entry.
    std::string onlyName() const { return store.dropItems().front().files.front().originalName; }
};

TEST_F(ClipboardDropRenameTest, ReturnCommitsOnceWithTheBaseNameSelectedAtFirst)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("holiday photo.png", TestSupport::pngOf(8, 8))}).id;
    auto& row = startRename(id);
    EXPECT_EQ(view.popup(), nullptr);
    EXPECT_EQ(view.renamingDropItemID(), id);
    int start = 0;
    int end = 0;
    // The base name is selected, without its extension. Glib::ustring counts characters, matching
    // GTK's offsets.
    ASSERT_TRUE(row.renameField().get_selection_bounds(start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, int(Glib::ustring("holiday photo").size()));
    EXPECT_EQ(row.renameField().get_text(), "holiday photo");
    shot("rename");

    // Typing replaces the selection, so the field holds just "x". The extension is added back on
    // commit: "x.png".
    type(XK_x);
    // Two Returns in a row: the second must not commit again once the rename has ended.
    input.typeKey(XK_Return);
    input.typeKey(XK_Return);
    ASSERT_TRUE(spinMainLoopUntil([&] { return onlyName() == "x.png"; }, 3s));
    spinMainLoopFor(150ms);
    EXPECT_FALSE(view.renamingDropItemID());
    EXPECT_FALSE(view.row(id)->isRenaming());
    EXPECT_EQ(onlyName(), "x.png");
}

TEST_F(ClipboardDropRenameTest, AClickOutsideCommitsOnceAndStillReachesItsTarget)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("a.png", TestSupport::pngOf(8, 8))}).id;
    startRename(id);
    type(XK_b);
    // The click ends the rename and commits "b". The button still gets that same click.
    click(outsideButton);
    ASSERT_TRUE(spinMainLoopUntil([&] { return onlyName() == "b.png"; }, 3s));
    EXPECT_EQ(outsideClicks, 1) << "the click went on to the button";
    EXPECT_FALSE(view.renamingDropItemID());
    // Once the rename is over, another click only counts and the name stays.
    click(outsideButton);
    EXPECT_EQ(outsideClicks, 2);
    EXPECT_EQ(onlyName(), "b.png");
}

TEST_F(ClipboardDropRenameTest, AClickInAnotherWindowOfOursCommits)
{
    Gtk::Window other;
    other.set_decorated(false);
    other.set_size_request(120, 80);
    // Placed 40 px to the right of the shelf's window, at 120 + 352 + 40 = 512, level with it.
    other.move(windowX + shelfWidth + 40, windowY);
    Gtk::Button otherButton("other");
    int otherClicks = 0;
    otherButton.signal_clicked().connect([&] { ++otherClicks; });
    other.add(otherButton);
    other.show_all();
    ASSERT_TRUE(spinMainLoopUntil([&] { return other.get_mapped(); }, 10s));

    showShelf();
    const std::string id = drop({makeFile("a.png", TestSupport::pngOf(8, 8))}).id;
    startRename(id);
    type(XK_c);
    int x = 0;
    int y = 0;
    other.get_window()->get_origin(x, y);
    // The middle of the other 120 × 80 window, where its button is.
    input.clickAt(x + 60, y + 40);
    ASSERT_TRUE(spinMainLoopUntil([&] { return onlyName() == "c.png"; }, 3s));
    EXPECT_EQ(otherClicks, 1);
    EXPECT_FALSE(shelf->renamingDropItemID());
}

TEST_F(ClipboardDropRenameTest, EscapeRenamesNothingAndEndsTheRename)
{
    auto& view = showShelf();
    const std::string id = drop({makeFile("keep.png", TestSupport::pngOf(8, 8))}).id;
    auto& row = startRename(id);
    type(XK_z);
    // Escape throws away the typed "z". The field hides and the stored name is unchanged.
    type(XK_Escape);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !view.renamingDropItemID(); }, 3s));
    EXPECT_FALSE(row.isRenaming());
    EXPECT_FALSE(row.renameField().get_visible());
    // A later click elsewhere does not commit the abandoned text either.
    click(outsideButton);
    EXPECT_EQ(onlyName(), "keep.png");

    // A blank name counts as a cancel as well.
    startRename(id);
    // The space replaces the selected base name. Trimmed, it is empty, so Return cancels rather
    // than commits.
    type(XK_space);
    type(XK_Return);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !view.renamingDropItemID(); }, 3s));
    EXPECT_EQ(onlyName(), "keep.png");
}

// A name pasted from elsewhere, with Japanese text, an underscore typed after
// it and a tab the paste brought along: the field shows the underscore (the
// Japanese face's descent fits in it) and the tab is dropped from the name.
TEST_F(ClipboardDropRenameTest, APastedJapaneseNameKeepsItsUnderscoreVisibleAndDropsItsTab)
{
    showShelf();
    const std::string id = drop({makeFile("a.png", TestSupport::pngOf(8, 8))}).id;
    auto& field = startRename(id).renameField();
    // Puts the text with a trailing tab on the system clipboard for the Ctrl+V below.
    Gtk::Clipboard::get()->set_text("写真テスト\t");
    spinMainLoopFor(100ms);
    input.typeKeyWithModifiers({XK_Control_L}, XK_v);
    // The paste is done when the Japanese text appears in the field.
    ASSERT_TRUE(spinMainLoopUntil([&] { return field.get_text().find("テスト") != Glib::ustring::npos; }, 3s))
        << field.get_text();
    input.typeKeyWithModifiers({XK_Shift_L}, XK_minus);  // "_"
    type(XK_v);
    type(XK_2);
    ASSERT_TRUE(spinMainLoopUntil([&] { return field.get_text().raw().ends_with("_v2"); }, 3s)) << field.get_text();
    // The tab is gone from the field itself, not only from the committed name.
    EXPECT_EQ(field.get_text(), "写真テスト_v2") << "the pasted tab is dropped as it comes in";
    // The cursor stands at the end, away from the underscore.
    field.set_position(-1);
    spinMainLoopFor(150ms);
    shot("rename-japanese-underscore");

    // The underscore's own columns of the field, as drawn on the screen: its
    // stroke is the only ink there, and it must not be clipped away.
    const Glib::RefPtr<Pango::Layout> layout = field.get_layout();
    const std::string drawn = layout->get_text();
    const auto underscore = drawn.find('_');
    ASSERT_NE(underscore, std::string::npos) << drawn;
    const Pango::Rectangle glyph = layout->index_to_pos(int(underscore));
    int layoutX = 0;
    int layoutY = 0;
    field.get_layout_offsets(layoutX, layoutY);
    // The underscore glyph's columns in field coordinates, narrowed by 1 px on each side to keep
    // neighbouring glyphs out.
    const int left = layoutX + PANGO_PIXELS(glyph.get_x()) + 1;
    const int right = layoutX + PANGO_PIXELS(glyph.get_x() + glyph.get_width()) - 1;
    ASSERT_GT(right, left);
    int fieldX = 0;
    int fieldY = 0;
    field.translate_coordinates(window, 0, 0, fieldX, fieldY);
    const auto pixbuf =
        Gdk::Pixbuf::create(window.get_window(), fieldX + left, fieldY, right - left, field.get_allocated_height());
    int inked = 0;
    const guint8* pixels = pixbuf->get_pixels();
    for (int y = 0; y < pixbuf->get_height(); ++y) {
        for (int x = 0; x < pixbuf->get_width(); ++x) {
            const guint8* p = pixels + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
            // Dark means red + green + blue below 330, an average under 110 per channel.
            inked += (p[0] + p[1] + p[2]) < 3 * 110 ? 1 : 0;
        }
    }
    // The field's frame is light; dark pixels in these columns are the stroke.
    EXPECT_GE(inked, right - left) << "the underscore is clipped";

    type(XK_Return);
    // The committed name gets the extension back.
    ASSERT_TRUE(spinMainLoopUntil([&] { return onlyName() == "写真テスト_v2.png"; }, 3s)) << onlyName();
    // The shelf's first line shows the full new name, extension included.
    EXPECT_EQ(shelf->lineTexts().front(), "写真テスト_v2.png");
}

}  // namespace
