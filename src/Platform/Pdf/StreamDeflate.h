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
    bool thorough = false; // worth the exhaustive search (zopfli), not only zlib's best level
    std::string deflated;  // zlib format (RFC 1950), as /FlateDecode reads it
};

// The largest decoded stream, and the most decoded bytes of one document,
// that get the exhaustive search: it costs 3 to 6 µs a byte against zlib's
// 0.03, and gains up to 10 % more than zlib on page content and fonts.
inline constexpr std::size_t thoroughStreamLimit = std::size_t(256) << 10;
inline constexpr std::size_t thoroughDocumentBudget = std::size_t(1) << 20;

// Deflates every job: the smallest of zlib at level 9 with several memory
// levels (block sizes) and, for a thorough job, zopfli. The jobs run on a
// few threads at once. Once `stopped` (may be null) is set, no further job
// starts: those not done keep their data and an empty result.
void deflateAll(std::vector<Job>& jobs, const std::atomic<bool>* stopped = nullptr);

}  // namespace Platform::StreamDeflate
