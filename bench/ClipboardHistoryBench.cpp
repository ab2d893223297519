// The clipboard history's hot paths: recording one copy into a full history
// (payload files written and synced, preview rendered, the oldest item
// dropped, the index rewritten), and the index itself for 50 items with
// preview images. Figures only; nothing here fails.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/Clipboard/ClipboardHistoryItem.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Support/Text.h"
#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"
#include "Platform/MainLoop.h"

namespace {

namespace fs = std::filesystem;

// The store never touches the clipboard when it is handed a snapshot.
class IdlePasteboard : public Platform::Pasteboard {
public:
    long changeCount() const override { return 0; }
    std::optional<std::uint32_t> lastOwnerChangeTime() const override { return std::nullopt; }
    void readSnapshot(const Platform::PasteboardReadLimits&,
                      sigc::slot<void(std::optional<Platform::PasteboardSnapshot>)> completion) override
    {
        completion(std::nullopt);
    }
    void readText(sigc::slot<void(std::optional<std::string>)> completion) override { completion(std::nullopt); }
    void write(std::vector<Platform::PasteboardEntry>) override {}
    void writeText(const std::string&) override {}
};

class NoFrontmostApplication : public Platform::FrontmostApplication {
public:
    std::optional<Platform::ApplicationInfo> current() const override { return std::nullopt; }
};

// A capture writes its files and makes its preview on workers: this waits for
// both, turning the main loop that hears of them.
bool captureSettled(const ClipboardHistoryStore& store)
{
    return Platform::MainLoop::turnUntil(
        [&] { return store.pendingCaptureCount() == 0 && store.pendingPreviewCount() == 0; }, std::chrono::seconds(60));
}

// A folder of its own under $TMPDIR, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvelai-bench-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string randomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// Noise does not compress: the worst case for every PNG here. An opaque one
// takes about 3 bytes a pixel, a translucent one about 4.
std::string noisePNG(int width, int height, std::uint32_t seed, bool opaque = true)
{
    Platform::ImageCodec::Image image{width, height, {}};
    const std::string noise = randomBytes(static_cast<std::size_t>(width) * height * 4, seed);
    image.rgba.assign(noise.begin(), noise.end());
    for (std::size_t alpha = 3; opaque && alpha < image.rgba.size(); alpha += 4) {
        image.rgba[alpha] = 255;
    }
    return Platform::ImageCodec::encodePNG(image).value_or(std::string());
}

Platform::PasteboardSnapshot snapshotOf(std::vector<std::pair<std::string, std::string>> offer)
{
    Platform::PasteboardSnapshot snapshot;
    for (auto& [type, bytes] : offer) {
        snapshot.types.push_back(type);
        snapshot.data.emplace_back(std::move(bytes));
    }
    return snapshot;
}

// One copy of a text with markup, a 2 MB PNG and an 8 MB application blob,
// recorded into a history that already holds 50 items, so every capture also
// removes the oldest item's folder and rewrites the whole index.
void BM_CaptureIntoFullHistory(benchmark::State& state)
{
    ScratchFolder scratch;
    IdlePasteboard pasteboard;
    NoFrontmostApplication frontmost;
    if (!scratch.valid()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    // Earlier copies with an image each, so the index rewritten at every
    // capture carries 50 preview images.
    ClipboardHistoryStore store(pasteboard, frontmost, scratch.path() / "ClipboardHistory");
    for (int i = 0; i < static_cast<int>(ClipboardHistoryStore::maxHistoryCount); ++i) {
        store.capture(snapshotOf({{"UTF8_STRING", "earlier copy " + std::to_string(i)},
                                  {"image/png", noisePNG(120, 120, 1000 + i)}}),
                      std::nullopt);
        captureSettled(store);
    }

    const std::string png = noisePNG(724, 724, 1, false);
    if (png.size() < 2'000'000) {
        state.SkipWithError("cannot make the PNG payload");
        return;
    }
    auto snapshot = snapshotOf({{"UTF8_STRING", ""},
                                {"text/html", std::string(4096, 'h')},
                                {"image/png", png},
                                {"application/x-vnd.bench-blob", randomBytes(8 * 1024 * 1024, 2)}});
    std::int64_t payloadBytes = 0;
    for (const auto& bytes : snapshot.data) {
        payloadBytes += static_cast<std::int64_t>(bytes->size());
    }

    long copies = 0;
    for (auto _ : state) {
        snapshot.data[0] = "copy " + std::to_string(copies++);  // never a duplicate
        store.capture(snapshot, std::nullopt);
        captureSettled(store);
    }
    if (store.historyItems().size() != ClipboardHistoryStore::maxHistoryCount ||
        !store.historyItems().front().previewImagePNGData) {
        state.SkipWithError("the copy was not recorded as expected");
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes);
    state.counters["payloadMB"] = static_cast<double>(payloadBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CaptureIntoFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// 50 items as captures leave them: a preview PNG, a source icon, a text, a
// link and three payloads each.
std::vector<ClipboardHistoryItem> fiftyItems()
{
    std::vector<ClipboardHistoryItem> items;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 50; ++i) {
        ClipboardHistoryItem item;
        item.id = Text::makeUUID();
        item.createdAt = now - std::chrono::minutes(i);
        item.sourceAppName = "Firefox";
        item.sourceBundleID = "firefox";
        item.sourceIconPNGData = noisePNG(48, 48, 100 + i);
        item.previewText = "コピーしたテキスト " + std::to_string(i) + " with a path /usr/share/doc";
        item.previewImagePNGData =
            noisePNG(ClipboardHistoryStore::previewImageSize, ClipboardHistoryStore::previewImageSize, 200 + i);
        item.sourceURL = "https://example.com/articles/" + std::to_string(i);
        item.urlTitle = "Article " + std::to_string(i);
        item.payloads = {{"UTF8_STRING", "payload-0.bin", 40, ClipboardHistoryPayload::Representation::data},
                         {"text/html", "payload-1.bin", 4096, ClipboardHistoryPayload::Representation::data},
                         {"image/png", "payload-2.bin", 2'100'000, ClipboardHistoryPayload::Representation::data}};
        items.push_back(std::move(item));
    }
    return items;
}

void BM_IndexEncode50(benchmark::State& state)
{
    const auto items = fiftyItems();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string json = ClipboardHistoryIndex::encode(items);
        size = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["indexMB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_IndexEncode50)->Unit(benchmark::kMicrosecond);

// What every change of the history costs on disk: encode, write, sync, rename.
void BM_IndexRewrite50(benchmark::State& state)
{
    ScratchFolder scratch;
    if (!scratch.valid()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const auto items = fiftyItems();
    const fs::path index = scratch.path() / "index.json";
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string json = ClipboardHistoryIndex::encode(items);
        size = json.size();
        if (!Platform::AtomicFile::write(index, json)) {
            state.SkipWithError("the index could not be written");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["indexMB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_IndexRewrite50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the index back at launch.
void BM_IndexDecode50(benchmark::State& state)
{
    const std::string json = ClipboardHistoryIndex::encode(fiftyItems());
    for (auto _ : state) {
        auto items = ClipboardHistoryIndex::decode(json);
        if (!items || items->size() != 50) {
            state.SkipWithError("the index did not read back");
            break;
        }
        benchmark::DoNotOptimize(items->data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_IndexDecode50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
