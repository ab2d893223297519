/*
 * Starts a program with g_spawn_async and returns without waiting. The argument vector is passed
 * unchanged; null working folder and environment let it inherit this process's, its standard
 * streams go to /dev/null, and a child setup function calls setsid in the child before exec.
 * Without G_SPAWN_SEARCH_PATH, GLib does not look the program up in PATH.
 */
#include "Platform/DetachedProcess.h"

#include <unistd.h>

#include <glib.h>

namespace Platform::DetachedProcess {

namespace {

void leaveOurSession(gpointer)
{
    // Runs in the child between fork and exec; leading a new session detaches it from this
    // process's terminal and process group.
    setsid();
}

}  // namespace

std::expected<void, std::string> start(const std::vector<std::string>& arguments)
{
    // An empty vector or an empty program name is refused before GLib is asked.
    if (arguments.empty() || arguments.front().empty()) {
        return std::unexpected(std::string("no program was given"));
    }
    std::vector<gchar*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        // The pointers point into `arguments`, which stays alive for the whole call.
        argv.push_back(const_cast<gchar*>(argument.c_str()));
    }
    // GLib expects the vector to end with a null pointer.
    argv.push_back(nullptr);

    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an
    // intermediate child that exits at once: nothing is left to reap here.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, &leaveOurSession, nullptr, nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "the program could not be started";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    return {};
}

}  // namespace Platform::DetachedProcess
