#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// A helper program of ours that learns the moment this process ends, however
// it ends (SIGKILL included): its standard input is one end of a socket whose
// other end only this process holds, so the helper reads end of file when we
// are gone. Lines sent meanwhile tell it what to do then. It runs in a
// session of its own, so the signals a terminal sends to our process group
// never reach it.
class LifelineProcess {
public:
    // Starts the program (an argument vector, never a shell command line) with
    // our environment; the error says why it could not be started.
    static std::expected<std::unique_ptr<LifelineProcess>, std::string> start(
        const std::vector<std::string>& arguments);
    // Closes the line and waits for the helper to end.
    ~LifelineProcess();
    LifelineProcess(const LifelineProcess&) = delete;
    LifelineProcess& operator=(const LifelineProcess&) = delete;

    // Sends `line` and a line feed; false when the helper is gone.
    bool send(std::string_view line);
    pid_t pid() const { return pid_; }

private:
    LifelineProcess(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
    int socket_ = -1;
    pid_t pid_ = -1;
};

}  // namespace Platform
