/*
 * Decides who a system-bus caller is and whether it may act. busCredentialsFrom unpacks the bus's
 * credential reply into a user and process id. runsTheApplication checks that process's /proc
 * entries against those ids and the installed executable. polkitAuthorises asks polkit about the
 * manage action. Any missing or failed piece answers false or nothing.
 */
#include "Programs/PowerHelper/CallerCheck.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <polkit/polkit.h>

namespace PowerHelper {

std::optional<BusCredentials> busCredentialsFrom(GVariant* reply)
{
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{sv})"))) {
        return std::nullopt;
    }
    GVariant* dictionary = g_variant_get_child_value(reply, 0);
    guint32 uid = 0;
    guint32 pid = 0;
    // Both keys must be present as uint32, and a process id of 0 counts as missing; the dictionary
    // is released either way.
    const bool complete = g_variant_lookup(dictionary, "UnixUserID", "u", &uid) &&
                          g_variant_lookup(dictionary, "ProcessID", "u", &pid) && pid != 0;
    g_variant_unref(dictionary);
    if (!complete) {
        return std::nullopt;
    }
    return BusCredentials{static_cast<uid_t>(uid), static_cast<pid_t>(pid)};
}

namespace {

// Every user id of the process (real, effective, saved, file system) as
// /proc/<pid>/status lists them.
bool processRunsAsOnly(pid_t pid, uid_t uid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Uid:")) {
            continue;
        }
        std::istringstream ids(line.substr(4));
        int count = 0;
        // The first id that differs from uid refuses, and a count other than four also refuses;
        // for example, "Uid: 1000 1000 1000 0" with uid 1000 fails on the last id.
        for (unsigned long id = 0; ids >> id; ++count) {
            if (id != uid) {
                return false;
            }
        }
        return count == 4;
    }
    // A status file that cannot be opened, such as for an exited process, or one without a Uid:
    // line, refuses.
    return false;
}

}  // namespace

CallerCheck::CallerCheck(std::filesystem::path application) : application_(std::move(application)) {}

bool CallerCheck::runsTheApplication(const BusCredentials& credentials) const
{
    if (!processRunsAsOnly(credentials.pid, credentials.uid)) {
        return false;
    }
    struct stat installed {};
    struct stat running {};
    if (stat(application_.c_str(), &installed) != 0 || !S_ISREG(installed.st_mode) || installed.st_uid != 0 ||
        (installed.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    const auto executable = "/proc/" + std::to_string(credentials.pid) + "/exe";
    if (stat(executable.c_str(), &running) != 0) {
        return false;
    }
    // stat follows the /proc exe link, so matching device and inode means the process runs this
    // very file; a copy elsewhere has a different pair.
    return running.st_dev == installed.st_dev && running.st_ino == installed.st_ino;
}

bool CallerCheck::polkitAuthorises(const std::string& sender)
{
    GError* error = nullptr;
    PolkitAuthority* authority = polkit_authority_get_sync(nullptr, &error);
    if (authority == nullptr) {
        g_clear_error(&error);
        return false;
    }
    PolkitSubject* subject = polkit_system_bus_name_new(sender.c_str());
    PolkitAuthorizationResult* result = polkit_authority_check_authorization_sync(
        authority, subject, manageSleepAction, nullptr, POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
        nullptr, &error);
    // Either a failed check or an error leaves authorised false; every object taken here is
    // released before returning.
    const bool authorised = result != nullptr && polkit_authorization_result_get_is_authorized(result);
    g_clear_error(&error);
    if (result != nullptr) {
        g_object_unref(result);
    }
    g_object_unref(subject);
    g_object_unref(authority);
    return authorised;
}

}  // namespace PowerHelper
