#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Support/EnumTable.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Platform/Clock.h"
#include "Platform/ImageCodec.h"

// The command-line encoders the image compressors hand their work to. optipng
// stands in for oxipng where only it is installed.
enum class ExternalImageEncoder { cjpegli, gifsicle, oxipng, pngquant, optipng };

namespace ExternalImageEncoders {

// Raw value: the executable's file name.
inline constexpr auto table = enumTable<EnumRawRow<ExternalImageEncoder>>({
    {ExternalImageEncoder::cjpegli, "cjpegli"},
    {ExternalImageEncoder::gifsicle, "gifsicle"},
    {ExternalImageEncoder::oxipng, "oxipng"},
    {ExternalImageEncoder::pngquant, "pngquant"},
    {ExternalImageEncoder::optipng, "optipng"},
});

// "cjpegli", "gifsicle", "oxipng", "pngquant", "optipng".
constexpr std::string_view executableName(ExternalImageEncoder encoder)
{
    return table.rawValue(encoder);
}

}  // namespace ExternalImageEncoders

// What an encoder wrote to its streams, as UTF-8 (empty when it was not).
struct ExternalImageEncoderResult {
    std::string standardOutput;
    std::string standardError;
};

// What one encoder may spend. An encoder past a bound is a failed run
// (processFailed), as a hostile file can make one allocate or loop
// without end; every run also dies with the application.
struct ExternalImageEncoderLimits {
    // The pixel budget's RGBA bytes plus room for the encoder itself:
    // pngquant needs about 0.5 GiB at the budget, gifsicle as much.
    std::uint64_t addressSpaceBytes =
        std::uint64_t(Platform::ImageCodec::defaultPixelBudget) * 4 + (std::uint64_t(640) << 20);
    // optipng takes over a minute on an image at the budget.
    std::chrono::seconds processorTime{300};
    // On the wall clock, which a busy machine stretches past the processor time.
    std::chrono::milliseconds deadline{450'000};
};

// Finds an encoder's executable and runs it as a child process with an
// argument vector, standard input from /dev/null and both pipes drained while
// it runs. A cancellation interrupts the child at once, terminates it 0.6 s
// later and kills it at 1.6 s, timed on the injected clock. It knows nothing
// of images: the callers build the command lines.
class ExternalImageEncoderRunner {
public:
    using Path = std::filesystem::path;
    using Result = std::expected<ExternalImageEncoderResult, ClipboardDropTransformError>;

    static constexpr std::chrono::milliseconds terminateAfter{600};
    static constexpr std::chrono::milliseconds killAfter{1600};
    // What is kept of each stream; the callers rely on the exit status only.
    static constexpr std::size_t keptOutputBytes = 64 * 1024;

    using Limits = ExternalImageEncoderLimits;

    // Executables are looked up in `searchFolders`, in order; only absolute
    // folders count.
    ExternalImageEncoderRunner(std::vector<Path> searchFolders, Platform::Clock& clock, Limits limits = {});
    // The resources' bin/ folder, then /usr/local/bin/ and /usr/bin/ (never
    // PATH), on the system clock.
    static const ExternalImageEncoderRunner& shared();

    // What each run may spend; the in-process encoders keep to its deadline too.
    const Limits& limits() const { return limits_; }

    // The first executable file of the encoder's name in the search folders.
    std::optional<Path> executableURL(ExternalImageEncoder encoder) const;

    // Runs the encoder found by executableURL(); externalImageToolUnavailable
    // with its name when there is none, and nothing is started.
    Result run(ExternalImageEncoder encoder, const std::vector<std::string>& arguments,
               const std::set<std::int32_t>& allowedTerminationStatuses, std::stop_token stopToken) const;

    // Runs an executable given by its absolute path. A status outside the
    // allowed set is processFailed with it; a child that dies of a signal
    // nobody here sent (its processor time spent included), or that is
    // stopped at the deadline, is processFailed with 128 + the signal; only a stop
    // request ends a run as cancelled, and a run stopped before it starts
    // never starts.
    Result run(const Path& executableURL, const std::vector<std::string>& arguments,
               const std::set<std::int32_t>& allowedTerminationStatuses, std::stop_token stopToken) const;

private:
    std::vector<Path> searchFolders_;
    Platform::Clock& clock_;
    Limits limits_;
};
