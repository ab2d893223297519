// The annotation editor's window on the shared display, driven through XTest
// as a user does: opened from a double click on the drop shelf, drawn on,
// saved with the title bar's button, closed with the header's close button
// and answered in its modal prompts. The shelf is the real panel store over a
// cache folder of the test's home; the clipboard panel and the shelf's safe
// opening are recorders. With QUORVELAI_ANNOTATION_WINDOW_SHOTS naming a
// folder, the window is saved there as PNG.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include "ApplicationStyleSheet.h"
#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/FilePreviewOpenService.h"
#include "Core/DropShelf/FileThumbnailCache.h"
#include "Core/DropShelf/ImageAnnotationShelfOutput.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/DropShelf/ClipboardDropShelfView.h"
#include "Features/ImageAnnotation/ImageAnnotationEditorView.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarSaveView.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarView.h"
#include "Features/ImageAnnotation/ImageAnnotationTooltipPresenter.h"
#include "Features/ImageAnnotation/ImageAnnotationWindowController.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "OpenedDisplay.h"
#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"
#include "Platform/PangoTextMetrics.h"
#include "Platform/Screens.h"
#include "Platform/Thumbnailer.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetScreenPoint.h"

// Xlib comes after gtkmm, whose names its macros would break.
#include <gdk/gdkx.h>

namespace {

using Controller = ImageAnnotationWindowController;
using TestSupport::screenPoint;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every widget under `root`, the internal ones (a header bar's close button) too.
void forEachWidget(GtkWidget* root, const std::function<void(GtkWidget*)>& visit)
{
    // Pre-order walk: the root is visited before its children, and each child's subtree is
    // finished before the next child's.
    visit(root);
    if (GTK_IS_CONTAINER(root)) {
        std::vector<GtkWidget*> children;
        // gtk_container_forall also reaches internal children such as a header bar's own buttons.
        // Its C callback cannot capture, so the vector travels through the user-data pointer, and
        // the recursion runs only after the listing is done.
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
            &children);
        for (GtkWidget* child : children) {
            forEachWidget(child, visit);
        }
    }
}

// What a modal dialog showed and which of its buttons the test pressed.
struct DialogSeen {
    // Stays false when no dialog came up, which lets a test check that nothing asked.
    bool shown = false;
    std::string text;
    std::string secondaryText;
    // Left to right.
    std::vector<std::string> buttons;
};

// The thumbnails of the shelf: a flat picture for every file.
class FlatThumbnailer : public Platform::Thumbnailer {
public:
    // Ignores the path and requested size and always gives the same 48×32 blue picture, so shelf
    // rows never depend on the real file.
    std::optional<Platform::ImageCodec::Image> thumbnail(const fs::path&, Platform::PixelSize) override
    {
        return TestSupport::solidImage(48, 32, {40, 120, 220});
    }
    // A grey square of the requested pixel size.
    std::optional<Platform::ImageCodec::Image> fileIcon(const fs::path&, int pixelSize) override
    {
        return TestSupport::solidImage(pixelSize, pixelSize, {150, 150, 150});
    }
    int displayScale() override { return 1; }
};

// The home folder comes from TestHomeFixture; the panel store and all sources live under it.
class ImageAnnotationWindowTest : public TestSupport::TestHomeFixture {
protected:
    // The size of every generated source image; the saved output is checked against the same
    // 400×300.
    static constexpr int sourceWidth = 400;
    static constexpr int sourceHeight = 300;

    void SetUp() override { TestSupport::loadApplicationStyleSheet(); }

    // Closing without prompts means an editor with edits cannot leave a modal question open for
    // the next test. The pointer is moved to a fixed point and the loop is spun so those closes
    // and the motion are handled before the next test starts.
    void TearDown() override
    {
        Controller::closeAllWithoutAsking();
        input.moveTo(1400, 880);
        spinMainLoopFor(50ms);
    }

    // Built anew on each call, so an editor opened after a test replaced writeFile or
    // publishOutput is given the replacements. The clipboard panel and the shelf's opening are
    // only recorded into clipboardPanelShows and safelyOpened.
    Controller::Environment environment()
    {
        return Controller::Environment{
            .shelfOutput = ImageAnnotationShelfOutput(store.dropShelf(), writeFile, publishOutput),
            .textMetrics = Platform::PangoTextMetrics::shared(),
            .tooltips = tooltips,
            .removeBackground = nullptr,
            .showClipboardNearMouse = [this] { ++clipboardPanelShows; },
            .openUndecodableFile = [this](const fs::path& file) { safelyOpened.push_back(file); },
            .addApplicationWindow = {},
        };
    }

    // A grey image file outside the shelf.
    fs::path source(const std::string& name, const std::string& bytes = {})
    {
        // Every source sits in a "sources" folder under the temporary area, apart from the shelf's
        // cache, so a save can never land on it.
        const fs::path file = home.temporary() / "sources" / name;
        fs::create_directories(file.parent_path());
        // Empty bytes give an opaque 400×300 PNG of grey 220. Any other bytes are written as they
        // are, as for the non-image file.
        TestSupport::writeFile(file, bytes.empty() ? TestSupport::pngOf(sourceWidth, sourceHeight, {220, 220, 220, 255})
                                                   : bytes);
        return file;
    }

    Controller& open(const fs::path& file)
    {
        // present gives null for a file that is no image. The EXPECT records that, and the throw
        // ends the test before a null controller is used.
        Controller* controller = Controller::present(file, environment());
        EXPECT_NE(controller, nullptr);
        if (controller == nullptr) {
            throw std::runtime_error("no editor opened");
        }
        waitUntilShown(*controller);
        return *controller;
    }

    void waitUntilShown(Controller& controller)
    {
        // Being mapped alone is not enough: the canvas must also be laid out wider than 100 px
        // before its screen points mean anything. The extra 200 ms lets pending drawing settle.
        auto& area = controller.editorView().canvasView().drawingArea();
        EXPECT_TRUE(spinMainLoopUntil([&] { return area.get_mapped() && area.get_allocated_width() > 100; }, 10s));
        spinMainLoopFor(200ms);
    }

    // Gives the window the keyboard (there is no window manager).
    void focus(Gtk::Window& window)
    {
        // With no window manager nothing moves focus on a click. xdotool sets the X input focus on
        // this window's XID directly, and --sync waits until it has moved.
        const auto xid = gdk_x11_window_get_xid(window.get_window()->gobj());
        const auto result = TestSupport::runCommand({"xdotool", "windowfocus", "--sync", std::to_string(xid)});
        EXPECT_TRUE(result.succeeded()) << result.standardError;
        spinMainLoopFor(100ms);
    }

    // The click goes to the screen point screenPoint gives for the widget. The spin and the
    // dispatch after it make sure its press and release are handled before the test looks at the
    // result.
    void click(Gtk::Widget& widget)
    {
        const auto [x, y] = screenPoint(widget.gobj());
        input.clickAt(x, y);
        spinMainLoopFor(150ms);
        dispatchInput();
    }

    // Everything the server sent for the fake input so far is dispatched,
    // however slowly the program runs.
    static void dispatchInput() { TestSupport::OpenedDisplay::processEventsOf(gdk_display_get_default()); }

    // A rectangle drawn with the title bar's outline tool, from `at` of the
    // canvas's width and height to 0.15 further.
    void drawRectangle(Controller& controller, double at = 0.35)
    {
        // The tool is chosen by clicking its title-bar button, as a user would, and the check
        // shows the click reached it.
        click(controller.titlebarView().toolButton(ImageAnnotationTool::outlineRectangle));
        EXPECT_EQ(controller.document().selectedTool(), ImageAnnotationTool::outlineRectangle);
        auto* area = GTK_WIDGET(controller.editorView().canvasView().drawingArea().gobj());
        // Fractions of the canvas. The default 0.35 drags from 35% to 50% of the width and height.
        // The undo test uses 0.2 and 0.6, giving 0.2–0.35 and 0.6–0.75, so its two rectangles
        // never overlap.
        const auto from = screenPoint(area, at, at);
        const auto to = screenPoint(area, at + 0.15, at + 0.15);
        // Eight motion steps with a 20 ms spin between them, so the canvas sees a real drag rather
        // than a single jump.
        input.drag(from.first, from.second, to.first, to.second, 8, [] { spinMainLoopFor(20ms); });
        spinMainLoopFor(150ms);
        dispatchInput();
    }

    void pressWithModifiers(const std::vector<unsigned long>& modifiers, unsigned long keysym)
    {
        // The modifiers are held while the keysym is typed. The spin and dispatch then let the
        // window handle the whole sequence before the test checks the document.
        input.typeKeyWithModifiers(modifiers, keysym);
        spinMainLoopFor(100ms);
        dispatchInput();
    }

    // The header's close button, as the window manager's close.
    Gtk::Widget& closeButton(Controller& controller)
    {
        GtkWidget* found = nullptr;
        // Matches a GtkButton carrying the "close" style class among the header's internal
        // children. If there were several, the last one visited would be kept.
        forEachWidget(GTK_WIDGET(controller.headerBar().gobj()), [&](GtkWidget* widget) {
            if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close")) {
                found = widget;
            }
        });
        EXPECT_NE(found, nullptr) << "the header shows a close button";
        // Glib::wrap gives a gtkmm reference to the C widget so it can go to click like any other
        // widget.
        return *Glib::wrap(found);
    }

    // Answers the next modal dialog not answered yet, once it is shown, with
    // a click on the button titled `answer` (or the key `key` when given),
    // recording what it showed. Answers queue up in order; they run from the
    // dialogs' own modal loops.
    void answerNextDialog(DialogSeen& seen, std::string answer, unsigned long key = 0)
    {
        // Only the first queued answer starts the 100 ms poll. Later ones join the queue the poll
        // is already working through. A dialog runs its own modal loop, so the call that shows it
        // does not return until it is answered; a GLib timeout still fires inside that loop.
        pendingAnswers.push_back({&seen, std::move(answer), key});
        if (pendingAnswers.size() == 1) {
            Glib::signal_timeout().connect(sigc::mem_fun(*this, &ImageAnnotationWindowTest::answerDialogIfShown), 100);
        }
    }

    // One poll of the queue's first answer; false once the queue is empty.
    bool answerDialogIfShown()
    {
        // Returning false removes the timeout source. Because the queue is then empty, the next
        // answerNextDialog starts a new one.
        if (pendingAnswers.empty()) {
            return false;
        }
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            // The "answered" mark keeps a dialog that is still mapped after its click, but not yet
            // gone, from taking the next queued answer.
            if (dialog == nullptr || !dialog->get_mapped() || g_object_get_data(G_OBJECT(dialog->gobj()), "answered")) {
                continue;
            }
            std::vector<GtkWidget*> buttons;
            forEachWidget(GTK_WIDGET(dialog->gobj()), [&](GtkWidget* widget) {
                if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget)) {
                    buttons.push_back(widget);
                }
            });
            // Buttons that are missing or still only 1 px wide are not laid out yet, so clicking
            // them could miss. Returning true polls again in 100 ms without using up the answer.
            if (buttons.empty() || gtk_widget_get_allocated_width(buttons.front()) <= 1) {
                return true;
            }
            // The answer is taken off the queue and the dialog marked before any input is sent, so
            // a later tick cannot answer this dialog twice.
            const PendingAnswer answer = pendingAnswers.front();
            pendingAnswers.erase(pendingAnswers.begin());
            g_object_set_data(G_OBJECT(dialog->gobj()), "answered", GINT_TO_POINTER(1));
            // Sorted by screen x, so DialogSeen::buttons reads left to right, which the close test
            // compares against.
            std::ranges::sort(buttons, {}, [](GtkWidget* button) { return screenPoint(button).first; });
            DialogSeen& seen = *answer.seen;
            seen.shown = true;
            seen.text = dialog->property_text().get_value();
            seen.secondaryText = dialog->property_secondary_text().get_value();
            GtkWidget* chosen = nullptr;
            for (GtkWidget* button : buttons) {
                // Without the mnemonic's underscore ("_OK").
                std::string label = gtk_button_get_label(GTK_BUTTON(button));
                // std::erase removes every underscore, e.g. "_OK" becomes "OK".
                std::erase(label, '_');
                seen.buttons.push_back(label);
                // Every label is recorded. If two labels matched, the later one is clicked.
                if (seen.buttons.back() == answer.button) {
                    chosen = button;
                }
            }
            // With a key, such as Escape, the dialog is focused first so the key reaches it. That
            // is needed because there is no window manager.
            if (answer.key != 0) {
                focus(*dialog);
                input.typeKey(answer.key);
            } else if (chosen != nullptr) {
                const auto [x, y] = screenPoint(chosen);
                input.clickAt(x, y);
            } else {
                // When no button has the label, the failure is recorded and the dialog is ended
                // with CANCEL, so its modal loop returns instead of hanging the test.
                ADD_FAILURE() << "no button " << answer.button;
                dialog->response(Gtk::RESPONSE_CANCEL);
            }
            // One dialog is answered per tick. Polling goes on only while answers remain queued.
            return !pendingAnswers.empty();
        }
        // No unanswered dialog is mapped yet, so polling goes on.
        return true;
    }

    std::set<fs::path> shelfFolders() const
    {
        std::set<fs::path> folders;
        std::error_code error;
        // The error_code overload makes a missing cache root yield an empty set instead of
        // throwing. Each save that is kept leaves one folder here.
        for (const auto& entry : fs::directory_iterator(dropCache.cacheRoot(), error)) {
            folders.insert(entry.path());
        }
        return folders;
    }

    std::vector<std::string> shelfNames() const
    {
        std::vector<std::string> names;
        // Names come in the store's order. The tests read front() as the newest save, which the
        // first test shows to be the shelf's first item.
        for (const auto& item : store.dropItems()) {
            for (const auto& file : item.files) {
                names.push_back(file.originalName);
            }
        }
        return names;
    }

    // The window as it is on the screen, saved when asked for.
    void shot(Gtk::Window& window, const std::string& name)
    {
        const char* folder = std::getenv("QUORVELAI_ANNOTATION_WINDOW_SHOTS");
        if (folder == nullptr) {
            return;
        }
        // The 200 ms lets the window finish drawing. The pixbuf then copies the window's area as
        // it is on the screen, and it is saved as <name>.png in the folder named by the variable.
        spinMainLoopFor(200ms);
        const auto gdkWindow = window.get_window();
        Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height())
            ->save((fs::path(folder) / (name + ".png")).string(), "png");
    }

    // The store and the drop cache are references into this member, so it must stay declared
    // before them: members are initialised in declaration order.
    ClipboardTest::PanelStoreInHome panel{home};
    ClipboardPanelStore& store = panel.store;
    ClipboardDropCacheService& dropCache = panel.dropCache;
    TestSupport::FakeInput input;
    ImageAnnotationTooltipPresenter tooltips{Platform::Screens::system()};
    // Counts calls to showClipboardNearMouse. The title bar's save is expected to raise it to 1,
    // while the prompt's save is expected to leave it at 0.
    int clipboardPanelShows = 0;
    // Each file the editor hands to the shelf's own opening instead of opening it.
    std::vector<fs::path> safelyOpened;
    // The shelf's own write and publish unless a test replaces them.
    ImageAnnotationShelfOutput::WriteFile writeFile = [](const fs::path& file, std::string_view bytes) {
        return Platform::AtomicFile::write(file, bytes);
    };
    // Publishes through the real store, which puts the saved entry on the shelf.
    ImageAnnotationShelfOutput::Publish publishOutput = [this](const ClipboardDropItem& item) {
        return store.addCompletedImageAnnotationDropItem(item);
    };

    struct PendingAnswer {
        DialogSeen* seen;
        std::string button;
        // 0 means the button is clicked; any other keysym is typed instead.
        unsigned long key;
    };
    // First in, first out, in the order the dialogs are expected to appear.
    std::vector<PendingAnswer> pendingAnswers;
};

TEST_F(ImageAnnotationWindowTest, ADoubleClickedShelfImageIsEditedAndSavedOnTopOfTheShelf)
{
    // The shelf as the clipboard panel shows it, its open action the real one.
    const fs::path photo = source("photo(2).png");
    // The photo is dropped onto the shelf as a file URL. The shelf keeps its own cached copy, and
    // that copy is what the editor opens.
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({photo})});
    ASSERT_TRUE(spinMainLoopUntil([&] { return store.dropItems().size() == 1; }, 10s));
    const fs::path cached = store.dropItems()[0].files[0].cachedURL;

    // Either callback fails the test, so the double click must reach the editor through the image
    // callback, not the default application or a preview.
    struct NoOpener : FilePreviewOpenService::Opener {
        void openWithDefaultApplication(const fs::path&) override { ADD_FAILURE() << "launched"; }
        void showInPreview(const fs::path&) override { ADD_FAILURE() << "previewed"; }
    } opener;
    FilePreviewOpenService openService(opener,
                                       [this](const fs::path& file) { Controller::present(file, environment()); });
    FlatThumbnailer thumbnailer;
    FileThumbnailCache thumbnailCache{thumbnailer};
    TestSupport::FakeClock clock;
    Gtk::Window shelfWindow;
    shelfWindow.set_decorated(false);
    // The shelf window is undecorated, given a fixed size and placed at 20,20, so its tile's
    // screen point is predictable and away from the centred editor.
    shelfWindow.set_size_request(352, 360);
    shelfWindow.move(20, 20);
    auto* shelf = Gtk::make_managed<ClipboardDropShelfView>(
        false, store, ClipboardPanelScrollResetCenter::shared(),
        ClipboardDropThumbnailServices{
            .thumbnailCache = thumbnailCache,
            .thumbnailer = thumbnailer,
            .clock = clock,
            .openFile = [&](const fs::path& file) { openService.openPreferred(file); },
        });
    shelfWindow.add(*shelf);
    shelfWindow.show_all();
    // The double click needs the row to exist and to be laid out, hence the wait for the row and
    // the extra 200 ms.
    ASSERT_TRUE(spinMainLoopUntil([&] { return shelf->row(store.dropItems()[0].id) != nullptr; }, 10s));
    spinMainLoopFor(200ms);

    auto* tile = shelf->row(store.dropItems()[0].id)->thumbnailStack();
    const auto [tileX, tileY] = screenPoint(GTK_WIDGET(tile->gobj()));
    input.moveTo(tileX, tileY);
    input.doubleClick(1);
    ASSERT_TRUE(spinMainLoopUntil([] { return Controller::activeControllers().size() == 1; }, 5s))
        << "a double click opens the editor";
    Controller& editor = *Controller::activeControllers()[0];
    waitUntilShown(editor);
    // The editor works on the cached copy, yet its title is the dropped file's original name.
    EXPECT_EQ(editor.document().sourcePath(), cached);
    EXPECT_EQ(editor.window().get_title().raw(), "photo(2).png");
    int width = 0;
    int height = 0;
    editor.window().get_size(width, height);
    EXPECT_EQ(width, Controller::defaultWidth);
    EXPECT_EQ(height, Controller::defaultHeight);
    Gdk::Rectangle frame;
    editor.window().get_window()->get_frame_extents(frame);
    Gdk::Rectangle monitor;
    editor.window().get_display()->get_monitor_at_window(editor.window().get_window())->get_geometry(monitor);
    // Centre compared with centre within 2 px, using the frame extents. Integer halving can be off
    // by one on each side.
    EXPECT_NEAR(frame.get_x() + frame.get_width() / 2, monitor.get_x() + monitor.get_width() / 2, 2) << "centred";
    EXPECT_NEAR(frame.get_y() + frame.get_height() / 2, monitor.get_y() + monitor.get_height() / 2, 2);
    // Made as small as it goes: 560 high, and as wide as 920 or the title bar's tools and buttons.
    editor.window().resize(400, 300);
    spinMainLoopFor(200ms);
    editor.window().get_size(width, height);
    EXPECT_GE(width, Controller::minimumWidth);
    EXPECT_LT(width, Controller::defaultWidth);
    EXPECT_EQ(height, Controller::minimumHeight);
    // Back at the default size, so the title bar's save view is laid out at its fixed width before
    // that width is checked.
    editor.window().resize(Controller::defaultWidth, Controller::defaultHeight);
    waitUntilShown(editor);
    EXPECT_EQ(editor.titlebarSaveView().get_allocated_width(), ImageAnnotationTitlebarSaveView::width);
    EXPECT_FALSE(editor.titlebarSaveView().canSave()) << "nothing to save yet";

    drawRectangle(editor);
    ASSERT_EQ(editor.document().annotations().size(), 1u);
    EXPECT_TRUE(editor.document().hasUnsavedChanges());
    shot(editor.window(), "editor-with-rectangle");
    const auto [saveX, saveY] = screenPoint(GTK_WIDGET(editor.titlebarSaveView().saveButton().gobj()));
    // A real click on the title bar's save button, the path that closes the editor and shows the
    // clipboard panel.
    input.clickAt(saveX, saveY);
    ASSERT_TRUE(spinMainLoopUntil([] { return Controller::activeControllers().empty(); }, 5s))
        << "the save closes the editor";
    EXPECT_EQ(clipboardPanelShows, 1) << "and shows the clipboard panel";

    ASSERT_EQ(store.dropItems().size(), 2u) << "the entry is on the shelf once saving is done";
    const ClipboardDropItem& saved = store.dropItems()[0];
    // Index 0 is the save, placed above the dropped photo. The "(2)" of "photo(2).png" is not
    // carried into the output name.
    EXPECT_EQ(saved.files[0].originalName, "photo-edited.png");
    EXPECT_FALSE(saved.isProcessing());
    EXPECT_EQ(saved.files[0].pixelSize, (Platform::PixelSize{sourceWidth, sourceHeight}));
    const auto bytes = Platform::AtomicFile::read(saved.files[0].cachedURL);
    ASSERT_TRUE(bytes);
    const auto image = Platform::ImageCodec::decode(*bytes);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, sourceWidth);
    ASSERT_EQ(image->height, sourceHeight);
    int reddish = 0;
    // Steps one RGBA pixel at a time. The i + 3 bound keeps the last read inside the buffer.
    for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
        // The grey source fails the green and blue tests, so only the rectangle's red outline can
        // count. More than 200 such pixels means it was drawn into the saved image.
        reddish += image->rgba[i] > 200 && image->rgba[i + 1] < 120 && image->rgba[i + 2] < 120;
    }
    EXPECT_GT(reddish, 200) << "the rectangle's outline is in the image";
    // The dropped file still has the same bytes as the cached copy the editor opened.
    EXPECT_EQ(Platform::AtomicFile::read(photo).value_or(""), TestSupport::readFile(cached))
        << "the source is never written";
    shelfWindow.hide();
}

TEST_F(ImageAnnotationWindowTest, OutputsAreNamedAfterTheSourceAndUniqueOnTheShelf)
{
    const struct {
        std::string source;
        std::string expected;
    } saves[] = {
        {"photo(2).png", "photo-edited.png"}, {"photo(2).png", "photo-edited(1).png"},
        {"Photo.JPG", "Photo-edited(2).png"}, {"(3).png", "(3)-edited.png"},
        {"shot.jpeg", "shot-edited.png"},
    };
    // All five saves stay on one shelf, so each name is chosen among the ones already there.
    for (const auto& save : saves) {
        Controller& editor = open(source(save.source));
        // An edit made straight on the document, without input, just so there is something to
        // save.
        editor.document().addCounterAnnotation({50, 50}, 20);
        ASSERT_TRUE(editor.performSave()) << save.source;
        EXPECT_EQ(shelfNames().front(), save.expected) << save.source;
        EXPECT_FALSE(editor.document().hasUnsavedChanges());
        EXPECT_FALSE(editor.document().undoStack().canUndo()) << "a saved document has no history";
        // After a save the document counts as unchanged and its history is cleared, so performSave
        // has nothing to write and returns false.
        EXPECT_FALSE(editor.performSave()) << "a second save without edits writes nothing";
        editor.close();
    }
    EXPECT_EQ(store.dropItems().size(), std::size(saves));
    // One folder per kept save, so no save leaves a second or stray folder.
    EXPECT_EQ(shelfFolders().size(), std::size(saves));
}

TEST_F(ImageAnnotationWindowTest, TheSameFileOpensInTwoIndependentWindows)
{
    const fs::path photo = source("photo.png");
    Controller& first = open(photo);
    Controller& second = open(photo);
    ASSERT_EQ(Controller::activeControllers().size(), 2u);
    EXPECT_NE(&first.document(), &second.document());
    EXPECT_NE(&first.window(), &second.window());

    // The second lies over the first until the first is raised.
    first.window().get_window()->raise();
    spinMainLoopFor(150ms);
    drawRectangle(first);
    EXPECT_EQ(first.document().annotations().size(), 1u);
    EXPECT_TRUE(second.document().annotations().empty());
    EXPECT_FALSE(second.document().hasUnsavedChanges());
    first.close();
    spinMainLoopFor(100ms);
    // Closing one controller leaves the other as the only active one, still shown.
    ASSERT_EQ(Controller::activeControllers(), std::vector<Controller*>{&second}) << "the other stays open";
    EXPECT_TRUE(second.window().get_visible());
}

TEST_F(ImageAnnotationWindowTest, AFileThatIsNoImageGoesToTheShelfsOwnOpening)
{
    // A shell script under a .png name, so only decoding can tell it is not an image.
    const fs::path broken = source("broken.png", "#!/bin/sh\necho not an image\n");
    EXPECT_EQ(Controller::present(broken, environment()), nullptr);
    EXPECT_TRUE(Controller::activeControllers().empty());
    // The shelf's opening receives the file exactly once, and no editor is created for it.
    EXPECT_EQ(safelyOpened, std::vector<fs::path>{broken});
}

TEST_F(ImageAnnotationWindowTest, SavingWithoutEditsWritesNothing)
{
    Controller& editor = open(source("photo.png"));
    DialogSeen seen;
    // An answer is queued only to catch an alert, should one appear. The 400 ms spin gives the
    // poll several 100 ms ticks to find it.
    answerNextDialog(seen, "OK");
    EXPECT_FALSE(editor.performSave());
    spinMainLoopFor(400ms);
    EXPECT_FALSE(seen.shown) << "no alert either";
    EXPECT_TRUE(shelfFolders().empty());
    EXPECT_TRUE(store.dropItems().empty());
    EXPECT_TRUE(editor.window().get_visible());
}

TEST_F(ImageAnnotationWindowTest, AFailedWriteOrPublishShowsTheAlertLeavesNoFolderAndKeepsTheEdits)
{
    const struct {
        const char* what;
        ImageAnnotationShelfOutput::WriteFile write;
        ImageAnnotationShelfOutput::Publish publish;
        std::string reason;
    } failures[] = {
        {"write",
         [](const fs::path&, std::string_view) -> std::expected<void, std::error_code> {
             return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
         },
         {},
         "ディスクの空き容量が足りません。"},
        {"publish",
         [](const fs::path& file, std::string_view bytes) { return Platform::AtomicFile::write(file, bytes); },
         [](const ClipboardDropItem&) -> std::expected<void, std::string> {
             return std::unexpected(std::string("名前を変更できません"));
         },
         "名前を変更できません"},
    };
    for (const auto& failure : failures) {
        // Replaced before open, so the editor's environment carries the failing function.
        writeFile = failure.write;
        if (failure.publish) {
            publishOutput = failure.publish;
        }
        Controller& editor = open(source("photo.png"));
        drawRectangle(editor);
        ASSERT_TRUE(editor.document().hasUnsavedChanges());

        DialogSeen seen;
        answerNextDialog(seen, "OK");
        const auto [saveX, saveY] = screenPoint(GTK_WIDGET(editor.titlebarSaveView().saveButton().gobj()));
        input.clickAt(saveX, saveY);
        ASSERT_TRUE(spinMainLoopUntil([&] { return seen.shown; }, 5s)) << failure.what;
        spinMainLoopFor(200ms);
        EXPECT_EQ(seen.text, "画像を保存できませんでした") << failure.what;
        // Only a substring is checked, so the alert may add its own wording around the reason.
        EXPECT_NE(seen.secondaryText.find(failure.reason), std::string::npos) << seen.secondaryText;
        // The folder a save had set aside for its output must be removed when the write or the
        // publish fails.
        EXPECT_TRUE(shelfFolders().empty()) << failure.what << ": the reserved folder is gone";
        EXPECT_TRUE(store.dropItems().empty());
        EXPECT_EQ(clipboardPanelShows, 0);
        ASSERT_EQ(Controller::activeControllers().size(), 1u) << failure.what << ": the window stays open";
        EXPECT_TRUE(editor.window().get_visible());
        EXPECT_TRUE(editor.document().hasUnsavedChanges());
        // The annotation and its undo history survive the failed save, so the user can try again.
        EXPECT_TRUE(editor.document().undoStack().canUndo()) << "the history is kept";
        EXPECT_EQ(editor.document().annotations().size(), 1u);
        editor.close();
        spinMainLoopFor(100ms);
    }
}

TEST_F(ImageAnnotationWindowTest, TypedTextIsCommittedAndSaved)
{
    Controller& editor = open(source("photo.png"));
    focus(editor.window());
    click(editor.titlebarView().toolButton(ImageAnnotationTool::text));
    // With the text tool chosen, a click on the canvas starts an in-place text editor, which must
    // take the focus before keys are typed.
    click(editor.editorView().canvasView().drawingArea());
    auto& textView = editor.editorView().canvasView().textEditor();
    ASSERT_TRUE(spinMainLoopUntil([&] { return textView.has_focus(); }, 5s));
    for (unsigned long key : {XK_a, XK_b, XK_c}) {
        input.typeKey(key);
        spinMainLoopFor(30ms);
    }
    // The typed text is not an annotation until it is committed.
    EXPECT_TRUE(editor.document().annotations().empty()) << "still being typed";
    EXPECT_TRUE(editor.titlebarSaveView().canSave()) << "the save button can be pressed while text is typed";
    // The save commits the pending text before writing. Otherwise nothing would be saved and the
    // editor would not close.
    click(editor.titlebarSaveView().saveButton());
    ASSERT_TRUE(spinMainLoopUntil([] { return Controller::activeControllers().empty(); }, 5s));
    EXPECT_EQ(shelfNames(), std::vector<std::string>{"photo-edited.png"});
}

TEST_F(ImageAnnotationWindowTest, TheCloseButtonAsksBeforeUnsavedEditsGo)
{
    // Without edits the window closes at once.
    Controller& plain = open(source("plain.png"));
    // With no edits the close button closes at once, and no answer is queued.
    click(closeButton(plain));
    ASSERT_TRUE(spinMainLoopUntil([] { return Controller::activeControllers().empty(); }, 5s));

    Controller& editor = open(source("photo.png"));
    drawRectangle(editor);

    // "キャンセル", and Escape as it: the window and its history stay.
    for (unsigned long key : {0ul, static_cast<unsigned long>(XK_Escape)}) {
        DialogSeen seen;
        answerNextDialog(seen, "キャンセル", key);
        click(closeButton(editor));
        ASSERT_TRUE(spinMainLoopUntil([&] { return seen.shown; }, 5s));
        spinMainLoopFor(300ms);
        EXPECT_EQ(seen.text, "未保存の編集があります");
        EXPECT_EQ(seen.secondaryText, "編集済み画像を保存しますか？");
        // Left to right, as answerDialogIfShown sorts them.
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"保存", "破棄", "キャンセル"}));
        ASSERT_EQ(Controller::activeControllers().size(), 1u) << "key " << key;
        EXPECT_TRUE(editor.window().get_visible());
        EXPECT_TRUE(editor.document().undoStack().canUndo());
    }
    shot(editor.window(), "editor-after-cancel");

    // "破棄": closed, nothing written.
    DialogSeen discard;
    answerNextDialog(discard, "破棄");
    click(closeButton(editor));
    ASSERT_TRUE(spinMainLoopUntil([] { return Controller::activeControllers().empty(); }, 5s));
    // Answering "破棄" closes without any folder being made.
    EXPECT_TRUE(shelfFolders().empty());

    // "保存": written and closed, the clipboard panel left alone.
    Controller& saving = open(source("photo.png"));
    drawRectangle(saving);
    DialogSeen save;
    // Answering "保存" writes and closes. Unlike the title bar's save, it does not show the
    // clipboard panel.
    answerNextDialog(save, "保存");
    click(closeButton(saving));
    ASSERT_TRUE(spinMainLoopUntil([] { return Controller::activeControllers().empty(); }, 5s));
    EXPECT_EQ(shelfNames(), std::vector<std::string>{"photo-edited.png"});
    EXPECT_EQ(clipboardPanelShows, 0);
}

TEST_F(ImageAnnotationWindowTest, QuittingAsksEachEditorAndCanBeCancelled)
{
    Controller& first = open(source("first.png"));
    Controller& clean = open(source("clean.png"));
    Controller& second = open(source("second.png"));
    // Only first and second have edits. Clean has none, so it is expected to get no prompt.
    first.document().addCounterAnnotation({50, 50}, 20);
    second.document().addCounterAnnotation({50, 50}, 20);

    // The first agrees to lose its edits, the second cancels: the quit is
    // off, the second keeps its edits.
    DialogSeen discarded;
    DialogSeen cancelled;
    // Queued in the order the prompts are expected: first's, then second's. Clean gets none, so no
    // answer is spent on it.
    answerNextDialog(discarded, "破棄");
    answerNextDialog(cancelled, "キャンセル");
    // Runs the prompts in their own modal loops before it returns. False means the quit is
    // cancelled.
    EXPECT_FALSE(Controller::reviewUnsavedEditorsBeforeQuit());
    EXPECT_TRUE(discarded.shown);
    EXPECT_TRUE(cancelled.shown);
    spinMainLoopFor(100ms);
    // First was discarded and clean went without a prompt. Only second, whose prompt was
    // cancelled, stays.
    EXPECT_EQ(Controller::activeControllers(), std::vector<Controller*>{&second});
    EXPECT_TRUE(second.document().hasUnsavedChanges());
    (void)clean;

    // Once nothing is unsaved, nothing asks.
    second.document().triggerUndo();
    EXPECT_TRUE(Controller::reviewUnsavedEditorsBeforeQuit());
}

TEST_F(ImageAnnotationWindowTest, CtrlZUndoesCtrlShiftZAndCtrlYRedoTheKeysAreAlwaysTaken)
{
    Controller& editor = open(source("photo.png"));
    // What reaches the window past its own handling.
    std::vector<guint> passedOn;
    // Connected with after = true, so it runs after the window's own handling. A key shows up here
    // only if nothing before it took the event.
    editor.window().signal_key_press_event().connect(
        [&](GdkEventKey* event) {
            if (!event->is_modifier) {
                // Lowered so a Shift-held z is recorded as z. Modifier presses are skipped.
                passedOn.push_back(gdk_keyval_to_lower(event->keyval));
            }
            return false;
        },
        true);
    focus(editor.window());

    pressWithModifiers({XK_Control_L}, XK_z);
    // Even with an empty history Ctrl+Z is taken, so it never falls through to other handlers.
    EXPECT_TRUE(passedOn.empty()) << "Ctrl+Z with nothing to undo is taken";

    // The clicks and drags of drawing can move the keyboard focus, so it is set again before the
    // keys.
    drawRectangle(editor, 0.2);
    drawRectangle(editor, 0.6);
    ASSERT_EQ(editor.document().annotations().size(), 2u);
    focus(editor.window());
    pressWithModifiers({XK_Control_L}, XK_z);
    EXPECT_EQ(editor.document().annotations().size(), 1u);
    // Alt held with Ctrl still undoes: 1 becomes 0.
    pressWithModifiers({XK_Control_L, XK_Alt_L}, XK_z);
    EXPECT_EQ(editor.document().annotations().size(), 0u) << "Alt is not looked at";
    pressWithModifiers({XK_Control_L, XK_Shift_L}, XK_z);
    EXPECT_EQ(editor.document().annotations().size(), 1u);
    pressWithModifiers({XK_Control_L}, XK_y);
    EXPECT_EQ(editor.document().annotations().size(), 2u);
    // Nothing is left to redo, so the count stays at 2, and the key is still taken.
    pressWithModifiers({XK_Control_L}, XK_y);
    EXPECT_EQ(editor.document().annotations().size(), 2u);
    EXPECT_TRUE(passedOn.empty()) << "none of the three reached anything else";
    pressWithModifiers({XK_Control_L}, XK_b);
    // Only Ctrl+B gets through, recorded as lower-case b.
    EXPECT_EQ(passedOn, std::vector<guint>{GDK_KEY_b}) << "other Ctrl keys pass on";

    // While a rectangle is being drawn, undo does nothing.
    click(editor.titlebarView().toolButton(ImageAnnotationTool::outlineRectangle));
    focus(editor.window());
    auto* area = GTK_WIDGET(editor.editorView().canvasView().drawingArea().gobj());
    const auto from = screenPoint(area, 0.4, 0.1);
    const auto to = screenPoint(area, 0.5, 0.2);
    input.moveTo(from.first, from.second);
    // The button is pressed and moved but not released, which leaves a drag open on the canvas.
    input.pressButton(1);
    input.moveTo(to.first, to.second);
    spinMainLoopFor(100ms);
    ASSERT_TRUE(editor.editorView().canvasController().isGestureInProgress());
    // An undo here would act on a document the open drag is still changing, so it must be ignored.
    pressWithModifiers({XK_Control_L}, XK_z);
    EXPECT_EQ(editor.document().annotations().size(), 2u) << "no undo in the middle of a gesture";
    input.releaseButton(1);
    spinMainLoopFor(150ms);
    // The release completes the drag as the third rectangle, and the next Ctrl+Z removes that
    // rectangle.
    EXPECT_EQ(editor.document().annotations().size(), 3u);
    pressWithModifiers({XK_Control_L}, XK_z);
    EXPECT_EQ(editor.document().annotations().size(), 2u);
}

}  // namespace
