// The one main of every test program. Programs whose tests need a display
// initialise GTK on $DISPLAY first; without a display they fail loudly rather
// than skip.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <glib.h>

#if QUORVELAI_TEST_NEEDS_DISPLAY
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

#if QUORVELAI_TEST_NEEDS_DISPLAY
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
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
    }
#endif

    return RUN_ALL_TESTS();
}
