// The preview of a huge image: a 97 KB PNG of 10,000 × 10,000 pixels shrunk
// to 96 × 96 while it decodes, beside decoding it whole and shrinking that.
// The process's peak resident memory after each is a counter; the shrinking
// decode runs first, so its figure is its own. Figures only; nothing here fails.

#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "ImageFixtures.h"
#include "Platform/ImageCodec.h"

namespace {

const std::string& hugePNG()
{
    static const std::string png = TestSupport::hugeOneColourPNG(10'000, 10'000, {30, 120, 200});
    return png;
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_HugePNGPreviewWhileDecoding(benchmark::State& state)
{
    for (auto _ : state) {
        auto preview = Platform::ImageCodec::decodePreview(hugePNG(), 96);
        if (!preview) {
            state.SkipWithError("no preview");
            break;
        }
        benchmark::DoNotOptimize(preview);
    }
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_HugePNGPreviewWhileDecoding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HugePNGDecodedWholeThenShrunk(benchmark::State& state)
{
    for (auto _ : state) {
        const auto whole = Platform::ImageCodec::decode(hugePNG());
        if (!whole) {
            state.SkipWithError("no image");
            break;
        }
        auto preview = Platform::ImageCodec::resized(*whole, 96, 96);
        benchmark::DoNotOptimize(preview);
    }
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_HugePNGDecodedWholeThenShrunk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
