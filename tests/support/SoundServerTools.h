#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
// Whether a sink whose name starts with `prefix` exists.
bool hasSinkStartingWith(const std::string& prefix);

// A sine of `frequency` Hz at `amplitude`, 48 kHz stereo float32, written to `path`.
void writeTone(const std::filesystem::path& path, double frequency, double amplitude, double seconds);

// A pacat process playing a raw tone file on the default sink.
class TonePlayer {
public:
    TonePlayer(const std::filesystem::path& tone, const std::string& application);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    pid_t pid_ = -1;
};

// `seconds` of the monitor of `sink`, interleaved stereo float32 at 48 kHz.
std::vector<float> record(const std::string& sink, double seconds);
// RMS level in dB of channel 0, leaving out the first `skipSeconds`.
double levelDB(const std::vector<float>& stereo, double skipSeconds = 0.2);
// The frequency of the strongest tone in channel 0: the peak of its spectrum
// near the rate of its zero crossings, so that a short gap (an underrun of a
// loaded machine) hardly moves it.
double toneFrequency(const std::vector<float>& stereo, double skipSeconds = 0.2);

}  // namespace TestSupport::SoundServer
