// Writes the typing-sound packs: for every pack and every sound id of the
// key table, "<RawValue>_<soundId>.wav" in the folder given, synthesised
// here. A press is a struck click (a burst of noise through a resonance
// and a damped body tone), a release a shorter, quieter one; each pack has
// a timbre of its own and each key a slightly different pitch. A few
// samples are left out on purpose, so the fallbacks have real work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <set>
#include <string>

#include "Core/TypingSound/TypingSoundMapper.h"
#include "Core/TypingSound/TypingSoundType.h"
#include "Core/Support/WaveFile.h"

namespace {

struct Timbre {
    double bodyHz;        // the damped tone under the click
    double bodyDecayMs;   // its time constant
    double clickHz;       // centre of the struck noise
    double clickDecayMs;
    double noiseMix;      // 0 = pure tone, 1 = pure noise
    double level;
};

// One timbre per pack, in the order of TypingSoundTypes::allCases.
constexpr Timbre timbres[] = {
    {180, 9, 2400, 2.5, 0.55, 0.60},  // Kata: deep, thocky
    {320, 7, 3200, 2.0, 0.45, 0.55},  // Cream
    {260, 12, 1800, 3.0, 0.60, 0.55}, // Flux
    {140, 16, 1200, 4.0, 0.35, 0.60}, // Wavelo: soft and round
    {520, 6, 4200, 1.6, 0.50, 0.55},  // Crystal: bright and short
    {400, 5, 5200, 1.2, 0.75, 0.50},  // Crispy
    {660, 8, 3600, 1.8, 0.30, 0.50},  // Candy
    {230, 10, 2000, 2.8, 0.50, 0.60}, // Japanese
    {480, 11, 2800, 2.2, 0.40, 0.55}, // Violet
    {880, 6, 4600, 1.4, 0.25, 0.45},  // Cat: high and light
    {300, 13, 1500, 3.5, 0.45, 0.60}, // Creamy
    {360, 5, 6000, 1.0, 0.80, 0.50},  // Blue: clicky
};

// Left out of Kata: the Caps Lock release and the JIS keys.
const std::set<std::string> omittedFromKata = {"capsLock_up", "yen_down", "yen_up", "eisu_down", "eisu_up",
                                                "kana_down", "kana_up"};

uint32_t hash(const std::string& text)
{
    uint32_t value = 2166136261u;
    for (const unsigned char c : text) {
        value = (value ^ c) * 16777619u;
    }
    return value;
}

// A small deterministic noise source, so every build writes the same files.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed | 1u) {}
    double next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_;
};

WaveAudio synthesise(const Timbre& timbre, const std::string& soundId, uint32_t sampleRate)
{
    const bool isRelease = soundId.ends_with("_up");
    const uint32_t seed = hash(soundId);
    // Up to ±8 % pitch from key to key.
    const double detune = 1.0 + (static_cast<double>(seed % 1000) / 1000.0 - 0.5) * 0.16;
    const double level = timbre.level * (isRelease ? 0.55 : 1.0);
    const double lengthMs = isRelease ? 40 : 70;
    const double bodyHz = timbre.bodyHz * detune * (isRelease ? 1.3 : 1.0);
    const double bodyDecay = timbre.bodyDecayMs * (isRelease ? 0.6 : 1.0) / 1000.0;
    const double clickDecay = timbre.clickDecayMs / 1000.0;

    // The struck noise rings through a two-pole resonance at the click's centre.
    const double omega = 2 * std::numbers::pi * timbre.clickHz * detune / sampleRate;
    const double radius = 0.92;
    const double a1 = 2 * radius * std::cos(omega);
    const double a2 = -radius * radius;
    double y1 = 0;
    double y2 = 0;
    Noise noise(seed);

    WaveAudio audio{sampleRate, 1, {}};
    const auto frames = static_cast<size_t>(lengthMs / 1000.0 * sampleRate);
    audio.samples.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double resonant = noise.next() + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = resonant;
        const double click = resonant * (1 - radius) * 2.5 * std::exp(-t / clickDecay);
        const double body = std::sin(2 * std::numbers::pi * bodyHz * t) * std::exp(-t / bodyDecay);
        // A fade over the last 5 ms, so no sample ends in a step.
        const double tail = std::min(1.0, (lengthMs / 1000.0 - t) / 0.005);
        const double value = level * tail * (timbre.noiseMix * click + (1 - timbre.noiseMix) * body);
        audio.samples[i] = static_cast<float>(std::clamp(value, -1.0, 1.0));
    }
    return audio;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const TypingSoundMapper mapper;
    size_t written = 0;
    for (size_t index = 0; index < TypingSoundTypes::allCases.size(); ++index) {
        const TypingSoundType type = TypingSoundTypes::allCases[index];
        const std::string raw(TypingSoundTypes::rawValue(type));
        // Violet is stored as 32-bit float at 44.1 kHz, the others as 16-bit
        // PCM at 48 kHz: the player reads both and converts the rate.
        const bool isFloatPack = type == TypingSoundType::violet;
        const uint32_t sampleRate = isFloatPack ? 44100 : 48000;
        for (const auto& soundId : mapper.allSoundIds()) {
            if (type == TypingSoundType::kata && omittedFromKata.contains(soundId)) {
                continue;
            }
            const auto audio = synthesise(timbres[index], raw + ":" + soundId, sampleRate);
            const auto bytes =
                WaveFile::encode(audio, isFloatPack ? WaveFile::Encoding::float32 : WaveFile::Encoding::pcm16);
            std::ofstream file(folder / (raw + "_" + soundId + ".wav"), std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!file) {
                std::cerr << "cannot write " << (folder / (raw + "_" + soundId + ".wav")) << "\n";
                return 1;
            }
            ++written;
        }
    }
    std::cout << "typing sounds: " << written << " samples in " << folder << "\n";
    return 0;
}
