// The system-wide equaliser's figures, in one run:
//  - processing time per 128-frame buffer (p50/p99/max) against the 2.67 ms a
//    buffer lasts at 48 kHz, over 60 s of audio: the equaliser alone, and with
//    the pitch stage as built (Rubber Band, real-time, short window) beside
//    SoundTouch with its defaults and SoundTouch tuned for latency;
//  - the same for swh-plugins' multiband equaliser (mbeq, the LADSPA plugin
//    PulseAudio's module-ladspa-sink would run), loaded in process on the same
//    audio, when it is installed;
//  - the latency each adds;
//  - a real-time run on the sound server (PULSE_SERVER or the user's) with the
//    underruns it counted: `system_audio_equalizer_bench [seconds]`.
#include <dlfcn.h>
#include <ladspa.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "Core/Audio/SoundEQPreference.h"
#include "Core/Audio/SoundEQPreset.h"
#include "Core/Audio/ParametricEqualizer.h"
#include "Core/Audio/SystemAudioEqualizerService.h"
#include "Platform/TimePitchShifter.h"

namespace {

constexpr double sampleRate = 48000;
constexpr size_t bufferFrames = 128;
constexpr double bufferMilliseconds = 1000.0 * bufferFrames / sampleRate;

std::vector<float> noise(size_t frames)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> amplitude(-0.2f, 0.2f);
    std::vector<float> samples(frames * 2);
    for (auto& sample : samples) {
        sample = amplitude(random);
    }
    return samples;
}

void report(const char* name, std::vector<double> milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double share) { return milliseconds[static_cast<size_t>(share * (milliseconds.size() - 1))]; };
    std::printf("%-34s p50 %.4f ms (%.2f %%)  p99 %.4f ms (%.2f %%)  max %.4f ms  of %.2f ms\n", name, at(0.5),
                100 * at(0.5) / bufferMilliseconds, at(0.99), 100 * at(0.99) / bufferMilliseconds,
                milliseconds.back(), bufferMilliseconds);
}

// Times `process` on each 128-frame buffer of 60 s of stereo noise.
void timeBuffers(const char* name, const std::function<void(float*, size_t)>& process)
{
    const size_t buffers = static_cast<size_t>(60 * sampleRate / bufferFrames);
    auto samples = noise(buffers * bufferFrames);
    std::vector<double> times;
    times.reserve(buffers);
    for (size_t b = 0; b < buffers; ++b) {
        const auto start = std::chrono::steady_clock::now();
        process(samples.data() + b * bufferFrames * 2, bufferFrames);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    report(name, std::move(times));
}

std::vector<double> rockGains()
{
    return {5, 4, 3, 1, -1, -1, 1, 3, 4, 5};
}

// SoundTouch pulled like the shifter: fed 128 frames at a time, as many
// frames out as it has (the rest silence). Returns its initial latency.
int timeSoundTouch(const char* name, bool tuned)
{
    soundtouch::SoundTouch touch;
    touch.setSampleRate(static_cast<unsigned>(sampleRate));
    touch.setChannels(2);
    if (tuned) {
        touch.setSetting(SETTING_SEQUENCE_MS, 20);
        touch.setSetting(SETTING_SEEKWINDOW_MS, 8);
        touch.setSetting(SETTING_OVERLAP_MS, 4);
    }
    touch.setPitchSemiTones(3);
    ParametricEqualizer equalizer(sampleRate, 2);
    equalizer.setGains(rockGains());
    std::vector<float> out(bufferFrames * 2);
    timeBuffers(name, [&](float* samples, size_t frames) {
        equalizer.process(samples, frames);
        touch.putSamples(samples, static_cast<unsigned>(frames));
        const unsigned got = touch.receiveSamples(out.data(), static_cast<unsigned>(frames));
        std::fill(out.begin() + got * 2, out.end(), 0.0f);
    });
    return touch.getSetting(SETTING_INITIAL_LATENCY);
}

// Our gain nearest to a band of another equaliser, by frequency.
double nearestGain(double frequency)
{
    const auto& centres = SoundEQPresets::bandFrequencies;
    const auto gains = rockGains();
    size_t best = 0;
    for (size_t i = 1; i < centres.size(); ++i) {
        if (std::abs(std::log(centres[i] / frequency)) < std::abs(std::log(centres[best] / frequency))) {
            best = i;
        }
    }
    return gains[best];
}

// mbeq is a mono plugin: one instance per channel, as module-ladspa-sink runs
// it, each on its channel's samples. Returns the latency the plugin reports,
// none when the plugin is not installed.
std::optional<double> timeMultibandEQPlugin()
{
    void* library = dlopen("/usr/lib/ladspa/mbeq_1197.so", RTLD_NOW);
    const auto descriptorOf = library ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"))
                                      : nullptr;
    const LADSPA_Descriptor* descriptor = nullptr;
    for (unsigned long i = 0; descriptorOf && (descriptor = descriptorOf(i)) != nullptr; ++i) {
        if (std::string(descriptor->Label) == "mbeq") {
            break;
        }
    }
    if (descriptor == nullptr) {
        std::printf("%-34s not installed (swh-plugins)\n", "mbeq (swh-plugins)");
        return std::nullopt;
    }
    std::vector<LADSPA_Data> controls(descriptor->PortCount, 0.0f);
    std::vector<float> in[2];
    std::vector<float> out[2];
    LADSPA_Handle handles[2];
    for (int channel = 0; channel < 2; ++channel) {
        in[channel].resize(bufferFrames);
        out[channel].resize(bufferFrames);
        handles[channel] = descriptor->instantiate(descriptor, static_cast<unsigned long>(sampleRate));
        for (unsigned long port = 0; port < descriptor->PortCount; ++port) {
            const auto kind = descriptor->PortDescriptors[port];
            if (LADSPA_IS_PORT_AUDIO(kind)) {
                descriptor->connect_port(handles[channel], port,
                                         LADSPA_IS_PORT_INPUT(kind) ? in[channel].data() : out[channel].data());
            } else {
                // "50Hz gain (low shelving)", "1250Hz gain", ...; "latency" is an output.
                controls[port] = LADSPA_IS_PORT_INPUT(kind)
                                     ? static_cast<float>(nearestGain(std::atof(descriptor->PortNames[port])))
                                     : 0.0f;
                descriptor->connect_port(handles[channel], port, &controls[port]);
            }
        }
        descriptor->activate(handles[channel]);
    }
    timeBuffers("mbeq (swh-plugins)", [&](float* samples, size_t frames) {
        for (int channel = 0; channel < 2; ++channel) {
            for (size_t i = 0; i < frames; ++i) {
                in[channel][i] = samples[2 * i + channel];
            }
            descriptor->run(handles[channel], frames);
            for (size_t i = 0; i < frames; ++i) {
                samples[2 * i + channel] = out[channel][i];
            }
        }
    });
    double latency = 0;
    for (unsigned long port = 0; port < descriptor->PortCount; ++port) {
        if (std::string(descriptor->PortNames[port]) == "latency") {
            latency = controls[port];
        }
    }
    for (auto* handle : handles) {
        descriptor->cleanup(handle);
    }
    return latency;
}

double toMilliseconds(double frames)
{
    return 1000.0 * frames / sampleRate;
}

void realTimeRun(int seconds)
{
    Platform::Preferences preferences(std::filesystem::temp_directory_path() / "system-audio-eq-bench.conf");
    SoundEQPreference::registerDefaults(preferences);
    SystemAudioEqualizerService service(preferences, {std::nullopt, nullptr, {}, {}});
    service.setGains(rockGains());
    auto started = service.setEnabled(true);
    if (!started) {
        std::printf("real-time run: not run (%s)\n", started.error().description().c_str());
        return;
    }
    std::printf("real-time run: %d s on %s through %s\n", seconds, service.outputSinkName()->c_str(),
                service.virtualSinkName()->c_str());
    std::this_thread::sleep_for(std::chrono::seconds(seconds / 2));
    const auto withoutPitch = service.underruns();
    service.setPitchChangeEnabled(true);
    service.setPitchCents(300);
    std::this_thread::sleep_for(std::chrono::seconds(seconds - seconds / 2));
    std::printf("underruns: %llu in the first half (pitch off), %llu in the second (pitch +300 cents)\n",
                static_cast<unsigned long long>(withoutPitch),
                static_cast<unsigned long long>(service.underruns() - withoutPitch));
    service.stop();
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;

    std::printf("Processing time per %zu-frame buffer, 60 s of stereo noise at 48 kHz:\n", bufferFrames);
    ParametricEqualizer equalizer(sampleRate, 2);
    equalizer.setGains(rockGains());
    timeBuffers("equaliser", [&](float* samples, size_t frames) { equalizer.process(samples, frames); });

    Platform::TimePitchShifter shifter(static_cast<uint32_t>(sampleRate), 2);
    shifter.setCents(300);
    ParametricEqualizer pitched(sampleRate, 2);
    pitched.setGains(rockGains());
    std::vector<float> input;
    timeBuffers("equaliser + Rubber Band (built)", [&](float* samples, size_t frames) {
        input.assign(samples, samples + frames * 2);
        size_t used = 0;
        shifter.render(samples, frames, [&](float* block, size_t count) {
            for (size_t i = 0; i < count * 2; ++i) {
                block[i] = used < input.size() ? input[used++] : 0.0f;
            }
            pitched.process(block, count);
        });
    });
    const int touchDefault = timeSoundTouch("equaliser + SoundTouch defaults", false);
    const int touchTuned = timeSoundTouch("equaliser + SoundTouch tuned", true);
    const auto multibandLatency = timeMultibandEQPlugin();

    using Service = SystemAudioEqualizerService;
    const double chain = Service::preferredBufferFrames + Service::ringFillTargetFrames +
                         Service::outputPeriods * Service::preferredBufferFrames;
    std::printf("\nAdded latency (capture fragment + ring fill target + output queue):\n");
    std::printf("pitch off:                     %.1f ms\n", toMilliseconds(chain));
    std::printf("pitch on, Rubber Band (built): %.1f ms\n", toMilliseconds(chain + shifter.latencyFrames()));
    std::printf("pitch on, SoundTouch defaults: %.1f ms\n", toMilliseconds(chain + touchDefault));
    std::printf("pitch on, SoundTouch tuned:    %.1f ms\n", toMilliseconds(chain + touchTuned));
    if (multibandLatency) {
        // module-ladspa-sink adds the plugin's own latency to a sink with the
        // same capture-free chain: the sink's queue stands for ours.
        std::printf("mbeq (swh-plugins), plugin only: %.1f ms\n", toMilliseconds(*multibandLatency));
    }
    std::printf("\n");

    realTimeRun(seconds);
    return 0;
}
