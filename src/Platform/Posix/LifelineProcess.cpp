#include "Platform/LifelineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace Platform {

std::expected<std::unique_ptr<LifelineProcess>, std::string> LifelineProcess::start(
    const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return std::unexpected("no program");
    }
    // Both ends close on exec: no other child of ours ever holds the line,
    // which would keep it open after we are gone.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(std::strerror(errno));
    }
    const int ours = ends[0];
    const int theirs = ends[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    // A session of its own, every signal at its default and none blocked,
    // whatever this process set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(theirs);
    if (failed != 0) {
        close(ours);
        return std::unexpected(arguments[0] + ": " + std::strerror(failed));
    }
    return std::unique_ptr<LifelineProcess>(new LifelineProcess(ours, pid));
}

LifelineProcess::~LifelineProcess()
{
    close(socket_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
}

bool LifelineProcess::send(std::string_view line)
{
    std::string text(line);
    text += '\n';
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL: a helper that is gone is an answer, never a SIGPIPE.
        const ssize_t count = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace Platform
