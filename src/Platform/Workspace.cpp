/*
 * Hands http and https addresses, and files turned into file URIs, to GIO's default handler for
 * their URI; only whether a launch started is reported, and launch errors are dropped.
 */
#include "Platform/Workspace.h"

#include <gio/gio.h>


namespace Platform::Workspace {

namespace {

bool launchDefault(const std::string& uri)
{
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    g_clear_error(&error);
    return launched;
}

}  // namespace

bool openURL(const std::string& url)
{
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    const bool allowed = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                               g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return allowed && launchDefault(url);
}

bool openFile(const std::filesystem::path& file)
{
    // A relative path cannot become a file URI: null comes back and nothing opens.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        return false;
    }
    const bool launched = launchDefault(uri);
    g_free(uri);
    return launched;
}

}  // namespace Platform::Workspace
