// The yardstick of the chat window: a bare gtkmm window holding one
// WebKitGTK web view per address given on the command line, stacked with the
// first one shown, with nothing else around them (one address for the
// start-up benchmark, the three chat pages for the memory benchmark). The
// views get a fresh web context whose data and cache folders live in a
// temporary folder, removed at the end; --software-rendering sets their
// hardware acceleration policy to "never". SIGTERM, SIGINT or closing the
// window ends the program.
//
//   bare_webview_window [--software-rendering] URL...

#include <glib-unix.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

namespace {

gboolean quitOnSignal(gpointer)
{
    Gtk::Main::quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char* argv[])
{
    bool softwareRendering = false;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--software-rendering") {
            softwareRendering = true;
        } else {
            urls.emplace_back(argv[i]);
        }
    }
    if (urls.empty()) {
        std::fprintf(stderr, "usage: %s [--software-rendering] URL...\n", argv[0]);
        return 2;
    }
    int gtkArgc = 1;
    Gtk::Main kit(gtkArgc, argv);

    GError* error = nullptr;
    gchar* folderName = g_dir_make_tmp("bare-webview-XXXXXX", &error);
    if (folderName == nullptr) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", error->message);
        g_clear_error(&error);
        return 1;
    }
    const std::filesystem::path folder = folderName;
    g_free(folderName);
    const auto data = (folder / "data").string();
    const auto cache = (folder / "cache").string();

    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);

    {
        // The docked chat window's default size on a 1440x900 screen.
        Gtk::Window window;
        window.set_title("bare web view");
        window.set_default_size(648, 810);
        Gtk::Stack stack;
        window.add(stack);
        for (const auto& url : urls) {
            WebKitSettings* settings = webkit_settings_new();
            if (softwareRendering) {
                webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            }
            GtkWidget* view =
                GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
            g_object_unref(settings);
            stack.add(*Glib::wrap(view));
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
        }
        window.signal_hide().connect([] { Gtk::Main::quit(); });
        g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
        g_unix_signal_add(SIGINT, quitOnSignal, nullptr);
        window.show_all();
        Gtk::Main::run();
    }

    g_object_unref(context);
    g_object_unref(manager);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
