// Deflating a PDF's streams again, as small as it pays: zlib at its best
// level (at every memory level where it is cheap), zopfli's exhaustive
// search for small streams.
#include "Platform/Pdf/StreamDeflate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <zlib.h>
#include <zopfli/zopfli.h>

#include "Platform/Posix/UsableProcessors.h"

namespace Platform::StreamDeflate {

namespace {

std::string zlibAt(const std::string& data, int memoryLevel)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::string();
}

// zlib's memory level sets how many symbols one block holds, each block
// with Huffman tables of its own (128 at level 1, 16384 at 8, its default):
// data whose statistics change every few hundred bytes, as a CFF font's,
// shrinks by a fifth at level 1, while page content gains most near 4. Each
// level is one more pass, so large streams try a few.
std::vector<int> memoryLevelsFor(std::size_t size)
{
    if (size <= (std::size_t(1) << 20)) {
        return {1, 2, 3, 4, 5, 6, 7, 8, 9};
    }
    if (size <= (std::size_t(16) << 20)) {
        return {1, 4, 8};
    }
    return {8};
}

std::string zlibBest(const std::string& data)
{
    std::string best;
    for (int level : memoryLevelsFor(data.size())) {
        std::string candidate = zlibAt(data, level);
        if (!candidate.empty() && (best.empty() || candidate.size() < best.size())) {
            best = std::move(candidate);
            best.shrink_to_fit();
        }
    }
    return best;
}

std::string zopfli(const std::string& data)
{
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    // More iterations find a few bytes in a hundred thousand, at twice the time.
    options.numiterations = 3;
    unsigned char* out = nullptr;
    std::size_t size = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                   &out, &size);
    std::string result(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return result;
}

void deflate(Job& job)
{
    job.deflated = zlibBest(job.data);
    if (job.thorough) {
        std::string searched = zopfli(job.data);
        if (!searched.empty() && (job.deflated.empty() || searched.size() < job.deflated.size())) {
            job.deflated = std::move(searched);
        }
    }
    job.deflated.shrink_to_fit();
    job.data = std::string();  // no longer needed: its memory goes back at once
}

}  // namespace

void deflateAll(std::vector<Job>& jobs, const std::atomic<bool>* stopped)
{
    // The thorough jobs first: they take the longest.
    std::vector<Job*> order;
    for (Job& job : jobs) {
        order.push_back(&job);
    }
    std::stable_sort(order.begin(), order.end(), [](const Job* a, const Job* b) { return a->thorough > b->thorough; });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < order.size(); i = next++) {
            if (stopped != nullptr && stopped->load(std::memory_order_relaxed)) {
                return;
            }
            deflate(*order[i]);
        }
    };
    // As many as may run at once: a process held to fewer processors than
    // the machine has would only queue more threads.
    const std::size_t threads = std::min<std::size_t>(order.size(), std::clamp(usableProcessorCount(), 1u, 8u));
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the ones there are do it all
        }
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace Platform::StreamDeflate
