// Sends one argument vector through the application's helper client (with its
// retry after a lost connection) to the helper on $DBUS_SYSTEM_BUS_ADDRESS,
// and prints the reply text, or the error, on one line. Exits 0 on a reply,
// 1 on an error. Run by tests/Programs/PowerHelper's bus check as the
// application the helper serves.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/Power/PowerHelperClient.h"
#include "MainLoopSpin.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ARGUMENT...\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Every file the client looks for is there: a retry is always made.
    const auto self = std::filesystem::canonical("/proc/self/exe");
    PowerHelperClient client(Platform::HelperConnection::system(), {self, self, self});

    std::optional<PowerHelperClient::Result> result;
    client.runPMSet(arguments, [&](PowerHelperClient::Result reply) { result = std::move(reply); });
    if (!TestSupport::spinMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(60))) {
        std::printf("no answer\n");
        return 1;
    }
    if (!*result) {
        std::printf("error: %s\n", result->error().description().c_str());
        return 1;
    }
    std::printf("%s\n", result->value().c_str());
    return 0;
}
