// The one main of every test program. Programs whose tests need a display
// start an X server of their own (Xvfb, 1440x900x24) and initialise GTK on it
// first: no window of another test running at the same time can take the
// keyboard focus, the pointer or the clipboard from them. A child run of a
// test program (OwnDisplayRun, forked copies) keeps the display it is given.
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <gtest/gtest.h>

#include "HangReport.h"

#if QUORVELAI_TEST_NEEDS_DISPLAY
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <exception>
#include <optional>

#include "Platform/WebView.h"
#include "PrivateXServer.h"

namespace {

// Set in the environment once a test program has its own X server, so the
// programs it starts run on that one (or on the one they are given).
constexpr const char* ownDisplayVariable = "QUORVELAI_TEST_DISPLAY_OF_ITS_OWN";

}  // namespace
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

#if QUORVELAI_TEST_NEEDS_DISPLAY
    // As the program's main does, before any thread starts.
    Platform::WebView::prepareProcessEnvironment();
    // Listing the tests (CTest's discovery) needs no display.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    std::optional<TestSupport::PrivateXServer> ownDisplay;
    if (!listing && std::getenv(ownDisplayVariable) == nullptr) {
        try {
            ownDisplay.emplace();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Cannot start an X server for these tests: %s\n", error.what());
            return 1;
        }
        setenv("DISPLAY", ownDisplay->display().c_str(), 1);
        setenv(ownDisplayVariable, "1", 1);
    }
    if (!listing) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            std::fprintf(stderr, "These tests need an X display: run them through scripts/test.\n");
            return 1;
        }
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "Cannot open the X display %s.\n", display);
            return 1;
        }
        Gtk::Main::init_gtkmm_internals();
        // As the application's start does: its registration on the session
        // bus makes GIO's GTask type on the main thread before any worker
        // runs. Without it a worker's first child run may be registering
        // GTask just as GTK initialises the input method's class, under
        // GObject's class lock, and asks for GTask: each thread then waits
        // for the other for ever (a shelf test hung so). Programs without a
        // display leave it be: their tests fork copies that start children,
        // and making GTask starts GLib's worker thread, which a fork lacks.
        g_type_ensure(G_TYPE_TASK);
    }
#endif

    const TestSupport::HangReport hangReport;
    return RUN_ALL_TESTS();
}
