#pragma once

// The SSIM ffmpeg's ssim filter reports for two movies, as the movie benches
// measure their results against a source.
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/ProcessRunner.h"

namespace FfmpegSSIM {

// Runs ffmpeg on `inputs` (its -i arguments and any options before them)
// through the filter graph `graph`, which ends in ssim, and answers the
// "All:" figure of its report; -1 when ffmpeg fails or reports none.
inline double all(const std::vector<std::string>& inputs, const std::string& graph)
{
    Platform::ProcessRequest request;
    request.arguments = {"ffmpeg", "-nostdin", "-v", "info"};
    request.arguments.insert(request.arguments.end(), inputs.begin(), inputs.end());
    request.arguments.insert(request.arguments.end(), {"-lavfi", graph, "-f", "null", "-"});
    request.parsesOutput = true;
    const auto run = Platform::ProcessRunner::run(request);
    if (!run || !run->succeeded()) {
        return -1;
    }
    const auto at = run->standardError.rfind("All:");
    return at == std::string::npos ? -1 : std::atof(run->standardError.c_str() + at + 4);
}

}  // namespace FfmpegSSIM
