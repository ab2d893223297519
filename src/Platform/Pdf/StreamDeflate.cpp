// Deflating a PDF's streams again, as small as it pays in the time it takes:
// zlib at its best level, at the memory level a short climb finds, against
// libdeflate's near-optimal parsing.
#include "Platform/Pdf/StreamDeflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

#include "Platform/Posix/UsableProcessors.h"

namespace Platform::StreamDeflate {

std::string zlib(const std::string& data, int memoryLevel)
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

namespace {

// Data larger than this is deflated once, with zlib's default block size.
constexpr std::size_t largeStreamBytes = std::size_t(16) << 20;

// libdeflate's best level: a near-optimal parse with blocks split where the
// statistics change, 1 to 2 % smaller than zlib's best on page content at
// the time of two of zlib's passes (an exhaustive search, as zopfli's, finds
// half a per cent more on a text document at fifty times the time).
std::string libdeflateBest(const std::string& data)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    if (compressor == nullptr) {
        return {};
    }
    std::string out(libdeflate_zlib_compress_bound(compressor, data.size()), '\0');
    out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

void keepSmaller(std::string& kept, std::string&& candidate)
{
    if (!candidate.empty() && (kept.empty() || candidate.size() < kept.size())) {
        kept = std::move(candidate);
    }
}

// Runs `task` on each item in turn on as many threads as may run at once,
// until `stopped` (may be null) is set.
template <typename Item>
void onWorkers(std::vector<Item>& items, const std::atomic<bool>* stopped, const std::function<void(Item&)>& task)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            if (stopped != nullptr && stopped->load(std::memory_order_relaxed)) {
                return;
            }
            task(items[i]);
        }
    };
    // As many as may run at once: a process held to fewer processors than
    // the machine has would only queue more threads.
    const std::size_t threads = std::min<std::size_t>(items.size(), std::clamp(usableProcessorCount(), 1u, 8u));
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

// A job and what its passes found. Its passes may run on several threads at
// once: only the smallest result is held.
struct Work {
    Job* job = nullptr;
    std::mutex mutex;
    // At [1] to [9] the size of zlib's result at that memory level, at [0]
    // libdeflate's; untried while empty.
    std::array<std::optional<std::size_t>, 10> sizes{};
    std::string smallest;

    std::size_t sizeAt(int level)
    {
        {
            const std::lock_guard lock(mutex);
            if (sizes[level]) {
                return *sizes[level];
            }
        }
        std::string deflated = level == 0 ? libdeflateBest(job->data) : zlib(job->data, level);
        // A pass that failed counts as the largest.
        const std::size_t size = deflated.empty() ? std::size_t(-1) : deflated.size();
        const std::lock_guard lock(mutex);
        sizes[level] = size;
        keepSmaller(smallest, std::move(deflated));
        return size;
    }

    // zlib's memory level sets how many symbols one block holds, each block
    // with Huffman tables of its own (128 at level 1, 16384 at 8, its
    // default). Page content shrinks most near level 5 and large uniform
    // data at 8 or 9: past level 5 the size falls towards one best level and
    // rises after it. Fonts shrink most below 5, some near 3 or 4 and some
    // (CFF, whose statistics change every few hundred bytes) by a fifth at
    // level 1, with a rise between: where 4 beats 5, level 1 is tried too,
    // and the climb goes on from the better. Four or five passes find the
    // best of all nine. The smaller of zlib's best and libdeflate's is kept.
    void keepBest()
    {
        if (job->data.size() > largeStreamBytes) {
            sizeAt(8);
        } else {
            int best = 5;
            int step = 1;
            if (sizeAt(4) < sizeAt(5)) {
                best = sizeAt(1) < sizeAt(4) ? 1 : 4;
                step = best == 1 ? 1 : -1;
            }
            for (int next = best + step; next >= 1 && next <= 9 && sizeAt(next) < sizeAt(best); next += step) {
                best = next;
            }
            sizeAt(0);
        }
        job->deflated = std::move(smallest);
    }
};

// One pass of one job, run beforehand on a thread of its own.
struct Probe {
    Work* work;
    int level;
};

}  // namespace

void deflateAll(std::vector<Job>& jobs, const std::atomic<bool>* stopped)
{
    std::vector<Work> works(jobs.size());
    std::vector<Work*> all;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        works[i].job = &jobs[i];
        all.push_back(&works[i]);
    }
    // The largest first: the threads end together.
    std::stable_sort(all.begin(), all.end(),
                     [](const Work* a, const Work* b) { return a->job->data.size() > b->job->data.size(); });
    // The passes every job takes first, each on a thread of its own: a
    // document with one large font and little else ends about when that
    // font's passes do, not when all of them one after the other would.
    std::vector<Probe> probes;
    for (Work* work : all) {
        if (work->job->data.size() <= largeStreamBytes) {
            for (int level : {4, 5, 0}) {
                probes.push_back({work, level});
            }
        }
    }
    onWorkers<Probe>(probes, stopped, [](Probe& probe) { probe.work->sizeAt(probe.level); });
    onWorkers<Work*>(all, stopped, [](Work* work) { work->keepBest(); });

    for (Job& job : jobs) {
        job.deflated.shrink_to_fit();
        if (!job.deflated.empty()) {
            job.data = std::string();  // no longer needed: its memory goes back at once
        }
    }
}

}  // namespace Platform::StreamDeflate
