#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

// A private folder for the FIFOs between the sound server and us: made under
// the user's runtime folder (quorvelai/eq-XXXXXX, mode 0700, a name nobody
// can guess), removed with everything in it when dropped.
class AudioPipeFolder {
public:
    static std::expected<std::unique_ptr<AudioPipeFolder>, std::string> create();
    ~AudioPipeFolder();
    AudioPipeFolder(const AudioPipeFolder&) = delete;
    AudioPipeFolder& operator=(const AudioPipeFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes a folder that a run which ended without stopping left, when it
    // is one of ours; anything else is left alone.
    static void removeLeftover(const std::filesystem::path& folder);

private:
    explicit AudioPipeFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// An audio thread of ours between two FIFOs of the sound server: it waits for
// the float32 frames the server writes into `input` (no other thread on the
// way), hands each block to `process`, and what `process` makes goes with the
// pipe's write() into `output`, which the server reads. The thread runs real-time
// where the system grants it. `process` must not block or allocate.
class AudioPipeThread {
public:
    using Process = std::function<void(float* samples, size_t frames, AudioPipeThread& pipe)>;

    static std::expected<std::unique_ptr<AudioPipeThread>, std::string> start(const std::filesystem::path& input,
                                                                              const std::filesystem::path& output,
                                                                              uint8_t channels, Process process);
    // Stops the thread and closes both ends.
    ~AudioPipeThread();
    AudioPipeThread(const AudioPipeThread&) = delete;
    AudioPipeThread& operator=(const AudioPipeThread&) = delete;

    // Audio thread, inside `process`: queues frames for the server. Frames
    // the server has no room for (it stopped reading) are dropped.
    void write(const float* samples, size_t frames);
    // Runs `change` while `process` does not run.
    void withProcessingPaused(const std::function<void()>& change);
    // Whether the thread got real-time scheduling.
    bool isRealtime() const { return realtime_.load(); }
    uint64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }

    // The most frames one read takes in.
    static constexpr size_t readFrames = 1024;

private:
    AudioPipeThread() = default;
    void run();

    int input_ = -1;
    int output_ = -1;
    int stop_ = -1;
    size_t frameBytes_ = 0;
    Process process_;
    std::mutex processing_;
    std::vector<unsigned char> buffer_;
    std::atomic<bool> realtime_{false};
    std::atomic<uint64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace Platform
