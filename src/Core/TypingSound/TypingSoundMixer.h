#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The typing sounds' own mix: one voice per sound id. Starting a voice plays
// its sample from the beginning and cuts that voice's earlier sound; voices of
// different sound ids sound together; the volume scales the sum.
//
// render() runs on the output's audio thread and neither blocks nor
// allocates. Every other call comes from the main thread while rendering is
// paused (TypingSoundOutput::withRenderingPaused), so the two never overlap.
class TypingSoundMixer {
public:
    // Interleaved stereo at the output's rate.
    using Sample = std::shared_ptr<const std::vector<float>>;

    // A set of voices, built away from the audio thread and swapped in whole.
    class Voices {
    public:
        Voices() = default;
        explicit Voices(const std::unordered_map<std::string, Sample>& samples);
        bool contains(const std::string& soundId) const { return indexBySoundId_.contains(soundId); }
        size_t size() const { return voices_.size(); }

    private:
        friend class TypingSoundMixer;
        struct Voice {
            Sample sample;
            size_t position = 0;
            bool isPlaying = false;
        };
        std::vector<Voice> voices_;
        std::unordered_map<std::string, size_t> indexBySoundId_;
    };

    // Exchanges the voices: the mixer plays `voices` from now on (all silent)
    // and `voices` receives the ones it had.
    void swapVoices(Voices& voices);
    bool hasVoice(const std::string& soundId) const { return voices_.contains(soundId); }
    // Restarts the voice of `soundId`; false when there is none.
    bool start(const std::string& soundId);
    void stopAll();
    void setVolume(float volume) { volume_ = volume; }
    float volume() const { return volume_; }
    // How many voices sound now.
    size_t playingCount() const;

    // Fills `frames` interleaved stereo frames: the playing voices' sum times
    // the volume, silence when none plays.
    void render(float* samples, size_t frames);

private:
    Voices voices_;
    float volume_ = 1.0f;
};
