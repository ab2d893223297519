// The preview window with real files: each kind of file shown as what it is,
// text as plain text with invalid bytes replaced, and one file at a time.
#include <filesystem>
#include <string>

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include "Features/DropShelf/PreviewWindow.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "OwnDisplayRun.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

// After GoogleTest and GTK: Xlib's macros clash with C++ names.
#include <X11/keysym.h>

#include "FakeInput.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = PreviewWindow::ContentKind;

class PreviewWindowTest : public TestSupport::TestHomeFixture {
protected:
    fs::path make(const std::string& name, const std::string& bytes)
    {
        const fs::path file = home.temporary() / name;
        fs::create_directories(file.parent_path());
        TestSupport::writeFile(file, bytes);
        return file;
    }

    // Shows the file and waits for its content.
    std::optional<Kind> show(const fs::path& file, std::chrono::milliseconds patience = 10s)
    {
        window.show(file);
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.contentKind().has_value(); }, patience)) << file;
        return window.contentKind();
    }

    // A PDF of two A6 pages, drawn with cairo.
    fs::path makePDF(const std::string& name)
    {
        const fs::path file = home.temporary() / name;
        fs::create_directories(file.parent_path());
        cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 298, 420);
        cairo_t* cr = cairo_create(surface);
        for (int page = 0; page < 2; ++page) {
            cairo_rectangle(cr, 20, 20, 100, 100);
            cairo_fill(cr);
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return file;
    }

    PreviewWindow window;
};

TEST_F(PreviewWindowTest, ShowsEachFileAsWhatItIs)
{
    const struct {
        fs::path file;
        Kind kind;
    } cases[] = {
        {make("photo.png", TestSupport::pngOf(300, 200)), Kind::image},
        {makePDF("pages.pdf"), Kind::pdf},
        {make("notes.txt", "hello"), Kind::text},
        {make("no extension", "plain words"), Kind::text},
        {make("evil.desktop", "[Desktop Entry]\nExec=touch owned\n"), Kind::text},
        {make("data.bin", std::string("\x00\x01\x02\x03", 4)), Kind::fileInfo},
        {make("broken.png", "\x89PNG\r\n\x1a\nnot really"), Kind::text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(c.file), c.kind) << c.file;
        EXPECT_EQ(window.shownFile(), c.file);
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_EQ(window.shownText(), "\xef\xbf\xbdPNG\r\n\x1a\nnot really") << "invalid UTF-8 replaced";
    show(home.temporary() / "data.bin");
    EXPECT_NE(window.shownText().find("data.bin"), std::string::npos);
    EXPECT_NE(window.shownText().find("4 bytes"), std::string::npos);
}

TEST_F(PreviewWindowTest, TextIsShownAsItIsAndOnlyItsBeginning)
{
    const std::string markup = "<b>not bold</b> & <span>";
    show(make("markup.txt", markup));
    EXPECT_EQ(window.shownText(), markup);
    const std::string longText(PreviewWindow::maxTextBytes + 1000, 'a');
    show(make("long.txt", longText));
    EXPECT_EQ(window.shownText().size(), PreviewWindow::maxTextBytes);
}

TEST_F(PreviewWindowTest, AnotherFileReplacesTheOneShown)
{
    const fs::path first = make("first.txt", "one");
    const fs::path second = make("second.txt", "two");
    // The second arrives before the first's content: only the second is shown.
    window.show(first);
    window.show(second);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.contentKind().has_value(); }, 10s));
    TestSupport::spinMainLoopFor(200ms);
    EXPECT_EQ(window.shownFile(), second);
    EXPECT_EQ(window.shownText(), "two");
    show(first);
    EXPECT_EQ(window.shownText(), "one");
}

// Keys typed into the window: on an X server of its own, where no other
// test's window or input can take the keyboard between the focus and the key.
const TestSupport::OwnDisplayRun keysDisplay("QUORVELAI_PREVIEW_WINDOW_KEYS_DISPLAY");

class PreviewWindowKeysTest : public PreviewWindowTest {};

TEST_F(PreviewWindowKeysTest, DISABLED_EscapeOrSpaceClosesIt)
{
    if (!keysDisplay.isChild()) {
        GTEST_SKIP() << "runs on its own X server";
    }
    TestSupport::FakeInput input;
    for (const unsigned long key : {XK_Escape, XK_space}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(show(make("notes.txt", "hello")), Kind::text);
        auto* gtkWindow = static_cast<GtkWindow*>(window.gtkWindow());
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow)); }, 10s));
        gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(gtkWindow)), GDK_CURRENT_TIME);
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return gtk_window_has_toplevel_focus(gtkWindow); }, 10s));
        input.typeKey(key);
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return !window.isVisible(); }, 5s));
    }
}

TEST(PreviewWindowKeysOnOwnDisplayTest, EscapeOrSpaceCloseIt)
{
    keysDisplay.runEach("PreviewWindowKeysTest");
}

// Where the window opens on a small screen (640 x 480, smaller than the
// window's usual size), each case on an X server of its own: a bare one,
// which puts a window wherever it asks to be, and one under openbox with a
// panel along the top.
const TestSupport::OwnDisplayRun placementDisplay("QUORVELAI_PREVIEW_WINDOW_PLACEMENT_DISPLAY");

// A bar along the top of the screen that windows stay below, as a desktop's
// top panel is.
class TopPanel {
public:
    TopPanel(int width, int height)
    {
        window_.set_type_hint(Gdk::WINDOW_TYPE_HINT_DOCK);
        window_.set_decorated(false);
        window_.set_size_request(width, height);
        window_.move(0, 0);
        gtk_widget_realize(GTK_WIDGET(window_.gobj()));
        // left, right, top, bottom, then the start and end of each strip
        const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
        gdk_property_change(window_.get_window()->gobj(), gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(strut), 12);
        window_.show();
    }

private:
    Gtk::Window window_;
};

class PreviewWindowPlacementTest : public PreviewWindowTest {
protected:
    void SetUp() override
    {
        if (!placementDisplay.isChild()) {
            GTEST_SKIP() << "runs on its own X server";
        }
    }

    static GdkRectangle workArea()
    {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        return area;
    }

    // The window with the window manager's frame, on the screen.
    GdkRectangle frame() const
    {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window.gtkWindow())), &frame);
        return frame;
    }

    static std::string describe(const GdkRectangle& r)
    {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    }

    // Shows the file and waits until the window is on screen with its frame
    // as `expected`.
    void expectShownAs(const fs::path& file, const GdkRectangle& expected)
    {
        show(file);
        auto* widget = GTK_WIDGET(window.gtkWindow());
        EXPECT_TRUE(TestSupport::spinMainLoopUntil(
            [&] { return gtk_widget_get_mapped(widget) && describe(frame()) == describe(expected); }, 20s))
            << describe(frame());
    }

    void closeWindow()
    {
        window.close();
        ASSERT_TRUE(
            TestSupport::spinMainLoopUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(window.gtkWindow())); }));
    }
};

class PreviewWindowOnABareScreenTest : public PreviewWindowPlacementTest {};

TEST_F(PreviewWindowOnABareScreenTest, DISABLED_FitsTheScreenWhereverItWasBefore)
{
    const GdkRectangle screen = workArea();
    ASSERT_EQ(describe(screen), "0,0 640x480");
    expectShownAs(make("first.txt", "one"), screen);

    // Closed where it hangs over the bottom right corner (as it may have been
    // left on a larger screen before), it opens on the screen again.
    gtk_window_move(static_cast<GtkWindow*>(window.gtkWindow()), 400, 300);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return frame().x == 400; })) << describe(frame());
    closeWindow();
    expectShownAs(make("second.txt", "two"), screen);
}

class PreviewWindowUnderOpenboxTest : public PreviewWindowPlacementTest {};

TEST_F(PreviewWindowUnderOpenboxTest, DISABLED_TakesTheWorkAreaBelowThePanelWithItsFrame)
{
    TopPanel panel(640, 30);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([] { return workArea().y == 30; }, 20s)) << describe(workArea());
    const GdkRectangle area = workArea();
    ASSERT_EQ(describe(area), "0,30 640x450");
    expectShownAs(make("first.txt", "one"), area);
    closeWindow();
    expectShownAs(make("second.txt", "two"), area);
}

TEST(PreviewWindowPlacementOnOwnDisplayTest, OpensInsideTheWorkAreaOfASmallScreen)
{
    placementDisplay.runEach("PreviewWindowOnABareScreenTest", 120s, {.screen = "640x480x24"});
    placementDisplay.runEach("PreviewWindowUnderOpenboxTest", 120s, {.windowManager = true, .screen = "640x480x24"});
}

// One page of forms nested ten deep, each drawing the next ten times: drawing
// it would take days.
TEST_F(PreviewWindowTest, APDFPageThatNeverEndsGivesWayToTheFileInfoAndToTheNextFile)
{
    const fs::path fanOut = home.temporary() / "fan-out.pdf";
    ASSERT_TRUE(
        TestSupport::generateHostileFixtures("gen_fanout_pdf.py", home.temporary(), {"10", "10", fanOut.string()}));
    EXPECT_EQ(show(fanOut, 60s), Kind::fileInfo) << "the page is given up at its deadline";

    // Another file shown while the page is still being drawn replaces it at once.
    const fs::path picture = make("picture.png", TestSupport::pngOf(40, 30));
    window.show(fanOut);
    EXPECT_EQ(show(picture), Kind::image);
    EXPECT_EQ(window.shownFile(), picture);
}

}  // namespace
