// The preview window with real files: each kind of file shown as what it is,
// text as plain text with invalid bytes replaced, and one file at a time.
#include <filesystem>
#include <string>

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "OwnDisplayRun.h"
#include "Features/DropShelf/PreviewWindow.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <gtk/gtk.h>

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
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return window.contentKind().has_value(); }, patience))
            << file;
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

// One page of forms nested ten deep, each drawing the next ten times: drawing
// it would take days.
TEST_F(PreviewWindowTest, APDFPageThatNeverEndsGivesWayToTheFileInfoAndToTheNextFile)
{
    const fs::path fanOut = home.temporary() / "fan-out.pdf";
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_fanout_pdf.py", home.temporary(),
                                                     {"10", "10", fanOut.string()}));
    EXPECT_EQ(show(fanOut, 60s), Kind::fileInfo) << "the page is given up at its deadline";

    // Another file shown while the page is still being drawn replaces it at once.
    const fs::path picture = make("picture.png", TestSupport::pngOf(40, 30));
    window.show(fanOut);
    EXPECT_EQ(show(picture), Kind::image);
    EXPECT_EQ(window.shownFile(), picture);
}

}  // namespace
