#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace Platform {

// How one run of the capture program ended, and what it wrote.
struct ScreenCaptureToolRun {
    enum class Ending {
        exited,         // ended on its own; exitStatus holds its status
        signalled,      // ended by a signal it did not handle
        timedOut,       // still running at the deadline: it was stopped
        cancelled,      // the stop token was triggered: it was stopped
        couldNotStart,  // missing or not executable
    };
    Ending ending = Ending::couldNotStart;
    int exitStatus = -1;
    int signal = 0;
    // The image the program wrote (PNG), or whatever it wrote before it ended.
    std::string standardOutput{};
    // What went wrong, for logs; empty for a normal exit.
    std::string detail{};

    bool exitedWith(int status) const { return ending == Ending::exited && exitStatus == status; }
};

// Our own capture program, quorvelai-screencapture, with the capture tool's
// options: "-c" grabs the whole screen, "-i" "-c" lets the user drag a range
// first. It writes the image as PNG to its standard output and exits 0; it
// exits 1 when the user cancels the range (Escape, a right click, an empty
// drag) and writes nothing. "-s" takes the screen from an image on its
// standard input instead of reading the display.
class ScreenCaptureTool {
public:
    static constexpr const char* programName = "quorvelai-screencapture";

    // `executable` must be an absolute path; `displayName` is the X display
    // the program captures (the application's own when not given).
    explicit ScreenCaptureTool(std::filesystem::path executable, std::optional<std::string> displayName = std::nullopt);
    // The program beside the running executable, on the application's display.
    static ScreenCaptureTool beside();

    const std::filesystem::path& executable() const { return executable_; }

    // Runs the program with `arguments` (without the program itself) and waits
    // for its end, stopping it when `timeLimit` passes. Blocks the calling
    // thread: call it from a worker.
    ScreenCaptureToolRun run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeLimit,
                             std::stop_token stopToken = {}) const;
    // The same with `standardInput` written to the program's standard input
    // (the screen image for "-s").
    ScreenCaptureToolRun run(const std::vector<std::string>& arguments, std::string standardInput,
                             std::chrono::milliseconds timeLimit, std::stop_token stopToken = {}) const;

private:
    ScreenCaptureToolRun runWith(const std::vector<std::string>& arguments, std::optional<std::string> standardInput,
                                 std::chrono::milliseconds timeLimit, std::stop_token stopToken) const;

    std::filesystem::path executable_;
    std::optional<std::string> displayName_;
};

}  // namespace Platform
