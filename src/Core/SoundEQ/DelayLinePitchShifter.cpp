#include "Core/SoundEQ/DelayLinePitchShifter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace {

// The cubic reads one frame past its position: no read point comes closer.
constexpr double nearestDelay = 2;

}  // namespace

DelayLinePitchShifter::DelayLinePitchShifter(double sampleRate, size_t channels)
    : channels_(std::clamp<size_t>(channels, 1, maximumChannels)),
      shortestDelay_(std::max(nearestDelay, shortestDelaySeconds * sampleRate)),
      longestDelay_(longestDelaySeconds * sampleRate),
      searchFrames_(searchSeconds * sampleRate),
      shortestJump_(shortestJumpSeconds * sampleRate),
      compareFrames_(std::max<size_t>(8, static_cast<size_t>(compareSeconds * sampleRate))),
      handoverFrames_(std::max<size_t>(8, static_cast<size_t>(handoverSeconds * sampleRate))),
      fadeFrames_(std::max<size_t>(1, static_cast<size_t>(fadeSeconds * sampleRate))),
      glide_(1 / std::max(1.0, glideSeconds * sampleRate)),
      lineLength_(std::bit_ceil(static_cast<size_t>(longestDelay_ + searchFrames_ + compareFrames_ + 8)))
{
    mask_ = lineLength_ - 1;
    lines_.assign(lineLength_ * channels_, 0.0f);
    mix_.assign(lineLength_, 0.0f);
    delay_ = longestDelay_ / 2;
}

void DelayLinePitchShifter::setCents(float cents)
{
    if (!std::isfinite(cents)) {
        cents = 0;
    }
    cents_ = cents;
    // While fading out the last shift keeps its rate.
    if (cents != 0) {
        targetRatio_ = std::exp2(static_cast<double>(cents) / 1200);
    }
}

// Cubic (Catmull-Rom) between the four samples around `delay` frames back
// from the newest. Before the line has filled the index wraps round to its
// zeros: unsigned arithmetic modulo a power of two keeps the mask right.
float DelayLinePitchShifter::readAt(const float* line, double delay) const
{
    const double position = static_cast<double>(written_ - 1) - delay;
    const double whole = std::floor(position);
    const double t = position - whole;
    const auto index = static_cast<size_t>(static_cast<long long>(whole));
    const float y0 = line[(index - 1) & mask_];
    const float y1 = line[index & mask_];
    const float y2 = line[(index + 1) & mask_];
    const float y3 = line[(index + 2) & mask_];
    const double c1 = 0.5 * (y2 - y0);
    const double c2 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3;
    const double c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
    return static_cast<float>(((c3 * t + c2) * t + c1) * t + y1);
}

double DelayLinePitchShifter::alignedDelay(double current, double from, double to) const
{
    const auto at = [&](long delay, size_t k) {
        // k frames into the stretch that ends `delay` frames back.
        const auto back = static_cast<size_t>(delay) + compareFrames_ - k;
        return static_cast<double>(mix_[(written_ - 1 - back) & mask_]);
    };
    const long here = std::lround(current);
    double reference = 0;
    for (size_t k = 0; k < compareFrames_; ++k) {
        reference += at(here, k) * at(here, k);
    }
    const auto first = static_cast<long>(std::ceil(from));
    const auto last = static_cast<long>(std::floor(to));
    if (reference < 1e-12 || last <= first) {
        return (from + to) / 2;
    }
    // The energy of each candidate's stretch slides along with it.
    double energy = 0;
    for (size_t k = 0; k < compareFrames_; ++k) {
        energy += at(first, k) * at(first, k);
    }
    const auto energyAt = [&](long delay) {
        double sum = 0;
        for (size_t k = 0; k < compareFrames_; ++k) {
            sum += at(delay, k) * at(delay, k);
        }
        return sum;
    };
    const auto score = [&](long delay, double candidateEnergy) {
        double product = 0;
        for (size_t k = 0; k < compareFrames_; ++k) {
            product += at(here, k) * at(delay, k);
        }
        return product / std::sqrt(reference * candidateEnergy + 1e-24);
    };
    // Every delay of the range (every second one would miss the peaks of
    // the higher partials: music comes out about 4 dB worse).
    long best = first;
    double bestScore = -2;
    for (long delay = first; delay <= last; ++delay) {
        if (const double s = score(delay, energy); s > bestScore) {
            bestScore = s;
            best = delay;
        }
        // Slide the stretch one frame further back.
        const double leaving = at(delay, compareFrames_ - 1);
        const double entering = at(delay + 1, 0);
        energy += entering * entering - leaving * leaving;
    }
    // Between frames: the vertex of the parabola through the peak and its
    // neighbours, and the read point's own fraction of a frame.
    double refined = static_cast<double>(best);
    if (best > first && best < last) {
        const double below = score(best - 1, energyAt(best - 1));
        const double above = score(best + 1, energyAt(best + 1));
        const double curvature = below - 2 * bestScore + above;
        if (curvature < 0) {
            refined += std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5);
        }
    }
    return refined + (current - static_cast<double>(here));
}

void DelayLinePitchShifter::process(float* samples, size_t frames)
{
    const double target = cents_ != 0 ? 1.0 : 0.0;
    const double fadeStep = 1.0 / static_cast<double>(fadeFrames_);
    const double handover = static_cast<double>(handoverFrames_);
    for (size_t f = 0; f < frames; ++f) {
        float* frame = samples + f * channels_;
        float sum = 0;
        for (size_t channel = 0; channel < channels_; ++channel) {
            lines_[channel * lineLength_ + (written_ & mask_)] = frame[channel];
            sum += frame[channel];
        }
        mix_[written_ & mask_] = sum;
        ++written_;
        if (wet_ != target) {
            wet_ = target > wet_ ? std::min(target, wet_ + fadeStep) : std::max(target, wet_ - fadeStep);
        }
        if (wet_ == 0) {
            // Ready to start again from the middle of the range, at the new rate.
            delay_ = (shortestDelay_ + longestDelay_) / 2;
            handoverLeft_ = 0;
            ratio_ = targetRatio_;
            continue;
        }
        ratio_ += (targetRatio_ - ratio_) * glide_;
        const double drift = 1 - ratio_;  // the change of a delay per frame
        if (handoverLeft_ == 0) {
            // The read point would leave its range before a handover ends:
            // one starts now, at the far end of the range.
            if (drift < 0 && delay_ + drift * handover <= shortestDelay_) {
                const double far = longestDelay_ + drift * handover;
                nextDelay_ = alignedDelay(delay_, std::max(delay_ + shortestJump_, far - searchFrames_), far);
                handoverLeft_ = handoverFrames_;
            } else if (drift > 0 && delay_ + drift * handover >= longestDelay_) {
                const double near = shortestDelay_;
                nextDelay_ = alignedDelay(delay_, near, std::min(delay_ - shortestJump_, near + searchFrames_));
                handoverLeft_ = handoverFrames_;
            }
        }
        double incoming = 0;
        if (handoverLeft_ > 0) {
            const double done = 1 - static_cast<double>(handoverLeft_) / handover;
            incoming = 0.5 - 0.5 * std::cos(std::numbers::pi * done);
        }
        for (size_t channel = 0; channel < channels_; ++channel) {
            const float* line = lines_.data() + channel * lineLength_;
            double shifted = readAt(line, delay_);
            if (handoverLeft_ > 0) {
                shifted += incoming * (readAt(line, nextDelay_) - shifted);
            }
            frame[channel] = static_cast<float>((1 - wet_) * frame[channel] + wet_ * shifted);
        }
        delay_ = std::clamp(delay_ + drift, nearestDelay, static_cast<double>(lineLength_ - 4));
        if (handoverLeft_ > 0) {
            nextDelay_ = std::clamp(nextDelay_ + drift, nearestDelay, static_cast<double>(lineLength_ - 4));
            if (--handoverLeft_ == 0) {
                delay_ = nextDelay_;
            }
        }
    }
}
