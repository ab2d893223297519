// The system-wide equaliser's figures, in one run:
//  - processing time per 128-frame buffer (p50/p99/max) against the 2.67 ms a
//    buffer lasts at 48 kHz, over 60 s of audio: the equaliser alone (as our
//    plugin runs it in the sound server), with the pitch stage as built (the
//    delay-line shifter) beside Rubber Band (real-time, short window, the
//    stage before the equaliser moved into the server) and SoundTouch with
//    its defaults and tuned for latency;
//  - how each shifter sounds on music-like audio: shifted up three semitones
//    and back down, the error against the original (signal to error, dB);
//  - the same for swh-plugins' multiband equaliser (mbeq, the LADSPA plugin
//    PulseAudio's module-ladspa-sink would run), loaded in process on the same
//    audio, when it is installed;
//  - the latency each path adds as heard on the sound server's card (ours
//    pitch off and +300 cents, mbeq in module-ladspa-sink), against a stream
//    played straight on the card in the same run; the pitch stages alone in
//    this process beside it;
//  - gaps per minute heard on the output's monitor while another program
//    plays a steady tone: straight to the output, through the equaliser
//    (pitch off and on) and through swh-plugins' mbeq in module-ladspa-sink,
//    each on an idle machine and with `stress-ng --cpu` at twice the cores,
//    with how late a real-time thread woke meanwhile (a stall of the whole
//    machine is heard on any path whose margin is shorter):
//    `system_audio_equalizer_bench [seconds] [seconds per gap run]` (0: none;
//    the first argument, the length of a real-time run of the capture path
//    this equaliser had before it moved into the sound server, is unused).
//    A third argument runs only the gap runs it names, a comma-separated
//    choice of direct, off, on, mbeq and of idle, loaded (each group: all
//    when none of it is named), e.g. `... 10 60 off,loaded`.
#include <dlfcn.h>
#include <ladspa.h>
#include <sched.h>
#include <signal.h>
#include <soundtouch/SoundTouch.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/SoundEQ/DelayLinePitchShifter.h"
#include "Core/SoundEQ/ParametricEqualizer.h"
#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Platform/AudioOutputStream.h"
#include "Platform/AudioSystemRouter.h"
#include "RubberBandPitchShifter.h"
#include "SoundServerTools.h"

namespace {

namespace Sound = TestSupport::SoundServer;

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
                100 * at(0.5) / bufferMilliseconds, at(0.99), 100 * at(0.99) / bufferMilliseconds, milliseconds.back(),
                bufferMilliseconds);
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

std::array<float, 10> rockGains()
{
    return {5, 4, 3, 1, -1, -1, 1, 3, 4, 5};
}

std::vector<double> rockGainsForService()
{
    const auto gains = rockGains();
    return {gains.begin(), gains.end()};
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
    const auto descriptorOf =
        library ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor")) : nullptr;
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

// The pitch stage's delay as the equaliser drives it (128-frame blocks in,
// what is ready out): where a one-period 1 kHz click pushed after 5 s of
// silence comes out, counted in frames pushed meanwhile. Rubber Band's own
// start delay leaves out what it holds before its first output.
double measuredShifterLatency(double cents)
{
    Platform::TimePitchShifter shifter(static_cast<uint32_t>(sampleRate), 2, cents);
    const size_t click = static_cast<size_t>(5 * sampleRate);
    std::vector<float> block(bufferFrames * 2);
    std::vector<float> out(8192 * 2);
    size_t pushed = 0;
    float loudest = 0;
    size_t heardAfter = 0;
    while (pushed < click + static_cast<size_t>(sampleRate)) {
        for (size_t f = 0; f < bufferFrames; ++f) {
            const size_t n = pushed + f;
            const float sample =
                n >= click && n < click + 48 ? static_cast<float>(0.8 * std::sin(2 * M_PI * (n - click) / 48.0)) : 0;
            block[2 * f] = block[2 * f + 1] = sample;
        }
        shifter.push(block.data(), bufferFrames);
        pushed += bufferFrames;
        while (const size_t got = shifter.pull(out.data(), 8192)) {
            for (size_t f = 0; f < got; ++f) {
                if (std::abs(out[2 * f]) > loudest) {
                    loudest = std::abs(out[2 * f]);
                    heardAfter = pushed;
                }
            }
        }
    }
    return static_cast<double>(heardAfter) - static_cast<double>(click);
}

// Where a one-period 1 kHz click after a second of a steady hum comes out
// of the delay-line shifter fed 128 frames at a time, in frames.
double measuredDelayLineLatency(double cents)
{
    DelayLinePitchShifter shifter(sampleRate, 2);
    shifter.setCents(static_cast<float>(cents));
    const size_t click = static_cast<size_t>(sampleRate);
    std::vector<float> samples(2 * click * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n) {
        float sample = static_cast<float>(0.01 * std::sin(2 * M_PI * 110 * n / sampleRate));
        if (n >= click && n < click + 48) {
            sample += static_cast<float>(0.8 * std::sin(2 * M_PI * (n - click) / 48.0));
        }
        samples[2 * n] = samples[2 * n + 1] = sample;
    }
    for (size_t offset = 0; offset < samples.size() / 2; offset += bufferFrames) {
        shifter.process(samples.data() + offset * 2, bufferFrames);
    }
    size_t loudest = click;
    for (size_t n = click; n < samples.size() / 2; ++n) {
        if (std::abs(samples[2 * n]) > std::abs(samples[2 * loudest])) {
            loudest = n;
        }
    }
    return static_cast<double>(loudest - click);
}

// Ten seconds that behave like music for a pitch shifter: chords of
// harmonic notes changing every half second, a bass line, and drum hits of
// decaying noise every quarter second; stereo, the voices spread apart.
std::vector<float> musicLike()
{
    const size_t frames = static_cast<size_t>(10 * sampleRate);
    std::vector<float> samples(frames * 2);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noiseSample(-1, 1);
    const double chords[][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    const double bass[] = {65.4, 55.0, 43.7, 49.0};
    double drum = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double t = n / sampleRate;
        const size_t bar = static_cast<size_t>(t / 0.5) % 4;
        const double sinceChord = std::fmod(t, 0.5);
        double left = 0, right = 0;
        for (int voice = 0; voice < 3; ++voice) {
            double note = 0;
            for (int harmonic = 1; harmonic <= 6; ++harmonic) {
                note += std::sin(2 * M_PI * chords[bar][voice] * harmonic * t) / (harmonic * harmonic);
            }
            note *= 0.06 * std::exp(-2 * sinceChord);
            left += note * (voice == 0 ? 0.8 : 0.4);
            right += note * (voice == 2 ? 0.8 : 0.4);
        }
        const double bassNote = 0.12 * (std::sin(2 * M_PI * bass[bar] * t) + 0.3 * std::sin(4 * M_PI * bass[bar] * t));
        if (std::fmod(t, 0.25) < 1.0 / sampleRate) {
            drum = 0.25;
        }
        drum *= 0.9993;
        const double hit = drum * noiseSample(random);
        samples[2 * n] = static_cast<float>(left + bassNote + hit);
        samples[2 * n + 1] = static_cast<float>(right + bassNote + hit);
    }
    return samples;
}

// Signal to error of `heard` against `original`, in dB, at the delay and
// gain that match them best, over all but the first two seconds.
double signalToError(const std::vector<float>& original, const std::vector<float>& heard)
{
    const size_t from = static_cast<size_t>(2 * sampleRate);
    const size_t to = std::min(original.size(), heard.size()) / 2 - 8192;
    size_t bestDelay = 0;
    double bestProduct = -1e300;
    for (size_t delay = 0; delay < 8192; delay += 1) {
        double product = 0;
        for (size_t n = from; n < from + static_cast<size_t>(sampleRate); n += 2) {
            product += static_cast<double>(original[2 * n]) * heard[2 * (n + delay)];
        }
        if (product > bestProduct) {
            bestProduct = product;
            bestDelay = delay;
        }
    }
    double cross = 0, energy = 0;
    for (size_t n = from; n < to; ++n) {
        for (int c = 0; c < 2; ++c) {
            cross += static_cast<double>(original[2 * n + c]) * heard[2 * (n + bestDelay) + c];
            energy += static_cast<double>(original[2 * n + c]) * original[2 * n + c];
        }
    }
    const double gain = cross / energy;
    double signal = 0, error = 0;
    for (size_t n = from; n < to; ++n) {
        for (int c = 0; c < 2; ++c) {
            const double wanted = gain * original[2 * n + c];
            const double difference = heard[2 * (n + bestDelay) + c] - wanted;
            signal += wanted * wanted;
            error += difference * difference;
        }
    }
    return 10 * std::log10(signal / (error + 1e-30));
}

double shiftedAndBackDelayLine()
{
    const auto original = musicLike();
    auto samples = original;
    for (const float cents : {300.0f, -300.0f}) {
        DelayLinePitchShifter shifter(sampleRate, 2);
        shifter.setCents(cents);
        for (size_t offset = 0; offset < samples.size() / 2; offset += bufferFrames) {
            shifter.process(samples.data() + offset * 2, std::min(bufferFrames, samples.size() / 2 - offset));
        }
    }
    return signalToError(original, samples);
}

double shiftedAndBackRubberBand()
{
    const auto original = musicLike();
    auto samples = original;
    for (const double cents : {300.0, -300.0}) {
        Platform::TimePitchShifter shifter(static_cast<uint32_t>(sampleRate), 2, cents);
        std::vector<float> shifted;
        std::vector<float> out(8192 * 2);
        for (size_t offset = 0; offset < samples.size() / 2; offset += bufferFrames) {
            shifter.push(samples.data() + offset * 2, std::min(bufferFrames, samples.size() / 2 - offset));
            while (const size_t got = shifter.pull(out.data(), 8192)) {
                shifted.insert(shifted.end(), out.begin(), out.begin() + static_cast<long>(got * 2));
            }
        }
        shifted.resize(samples.size(), 0.0f);
        samples = std::move(shifted);
    }
    return signalToError(original, samples);
}

// --- gaps heard on the output ----------------------------------------------------

extern "C" char** environ;

std::string shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[65536];
        size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            output.append(chunk, count);
        }
        pclose(pipe);
    }
    return output;
}

// A program of its own, stopped (SIGTERM) and reaped when this goes.
class Child {
public:
    explicit Child(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

constexpr const char* gapPlayer = "eq-bench-player";

void writeSine(const std::string& path, double seconds)
{
    std::vector<float> samples(static_cast<size_t>(seconds * sampleRate) * 2);
    for (size_t f = 0; f < samples.size() / 2; ++f) {
        samples[2 * f] = samples[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * f / sampleRate));
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(samples.data(), sizeof(float), samples.size(), file);
    std::fclose(file);
}

std::optional<unsigned> playerStream()
{
    // "Sink Input #N" blocks; the player's holds its application name.
    const auto text = shell("pactl list sink-inputs");
    std::optional<unsigned> current;
    size_t position = 0;
    while ((position = text.find('\n', position)) != std::string::npos) {
        ++position;
        const auto end = text.find('\n', position);
        const auto line = text.substr(position, end - position);
        if (line.starts_with("Sink Input #")) {
            current = static_cast<unsigned>(std::stoul(line.substr(12)));
        } else if (current && line.find(std::string("application.name = \"") + gapPlayer + "\"") != std::string::npos) {
            return current;
        }
    }
    if (text.starts_with("Sink Input #") && text.find(gapPlayer) != std::string::npos) {
        return static_cast<unsigned>(std::stoul(text.substr(12)));
    }
    return std::nullopt;
}

struct Gaps {
    int count = 0;
    double longestMilliseconds = 0;
    double seconds = 0;
};

// Silent stretches of the steady tone: 1 ms windows (one period of the tone)
// whose peak stays below a tenth of the tone's; consecutive ones are one gap.
Gaps gapsIn(const std::vector<float>& stereo)
{
    constexpr size_t window = 48;
    const size_t skip = static_cast<size_t>(0.3 * sampleRate);
    Gaps gaps;
    int run = 0;
    const size_t frames = stereo.size() / 2;
    for (size_t start = skip; start + window <= frames; start += window) {
        float peak = 0;
        for (size_t f = start; f < start + window; ++f) {
            peak = std::max(peak, std::abs(stereo[2 * f]));
        }
        if (peak < 0.03f) {
            ++run;
            continue;
        }
        if (run > 0) {
            ++gaps.count;
            gaps.longestMilliseconds = std::max(gaps.longestMilliseconds, double(run));
        }
        run = 0;
    }
    if (run > 0) {
        ++gaps.count;
        gaps.longestMilliseconds = std::max(gaps.longestMilliseconds, double(run));
    }
    gaps.seconds = frames > skip ? double(frames - skip) / sampleRate : 0;
    return gaps;
}

// How late a real-time thread wakes on this machine while a run records:
// it sleeps 1 ms at a time at a real-time priority below the audio threads'
// and notes how late each wake-up comes. A path whose margin is shorter than
// such a stall gaps whatever it does (a virtual machine's host may hold every
// thread of the guest that long).
class WakeUpProbe {
public:
    WakeUpProbe()
        : thread_([this](std::stop_token stop) {
              sched_param parameters{};
              parameters.sched_priority = 3;
              sched_setscheduler(0, SCHED_FIFO, &parameters);
              timespec next{};
              clock_gettime(CLOCK_MONOTONIC, &next);
              while (!stop.stop_requested()) {
                  next.tv_nsec += 1000000;
                  if (next.tv_nsec >= 1000000000) {
                      next.tv_nsec -= 1000000000;
                      ++next.tv_sec;
                  }
                  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                  timespec now{};
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  const double late = (now.tv_sec - next.tv_sec) * 1e3 + (now.tv_nsec - next.tv_nsec) / 1e6;
                  worst_ = std::max(worst_.load(), late);
                  if (late > 10) {
                      ++over10_;
                  }
              }
          })
    {
    }
    double worstMilliseconds() const { return worst_; }
    int over10Milliseconds() const { return over10_; }

private:
    std::atomic<double> worst_{0};
    std::atomic<int> over10_{0};
    std::jthread thread_;
};

std::vector<float> recordMonitor(const std::string& sink, double seconds)
{
    const size_t bytes = static_cast<size_t>(seconds * sampleRate) * 2 * sizeof(float);
    const auto raw = shell("parec --device=" + sink +
                           ".monitor --format=float32le --rate=48000 --channels=2 --latency-msec=50 | head -c " +
                           std::to_string(bytes));
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

std::string multibandControls()
{
    // mbeq's fifteen bands, each given our nearest band's gain.
    const double centres[] = {50, 100, 156, 220, 311, 440, 622, 880, 1250, 1750, 2500, 3500, 5000, 10000, 20000};
    std::string controls;
    for (double centre : centres) {
        controls += (controls.empty() ? "" : ",") + std::to_string(static_cast<int>(nearestGain(centre)));
    }
    return controls;
}

// Whether the gap run of `path` and `load` is among those `chosen` names.
bool isChosen(const std::string& chosen, const char* path, const char* load)
{
    std::vector<std::string> names;
    for (size_t start = 0; start <= chosen.size();) {
        const size_t end = std::min(chosen.find(',', start), chosen.size());
        names.push_back(chosen.substr(start, end - start));
        start = end + 1;
    }
    const auto named = [&](const char* name) { return std::ranges::find(names, name) != names.end(); };
    const auto inGroup = [&](std::initializer_list<const char*> group, const char* name) {
        return named(name) || std::ranges::none_of(group, named);
    };
    return inGroup({"direct", "off", "on", "mbeq"}, path) && inGroup({"idle", "loaded"}, load);
}

// The card both server runs hear (a null sink of our own, made the default)
// and swh-plugins' mbeq in module-ladspa-sink playing into it, there from
// construction to destruction.
class BenchSinks {
public:
    BenchSinks() : card("eq_bench_card_" + std::to_string(getpid())), mbeq("eq_bench_mbeq_" + std::to_string(getpid()))
    {
        cardModule_ =
            shell("pactl load-module module-null-sink sink_name=" + card + " rate=48000 channels=2 format=float32le");
        std::erase(cardModule_, '\n');
        shell("pactl set-default-sink " + card);
        mbeqModule_ = shell("pactl load-module module-ladspa-sink sink_name=" + mbeq + " sink_master=" + card +
                            " plugin=mbeq_1197 label=mbeq control=" + multibandControls());
        std::erase(mbeqModule_, '\n');
    }
    ~BenchSinks()
    {
        if (!mbeqModule_.empty()) {
            shell("pactl unload-module " + mbeqModule_);
        }
        shell("pactl unload-module " + cardModule_);
    }
    BenchSinks(const BenchSinks&) = delete;
    BenchSinks& operator=(const BenchSinks&) = delete;

    bool hasMultiband() const { return !mbeqModule_.empty(); }

    const std::string card;
    const std::string mbeq;

private:
    std::string cardModule_;
    std::string mbeqModule_;
};

// The equaliser's settings for the server runs, in a file of their own.
Platform::Preferences& benchPreferences()
{
    static Platform::Preferences preferences(std::filesystem::temp_directory_path() /
                                             "system-audio-eq-bench-gaps.conf");
    static const bool registered = (Settings::registerDefaults(preferences), true);
    (void)registered;
    return preferences;
}

SystemAudioEqualizerService::Environment benchEnvironment()
{
    // The sound server's runtime folder, where our plugin finds its block:
    // scripts/bench's private server names its own.
    const char* serverRuntime = std::getenv("QUORVELAI_TEST_PULSE_RUNTIME");
    return {std::nullopt, nullptr, {}, {}, {}, serverRuntime ? serverRuntime : ""};
}

// Switches `service` on with the rock gains, its pitch +300 cents or off.
std::expected<void, SystemAudioEqualizerError> startEqualiser(SystemAudioEqualizerService& service, bool pitched)
{
    service.setGains(rockGainsForService());
    service.setPitchChangeEnabled(pitched);
    service.setPitchCents(pitched ? 300 : 0);
    return service.setEnabled(true);
}

void gapRuns(int seconds, const std::string& chosen)
{
    if (shell("pactl info").empty()) {
        std::printf("gap runs: not run (no sound server)\n");
        return;
    }
    const BenchSinks sinks;
    const std::string& card = sinks.card;
    const std::string tone = (std::filesystem::temp_directory_path() / "eq-bench-tone.raw").string();
    writeSine(tone, seconds + 5);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    enum class Path { direct, equaliser, pitched, multiband };
    struct Run {
        Path path;
        const char* key;
        const char* name;
    };
    const Run paths[] = {{Path::direct, "direct", "direct to the output"},
                         {Path::equaliser, "off", "equaliser, pitch off"},
                         {Path::pitched, "on", "equaliser, pitch +300 cents"},
                         {Path::multiband, "mbeq", "mbeq in module-ladspa-sink"}};
    std::printf("\nGaps heard on the output's monitor, %d s each, a 1 kHz tone from pacat asking for 1 s of\nbuffer "
                "(it queues about half of that itself) (%u cores):\n",
                seconds, cores);
    std::printf("(before, the capture -> ring buffer -> playback path, on this machine: 0.4 gaps per minute idle and\n"
                "loaded with pitch off; 1.3 a minute on a loaded desktop against mbeq's 0.5)\n");
    for (const bool loaded : {false, true}) {
        for (const auto& [path, key, name] : paths) {
            if (!chosen.empty() && !isChosen(chosen, key, loaded ? "loaded" : "idle")) {
                continue;
            }
            if (path == Path::multiband && !sinks.hasMultiband()) {
                std::printf("%-30s %-6s not run (module-ladspa-sink or mbeq missing)\n", name,
                            loaded ? "loaded" : "idle");
                continue;
            }
            Child player({"pacat", "--playback", "--format=float32le", "--rate=48000", "--channels=2",
                          "--latency-msec=1000", std::string("--client-name=") + gapPlayer, tone});
            for (int wait = 0; wait < 50 && !playerStream(); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const auto stream = playerStream();
            if (!stream) {
                std::printf("%-30s player did not start\n", name);
                continue;
            }
            shell("pactl move-sink-input " + std::to_string(*stream) + " " +
                  (path == Path::multiband ? sinks.mbeq : card));
            SystemAudioEqualizerService service(benchPreferences(), benchEnvironment());
            if (path == Path::equaliser || path == Path::pitched) {
                if (auto started = startEqualiser(service, path == Path::pitched); !started) {
                    std::printf("%-30s not run (%s)\n", name, started.error().description().c_str());
                    continue;
                }
            }
            std::optional<Child> load;
            if (loaded) {
                load.emplace(std::vector<std::string>{"stress-ng", "--quiet", "--cpu", std::to_string(2 * cores),
                                                      "--timeout", std::to_string(seconds + 10) + "s"});
            }
            // The card is a null sink that ran ahead of its monitor while
            // nobody listened: a moved stream is heard once real time has
            // caught up (a second or two, every path alike). Gaps are counted
            // from then on.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            for (int wait = 0; wait < 20 && gapsIn(recordMonitor(card, 0.6)).count > 0; ++wait) {}
            std::optional<WakeUpProbe> probe(std::in_place);
            const auto gaps = gapsIn(recordMonitor(card, seconds + 0.3));
            const double worstWakeUp = probe->worstMilliseconds();
            const int lateWakeUps = probe->over10Milliseconds();
            probe.reset();
            load.reset();
            service.stop();
            std::printf("%-30s %-6s %5.1f gaps per minute (%d in %.0f s, longest %.0f ms)", name,
                        loaded ? "loaded" : "idle", gaps.seconds > 0 ? gaps.count * 60 / gaps.seconds : 0.0, gaps.count,
                        gaps.seconds, gaps.longestMilliseconds);
            std::printf(", real-time wake-ups up to %.1f ms late (%d over 10 ms)\n", worstWakeUp, lateWakeUps);
        }
    }
    std::filesystem::remove(tone);
}

// --- latency as heard -------------------------------------------------------------

// Where `stereo`'s `channel` has a sound begin, in frames: the onsets of that
// channel alone, each moved on from the start of its 1 ms block to the first
// sample that reaches the rule's threshold.
std::vector<size_t> onsetsOf(const std::vector<float>& stereo, int channel)
{
    std::vector<float> alone(stereo.size());
    for (size_t f = 0; f < stereo.size() / 2; ++f) {
        alone[2 * f] = alone[2 * f + 1] = stereo[2 * f + channel];
    }
    auto found = Sound::onsets(alone);
    for (auto& onset : found) {
        while (2 * onset < alone.size() && std::abs(alone[2 * onset]) < Sound::OnsetRule{}.threshold) {
            ++onset;
        }
    }
    return found;
}

// How much later than a stream played straight on the card a stream played
// into `pathSink` is heard there, once for each burst, in ms. Two streams of
// this program (the equaliser never moves those), each a train of short 1 kHz
// bursts on a channel of its own, filled while corked and uncorked together
// (`referenceFirst`: the reference is asked first):
// the reference on the card's right channel, the measured one into the path
// on the left. The card's monitor hears both, so the recording's own timing
// counts for nothing.
std::vector<double> burstDelays(const std::string& card, const std::string& pathSink, bool referenceFirst)
{
    constexpr size_t period = 12000;
    constexpr size_t burstFrames = 96;
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "quorvelai eq bench latency");
    if (!router) {
        return {};
    }
    const auto bursts = [](int channel) {
        return [channel, played = size_t{0}](float* samples, size_t frames) mutable {
            for (size_t f = 0; f < frames; ++f, ++played) {
                const size_t phase = played % period;
                samples[2 * f + channel] =
                    phase < burstFrames ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * phase / sampleRate)) : 0;
                samples[2 * f + 1 - channel] = 0;
            }
        };
    };
    // Both ask for the same short latency, so the sink's share of it delays
    // both alike. (A stream that ran dry would start over later than the
    // other and shift the bursts after it: the spread printed shows that.)
    Platform::AudioStreamOptions options{"quorvelai eq bench reference", card, 48000, 2, 4800, true, true};
    auto reference = Platform::AudioOutputStream::open(**router, options, bursts(1));
    options.name = "quorvelai eq bench path";
    options.device = pathSink;
    auto measured = Platform::AudioOutputStream::open(**router, options, bursts(0));
    if (!reference || !measured) {
        return {};
    }
    Sound::MonitorRecorder recorder(card);
    if (!recorder.isRecording()) {
        return {};
    }
    recorder.restartSinkClock();
    // Both queues full, the card's clock in step with real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t from = recorder.frames();
    // The server starts them in the order asked, a few frames apart: the
    // runs take turns, so that the order weighs on neither side.
    (*(referenceFirst ? reference : measured))->setCorked(false);
    (*(referenceFirst ? measured : reference))->setCorked(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const auto all = recorder.samples();
    const std::vector<float> heard(all.begin() + static_cast<long>(2 * std::min(from, all.size() / 2)), all.end());
    const auto referenceOnsets = onsetsOf(heard, 1);
    std::vector<double> delays;
    if (referenceOnsets.empty()) {
        return delays;
    }
    for (const size_t onset : onsetsOf(heard, 0)) {
        // The reference burst it belongs to: the nearest one. The two streams
        // start a few frames apart either way, so a path that adds nothing
        // comes out a little early as often as a little late.
        const auto nearest = std::ranges::min_element(referenceOnsets, {}, [&](size_t reference) {
            return std::abs(static_cast<double>(onset) - static_cast<double>(reference));
        });
        const double delay = static_cast<double>(onset) - static_cast<double>(*nearest);
        if (std::abs(delay) < period / 2) {
            delays.push_back(toMilliseconds(delay));
        }
    }
    return delays;
}

// The latency each path adds as the card hears it, against the direct path
// in the same run: the median of the bursts of four starts.
void latencyAsHeard()
{
    if (shell("pactl info").empty()) {
        std::printf("not measured (no sound server)\n");
        return;
    }
    const BenchSinks sinks;
    enum class Path { direct, equaliser, pitched, multiband };
    const std::pair<Path, const char*> paths[] = {{Path::direct, "direct (the method's zero)"},
                                                  {Path::equaliser, "equaliser, pitch off"},
                                                  {Path::pitched, "equaliser, pitch +300 cents"},
                                                  {Path::multiband, "mbeq in module-ladspa-sink"}};
    for (const auto& [path, name] : paths) {
        if (path == Path::multiband && !sinks.hasMultiband()) {
            std::printf("%-30s not measured (module-ladspa-sink or mbeq missing)\n", name);
            continue;
        }
        SystemAudioEqualizerService service(benchPreferences(), benchEnvironment());
        if (path == Path::equaliser || path == Path::pitched) {
            if (auto started = startEqualiser(service, path == Path::pitched); !started) {
                std::printf("%-30s not measured (%s)\n", name, started.error().description().c_str());
                continue;
            }
        }
        const std::string sink = path == Path::multiband ? sinks.mbeq
                                 : path == Path::direct  ? sinks.card
                                                         : service.virtualSinkName().value_or("");
        std::vector<double> delays;
        for (int start = 0; start < 4; ++start) {
            const auto more = burstDelays(sinks.card, sink, start % 2 == 1);
            delays.insert(delays.end(), more.begin(), more.end());
        }
        service.stop();
        if (delays.empty()) {
            std::printf("%-30s not measured (no burst heard on both channels)\n", name);
            continue;
        }
        std::ranges::sort(delays);
        std::printf("%-30s %5.1f ms (median of %zu bursts, %.1f to %.1f ms)\n", name, delays[delays.size() / 2],
                    delays.size(), delays.front(), delays.back());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Each figure as it comes: a long run shows its progress.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int gapSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
    if (argc > 3) {
        gapRuns(gapSeconds, argv[3]);
        return 0;
    }

    std::printf("Processing time per %zu-frame buffer, 60 s of stereo noise at 48 kHz:\n", bufferFrames);
    ParametricEqualizer equalizer(sampleRate, 2);
    equalizer.setGains(rockGains());
    timeBuffers("equaliser", [&](float* samples, size_t frames) { equalizer.process(samples, frames); });

    DelayLinePitchShifter delayLine(sampleRate, 2);
    delayLine.setCents(300);
    ParametricEqualizer withDelayLine(sampleRate, 2);
    withDelayLine.setGains(rockGains());
    timeBuffers("equaliser + delay-line shifter", [&](float* samples, size_t frames) {
        withDelayLine.process(samples, frames);
        delayLine.process(samples, frames);
    });
    Platform::TimePitchShifter shifter(static_cast<uint32_t>(sampleRate), 2, 300);
    ParametricEqualizer pitched(sampleRate, 2);
    pitched.setGains(rockGains());
    // As the old capture drove it: each buffer in, what is ready out.
    timeBuffers("equaliser + Rubber Band", [&](float* samples, size_t frames) {
        pitched.process(samples, frames);
        shifter.push(samples, frames);
        const size_t got = shifter.pull(samples, frames);
        std::fill(samples + got * 2, samples + frames * 2, 0.0f);
    });
    const int touchDefault = timeSoundTouch("equaliser + SoundTouch defaults", false);
    const int touchTuned = timeSoundTouch("equaliser + SoundTouch tuned", true);
    const auto multibandLatency = timeMultibandEQPlugin();

    const double shifterDelay = measuredShifterLatency(300);
    std::printf("\nAdded latency as heard on the sound server's card, each path against a stream played straight\n"
                "on the card in the same run (bursts from two streams started together):\n");
    latencyAsHeard();
    std::printf("(before, the capture -> ring buffer -> playback path: about 13 ms, 69-72 ms once its queue\n"
                "had grown on a loaded desktop; pitch on 58.7 ms, 153-158 ms grown)\n");
    std::printf("\nThe pitch stage alone, fed 128 frames at a time in this process (measured with a click):\n");
    std::printf("pitch on, delay-line shifter:   %.1f ms (at most %.1f ms)\n",
                toMilliseconds(measuredDelayLineLatency(300)), toMilliseconds(delayLine.latencyFrames()));
    std::printf("pitch on, Rubber Band:          %.1f ms (as it measures itself %.1f ms)\n",
                toMilliseconds(shifterDelay), toMilliseconds(shifter.latencyFrames()));
    std::printf("pitch on, SoundTouch defaults:  %.1f ms\n", toMilliseconds(touchDefault));
    std::printf("pitch on, SoundTouch tuned:     %.1f ms\n", toMilliseconds(touchTuned));
    if (multibandLatency) {
        std::printf("mbeq (swh-plugins), plugin only: %.1f ms\n", toMilliseconds(*multibandLatency));
    }
    std::printf("\nMusic-like audio (chords, a bass line, drum hits) up 300 cents and back down, the error against\n"
                "the original, aligned (higher is better):\n");
    std::printf("delay-line shifter:  %.1f dB\n", shiftedAndBackDelayLine());
    std::printf("Rubber Band:         %.1f dB\n", shiftedAndBackRubberBand());
    std::printf("\n");

    if (gapSeconds > 0) {
        gapRuns(gapSeconds, {});
    }
    return 0;
}
