/*
 * Opens web links, files and directories in the desktop's default applications through GIO. Each
 * call reports only whether the launch succeeded, and launch errors are discarded. Web links are
 * limited to the http and https schemes. openWithDefaultHandler picks the application itself, from
 * a directory check or a type guessed from the file name.
 */
#include "Platform/Workspace.h"

#include <memory>
#include <optional>
#include <system_error>

#include <gio/gio.h>

#include "Platform/TypeRegistry.h"

namespace Platform::Workspace {

namespace {

bool launchDefault(const std::string& uri)
{
    GError* error = nullptr;
    // No launch context is passed, and only the success flag leaves this function.
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    g_clear_error(&error);
    return launched;
}

}  // namespace

bool openURL(const std::string& url)
{
    // The scheme is compared without regard to case, so "HTTPS:" passes. Text without a scheme
    // gives null and is refused, as is any other scheme.
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    const bool allowed =
        scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return allowed && launchDefault(url);
}

bool openFile(const std::filesystem::path& file)
{
    // GLib refuses relative paths here, so such a path returns false without launching anything.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        return false;
    }
    const bool launched = launchDefault(uri);
    g_free(uri);
    return launched;
}

bool openWithDefaultHandler(const std::filesystem::path& file)
{
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing; it is then treated
    // as a file and typed by its name.
    const auto type = std::filesystem::is_directory(file, error)
                          ? std::optional<std::string>("inode/directory")
                          : TypeRegistry::mimeTypeForFileName(file.filename().string());
    if (!type) {
        return false;
    }
    const std::unique_ptr<GAppInfo, decltype(&g_object_unref)> application(
        g_app_info_get_default_for_type(type->c_str(), FALSE), g_object_unref);
    if (!application) {
        return false;
    }
    const std::unique_ptr<GFile, decltype(&g_object_unref)> location(g_file_new_for_path(file.c_str()), g_object_unref);
    // The one-element list lives on the stack and borrows the GFile, so it needs no freeing.
    GList files{location.get(), nullptr, nullptr};
    GError* launchError = nullptr;
    const gboolean launched = g_app_info_launch(application.get(), &files, nullptr, &launchError);
    g_clear_error(&launchError);
    return launched;
}

}  // namespace Platform::Workspace
