// The fn-key panel from the outside: the real quorvelai program on an X
// server of its own, with the fn-key panel turned on in its preferences. The
// fn key's substitute (Scroll_Lock) is pressed through XTest while another
// application has the keyboard focus, and the panel is read back with
// xwininfo and the server's focus. Screen 1440x900, no window manager.
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "OtherApplication.h"
#include "PrivateXServer.h"
#include "TestHome.h"

// After the test headers: Xlib's macros clash with C++ names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::TestHome;
using TestSupport::WindowGeometry;
using TestSupport::WindowId;
using TestSupport::WindowInfo;

using TestSupport::OtherApplication;

class FunctionKeyPanelTest : public ::testing::Test {
protected:
    FunctionKeyPanelTest() : app(home, xserver.display()), other(xserver.display()) {}

    // The app's shown windows of the panel's size.
    std::vector<WindowInfo> shownPanels() const
    {
        std::vector<WindowInfo> panels;
        for (const auto& child : app.rootChildren()) {
            if (child.state.viewable && !child.inputOnly && child.geometry.width == 380 &&
                child.geometry.height == 420 && app.ownsWindow(child.id)) {
                panels.push_back(child);
            }
        }
        return panels;
    }

    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app;
    OtherApplication other;
};

TEST_F(FunctionKeyPanelTest, TheFunctionKeyTogglesAFocusedClipboardPanelAtThePointer)
{
    home.writePreferences("GlobalShortcutPreference.functionKeyPanelEnabled=true\n");
    app.start();
    // The shortcuts are resumed as the main window is shown.
    const auto mainWindow = app.waitForWindow();
    ASSERT_TRUE(mainWindow) << "the app showed no window" << app.describeShownWindows();

    other.takeFocus();
    other.moveTo(500, 500);
    other.tap(XK_Scroll_Lock);

    // The pointer 28 right of the panel's left edge and 94 below its top.
    const WindowGeometry atThePointer{.x = 472, .y = 406, .width = 380, .height = 420};
    std::optional<WindowInfo> panel;
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        const auto panels = shownPanels();
        if (panels.size() == 1 && panels[0].geometry == atThePointer) {
            panel = panels[0];
        }
        return panel.has_value();
    })) << "no 380x420 panel at "
        << atThePointer << " after Scroll_Lock:" << app.describeShownWindows();
    EXPECT_TRUE(TestSupport::pollUntil([&] { return other.focusedWindow() == panel->id; }))
        << "the panel takes the keyboard focus with the key's own time";

    other.tap(XK_Scroll_Lock);
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !app.windowState(panel->id).viewable; }))
        << "the second press hides the panel:" << app.describeShownWindows();

    // The main window shown again resumes the shortcuts again: still one
    // listener, so one press is still one toggle.
    ASSERT_TRUE(TestSupport::pollUntil([&] { return !app.windowState(*mainWindow).viewable; }))
        << "the main window collapses once another application is active";
    ASSERT_EQ(app.launchSecondInstance(), TestSupport::ProcessExit{0});
    ASSERT_TRUE(TestSupport::pollUntil([&] { return app.windowState(*mainWindow).viewable; }));
    other.takeFocus();
    other.moveTo(700, 300);
    other.tap(XK_Scroll_Lock);
    const WindowGeometry atTheNewPointer{.x = 672, .y = 206, .width = 380, .height = 420};
    EXPECT_TRUE(TestSupport::pollUntil([&] {
        const auto panels = shownPanels();
        return panels.size() == 1 && panels[0].id == panel->id && panels[0].geometry == atTheNewPointer;
    })) << "the same panel at "
        << atTheNewPointer << " after Scroll_Lock:" << app.describeShownWindows();
}

}  // namespace
