/*
 * Mixes one voice per sound id into interleaved stereo. The constructor indexes each sample by its
 * id, start rewinds a voice, render sums the playing voices and then scales and clamps them, and
 * swapVoices exchanges the whole set.
 */
#include "Core/TypingSound/TypingSoundMixer.h"

#include <algorithm>

TypingSoundMixer::Voices::Voices(const std::unordered_map<std::string, Sample>& samples)
{
    voices_.reserve(samples.size());
    for (const auto& [soundId, sample] : samples) {
        // The index is taken before the push, so it is the new voice's position in voices_.
        indexBySoundId_[soundId] = voices_.size();
        voices_.push_back({sample, 0, false});
    }
}

void TypingSoundMixer::swapVoices(Voices& voices)
{
    std::swap(voices_, voices);
    for (auto& voice : voices_.voices_) {
        voice.isPlaying = false;
    }
}

bool TypingSoundMixer::start(const std::string& soundId)
{
    const auto found = voices_.indexBySoundId_.find(soundId);
    if (found == voices_.indexBySoundId_.end()) {
        return false;
    }
    auto& voice = voices_.voices_[found->second];
    voice.position = 0;
    // An empty sample is still found but is never marked playing, so render never reads it.
    voice.isPlaying = !voice.sample->empty();
    return true;
}

void TypingSoundMixer::stopAll()
{
    for (auto& voice : voices_.voices_) {
        voice.isPlaying = false;
    }
}

size_t TypingSoundMixer::playingCount() const
{
    return static_cast<size_t>(std::count_if(voices_.voices_.begin(), voices_.voices_.end(),
                                             [](const auto& voice) { return voice.isPlaying; }));
}

void TypingSoundMixer::render(float* samples, size_t frames)
{
    std::fill(samples, samples + frames * 2, 0.0f);
    for (auto& voice : voices_.voices_) {
        if (!voice.isPlaying) {
            continue;
        }
        const auto& source = *voice.sample;
        // position never exceeds the sample's size, because a voice stops at its end. For example,
        // a 1000-value sample at position 800 with 512 frames adds 200 values.
        const size_t count = std::min(frames * 2, source.size() - voice.position);
        for (size_t i = 0; i < count; ++i) {
            samples[i] += source[voice.position + i];
        }
        voice.position += count;
        voice.isPlaying = voice.position < source.size();
    }
    for (size_t i = 0; i < frames * 2; ++i) {
        // The sum is scaled and then held to -1 to 1, so loud overlapping voices clip.
        samples[i] = std::clamp(samples[i] * volume_, -1.0f, 1.0f);
    }
}
