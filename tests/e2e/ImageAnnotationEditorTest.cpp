// The annotation editor in the real quorvelai program, on an X server of its
// own without a window manager: a chat page's download puts a PNG on the drop
// shelf, the fn key's substitute (Scroll_Lock) shows the clipboard panel, a
// double click on the shelf's entry opens the editor, and a rectangle drawn
// with the pointer leaves it with unsaved edits, then saved, quit or ended. All input goes through XTest;
// windows are read back with xwininfo. Screen 1440x900.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "FakeInput.h"
#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "Platform/ImageCodec.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

// After the test headers: Xlib's macros clash with C++ names.
#include <X11/keysym.h>

#include "X11Client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::WindowGeometry;
using TestSupport::WindowInfo;

class ImageAnnotationEditorTest : public ::testing::Test {
protected:
    // The clipboard panel's place for a pointer at (700, 300).
    static constexpr WindowGeometry panelGeometry{.x = 672, .y = 206, .width = 380, .height = 420};

    explicit ImageAnnotationEditorTest(TestSupport::PrivateXServer::Options options = {})
        : xserver(std::move(options)),
          server(home.root() / "www"),
          app(home, xserver.display()),
          input(xserver.display())
    {
    }

    // The app's windows on screen whose size is about `width` × `height`
    // (client-side decorations may add a frame of a few pixels).
    std::vector<WindowInfo> shownWindows(int width, int height) const
    {
        std::vector<WindowInfo> found;
        for (const auto& child : app.rootChildren()) {
            if (child.state.viewable && !child.inputOnly && std::abs(child.geometry.width - width) <= 24 &&
                std::abs(child.geometry.height - height) <= 80 && app.ownsWindow(child.id)) {
                found.push_back(child);
            }
        }
        return found;
    }

    // The app's windows on screen that are none of the known ones.
    std::vector<WindowInfo> otherShownWindows(const std::vector<TestSupport::WindowId>& known) const
    {
        std::vector<WindowInfo> found;
        for (const auto& child : app.rootChildren()) {
            if (child.state.viewable && !child.inputOnly && child.geometry.width > 100 && app.ownsWindow(child.id) &&
                std::ranges::find(known, child.id) == known.end()) {
                found.push_back(child);
            }
        }
        return found;
    }

    void clickAt(int x, int y)
    {
        input.clickAt(x, y);
        std::this_thread::sleep_for(300ms);
    }

    // A file of the shelf by its name, once it is in the shelf's cache.
    std::optional<fs::path> shelfFile(const std::string& name = "photo.png") const { return home.shelfFile(name); }

    // Launches the app with a PNG on its shelf (a chat page's download);
    // answers its main window.
    std::optional<TestSupport::WindowId> launchWithPhotoOnShelf()
    {
        home.writePreferences("GlobalShortcutPreference.functionKeyPanelEnabled=true\n");
        server.setAnswer("/photo.png", {.status = 200,
                                        .contentType = "image/png",
                                        .body = TestSupport::pngOf(400, 300, {220, 220, 220, 255}),
                                        .contentDisposition = "attachment; filename=\"photo.png\""});
        // The chat page's address is the download itself: a load the app
        // asks for is the user's (a page's own script starts no download).
        app.start({}, {{"QUORVELAI_CHAT_URL_GPT", server.url("/photo.png")}});
        const auto mainWindow = app.waitForWindow();
        EXPECT_TRUE(mainWindow) << "the app showed no window" << app.describeShownWindows();
        EXPECT_TRUE(TestSupport::pollUntil([&] { return shelfFile().has_value(); }, 60s))
            << "the chat page's download reaches the shelf";
        return mainWindow;
    }

    // Launches the app with a PNG on its shelf, opens it in the editor from
    // the clipboard panel and draws a rectangle on it; answers the editor's
    // window, and the main window beside it.
    std::pair<WindowInfo, TestSupport::WindowId> openDirtyEditor()
    {
        const auto mainWindow = launchWithPhotoOnShelf();

        // The clipboard panel at the pointer, its shelf tab, the entry's tile.
        input.moveTo(700, 300);
        input.typeKey(XK_Scroll_Lock);
        EXPECT_TRUE(TestSupport::pollUntil([&] {
            const auto panels = shownWindows(panelGeometry.width, panelGeometry.height);
            return panels.size() == 1 && panels[0].geometry == panelGeometry;
        })) << app.describeShownWindows();
        std::this_thread::sleep_for(500ms);
        clickAt(panelGeometry.x + 306, panelGeometry.y + 62);
        std::this_thread::sleep_for(700ms);
        input.moveTo(panelGeometry.x + 64, panelGeometry.y + 125);
        input.doubleClick(1);

        std::optional<WindowInfo> editor;
        EXPECT_TRUE(TestSupport::pollUntil([&] {
            const auto editors = shownWindows(980, 700);
            if (editors.size() == 1) {
                editor = editors[0];
            }
            return editor.has_value();
        })) << "a double click on the shelf's image opens the editor:"
            << app.describeShownWindows();
        std::this_thread::sleep_for(700ms);

        // The outline rectangle tool (the second button of the title bar), then
        // a rectangle on the image.
        const int left = editor->geometry.x;
        const int top = editor->geometry.y;
        clickAt(left + 68, top + 26);
        input.drag(left + 300, top + 250, left + 500, top + 400, 10, [] { std::this_thread::sleep_for(30ms); });
        std::this_thread::sleep_for(300ms);
        if (!editor || !mainWindow) {
            throw std::runtime_error("no editor with unsaved edits");
        }
        return {*editor, *mainWindow};
    }

    TestSupport::TestHome home;
    TestSupport::PrivateXServer xserver;
    TestSupport::LoopbackHttpServer server;
    AppUnderTest app;
    TestSupport::FakeInput input;
};

TEST_F(ImageAnnotationEditorTest, CtrlQAsksADirtyEditorAndCanBeCancelledThenASignalEndsTheOpenPrompt)
{
    const auto [editor, mainWindow] = openDirtyEditor();

    // Ctrl+Q: the editor asks; Escape is its "キャンセル", and the app runs on.
    ASSERT_TRUE(app.sendKeys(editor.id, "ctrl+q", AppUnderTest::Focus::focus));
    std::vector<TestSupport::WindowId> known{editor.id, mainWindow};
    std::optional<WindowInfo> prompt;
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        const auto others = otherShownWindows(known);
        if (others.size() == 1) {
            prompt = others[0];
        }
        return prompt.has_value();
    })) << "Ctrl+Q with unsaved edits shows the prompt:"
        << app.describeShownWindows();
    std::this_thread::sleep_for(300ms);
    input.typeKey(XK_Escape);
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !app.windowState(prompt->id).viewable; }))
        << "Escape answers the prompt:" << app.describeShownWindows();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(app.running()) << "the quit was cancelled";
    EXPECT_TRUE(app.windowState(editor.id).viewable) << "and the editor is still open";

    // A termination signal ends the app without asking, even while a prompt
    // is open: the prompt is cancelled and the edits go.
    ASSERT_TRUE(app.sendKeys(editor.id, "ctrl+q", AppUnderTest::Focus::focus));
    ASSERT_TRUE(TestSupport::pollUntil([&] { return otherShownWindows(known).size() == 1; }))
        << "Ctrl+Q asks again:" << app.describeShownWindows();
    app.sendSignal(SIGTERM);
    const auto exit = app.waitForExit(30s);
    ASSERT_TRUE(exit) << "SIGTERM ends the app with an unsaved editor:" << app.describeShownWindows();
    EXPECT_EQ(*exit, TestSupport::ProcessExit{0});
}

TEST_F(ImageAnnotationEditorTest, SavingFromTheTitleBarClosesTheEditorAndShowsTheShelfNearThePointer)
{
    const auto [editor, mainWindow] = openDirtyEditor();
    ASSERT_TRUE(TestSupport::pollUntil([&] { return shownWindows(panelGeometry.width, panelGeometry.height).empty(); }))
        << "the clipboard panel went when the editor came:" << app.describeShownWindows();
    EXPECT_FALSE(shelfFile("photo-edited.png"));

    // "保存" sits 173 pixels left of the editor's right edge, before the window's buttons.
    const int saveX = editor.geometry.x + editor.geometry.width - 173;
    const int saveY = editor.geometry.y + 26;
    clickAt(saveX, saveY);
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !app.windowState(editor.id).viewable; }))
        << "the save closes the editor:" << app.describeShownWindows();
    std::vector<WindowInfo> panels;
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        panels = shownWindows(panelGeometry.width, panelGeometry.height);
        return panels.size() == 1;
    })) << "the clipboard panel shows:"
        << app.describeShownWindows();
    const auto& panel = panels[0].geometry;
    EXPECT_LE(std::abs(panel.x + panel.width / 2 - saveX), panel.width) << "near the pointer: " << panel;
    EXPECT_LE(std::abs(panel.y + panel.height / 2 - saveY), panel.height) << "near the pointer: " << panel;

    const auto saved = shelfFile("photo-edited.png");
    ASSERT_TRUE(saved) << "the edited image is on the shelf";
    const auto image = Platform::ImageCodec::decode(TestSupport::readFile(*saved));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 300);
    EXPECT_TRUE(app.running());
}

class ImageAnnotationEditorSignalTest : public ImageAnnotationEditorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ImageAnnotationEditorSignalTest, ATerminationSignalNeverAsks)
{
    openDirtyEditor();
    app.sendSignal(GetParam());
    const auto exit = app.waitForExit(30s);
    ASSERT_TRUE(exit) << sigabbrev_np(GetParam())
                      << " ends the app with an unsaved editor, asking nothing:" << app.describeShownWindows();
    EXPECT_EQ(*exit, TestSupport::ProcessExit{0});
}

INSTANTIATE_TEST_SUITE_P(Signals, ImageAnnotationEditorSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// --- Under a window manager ----------------------------------------------------

class ImageAnnotationEditorUnderOpenboxTest : public ImageAnnotationEditorTest {
protected:
    ImageAnnotationEditorUnderOpenboxTest() : ImageAnnotationEditorTest({.windowManager = true}) {}

    // The app's client windows on screen of about `width` × `height`
    // (openbox frames them; the frames are not the app's).
    std::vector<WindowInfo> clientWindows(int width, int height) const
    {
        std::vector<WindowInfo> found;
        for (const auto id : app.visibleWindows()) {
            const auto info = app.windowInfo(id);
            if (info && info->state.viewable && std::abs(info->geometry.width - width) <= 24 &&
                std::abs(info->geometry.height - height) <= 80) {
                found.push_back(*info);
            }
        }
        return found;
    }
    std::optional<WindowInfo> onlyClientWindow(int width, int height) const
    {
        const auto found = clientWindows(width, height);
        return found.size() == 1 ? std::optional(found.front()) : std::nullopt;
    }
    // The app's client windows on screen with their places (openbox's
    // frames hide them from the root window's children).
    std::string describeClientWindows() const
    {
        std::string text = "\n  the app's client windows on screen:";
        for (const auto id : app.visibleWindows()) {
            if (const auto info = app.windowInfo(id)) {
                text += "\n    " + std::to_string(id) + " " + std::to_string(info->geometry.width) + "x" +
                        std::to_string(info->geometry.height) + "+" + std::to_string(info->geometry.x) + "+" +
                        std::to_string(info->geometry.y) + (info->state.viewable ? "" : " (not viewable)");
            }
        }
        return text;
    }
    std::string describeStacking() const
    {
        return "\n  " + app.rootProperty("_NET_CLIENT_LIST_STACKING") + "\n  " + app.rootProperty("_NET_ACTIVE_WINDOW");
    }
    // Launches the app with a PNG on its shelf and opens it from the
    // clipboard panel with a double click on its tile; answers the panel's
    // window and the editor's.
    std::pair<WindowInfo, WindowInfo> openEditorFromShelf()
    {
        const auto mainWindow = launchWithPhotoOnShelf();
        if (!mainWindow) {
            throw std::runtime_error("no window: " + app.describeShownWindows());
        }
        dockedWindow = *mainWindow;
        input.moveTo(700, 300);
        input.typeKey(XK_Scroll_Lock);
        std::optional<WindowInfo> panel;
        if (!TestSupport::pollUntil([&] { return (panel = onlyClientWindow(380, 420)).has_value(); })) {
            throw std::runtime_error("no clipboard panel: " + describeClientWindows());
        }
        std::this_thread::sleep_for(500ms);
        clickAt(panel->geometry.x + 306, panel->geometry.y + 62);
        std::this_thread::sleep_for(700ms);
        input.moveTo(panel->geometry.x + 64, panel->geometry.y + 125);
        input.doubleClick(1);
        std::optional<WindowInfo> editor;
        if (!TestSupport::pollUntil([&] { return (editor = onlyClientWindow(980, 700)).has_value(); })) {
            throw std::runtime_error("a double click on the shelf's image opens no editor: " + describeClientWindows());
        }
        return {*panel, *editor};
    }

    TestSupport::WindowId dockedWindow = 0;

    // QUORVELAI_TEST_SCREENSHOTS names a folder to keep a picture of the screen in.
    void keepScreenshot(const std::string& name) const
    {
        if (const char* folder = std::getenv("QUORVELAI_TEST_SCREENSHOTS")) {
            xserver.run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1440x900", "-i",
                         xserver.display(), "-frames:v", "1", (fs::path(folder) / (name + ".png")).string()});
        }
    }
};

TEST_F(ImageAnnotationEditorUnderOpenboxTest, TheEditorOpenedFromTheShelfIsActiveAndAboveTheClipboardPanel)
{
    const auto [panel, editor] = openEditorFromShelf();

    // Active, and no window of the panel's above it, for good: nothing takes
    // the front back a moment later.
    const auto editorInFront = [&] {
        const auto active = TestSupport::propertyNumbers(app.rootProperty("_NET_ACTIVE_WINDOW"));
        if (active.empty() || active.front() != editor.id) {
            return false;
        }
        if (!app.windowState(panel.id).viewable) {
            return true;
        }
        const auto order = TestSupport::propertyNumbers(app.rootProperty("_NET_CLIENT_LIST_STACKING"));
        const auto editorAt = std::ranges::find(order, editor.id);
        const auto panelAt = std::ranges::find(order, panel.id);
        return editorAt != order.end() && (panelAt == order.end() || panelAt < editorAt);
    };
    // The docked window floats above normal windows too: it goes out rather
    // than cover the editor's right side, its save button and window buttons.
    const auto dockOutOfTheWay = [&] {
        if (!app.windowState(dockedWindow).viewable) {
            return true;
        }
        const auto order = TestSupport::propertyNumbers(app.rootProperty("_NET_CLIENT_LIST_STACKING"));
        const auto editorAt = std::ranges::find(order, editor.id);
        const auto dockAt = std::ranges::find(order, dockedWindow);
        return editorAt != order.end() && dockAt < editorAt;
    };
    ASSERT_TRUE(TestSupport::pollUntil(editorInFront))
        << "editor " << editor.id << ", panel " << panel.id << describeStacking();
    EXPECT_TRUE(TestSupport::pollUntil(dockOutOfTheWay))
        << "editor " << editor.id << ", docked window " << dockedWindow << describeStacking();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(editorInFront()) << "editor " << editor.id << ", panel " << panel.id << describeStacking();
    EXPECT_TRUE(dockOutOfTheWay()) << "editor " << editor.id << ", docked window " << dockedWindow
                                   << describeStacking();

    keepScreenshot("editor-opened-from-shelf");

    // The keyboard goes to it.
    const auto focused = app.runOnDisplay({"xdotool", "getwindowfocus"});
    EXPECT_NE(focused.standardOutput.find(std::to_string(editor.id)), std::string::npos)
        << "the keyboard goes to the editor: " << focused.standardOutput;
}

TEST_F(ImageAnnotationEditorUnderOpenboxTest, TheClosePromptIsADialogOfTheEditorTitledWithTheFile)
{
    const auto [panel, editor] = openEditorFromShelf();
    std::this_thread::sleep_for(700ms);
    // The outline rectangle tool, then a rectangle on the image.
    const int left = editor.geometry.x;
    const int top = editor.geometry.y;
    clickAt(left + 68, top + 26);
    input.drag(left + 300, top + 250, left + 500, top + 400, 10, [] { std::this_thread::sleep_for(30ms); });
    std::this_thread::sleep_for(300ms);

    // Closed through the window manager (Alt+F4), it asks.
    ASSERT_TRUE(app.sendKeys(editor.id, "alt+F4", AppUnderTest::Focus::activate));
    std::optional<WindowInfo> prompt;
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        for (const auto id : app.visibleWindows()) {
            const auto info = app.windowInfo(id);
            if (id != editor.id && info && info->state.viewable && info->geometry.width < 700 &&
                info->geometry.width > 150 &&
                app.windowProperty(id, "_NET_WM_WINDOW_TYPE").find("DIALOG") != std::string::npos) {
                prompt = info;
            }
        }
        return prompt.has_value();
    })) << "closing with unsaved edits asks:"
        << app.describeShownWindows();
    std::this_thread::sleep_for(300ms);
    keepScreenshot("editor-close-prompt");

    EXPECT_NE(app.windowProperty(prompt->id, "_NET_WM_NAME").find("\"photo.png\""), std::string::npos)
        << app.windowProperty(prompt->id, "_NET_WM_NAME");
    EXPECT_EQ(TestSupport::propertyNumbers(app.windowProperty(prompt->id, "WM_TRANSIENT_FOR")),
              std::vector<unsigned long>{editor.id});
    EXPECT_NE(app.windowProperty(prompt->id, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos)
        << app.windowProperty(prompt->id, "_NET_WM_STATE");
    const auto centre = [](const WindowGeometry& g) { return std::pair{g.x + g.width / 2, g.y + g.height / 2}; };
    const auto [promptX, promptY] = centre(prompt->geometry);
    const auto [editorX, editorY] = centre(app.windowInfo(editor.id)->geometry);
    EXPECT_LE(std::abs(promptX - editorX), 40) << "centred on the editor: " << prompt->geometry;
    EXPECT_LE(std::abs(promptY - editorY), 60) << "centred on the editor: " << prompt->geometry;

    // Escape is its "キャンセル": the editor stays with its edits.
    input.typeKey(XK_Escape);
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !app.windowState(prompt->id).viewable; }));
    EXPECT_TRUE(app.windowState(editor.id).viewable);
}

}  // namespace
