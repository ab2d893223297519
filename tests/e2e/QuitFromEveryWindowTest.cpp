// Ctrl+Q in each window of the real quorvelai program quits it, not only in
// the docked window: the clipboard panel while a shelf transform runs (its
// encoder a slow stand-in that never ends on its own) and the preview window.
// The program runs from a prefix of its own so that the stand-in is the
// pngquant it finds; a chat page's download puts the file on the shelf. All
// input goes through XTest, on an X server of the test's own without a window
// manager. Screen 1440x900.
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "FakeInput.h"
#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

// After the test headers: Xlib's macros clash with C++ names.
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::WindowGeometry;
using TestSupport::WindowInfo;

// Whether a process of that id still runs (a zombie no longer does).
bool processRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class QuitFromEveryWindowTest : public ::testing::Test {
protected:
    // The clipboard panel's place for a pointer at (700, 300).
    static constexpr WindowGeometry panelGeometry{.x = 672, .y = 206, .width = 380, .height = 420};

    QuitFromEveryWindowTest() : server(home.root() / "www"), app(home, xserver.display()), input(xserver.display())
    {
        install();
    }

    // The program (a hard link, or a copy) in a prefix of its own, beside the
    // build's resources and engines, with a pngquant that writes its process
    // id and then sleeps until it is stopped.
    void install()
    {
        const fs::path prefix = home.root() / "prefix";
        const fs::path program = AppUnderTest::installIn(prefix);
        const fs::path builtPrefix = AppUnderTest::program().parent_path().parent_path();
        const fs::path resources = prefix / "share/quorvelai";
        fs::create_directories(resources / "bin");
        // The rest of the build's libraries beside the engines installIn() linked.
        for (const auto& entry : fs::directory_iterator(builtPrefix / "lib")) {
            if (!fs::exists(prefix / "lib" / entry.path().filename())) {
                fs::create_symlink(fs::absolute(entry.path()), prefix / "lib" / entry.path().filename());
            }
        }
        const fs::path encoder = resources / "bin/pngquant";
        std::ofstream(encoder) << "#!/bin/sh\necho $$ > \"" << encoderPidFile.string() << ".tmp\"\nmv \""
                               << encoderPidFile.string() << ".tmp\" \"" << encoderPidFile.string()
                               << "\"\nexec sleep 600\n";
        fs::permissions(encoder, fs::perms::owner_all);
        app.setProgram(program);
    }

    // Launches the app with `name` on its shelf (a chat page's download) and
    // shows the clipboard panel's shelf at the pointer; answers the panel.
    WindowInfo launchWithShelfEntry(const std::string& name, const std::string& type, const std::string& body)
    {
        home.writePreferences("GlobalShortcutPreference.functionKeyPanelEnabled=true\n");
        server.setAnswer("/" + name, {.status = 200,
                                      .contentType = type,
                                      .body = body,
                                      .contentDisposition = "attachment; filename=\"" + name + "\""});
        // The chat page's address is the download itself: a load the app
        // asks for is the user's (a page's own script starts no download).
        app.start({}, {{"QUORVELAI_CHAT_URL_GPT", server.url("/" + name)}});
        EXPECT_TRUE(app.waitForWindow()) << "the app showed no window" << app.describeShownWindows();
        EXPECT_TRUE(TestSupport::pollUntil([&] { return shelfFile(name).has_value(); }, 60s))
            << "the chat page's download reaches the shelf";

        input.moveTo(700, 300);
        input.typeKey(XK_Scroll_Lock);
        std::optional<WindowInfo> panel;
        EXPECT_TRUE(TestSupport::pollUntil([&] {
            for (const auto& child : app.rootChildren()) {
                if (child.state.viewable && !child.inputOnly && child.geometry == panelGeometry &&
                    app.ownsWindow(child.id)) {
                    panel = child;
                }
            }
            return panel.has_value();
        })) << app.describeShownWindows();
        if (!panel) {
            throw std::runtime_error("no clipboard panel");
        }
        std::this_thread::sleep_for(500ms);
        clickAt(panelGeometry.x + 306, panelGeometry.y + 62);  // the shelf's tab
        std::this_thread::sleep_for(700ms);
        return *panel;
    }

    std::optional<fs::path> shelfFile(const std::string& name) const { return home.shelfFile(name); }

    void clickAt(int x, int y)
    {
        input.clickAt(x, y);
        std::this_thread::sleep_for(300ms);
    }

    std::optional<pid_t> encoderPid() const
    {
        std::ifstream file(encoderPidFile);
        pid_t pid = 0;
        if (file >> pid && pid > 0) {
            return pid;
        }
        return std::nullopt;
    }

    TestSupport::TestHome home;
    TestSupport::PrivateXServer xserver;
    TestSupport::LoopbackHttpServer server;
    AppUnderTest app;
    TestSupport::FakeInput input;
    fs::path encoderPidFile = home.root() / "pngquant.pid";
};

TEST_F(QuitFromEveryWindowTest, CtrlQInTheClipboardPanelQuitsAndStopsTheRunningTransform)
{
    const WindowInfo panel =
        launchWithShelfEntry("photo.png", "image/png", TestSupport::pngOf(640, 480, {40, 120, 200, 255}));

    // The entry's "変換" column, then "圧縮", then the compression's start.
    clickAt(panelGeometry.x + 346, panelGeometry.y + 118);
    clickAt(panelGeometry.x + 250, panelGeometry.y + 187);
    clickAt(panelGeometry.x + 246, panelGeometry.y + 223);
    std::optional<pid_t> encoder;
    ASSERT_TRUE(TestSupport::pollUntil([&] { return (encoder = encoderPid()).has_value(); }, 20s))
        << "the compression started its encoder" << app.describeShownWindows();
    ASSERT_TRUE(processRuns(*encoder));

    ASSERT_TRUE(app.sendKeys(panel.id, "ctrl+q", AppUnderTest::Focus::focus));
    const auto exit = app.waitForExit(20s);
    ASSERT_TRUE(exit) << "Ctrl+Q in the clipboard panel quits:" << app.describeShownWindows();
    EXPECT_EQ(*exit, TestSupport::ProcessExit{0});
    EXPECT_TRUE(TestSupport::pollUntil([&] { return !processRuns(*encoder); }, 5s))
        << "the transform's encoder " << *encoder << " outlived the app";
}

TEST_F(QuitFromEveryWindowTest, CtrlQInThePreviewWindowQuits)
{
    const WindowInfo panel = launchWithShelfEntry("notes.txt", "text/plain", "ただのメモ\n");

    // A double click on the entry's tile opens a text in the preview window.
    input.moveTo(panelGeometry.x + 64, panelGeometry.y + 125);
    input.doubleClick(1);
    std::optional<TestSupport::WindowId> preview;
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        for (const auto& child : app.rootChildren()) {
            if (child.state.viewable && app.ownsWindow(child.id) &&
                app.windowProperty(child.id, "WM_NAME").find("notes.txt") != std::string::npos) {
                preview = child.id;
            }
        }
        return preview.has_value();
    })) << "the preview window shows the text:"
        << app.describeShownWindows();
    // The panel floats above normal windows: it steps aside for the preview
    // instead of covering its corner.
    EXPECT_TRUE(TestSupport::pollUntil([&] {
        for (const auto& child : app.rootChildren()) {
            if (child.id == panel.id) {
                return !child.state.viewable;
            }
        }
        return true;
    })) << "the clipboard panel stayed over the preview:"
        << app.describeShownWindows();

    ASSERT_TRUE(app.sendKeys(*preview, "ctrl+q", AppUnderTest::Focus::focus));
    const auto exit = app.waitForExit(20s);
    ASSERT_TRUE(exit) << "Ctrl+Q in the preview window quits:" << app.describeShownWindows();
    EXPECT_EQ(*exit, TestSupport::ProcessExit{0});
}

}  // namespace
