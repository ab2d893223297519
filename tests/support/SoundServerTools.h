#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Platform {
class AudioCaptureStream;
class AudioSystemRouter;
}  // namespace Platform

// Drives the test sound server (PULSE_SERVER) from outside, as another
// program would: pactl for modules and routing, pacat as a separate player,
// parec to listen to a sink's monitor.
namespace TestSupport::SoundServer {

// The command's standard output; nothing when it fails.
std::optional<std::string> run(const std::string& command);
// Loads a module through pactl and gives its index.
std::optional<unsigned> loadModule(const std::string& nameAndArguments);
void unloadModule(unsigned module);
// The sink a playing stream of the application named `application` is on.
std::optional<std::string> sinkOfApplication(const std::string& application);
std::optional<unsigned> streamOfApplication(const std::string& application);
// Whether the stream of `application` is corked (the server asks it for nothing).
std::optional<bool> isApplicationCorked(const std::string& application);
// Whether a sink whose name starts with `prefix` exists.
bool hasSinkStartingWith(const std::string& prefix);

// A sine of `frequency` Hz at `amplitude`, 48 kHz stereo float32, written to `path`.
void writeTone(const std::filesystem::path& path, double frequency, double amplitude, double seconds);

// A pacat process playing a raw tone file on the default sink, asking for
// `latencyMilliseconds` in all: the server keeps about half of it in the
// player's own queue and the rest in the sink. With `repeats`, the tone is
// played over and over until the player goes (a tone of whole periods
// joins without a click): a case whose length depends on the machine's load
// never outlasts it.
class TonePlayer {
public:
    TonePlayer(const std::filesystem::path& tone, const std::string& application, int latencyMilliseconds = 30,
               bool repeats = false);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // When the server told the player that its stream ran dry (the server
    // played silence for it: the player, or the server's main thread that
    // refills it, fell behind), as this process saw the notices come.
    std::vector<std::chrono::steady_clock::time_point> underruns() const;
    pid_t pid() const { return pid_; }

private:
    void readNotices(int fd);
    static void feedRepeatedly(const std::filesystem::path& tone, int fd);

    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> underruns_;
    std::thread reader_;
    std::thread feeder_;
};

// `seconds` of the monitor of `sink`, interleaved stereo float32 at 48 kHz.
std::vector<float> record(const std::string& sink, double seconds);
// RMS level in dB of channel 0, leaving out the first `skipSeconds`.
double levelDB(const std::vector<float>& stereo, double skipSeconds = 0.2);
// The frequency of the strongest tone in channel 0: the peak of its spectrum
// near the rate of its zero crossings, so that a short gap (an underrun of a
// loaded machine) hardly moves it.
double toneFrequency(const std::vector<float>& stereo, double skipSeconds = 0.2);

// Silent stretches in a steady tone of at least 1 kHz: runs of 1 ms blocks of
// channel 0 whose peak stays below a tenth of `tonePeak`, each run counted
// once, leaving out the first `skipSeconds`.
struct SilentGaps {
    int count = 0;
    double longestMilliseconds = 0;
};
SilentGaps silentGaps(const std::vector<float>& stereo, float tonePeak, double skipSeconds = 0.2);

// silentGaps() and clicks() leave the recording and what they found in the
// folder QUORVELAI_TEST_SOUND_DUMP names, where it is set.

// Clicks in a sine of at most `highestFrequency` Hz, by the second-difference
// rule: samples of channel 0 whose second difference is more than twice what
// a sine of that frequency, as loud as the loudest sample within 5 ms, can
// make. Each run of such samples counts once; the first `skipSeconds` are
// left out.
int clicks(const std::vector<float>& stereo, double highestFrequency, double skipSeconds = 0.2);

// The test sound server's runtime folder, where a block for the equaliser's
// plugin must lie (scripts/test names it).
std::filesystem::path serverRuntimeDirectory();

// The default sink's name.
std::optional<std::string> defaultSink();

// Records the monitor of `sink` (48 kHz stereo float32) on a connection of
// its own from construction on; the test polls what has come so far.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& sink);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool isRecording() const { return capture_ != nullptr; }
    // Frames recorded so far.
    size_t frames() const;
    std::vector<float> samples() const;
    // When `frame` reached this process, reckoned back from the arrival of the
    // block that carried it; nothing when it has not arrived yet.
    std::optional<std::chrono::steady_clock::time_point> arrivalOf(size_t frame) const;
    // The frame that reached this process at `time`, reckoned the same way;
    // nothing before the first block or after the last.
    std::optional<size_t> frameArrivedAt(std::chrono::steady_clock::time_point time) const;
    // Suspends and resumes the sink, so it renders in real time from now: a
    // PulseAudio null sink left without listeners runs far ahead of its
    // monitor. Nothing on PipeWire, whose null sinks keep the graph's time.
    void restartSinkClock();

private:
    std::unique_ptr<Platform::AudioSystemRouter> router_;
    std::unique_ptr<Platform::AudioCaptureStream> capture_;
    uint32_t sinkIndex_ = 0;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    // Each block's end (in frames) and the time it arrived.
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals_;
};

// What counts as a sound beginning, in 1 ms blocks: a block whose peak
// reaches `threshold` after `quietSeconds` of blocks below it (the start of
// the recording counts as quiet). With `rise`, also a block that reaches
// `rise` times the loudest of the 5 ms before it, at least `apartSeconds`
// after the onset before: a sound that starts over while the one before
// still rings.
struct OnsetRule {
    float threshold = 0.01f;
    double quietSeconds = 0.03;
    std::optional<float> rise;
    double apartSeconds = 0.04;
};

// Where sounds begin in interleaved stereo at 48 kHz, as frames.
std::vector<size_t> onsets(const std::vector<float>& stereo, const OnsetRule& rule = {});

}  // namespace TestSupport::SoundServer
