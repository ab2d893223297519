#pragma once

// C++17, as the engine's libqpdf side (QpdfDocument.cpp) that includes it.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace Platform::StreamDeflate {

// One stream's decoded data to be deflated, and what came of it.
struct Job {
    std::string data;      // decoded; emptied once deflated
    std::string deflated;  // zlib format (RFC 1950), as /FlateDecode reads it
};

// The data deflated by zlib at level 9 with the given memory level (1 to 9:
// the block size), in zlib format; empty when zlib fails.
std::string zlib(const std::string& data, int memoryLevel);

// Deflates every job: the smaller of zlib at level 9 at the best of its
// memory levels (block sizes) and libdeflate at its best level. The jobs,
// and the passes of each, run on a few threads at once. Once `stopped` (may
// be null) is set, no further job starts: those not done keep their data and
// an empty result.
void deflateAll(std::vector<Job>& jobs, const std::atomic<bool>* stopped = nullptr);

}  // namespace Platform::StreamDeflate
