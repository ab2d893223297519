/*
 * Runs a companion program that sits in the same folder as the running executable, and reports how
 * the run ended as a ScreenCaptureToolRun. beside() builds the program's path from the
 * executable's folder and records the default GDK display's name, so the child is given the same
 * DISPLAY. Both run overloads pass to runWith, which rejects a relative path and builds a
 * ProcessRequest with the full path as the first argument. It then turns the runner's result into
 * exited or signalled, or turns its error kind into couldNotStart, timedOut or cancelled.
 */
#include "Platform/ScreenCaptureTool.h"

#include <system_error>

#include <gdk/gdk.h>

#include "Platform/ProcessRunner.h"

namespace Platform {

namespace {

std::filesystem::path executableFolder()
{
    std::error_code error;
    // The link names the running binary. On any error the result is an empty path, so beside()
    // yields just programName, a relative path that runWith then refuses.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

}  // namespace

ScreenCaptureTool::ScreenCaptureTool(std::filesystem::path executable, std::optional<std::string> displayName)
    : executable_(std::move(executable)), displayName_(std::move(displayName))
{
}

ScreenCaptureTool ScreenCaptureTool::beside()
{
    std::optional<std::string> displayName;
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
        // Only set when a default display exists; without one, no DISPLAY entry is added to the
        // request.
        displayName = gdk_display_get_name(display);
    }
    return ScreenCaptureTool(executableFolder() / programName, std::move(displayName));
}

ScreenCaptureToolRun ScreenCaptureTool::run(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds timeLimit, std::stop_token stopToken) const
{
    return runWith(arguments, std::nullopt, timeLimit, std::move(stopToken));
}

ScreenCaptureToolRun ScreenCaptureTool::run(const std::vector<std::string>& arguments, std::string standardInput,
                                            std::chrono::milliseconds timeLimit, std::stop_token stopToken) const
{
    return runWith(arguments, std::move(standardInput), timeLimit, std::move(stopToken));
}

ScreenCaptureToolRun ScreenCaptureTool::runWith(const std::vector<std::string>& arguments,
                                                std::optional<std::string> standardInput,
                                                std::chrono::milliseconds timeLimit, std::stop_token stopToken) const
{
    ScreenCaptureToolRun run;
    // Only ever our own program, by its full path: never a name looked up in
    // PATH, which another program could take.
    if (!executable_.is_absolute()) {
        run.ending = ScreenCaptureToolRun::Ending::couldNotStart;
        run.detail = "not an absolute path: " + executable_.string();
        return run;
    }

    ProcessRequest request;
    // The executable's full path goes first, ahead of the caller's arguments, which keep their
    // order.
    request.arguments.push_back(executable_.string());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    if (displayName_) {
        request.environment.emplace_back("DISPLAY", *displayName_);
    }
    request.timeout = timeLimit;
    request.standardInput = std::move(standardInput);

    auto outcome = ProcessRunner::run(request, std::move(stopToken));
    if (outcome) {
        run.standardOutput = std::move(outcome->standardOutput);
        // A nonzero signal wins over the exit status, which stays at its default in that case.
        if (outcome->terminatingSignal != 0) {
            run.ending = ScreenCaptureToolRun::Ending::signalled;
            run.signal = outcome->terminatingSignal;
            run.detail = "ended by signal " + std::to_string(run.signal);
        } else {
            run.ending = ScreenCaptureToolRun::Ending::exited;
            run.exitStatus = outcome->exitStatus;
        }
        return run;
    }

    // On failure, whatever output was read before the process stopped is still handed back, along
    // with the runner's detail text.
    const ProcessError& error = outcome.error();
    run.detail = error.detail;
    run.standardOutput = error.partial.standardOutput;
    switch (error.kind) {
    case ProcessError::Kind::couldNotStart: run.ending = ScreenCaptureToolRun::Ending::couldNotStart; break;
    case ProcessError::Kind::timedOut: run.ending = ScreenCaptureToolRun::Ending::timedOut; break;
    case ProcessError::Kind::cancelled: run.ending = ScreenCaptureToolRun::Ending::cancelled; break;
    }
    return run;
}

}  // namespace Platform
