/*
 * Turns each job's data into pixels, scales them and encodes them as JPEG, on a pool of jthreads
 * that share a deque of slots under one mutex. add and finish run on the caller's thread: they
 * wait for the oldest slot to be done and hand out its outcome in the order the slots were added.
 * Workers take the oldest slot not yet started. One condition variable is notified on every
 * change: a new slot, a finished job, a stop or destruction. Each slot is held by shared_ptr, so a
 * worker keeps its own reference to its slot while it encodes unlocked.
 */
#include "Core/Transforms/PdfImageRecompressor.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Platform/ImageCodec.h"

namespace {

using Document = Platform::PdfDocument;
using Image = Platform::ImageCodec::Image;

int componentCount(Document::ColorSpace space)
{
    // Every colour space except gray counts as three components.
    return space == Document::ColorSpace::gray ? 1 : 3;
}

// Samples of 1, 2, 4, 8 or 16 bits, rows padded to whole bytes, as opaque
// RGBA; nothing when the data is shorter than the image.
std::optional<Image> imageOfSamples(const std::string& data, const Document::ImageInfo& image)
{
    const int components = componentCount(image.colorSpace);
    const int bits = image.bitsPerComponent;
    // Rows round up to whole bytes: a 10-pixel grey row at 1 bit takes (10+7)/8 = 2 bytes, and
    // each row starts at a multiple of this.
    const std::size_t rowBytes = (std::size_t(image.width) * components * bits + 7) / 8;
    if (data.size() < rowBytes * std::size_t(image.height)) {
        return std::nullopt;
    }
    const int width = int(image.width);
    const int height = int(image.height);
    Image pixels{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // At 2 bits maxValue is 3, so a sample of 2 becomes 2×255/3 = 170. The 8- and 16-bit branches
    // do not use it.
    const unsigned maxValue = (1u << std::min(bits, 8)) - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes + std::size_t(y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            std::uint8_t sample[3];
            for (int c = 0; c < components; ++c) {
                const std::size_t index = std::size_t(x) * components + c;
                if (bits == 16) {
                    sample[c] = row[index * 2];  // the high byte
                } else if (bits == 8) {
                    sample[c] = row[index];
                } else {
                    const std::size_t bit = index * bits;
                    // Samples are packed most significant bit first: at 4 bits, index 3 starts at
                    // bit 12, so row[1] is shifted by 8−4−4 = 0 and masked to its low four bits.
                    const unsigned value = (row[bit / 8] >> (8 - bits - bit % 8)) & maxValue;
                    sample[c] = std::uint8_t(value * 255 / maxValue);
                }
            }
            std::uint8_t* out = &pixels.rgba[(std::size_t(y) * width + x) * 4];
            out[0] = sample[0];
            // Grey repeats its one sample in all three colour channels.
            out[1] = sample[components == 3 ? 1 : 0];
            out[2] = sample[components == 3 ? 2 : 0];
            out[3] = 255;
        }
    }
    return pixels;
}

// A stored JPEG's pixels at the job's size; nothing for one a PDF shows
// otherwise than its decoder would (turned by an Exif orientation, which a
// PDF does not apply), and for one kept at its size whose quality is already
// at most the job's.
std::optional<Image> decodedJPEG(const PdfImageRecompressor::Job& job)
{
    namespace ImageCodec = Platform::ImageCodec;
    const auto header = ImageCodec::inspect(job.data);
    if (!header || header->format != ImageCodec::Format::jpeg || header->width != job.image.width ||
        header->height != job.image.height) {
        return std::nullopt;
    }
    if (job.width == job.image.width && job.height == job.image.height) {
        // A quality that cannot be estimated does not count as low enough, so that JPEG is encoded
        // again.
        if (const auto quality = ImageCodec::estimatedJPEGQuality(job.data); quality && *quality <= job.quality) {
            return std::nullopt;
        }
        auto decoded = ImageCodec::decode(job.data, ImageCodec::defaultPixelBudget);
        if (!decoded || decoded->width != job.width || decoded->height != job.height) {
            return std::nullopt;
        }
        return decoded;
    }
    auto scaled = ImageCodec::decodeScaled(job.data, job.width, job.height, ImageCodec::defaultPixelBudget);
    if (!scaled) {
        return std::nullopt;
    }
    return std::move(scaled->image);
}

}  // namespace

std::optional<std::string> PdfImageRecompressor::recompressed(const Job& job, const std::stop_token& stop)
{
    namespace ImageCodec = Platform::ImageCodec;
    std::optional<Image> pixels;
    if (job.image.encoding == Document::Encoding::jpeg) {
        pixels = decodedJPEG(job);
    } else {
        pixels = imageOfSamples(job.data, job.image);
        // Samples are resized only when the job's size differs from the stored one.
        if (pixels && (pixels->width != job.width || pixels->height != job.height)) {
            pixels = ImageCodec::resized(*pixels, job.width, job.height);
        }
    }
    // A stop that arrives during decoding ends the job before encoding; encodeJPEG is also given
    // the token.
    if (!pixels || stop.stop_requested()) {
        return std::nullopt;
    }
    auto jpeg = ImageCodec::encodeJPEG(*pixels, job.quality, stop);
    // The new JPEG must be strictly smaller than the stored bytes, so a result of equal size keeps
    // the original.
    if (!jpeg || std::int64_t(jpeg->size()) >= job.image.storedByteCount) {
        return std::nullopt;
    }
    return jpeg;
}

std::int64_t PdfImageRecompressor::workingPixels(const Job& job)
{
    // The source and the target can be held at once, so both count: 4000×3000 brought to 2000×1500
    // counts 12,000,000 + 3,000,000 = 15,000,000.
    return job.image.width * job.image.height + std::int64_t(job.width) * job.height;
}

PdfImageRecompressor::PdfImageRecompressor(unsigned workers, std::int64_t pixelBudget, std::stop_token stop)
    : capacity_(2 * std::size_t(std::max(workers, 1u))), pixelBudget_(pixelBudget), stop_(std::move(stop))
{
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        workers_.emplace_back([this](std::stop_token ended) { work(std::move(ended)); });
    }
}

PdfImageRecompressor::~PdfImageRecompressor()
{
    for (std::jthread& worker : workers_) {
        // Requesting stop wakes a worker that waits on `ended`. The threads are joined when
        // workers_ is destroyed, which comes before the other members because it is declared last.
        worker.request_stop();
    }
    changed_.notify_all();
}

void PdfImageRecompressor::work(std::stop_token ended)
{
    // A stop of the compression wakes a worker that waits for a job.
    std::stop_callback wake(stop_, [this] {
        {
            // Locking and unlocking the mutex before notifying keeps the wake-up from falling
            // between a worker's predicate check and its wait, where it would be lost.
            const std::lock_guard lock(mutex_);
        }
        changed_.notify_all();
    });
    for (;;) {
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock lock(mutex_);
            const auto next = [&] {
                return std::ranges::find_if(slots_, [](const auto& waiting) { return !waiting->started; });
            };
            changed_.wait(lock, ended, [&] { return stop_.stop_requested() || next() != slots_.end(); });
            if (ended.stop_requested() || stop_.stop_requested()) {
                return;
            }
            slot = *next();
            // started is set under the lock, so no two workers take the same slot.
            slot->started = true;
        }
        std::optional<std::string> jpeg;
        try {
            jpeg = recompressed(slot->job, stop_);
        } catch (const std::bad_alloc&) {
            // The slot is still marked done below, so delivery never waits forever on a failed
            // allocation.
            jpeg.reset();  // the image stays as it was
        }
        {
            const std::lock_guard lock(mutex_);
            slot->jpeg = std::move(jpeg);
            slot->done = true;
        }
        changed_.notify_all();
    }
}

bool PdfImageRecompressor::deliverOldest(std::unique_lock<std::mutex>& lock, const Delivery& deliver)
{
    const std::shared_ptr<Slot> oldest = slots_.front();
    // Waiting with stop_ releases the caller on a stop even when the oldest slot never finishes.
    changed_.wait(lock, stop_, [&] { return oldest->done; });
    if (stop_.stop_requested()) {
        return false;  // nothing more goes into the document; a worker still at it lets go of it when it ends
    }
    slots_.pop_front();
    // A slot's pixels leave the budget only when it is delivered, because its data and JPEG are
    // held until then.
    pixelsInHand_ -= oldest->pixels;
    Outcome outcome{std::move(oldest->job.image), oldest->job.width, oldest->job.height, std::move(oldest->jpeg)};
    // The lock is released during deliver, so workers can record results while the caller writes
    // into the document.
    lock.unlock();
    deliver(std::move(outcome));
    lock.lock();
    return true;
}

void PdfImageRecompressor::add(Job job, const Delivery& deliver)
{
    const std::int64_t pixels = workingPixels(job);
    std::unique_lock lock(mutex_);
    // An empty deque always admits the job, so a job larger than the whole budget still runs
    // alone. With a budget of 20M, 15M in hand and a 10M job, the oldest slots are delivered
    // first.
    while (!slots_.empty() && (slots_.size() >= capacity_ || pixelsInHand_ + pixels > pixelBudget_)) {
        if (!deliverOldest(lock, deliver)) {
            return;
        }
    }
    // A stop seen after room was made drops the job unqueued.
    if (stop_.stop_requested()) {
        return;
    }
    slots_.push_back(std::make_shared<Slot>(Slot{std::move(job), pixels}));
    pixelsInHand_ += pixels;
    lock.unlock();
    changed_.notify_all();
}

void PdfImageRecompressor::finish(const Delivery& deliver)
{
    std::unique_lock lock(mutex_);
    while (!slots_.empty()) {
        // A stop returns here and leaves the remaining slots undelivered.
        if (!deliverOldest(lock, deliver)) {
            return;
        }
    }
}
