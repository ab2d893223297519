// quorvelai-eq-guard: started by the equaliser for each of its runs, with its
// standard input on a line only the application holds. It reads what the run
// changes in the sound server; when the line closes without a release (the
// application died, even by SIGKILL), it gives the server back at once.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "Core/SoundEQ/SoundEQRoutingGuard.h"

int main(int argc, char** argv)
{
    std::optional<std::string> server;
    std::filesystem::path routingFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--server") == 0) {
            server = argv[i + 1];
        } else if (std::strcmp(argv[i], "--routing-file") == 0) {
            routingFile = argv[i + 1];
        }
    }
    // A hang-up or an interrupt meant for the application's terminal is no
    // reason to leave; only the line decides.
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);

    SoundEQRoutingGuard::RunChanges changes;
    std::string line;
    while (std::getline(std::cin, line)) {
        SoundEQRoutingGuard::read(line, changes);
        if (changes.released) {
            return 0;
        }
    }
    if (!changes.sinkModule && changes.block.empty() && !std::filesystem::exists(routingFile)) {
        return 0;
    }
    auto router = Platform::AudioSystemRouter::connect(server, "Quorvel Sound EQ guard");
    if (!router) {
        std::cerr << "quorvelai-eq-guard: " << router.error().status << "\n";
        return 1;
    }
    SoundEQRoutingGuard::restore(**router, changes, routingFile);
    return 0;
}
