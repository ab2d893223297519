// The equaliser's shared settings block as the plugin inside the sound server
// reads it: whatever the bytes, a read gives nothing or values in range, and
// the filters fed with them give finite sound.

#include <cmath>
#include <cstring>
#include <vector>

#include "Core/SoundEQ/DelayLinePitchShifter.h"
#include "Core/SoundEQ/ParametricEqualizer.h"
#include "Core/SoundEQ/SoundEQSharedBlock.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Block = SoundEQSharedBlock;
    // A zeroed buffer of exactly one block, aligned for the layout; input beyond that size is
    // dropped.
    alignas(Block::Layout) unsigned char bytes[sizeof(Block::Layout)] = {};
    const size_t copied = std::min(size, sizeof bytes);
    std::memcpy(bytes, data, copied);
    // The real length is passed, not the buffer size, so a short input must be seen as short
    // although zeros follow.
    const auto settings = Block::read(bytes, copied);
    if (!settings) {
        return 0;
    }
    // Any accepted read must have come from a whole block.
    FuzzSupport::check(copied == sizeof(Block::Layout), "a short block was read");
    for (float gain : settings->gains) {
        FuzzSupport::check(std::isfinite(gain) && gain >= Block::minimumGain && gain <= Block::maximumGain,
                           "a gain out of range");
    }
    FuzzSupport::check(std::isfinite(settings->pitchCents) &&
                           std::abs(settings->pitchCents) <= Block::maximumPitchCents,
                       "a pitch out of range");

    // Both filters run at 48000 Hz with 2 channels, matching the interleaved buffer below.
    ParametricEqualizer equalizer(48000, 2);
    DelayLinePitchShifter shifter(48000, 2);
    equalizer.setGains(settings->gains);
    shifter.setCents(settings->pitchCents);
    // 2048 interleaved stereo frames, with both channels the same sine, so every input sample
    // already lies within -1 to 1.
    std::vector<float> samples(2 * 2048);
    for (size_t f = 0; f < samples.size() / 2; ++f) {
        samples[2 * f] = samples[2 * f + 1] = static_cast<float>(std::sin(0.05 * static_cast<double>(f)));
    }
    // The equaliser and then the shifter work in place, each given a frame count of samples.size()
    // / 2, which is 2048.
    equalizer.process(samples.data(), samples.size() / 2);
    shifter.process(samples.data(), samples.size() / 2);
    for (float sample : samples) {
        FuzzSupport::check(std::isfinite(sample) && std::abs(sample) <= 1.0f, "the filters gave a sample out of range");
    }
    return 0;
}
