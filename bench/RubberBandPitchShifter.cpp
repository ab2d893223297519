/*
 * Wraps a RubberBand real-time stretcher, running at a time ratio of 1, as a pitch shifter for
 * interleaved float frames. push splits the input into per-channel planes in chunks of at most
 * maxBlockFrames_ frames, and pull interleaves what is ready back out through the same planes. The
 * constructor primes the stage with half a second of silence and then measures its delay with a
 * click, storing it in latencyFrames_. Each push reads cents_ atomically and passes a new pitch
 * scale to the stretcher only when the value has changed.
 */
#include "RubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace Platform {

namespace {

using Stretcher = RubberBand::RubberBandStretcher;

double pitchScale(double cents)
{
    // 1200 cents make an octave, so 1200 gives 2.0, -1200 gives 0.5 and 100 gives about 1.0595.
    return std::pow(2.0, cents / 1200.0);
}

}  // namespace

TimePitchShifter::TimePitchShifter(uint32_t sampleRate, uint8_t channels, double cents, size_t maxBlockFrames)
    : channels_(std::max<uint8_t>(channels, 1)),
      maxBlockFrames_(std::max<size_t>(maxBlockFrames, 64)),
      stretcher_(std::make_unique<Stretcher>(sampleRate, channels_,
                                             Stretcher::OptionProcessRealTime | Stretcher::OptionWindowShort |
                                                 Stretcher::OptionEngineFaster | Stretcher::OptionPitchHighConsistency |
                                                 Stretcher::OptionChannelsTogether,
                                             1.0, 1.0)),
      planes_(channels_, std::vector<float>(maxBlockFrames_)),
      planePointers_(channels_)
{
    // push and pull never hand the stretcher more than maxBlockFrames_ frames at a time, which is
    // also the length of each plane.
    stretcher_->setMaxProcessSize(maxBlockFrames_);
    for (uint8_t c = 0; c < channels_; ++c) {
        planePointers_[c] = planes_[c].data();
    }
    setCents(cents);
    constexpr size_t primingBlock = 128;
    const std::vector<float> silence(primingBlock * channels_, 0.0f);
    std::vector<float> discarded(maxBlockFrames_ * channels_);
    // At 48000 Hz this pushes 188 blocks of 128 frames (24064 frames) and discards all output, so
    // the measurement below starts from a stage that is already filled.
    for (size_t primed = 0; primed < sampleRate / 2; primed += primingBlock) {
        push(silence.data(), primingBlock);
        while (pull(discarded.data(), maxBlockFrames_) > 0) {}
    }
    latencyFrames_ = measureDelay(sampleRate);
}

// A one-period 1 kHz click in 128-frame blocks, as the equaliser feeds the
// stage, and counted like it: frames pushed until the block that brings the
// click's loudest sample out. A quarter of a second of silence behind it
// leaves the stage as the priming did.
size_t TimePitchShifter::measureDelay(uint32_t sampleRate)
{
    constexpr size_t block = 128;
    // At 48000 Hz the click is one 48-frame sine cycle at amplitude 0.8, followed by silence until
    // length.
    const size_t period = std::max<size_t>(sampleRate / 1000, 1);
    const size_t length = sampleRate / 4;
    std::vector<float> input(block * channels_);
    std::vector<float> output(maxBlockFrames_ * channels_);
    float loudest = 0;
    size_t heardAfter = 0;
    for (size_t pushed = 0; pushed < length; pushed += block) {
        for (size_t f = 0; f < block; ++f) {
            const size_t n = pushed + f;
            const float sample =
                n < period ? static_cast<float>(0.8 * std::sin(2 * M_PI * double(n) / double(period))) : 0.0f;
            std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(f * channels_), channels_, sample);
        }
        push(input.data(), block);
        // Only channel 0 is inspected. Every channel carries the same sample.
        while (const size_t got = pull(output.data(), maxBlockFrames_)) {
            for (size_t f = 0; f < got; ++f) {
                if (std::abs(output[f * channels_]) > loudest) {
                    loudest = std::abs(output[f * channels_]);
                    // The count includes the whole current block, so the result is always a
                    // multiple of 128.
                    heardAfter = pushed + block;
                }
            }
        }
    }
    return heardAfter;
}

TimePitchShifter::~TimePitchShifter() = default;

void TimePitchShifter::applyPendingCents()
{
    const double cents = cents_.load(std::memory_order_relaxed);
    // Comparing exactly means setPitchScale runs only when the value is set to something new.
    if (cents != appliedCents_) {
        appliedCents_ = cents;
        stretcher_->setPitchScale(pitchScale(cents));
    }
}

void TimePitchShifter::push(const float* input, size_t frames)
{
    applyPendingCents();
    for (size_t done = 0; done < frames;) {
        const size_t block = std::min(frames - done, maxBlockFrames_);
        for (size_t f = 0; f < block; ++f) {
            for (uint8_t c = 0; c < channels_; ++c) {
                planes_[c][f] = input[(done + f) * channels_ + c];
            }
        }
        // false marks this as not the final block, so the stream stays open.
        stretcher_->process(planePointers_.data(), block, false);
        done += block;
    }
}

size_t TimePitchShifter::pull(float* output, size_t maxFrames)
{
    size_t done = 0;
    while (done < maxFrames) {
        const int ready = stretcher_->available();
        if (ready <= 0) {
            break;
        }
        // ready comes from available() as an int. Here it is capped by the room left in output and
        // by the plane length.
        const size_t chunk = std::min({maxFrames - done, maxBlockFrames_, static_cast<size_t>(ready)});
        const size_t got = stretcher_->retrieve(planePointers_.data(), chunk);
        for (size_t f = 0; f < got; ++f) {
            for (uint8_t c = 0; c < channels_; ++c) {
                output[(done + f) * channels_ + c] = planes_[c][f];
            }
        }
        // This stops the loop if retrieve returns nothing while available() still reports frames.
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

}  // namespace Platform
