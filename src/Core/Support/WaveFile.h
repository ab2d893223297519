#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Sound in a RIFF WAVE file: 16-bit PCM or 32-bit float, any rate, one to
// eight channels (the extensible header included).
struct WaveAudio {
    uint32_t sampleRate = 48000;
    uint16_t channels = 1;
    // Interleaved, -1…1.
    std::vector<float> samples;

    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

namespace WaveFile {

enum class Encoding { pcm16, float32 };

// The audio of a whole file's bytes; the reason in words when it is no WAVE
// file this reader takes. A data chunk cut short by the end of the file is
// read as far as it goes.
std::expected<WaveAudio, std::string> decode(std::string_view bytes);
// A complete file.
std::string encode(const WaveAudio& audio, Encoding encoding);

// Interleaved stereo at `sampleRate` (linear interpolation; mono is copied to
// both sides, channels beyond two are dropped).
std::vector<float> stereoFrames(const WaveAudio& audio, uint32_t sampleRate);

}  // namespace WaveFile
