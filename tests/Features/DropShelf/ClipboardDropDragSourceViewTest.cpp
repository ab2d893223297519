// The drag-out surface over the shelf's rows: its threshold and frames as
// tables, its picture drawn off screen, and, in a real shelf on a private X
// server driven through XTest, drags onto another window and double clicks
// on the thumbnail slot. With QUORVELAI_DROP_DRAG_SHOTS naming a folder, the
// screen around the pointer is saved there during the drags.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <gdkmm/screen.h>
#include <glibmm/convert.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardTestDoubles.h"
#include "ClipboardViewTestSupport.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "OwnDisplayRun.h"
#include "Platform/Preferences.h"
#include "Shared/Views/Drawing.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetScreenPoint.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Surface = ClipboardDropDragSourceView;
using Platform::Point;
using Platform::Rect;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// GTK 3's drag and drop works only on its default display: the tests in
// windows run in a child of this program whose default display is private.
const TestSupport::OwnDisplayRun ownDisplay("QUORVELAI_DROP_DRAG_SOURCE_TEST_OWN_DISPLAY");

// --- the rules, without a window --------------------------------------------------------

TEST(ClipboardDropDragSourceRulesTest, APressMustMoveFourPoints)
{
    // Each case is a pointer position after a press at (10, 10). The rule follows the
    // straight-line distance, with at least 4 needed to start. (14, 10) is exactly 4 and starts;
    // (13.9, 10) and (10, 6.1) are 3.9 and do not. (13, 14) is 5 away and starts, while (12, 13)
    // is about 3.6 away and does not.
    const struct {
        Point to;
        bool starts;
    } cases[] = {
        {{13.9, 10}, false}, {{14, 10}, true}, {{10, 6.1}, false},
        {{10, 14}, true},    {{13, 14}, true}, {{12, 13}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Surface::shouldStartDragging({10, 10}, c.to), c.starts) << c.to.x << ", " << c.to.y;
    }
}

TEST(ClipboardDropDragSourceRulesTest, FramesFanOutAroundThePressInsideTheSurface)
{
    // Frames are 42 × 42 and centred on the press: 100 − 21 = 79 and 27 − 21 = 6. With more files
    // the frames sit 11 apart around that spot, at most three of them. For two files they land at
    // 79 ∓ 5.5. For five, the first is at 79 − 11 = 68 and the fourth and fifth repeat the third
    // at 90.
    const struct {
        int index;
        int count;
        Point centre;
        Rect frame;
    } cases[] = {
        {0, 1, {100, 27}, {79, 6, 42, 42}},
        {0, 2, {100, 27}, {73.5, 6, 42, 42}},
        {1, 2, {100, 27}, {84.5, 6, 42, 42}},
        {0, 5, {100, 27}, {68, 6, 42, 42}},
        {1, 5, {100, 27}, {79, 6, 42, 42}},
        {2, 5, {100, 27}, {90, 6, 42, 42}},
        {3, 5, {100, 27}, {90, 6, 42, 42}},
        {4, 5, {100, 27}, {90, 6, 42, 42}},
        // Near the leading and top edges: never negative.
        {0, 1, {10, 27}, {0, 6, 42, 42}},
        {0, 3, {25, 5}, {0, 0, 42, 42}},
        {2, 3, {25, 5}, {15, 0, 42, 42}},
        // Near the far edges: inside the surface.
        {2, 3, {295, 50}, {258, 12, 42, 42}},
    };
    // Frames are clamped into the 300 × 54 surface. A press at (25, 5) puts the first of three
    // frames at −7, which clamps to 0, and the third at 15. A press at (295, 50) would put the
    // third frame at 285 and 29, which clamp to 300 − 42 = 258 and 54 − 42 = 12.
    for (const auto& c : cases) {
        EXPECT_EQ(Surface::draggingFrame(c.index, c.count, c.centre, 300, 54), c.frame)
            << c.index << " of " << c.count << " at " << c.centre.x << ", " << c.centre.y;
    }
    // A surface smaller than a frame keeps it at its origin.
    EXPECT_EQ(Surface::draggingFrame(0, 1, {20, 20}, 30, 30), (Rect{0, 0, 42, 42}));
    // The slot keeps a width of 58 from x 12, so it ends at x 70, and a height of 42 centred
    // vertically: (54 − 42) / 2 = 6. At a height of 30 the centred top would be −6, so it clamps
    // to 0.
    EXPECT_EQ(Surface::previewOpenRect(54), (Rect{12, 6, 58, 42}));
    EXPECT_EQ(Surface::previewOpenRect(30), (Rect{12, 0, 58, 42}));
}

// The pixel at (x, y) as 0xAARRGGBB, premultiplied.
std::uint32_t pixel(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y)
{
    // Pending drawing is flushed into memory before the raw bytes are read. Each ARGB32 pixel is
    // read as one native-endian 32-bit word, so the value comes out as 0xAARRGGBB whatever the
    // byte order.
    surface->flush();
    return *reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride() + x * 4);
}

TEST(ClipboardDropDragSourceRulesTest, APictureCoversTheSquareCentredCornersIncluded)
{
    // 100 × 400: green in its middle 168 rows, red above and below. Scaled to
    // 42 × 168, only the middle 42 points show: all green.
    Platform::ImageCodec::Image tall = TestSupport::solidImage(100, 400, {255, 0, 0});
    // Rows 116 to 283 are the middle 168 of 400 rows, since (400 − 168) / 2 = 116. Channel 0 (red)
    // is set to 0 and channel 1 (green) to 255.
    for (int y = 116; y < 284; ++y) {
        for (int x = 0; x < 100; ++x) {
            tall.rgba[(std::size_t(y) * 100 + x) * 4 + 0] = 0;
            tall.rgba[(std::size_t(y) * 100 + x) * 4 + 1] = 255;
        }
    }
    const auto rendered =
        Surface::renderDragImage(Drawing::imageSurface(tall), Gdk::RGBA("#ffffff"), Gdk::RGBA("#000000"));
    ASSERT_EQ(rendered->get_width(), 42);
    ASSERT_EQ(rendered->get_height(), 42);
    // Both the centre and the outer pixels near every edge and corner are green. The picture is
    // cropped to the middle square and fills it, with no rounding at its corners.
    for (const auto& [x, y] : {std::pair{21, 21}, {21, 3}, {21, 38}, {3, 21}, {38, 21}, {3, 3}, {38, 38}}) {
        EXPECT_EQ(pixel(rendered, x, y), 0xFF00FF00u) << x << ", " << y;
    }
    // Without a picture: the card alone, white at 94 %.
    const auto empty = Surface::renderDragImage({}, Gdk::RGBA("#ffffff"), Gdk::RGBA("#000000"));
    // The alpha byte of the empty card should be about 0.94 × 255 ≈ 240, allowing 1 either way.
    EXPECT_NEAR(double(pixel(empty, 21, 21) >> 24), 0.94 * 255, 1);
    EXPECT_EQ(pixel(empty, 0, 0) >> 24, 0u) << "the rounded corner";
}

constexpr TestSupport::Colour thumbnailColour{40, 120, 220};
constexpr TestSupport::Colour iconColour{240, 140, 20};

// Blue pictures for files, none for folders; orange icons.
class SolidThumbnailer : public Platform::Thumbnailer {
public:
    // A directory gets no thumbnail, so folders fall back to fileIcon, and an orange icon marks
    // that fallback on screen.
    std::optional<Platform::ImageCodec::Image> thumbnail(const fs::path& file, Platform::PixelSize) override
    {
        if (fs::is_directory(file)) {
            return std::nullopt;
        }
        return TestSupport::solidImage(48, 32, thumbnailColour);
    }
    std::optional<Platform::ImageCodec::Image> fileIcon(const fs::path&, int pixelSize) override
    {
        return TestSupport::solidImage(pixelSize, pixelSize, iconColour);
    }
    // A scale of 1 keeps pixel sizes equal to point sizes in the expected frames and icons.
    int displayScale() override { return 1; }
};

class ClipboardDropDragImageTest : public TestSupport::TestHomeFixture {};

std::uint32_t rgbOf(TestSupport::Colour colour)
{
    // This packs the colour as 0xRRGGBB to compare with a pixel whose alpha is masked off. For
    // example, iconColour 240, 140, 20 gives 0xF08C14.
    return std::uint32_t(colour.red) << 16 | std::uint32_t(colour.green) << 8 | std::uint32_t(colour.blue);
}

TEST_F(ClipboardDropDragImageTest, APictureIsTheCachedThumbnailAFoldersIconTheImageItselfOrTheIcon)
{
    SolidThumbnailer thumbnailer;
    FileThumbnailCache cache(thumbnailer);
    TestSupport::FakeClock clock;
    // The surface starts with an empty item; dragImage is asked for pictures of paths passed to it
    // directly.
    const auto surface = Surface::create({cache, thumbnailer, clock, {}}, ClipboardDropItem{});
    const fs::path folder = home.temporary() / "folder";
    fs::create_directories(folder);
    const fs::path red = folder / "red.png";
    TestSupport::writeFile(red, TestSupport::pngOf(10, 10, {255, 0, 0}));
    const fs::path text = folder / "notes.txt";
    TestSupport::writeFile(text, "not a picture");
    // The alpha byte is masked off so that only the colour at the centre of the 42 × 42 picture is
    // compared.
    const auto centre = [&](const fs::path& file) { return pixel(surface->dragImage(file), 21, 21) & 0xFFFFFFu; };

    // The order of preference is the cache's thumbnail, then the file decoded as an image, then
    // the thumbnailer's icon. Text, a folder and a missing path all end at the icon.
    EXPECT_EQ(centre(red), 0xFF0000u) << "the file itself, not in the cache";
    EXPECT_EQ(centre(text), rgbOf(iconColour));
    EXPECT_EQ(centre(folder), rgbOf(iconColour));
    EXPECT_EQ(centre(home.temporary() / "missing.png"), rgbOf(iconColour));
    // The cache loads in the background, so the main loop is spun until the thumbnail is present
    // before checking that it now wins over the file.
    cache.loadThumbnailIfNeeded(red);
    ASSERT_TRUE(spinMainLoopUntil([&] { return cache.thumbnail(red) != nullptr; }, 5s));
    EXPECT_EQ(centre(red), rgbOf(thumbnailColour)) << "the cache's thumbnail first";
}

TEST_F(ClipboardDropDragImageTest, TheDragIconHoldsEveryFilesPictureAtItsFrameTheLaterInFront)
{
    SolidThumbnailer thumbnailer;
    FileThumbnailCache cache(thumbnailer);
    TestSupport::FakeClock clock;
    // Red, green, blue, then two more blue files, none in the cache.
    const TestSupport::Colour colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}};
    ClipboardDropItem item{.id = "five",
                           .files = {},
                           .cacheDirectoryURL = home.temporary(),
                           .isConverted = false,
                           .processingState = ClipboardDropItemProcessingState::ready()};
    for (const auto& colour : colours) {
        // Each file is named after the current count, so the names run 0.png to 4.png in the
        // colour order above.
        const std::string name = std::to_string(item.files.size()) + ".png";
        TestSupport::writeFile(home.temporary() / name, TestSupport::pngOf(10, 10, colour));
        item.files.push_back(ClipboardDropFile{name, name, home.temporary() / name, {}, {}});
    }
    const auto surface = Surface::create({cache, thumbnailer, clock, {}}, item);
    Gtk::OffscreenWindow window;
    surface->set_size_request(300, 54);
    window.add(*surface);
    window.show_all();
    ASSERT_TRUE(spinMainLoopUntil([&] { return surface->get_allocated_width() == 300; }, 5s));

    // The icon grows by 11 px for each frame, up to three: 42, 53, 64. The hot spot is the press
    // measured from the leftmost frame. For two files that frame starts at 73.5, so 100 − 73.5 =
    // 26.5, shown as 27. For five it starts at 68, giving 32. A press at (10, 5) clamps the frame
    // to (0, 0), so the hot spot is the press itself.
    const struct {
        std::size_t fileCount;
        Point press;
        int width;
        int hotX;
        int hotY;
        std::vector<std::pair<int, std::uint32_t>> columns;  // x in the icon, its colour at the middle row
    } cases[] = {
        {1, {100, 27}, 42, 21, 21, {{5, 0xFF0000u}, {36, 0xFF0000u}}},
        {2, {100, 27}, 53, 27, 21, {{5, 0xFF0000u}, {20, 0x00FF00u}, {48, 0x00FF00u}}},
        // The fourth and fifth lie on the third: three frames, 11 px apart.
        {5, {100, 27}, 64, 32, 21, {{5, 0xFF0000u}, {15, 0x00FF00u}, {30, 0x0000FFu}, {59, 0x0000FFu}}},
        // Pressed near the top-left corner: the frames stay inside the surface.
        {1, {10, 5}, 42, 10, 5, {{5, 0xFF0000u}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileCount) + " files");
        ClipboardDropItem shown = item;
        // Truncating one five-file item gives the 1-, 2- and 5-file cases from the same files.
        shown.files.resize(c.fileCount);
        surface->setItem(shown);
        const Platform::DragIcon icon = surface->dragIcon(c.press);
        ASSERT_TRUE(icon.image);
        EXPECT_EQ(icon.image->get_width(), c.width);
        EXPECT_EQ(icon.image->get_height(), 42);
        EXPECT_EQ(icon.hotX, c.hotX);
        EXPECT_EQ(icon.hotY, c.hotY);
        for (const auto& [x, colour] : c.columns) {
            // Later frames are drawn over earlier ones. With two files, the second frame covers x
            // 11 to 53, so x 20 is green and x 5 is still red. With five, the third frame from x
            // 22 makes x 30 and x 59 blue.
            EXPECT_EQ(pixel(icon.image, x, 21), 0xFF000000u | colour) << "x " << x;
        }
    }
}

// --- the surface in a shelf, on a display of its own ----------------------------------------

class ClipboardDropDragSourceViewTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        // Drags here need the private display set as default, so these tests stop unless they run
        // in the child process.
        ASSERT_TRUE(ownDisplay.isChild()) << "runs only as a child on a private display";
        TestSupport::loadApplicationStyleSheet();
        window.set_decorated(false);
        window.set_size_request(352, 420);
        // The window sits at a fixed spot on the private screen, so the screen coordinates of rows
        // and of the receiving window stay predictable.
        window.move(100, 100);
        shelf = Gtk::make_managed<ClipboardDropShelfView>(false, store, ClipboardPanelScrollResetCenter::shared(),
                                                          services());
        shelf->set_size_request(-1, 360);
        column.pack_start(*shelf, Gtk::PACK_EXPAND_WIDGET);
        window.add(column);
        window.show_all();
        // The wait lasts until the window is mapped and the shelf has a real width. The extra 100
        // ms lets the first drawing settle.
        ASSERT_TRUE(spinMainLoopUntil([this] { return window.get_mapped() && shelf->get_allocated_width() > 1; }, 10s));
        spinMainLoopFor(100ms);
    }

    // The pointer is moved away from the window so that the next test does not begin with it
    // resting over a row.
    void TearDown() override { input.moveTo(1000, 700); }

    ClipboardDropThumbnailServices services()
    {
        // Opening a file only records its path in opened, so the double-click tests can check
        // which file would have opened.
        return {thumbnailCache, thumbnailer, clock, [this](const fs::path& file) { opened.push_back(file); }};
    }

    fs::path makeFile(const std::string& name, const std::string& bytes = "x")
    {
        const fs::path file = home.temporary() / "sources" / name;
        fs::create_directories(file.parent_path());
        TestSupport::writeFile(file, bytes);
        return file;
    }

    // Drops the files as one entry and waits for its row.
    ClipboardDropItemRow& drop(std::vector<fs::path> files)
    {
        // Adding payloads finishes later, so the wait is on the entry count. The new row is then
        // looked up by the front entry's id.
        const std::size_t before = store.dropItems().size();
        store.addDropPayloads({ClipboardDroppedPayload::fileURLs(std::move(files))});
        EXPECT_TRUE(spinMainLoopUntil([&] { return store.dropItems().size() == before + 1; }, 10s));
        spinMainLoopFor(150ms);
        return *shelf->row(store.dropItems().front().id);
    }

    // A row outside the shelf, for an entry the store does not hold.
    ClipboardDropItemRow& looseRow(const ClipboardDropItem& item)
    {
        // The row is built directly with empty actions and packed under the shelf, so it shows an
        // entry the store never held.
        auto* row = Gtk::make_managed<ClipboardDropItemRow>(item, store, services(), ClipboardDropItemRow::Actions{});
        column.pack_start(*row, Gtk::PACK_SHRINK);
        row->show();
        spinMainLoopFor(150ms);
        return *row;
    }

    // A point of the row's drag surface, in its coordinates, on the screen.
    std::pair<int, int> onScreen(ClipboardDropItemRow& row, Point point)
    {
        return TestSupport::screenPixel(*row.dragSource(), int(point.x), int(point.y));
    }

    // Whether a window of ours other than the test's own is shown at its
    // size: a drag's icon, which flies back to where the drag began when
    // nothing takes the drop, and takes the presses there until it is gone.
    bool anotherWindowShown()
    {
        // The list returned here must be freed, but the widgets in it are not released, as the
        // loop only reads them.
        GList* windows = gtk_window_list_toplevels();
        bool shown = false;
        for (GList* each = windows; each != nullptr; each = each->next) {
            GtkWidget* other = GTK_WIDGET(each->data);
            shown = shown || (other != GTK_WIDGET(window.gobj()) && gtk_widget_get_mapped(other) &&
                              gtk_widget_get_allocated_width(other) > 1);
        }
        g_list_free(windows);
        return shown;
    }
    // The middle of the row's name area, right of the thumbnail slot.
    std::pair<int, int> nameArea(ClipboardDropItemRow& row) { return onScreen(row, {140, 27}); }
    // x 41 is the middle of the slot, which spans 12 to 70; y 27 is the middle of the 54-high row.
    std::pair<int, int> slotCentre(ClipboardDropItemRow& row) { return onScreen(row, {41, 27}); }

    // Presses at `from` and moves right by `dx` in single pixels.
    void pressAndMove(std::pair<int, int> from, int dx)
    {
        input.moveTo(from.first, from.second);
        input.pressButton(1);
        // The pointer moves one pixel per step, with the loop spun after each one so every motion
        // is handled. A dx of 3 therefore stays below the 4 px threshold.
        for (int step = 1; step <= dx; ++step) {
            input.moveTo(from.first + step, from.second);
            spinMainLoopFor(20ms);
        }
        spinMainLoopFor(100ms);
    }

    void glideTo(std::pair<int, int> from, std::pair<int, int> to)
    {
        for (int step = 1; step <= 10; ++step) {
            // Ten equal steps with integer division; the last step lands exactly on to.
            input.moveTo(from.first + (to.first - from.first) * step / 10,
                         from.second + (to.second - from.second) * step / 10);
            spinMainLoopFor(30ms);
        }
        spinMainLoopFor(150ms);
    }

    void doubleClickAt(std::pair<int, int> point)
    {
        spinMainLoopFor(600ms);  // never the third click of an earlier double click
        input.moveTo(point.first, point.second);
        input.doubleClick(1);
        spinMainLoopFor(200ms);
    }

    // The screen around `point`, saved for looking at when asked; the pixel
    // `offset` right and down of it as 0xRRGGBB.
    std::uint32_t screenAround(std::pair<int, int> point, int offset, const std::string& shotName)
    {
        spinMainLoopFor(200ms);
        const auto root = Gdk::Screen::get_default()->get_root_window();
        // The grab is 120 × 80 with point at (60, 40) inside it. offset moves the sampled pixel by
        // that amount both right and down.
        const auto area = Gdk::Pixbuf::create(root, point.first - 60, point.second - 40, 120, 80);
        if (const char* folder = std::getenv("QUORVELAI_DROP_DRAG_SHOTS")) {
            area->save((fs::path(folder) / (shotName + ".png")).string(), "png");
        }
        // The first three bytes of the pixel are read as red, green and blue.
        const guint8* p =
            area->get_pixels() + (40 + offset) * area->get_rowstride() + (60 + offset) * area->get_n_channels();
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }

    static ClipboardDropItem processingItem(const fs::path& file, const std::string& title)
    {
        // A converted file in the processing state stands for a busy entry, which must neither
        // drag nor open.
        return {.id = "busy",
                .files = {ClipboardDropFile{"F", file.filename().string(), file, {}, {}}},
                .cacheDirectoryURL = file.parent_path(),
                .isConverted = true,
                .processingState = ClipboardDropItemProcessingState::processing(title)};
    }

    static std::string uriOf(const fs::path& file) { return Glib::filename_to_uri(file.string()); }

    // Members are initialised in declaration order, and the order matters: store uses the
    // preferences, pasteboard and dropCache declared before it, and thumbnailCache uses
    // thumbnailer.
    std::unique_ptr<Platform::Preferences> preferences =
        std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore store{*preferences, pasteboard, dropCache};
    SolidThumbnailer thumbnailer;
    FileThumbnailCache thumbnailCache{thumbnailer};
    TestSupport::FakeClock clock;
    TestSupport::FakeInput input;
    std::vector<fs::path> opened;
    Gtk::Window window;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 7};
    ClipboardDropShelfView* shelf = nullptr;
};

// GoogleTest skips tests whose names start with DISABLED_ unless disabled tests are asked for.
TEST_F(ClipboardDropDragSourceViewTest, DISABLED_ADragStartsAtFourPixelsAndNeverForABusyOrEmptyEntry)
{
    ClipboardDropItemRow& row = drop({makeFile("note.txt")});
    Surface& surface = *row.dragSource();
    // 3 px is below the threshold, so there is no drag, either while held or after release.
    pressAndMove(nameArea(row), 3);
    EXPECT_FALSE(surface.isDragging()) << "3 px";
    input.releaseButton(1);
    spinMainLoopFor(100ms);
    EXPECT_FALSE(surface.isDragging());

    pressAndMove(nameArea(row), 4);
    EXPECT_TRUE(surface.isDragging()) << "4 px";
    input.releaseButton(1);
    // With nothing under the pointer to take the drop, the release still ends the drag.
    EXPECT_TRUE(spinMainLoopUntil([&] { return !surface.isDragging(); }, 5s)) << "dropped on nothing";

    const ClipboardDropItem busy = processingItem(makeFile("out.png"), "圧縮中");
    const ClipboardDropItem empty{.id = "empty",
                                  .files = {},
                                  .cacheDirectoryURL = {},
                                  .isConverted = false,
                                  .processingState = ClipboardDropItemProcessingState::ready()};
    // Even after 12 px of movement, a processing entry and an entry with no files never start a
    // drag.
    for (const auto& item : {busy, empty}) {
        ClipboardDropItemRow& loose = looseRow(item);
        pressAndMove(nameArea(loose), 12);
        EXPECT_FALSE(loose.dragSource()->isDragging()) << item.id;
        input.releaseButton(1);
        spinMainLoopFor(100ms);
    }
}

TEST_F(ClipboardDropDragSourceViewTest, DISABLED_AllFilesOfAnEntryDropAsOneCopyAndStayOnTheShelf)
{
    ClipboardViewTest::DropReceiver receiver(600, 100);
    ClipboardDropItemRow& row =
        drop({makeFile("a.png", TestSupport::pngOf(8, 8)), makeFile("b.txt"), makeFile("c.pdf")});
    const ClipboardDropItem item = row.item();
    ASSERT_EQ(item.files.size(), 3u);
    const auto before = store.dropItems();

    const auto start = nameArea(row);
    pressAndMove(start, 6);
    ASSERT_TRUE(row.dragSource()->isDragging());
    // The pointer stops on the way, below the row, so the fanned icon can be photographed before
    // it reaches the receiver.
    glideTo({start.first + 6, start.second}, {start.first + 40, start.second + 120});
    // The three pictures, fanned out by 11 px around the press.
    screenAround({start.first + 40, start.second + 120}, 0, "three-files");
    glideTo({start.first + 40, start.second + 120}, receiver.centre());
    input.releaseButton(1);

    ASSERT_TRUE(spinMainLoopUntil([&] { return receiver.received.has_value(); }, 10s));
    EXPECT_EQ(receiver.received->target, "text/uri-list");
    // The URIs are the entry's cached copies, in the entry's order, not the dropped source paths.
    EXPECT_EQ(receiver.received->uris,
              (std::vector<std::string>{uriOf(item.files[0].cachedURL), uriOf(item.files[1].cachedURL),
                                        uriOf(item.files[2].cachedURL)}));
    EXPECT_EQ(receiver.received->offeredActions, Gdk::ACTION_COPY) << "a copy only";
    ASSERT_TRUE(spinMainLoopUntil([&] { return !row.dragSource()->isDragging(); }, 5s));
    // Dragging out neither removes nor changes the shelf's entries, and the cached files remain.
    EXPECT_EQ(store.dropItems(), before);
    for (const auto& file : item.files) {
        EXPECT_TRUE(fs::exists(file.cachedURL)) << file.originalName;
    }
}

TEST_F(ClipboardDropDragSourceViewTest, DISABLED_AnEntryDeletedDuringItsDragStillDropsWhatTheDragTook)
{
    ClipboardViewTest::DropReceiver receiver(600, 100);
    ClipboardDropItemRow& row = drop({makeFile("gone.txt")});
    const ClipboardDropItem item = row.item();
    // A weak pointer watches the surface without keeping it alive, so the test can see when the
    // drag releases it.
    const std::weak_ptr<Surface> surface = row.dragSource()->weak_from_this();

    const auto start = nameArea(row);
    pressAndMove(start, 6);
    ASSERT_TRUE(surface.lock()->isDragging());
    // The entry is deleted while the drag is still running.
    store.deleteDropItem(item.id);
    spinMainLoopFor(300ms);
    ASSERT_EQ(shelf->row(item.id), nullptr) << "the row went during the drag";
    EXPECT_FALSE(surface.expired()) << "the drag holds its surface";

    glideTo({start.first + 6, start.second}, receiver.centre());
    input.releaseButton(1);
    ASSERT_TRUE(spinMainLoopUntil([&] { return receiver.received.has_value(); }, 10s));
    EXPECT_EQ(receiver.received->uris, std::vector<std::string>{uriOf(item.files[0].cachedURL)});
    // Once the drop is done, nothing else holds the surface and it goes away.
    EXPECT_TRUE(spinMainLoopUntil([&] { return surface.expired(); }, 5s)) << "let go once the drag ended";
}

TEST_F(ClipboardDropDragSourceViewTest, DISABLED_AFolderDragsWithItsIconAndAFileWithItsThumbnail)
{
    const fs::path folder = home.temporary() / "sources" / "Photos";
    fs::create_directories(folder);
    TestSupport::writeFile(folder / "inside.txt", "x");
    const struct {
        fs::path source;
        TestSupport::Colour colour;
        const char* shot;
    } cases[] = {{folder, iconColour, "folder"},
                 {makeFile("photo.png", TestSupport::pngOf(8, 8)), thumbnailColour, "file"}};
    for (const auto& c : cases) {
        ClipboardDropItemRow& row = drop({c.source});
        const fs::path cached = row.item().files[0].cachedURL;
        // The wait lasts until the cache has either a thumbnail or a failed load, so the picture
        // the drag uses is settled: a file's thumbnail, or a folder's icon.
        ASSERT_TRUE(spinMainLoopUntil(
            [&] {
                return thumbnailCache.thumbnail(cached) ||
                       thumbnailCache.state(cached) == FileThumbnailLoadState::failed;
            },
            5s));
        const auto start = nameArea(row);
        pressAndMove(start, 6);
        ASSERT_TRUE(row.dragSource()->isDragging()) << c.shot;
        const std::pair<int, int> away{start.first + 30, start.second + 200};
        glideTo({start.first + 6, start.second}, away);
        // The picture is centred on the pointer: 10 px off it lies inside.
        EXPECT_EQ(screenAround(away, 10, c.shot), rgbOf(c.colour)) << c.shot;
        input.releaseButton(1);
        ASSERT_TRUE(spinMainLoopUntil([&] { return !row.dragSource()->isDragging(); }, 5s));
        // The drag's icon window flies back when nothing takes the drop. The loop waits for it to
        // go so the next case's presses are not taken by it.
        EXPECT_TRUE(spinMainLoopUntil([&] { return !anotherWindowShown(); }, 10s)) << c.shot;
    }
}

TEST_F(ClipboardDropDragSourceViewTest, DISABLED_ADoubleClickWithinTheThumbnailSlotOpensTheFirstFile)
{
    ClipboardDropItemRow& row = drop({makeFile("first.png", TestSupport::pngOf(8, 8)), makeFile("second.txt")});
    const fs::path first = row.item().files[0].cachedURL;
    doubleClickAt(slotCentre(row));
    EXPECT_EQ(opened, std::vector<fs::path>{first});

    // Pressed inside the slot (it ends at x 70), released 3 px outside it.
    opened.clear();
    spinMainLoopFor(600ms);
    // x 69 is the last pixel inside the slot. The click and the press that follows form a double
    // click, and it is released at x 72, past the slot's end at 70. That is under 4 px of
    // movement, so no drag starts either.
    const auto edge = onScreen(row, {69, 27});
    input.moveTo(edge.first, edge.second);
    input.click(1);
    input.pressButton(1);
    input.moveTo(edge.first + 3, edge.second);
    input.releaseButton(1);
    spinMainLoopFor(200ms);
    EXPECT_TRUE(opened.empty()) << "released outside";
    EXPECT_FALSE(row.dragSource()->isDragging());

    doubleClickAt(nameArea(row));
    EXPECT_TRUE(opened.empty()) << "on the name";

    // A processing entry in a loose row does not open on a double click.
    doubleClickAt(slotCentre(looseRow(processingItem(first, "PNGへ変換中"))));
    EXPECT_TRUE(opened.empty()) << "a processing entry";

    // A single click opens nothing either; the slot still opens afterwards.
    spinMainLoopFor(600ms);
    input.moveTo(slotCentre(row).first, slotCentre(row).second);
    input.click(1);
    spinMainLoopFor(200ms);
    EXPECT_TRUE(opened.empty());
    doubleClickAt(slotCentre(row));
    EXPECT_EQ(opened, std::vector<fs::path>{first});
}

TEST(ClipboardDropDragSourceOnOwnDisplayTest, DragsAndDoubleClicks)
{
    // This runs the fixture's tests in the child on the private display, with a limit of 150
    // seconds.
    ownDisplay.runAll("ClipboardDropDragSourceViewTest", std::chrono::seconds(150));
}

}  // namespace
