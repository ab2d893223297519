/*
 * Maps an encoder to a child-process request, and the process runner's outcome to a result or a
 * transform error. run() by encoder resolves the executable through the search folders, then hands
 * over to run() by path. That overload builds the argument vector, sets the signal ladder, stream
 * caps and resource limits, and then sorts the outcome. The outcome is a cancellation, a timeout,
 * a signal death, a refused status, or success with each stream kept only when it is UTF-8.
 */
#include "Core/Transforms/ExternalImageEncoderRunner.h"

#include <csignal>
#include <utility>

#include <unistd.h>

#include <glib.h>

#include "Platform/AppPaths.h"
#include "Platform/ProcessRunner.h"

namespace {

using Path = ExternalImageEncoderRunner::Path;
using Error = ClipboardDropTransformError;

// Only a regular file this process may execute counts. The error_code overload turns a missing or
// unreadable path into false instead of an exception.
bool isExecutableFile(const Path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The stream's bytes when they are UTF-8, else nothing.
std::string utf8OrEmpty(std::string bytes)
{
    // One invalid byte anywhere empties the whole stream; nothing of it is partly kept.
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
        return {};
    }
    return bytes;
}

}  // namespace

ExternalImageEncoderRunner::ExternalImageEncoderRunner(std::vector<Path> searchFolders, Platform::Clock& clock,
                                                       Limits limits)
    : searchFolders_(std::move(searchFolders)), clock_(clock), limits_(limits)
{
}

const ExternalImageEncoderRunner& ExternalImageEncoderRunner::shared()
{
    // Built once on first use, even under concurrent first calls. The bundled bin folder comes
    // first, so its copy wins over a system one.
    static const ExternalImageEncoderRunner runner(
        {Platform::AppPaths::shared().resourcesDirectory() / "bin", "/usr/local/bin", "/usr/bin"},
        Platform::Clock::system());
    return runner;
}

std::optional<Path> ExternalImageEncoderRunner::executableURL(ExternalImageEncoder encoder) const
{
    const Path name{ExternalImageEncoders::executableName(encoder)};
    for (const Path& folder : searchFolders_) {
        // Relative folders are skipped, so the lookup never depends on the working directory; the
        // first folder holding an executable of the name wins.
        if (folder.is_absolute() && isExecutableFile(folder / name)) {
            return folder / name;
        }
    }
    return std::nullopt;
}

ExternalImageEncoderRunner::Result ExternalImageEncoderRunner::run(
    ExternalImageEncoder encoder, const std::vector<std::string>& arguments,
    const std::set<std::int32_t>& allowedTerminationStatuses, std::stop_token stopToken) const
{
    const auto executable = executableURL(encoder);
    if (!executable) {
        return std::unexpected(
            Error::externalImageToolUnavailable(std::string(ExternalImageEncoders::executableName(encoder))));
    }
    return run(*executable, arguments, allowedTerminationStatuses, std::move(stopToken));
}

ExternalImageEncoderRunner::Result ExternalImageEncoderRunner::run(
    const Path& executableURL, const std::vector<std::string>& arguments,
    const std::set<std::int32_t>& allowedTerminationStatuses, std::stop_token stopToken) const
{
    // A relative path is refused before anything starts, and it is reported by its file name
    // alone.
    if (!executableURL.is_absolute()) {
        return std::unexpected(Error::externalImageToolUnavailable(executableURL.filename().string()));
    }
    Platform::ProcessRequest request;
    request.arguments.reserve(arguments.size() + 1);
    // The absolute path itself is the child's first argument.
    request.arguments.push_back(executableURL.string());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.cancellationSignals = {
        {std::chrono::milliseconds{0}, SIGINT}, {terminateAfter, SIGTERM}, {killAfter, SIGKILL}};
    request.cancellationClock = &clock_;
    request.keptOutputBytes = keptOutputBytes;
    request.addressSpaceLimitBytes = limits_.addressSpaceBytes;
    request.processorTimeLimit = limits_.processorTime;
    request.timeout = limits_.deadline;
    request.terminateSignal = SIGKILL;
    request.diesWithParent = true;

    auto outcome = Platform::ProcessRunner::run(request, std::move(stopToken));
    if (!outcome) {
        if (outcome.error().kind == Platform::ProcessError::Kind::cancelled) {
            return std::unexpected(Error::cancelled());
        }
        if (outcome.error().kind == Platform::ProcessError::Kind::timedOut) {
            // A timeout is reported as a SIGKILL death (128 + 9 = 137), so callers see it as the
            // same failure as a child killed at the deadline.
            return std::unexpected(Error::processFailed(128 + SIGKILL));
        }
        return std::unexpected(Error::platformFailure(outcome.error().detail));
    }
    // Signal deaths are checked before the status; a child dead of SIGSEGV (11), for example,
    // gives 139.
    if (outcome->terminatingSignal != 0) {
        return std::unexpected(Error::processFailed(128 + outcome->terminatingSignal));
    }
    // With the set {0}, only a clean exit succeeds; any status in the set counts as success, even
    // a non-zero one.
    if (!allowedTerminationStatuses.contains(outcome->exitStatus)) {
        return std::unexpected(Error::processFailed(outcome->exitStatus));
    }
    return ExternalImageEncoderResult{utf8OrEmpty(std::move(outcome->standardOutput)),
                                      utf8OrEmpty(std::move(outcome->standardError))};
}
