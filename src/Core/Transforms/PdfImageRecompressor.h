#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Platform/PdfDocument.h"

// Encodes a PDF's images again as JPEG on a few worker threads, while the
// document (which one thread uses at a time) stays with its caller: the
// caller reads each image's data and adds it here, and takes back the
// results in the order it added them, to put into the document itself. The
// work in hand is bounded: at most two images a worker, and their pixels
// within a budget (one image of any size is always taken). Each result is
// what encoding that image alone gives, whatever the number of workers.
class PdfImageRecompressor {
public:
    using ImageInfo = Platform::PdfDocument::ImageInfo;

    // One image to encode again: its dictionary, its data as the document
    // gives it (the JPEG as stored, or the samples), the size to bring it
    // to and the JPEG quality (1 to 100).
    struct Job {
        ImageInfo image;
        std::string data;
        int width = 0;
        int height = 0;
        int quality = 75;
    };

    // A job's outcome: the new JPEG when it is smaller than what the file
    // holds, nothing otherwise (or when its data cannot be read).
    struct Outcome {
        ImageInfo image;
        int width = 0;
        int height = 0;
        std::optional<std::string> jpeg;
    };
    using Delivery = std::function<void(Outcome)>;

    // The JPEG for one job, on the thread that calls it. A JPEG kept at its
    // size and already at or below the quality is not encoded again: that
    // would lose detail for few bytes. A JPEG that must shrink is decoded
    // at libjpeg's smallest DCT scaling that still covers the target.
    static std::optional<std::string> recompressed(const Job& job, const std::stop_token& stop);

    // The pixels a job holds at once while it runs.
    static std::int64_t workingPixels(const Job& job);

    PdfImageRecompressor(unsigned workers, std::int64_t pixelBudget, std::stop_token stop);
    // Stops asking for new work and waits for the jobs already begun.
    ~PdfImageRecompressor();
    PdfImageRecompressor(const PdfImageRecompressor&) = delete;
    PdfImageRecompressor& operator=(const PdfImageRecompressor&) = delete;

    // Takes the job, first handing finished outcomes to `deliver` (oldest
    // first, on this thread) until there is room for it.
    void add(Job job, const Delivery& deliver);
    // Hands every outcome still due to `deliver`, in order. After a stop,
    // the jobs not yet begun are dropped instead.
    void finish(const Delivery& deliver);

private:
    struct Slot {
        Job job;
        std::int64_t pixels = 0;
        bool started = false;
        bool done = false;
        std::optional<std::string> jpeg;
    };

    void work(std::stop_token ended);
    // Hands the oldest slot's outcome over once it is done; false when the
    // work was stopped before it began.
    bool deliverOldest(std::unique_lock<std::mutex>& lock, const Delivery& deliver);

    const std::size_t capacity_;
    const std::int64_t pixelBudget_;
    std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::shared_ptr<Slot>> slots_;
    std::int64_t pixelsInHand_ = 0;
    std::vector<std::jthread> workers_;  // last: they end before the members they use
};
