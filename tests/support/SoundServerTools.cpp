#include "SoundServerTools.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

extern char** environ;

namespace TestSupport::SoundServer {

namespace {

constexpr int sampleRate = 48000;

// `pactl list short sink-inputs` gives index, sink, client, …: the client's
// application name comes from `pactl list sink-inputs`.
struct StreamRow {
    unsigned index;
    std::string sink;
    std::string application;
};

std::vector<StreamRow> streams()
{
    std::vector<StreamRow> rows;
    const auto text = run("pactl list sink-inputs");
    if (!text) {
        return rows;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("Sink Input #")) {
            rows.push_back({static_cast<unsigned>(std::stoul(line.substr(12))), {}, {}});
        } else if (!rows.empty()) {
            const auto trimmed = line.substr(line.find_first_not_of(" \t") == std::string::npos
                                                 ? line.size()
                                                 : line.find_first_not_of(" \t"));
            if (trimmed.starts_with("Sink: ")) {
                rows.back().sink = trimmed.substr(6);
            } else if (trimmed.starts_with("application.name = \"")) {
                rows.back().application = trimmed.substr(20, trimmed.size() - 21);
            }
        }
    }
    // Sink numbers become names.
    const auto sinks = run("pactl list short sinks");
    std::istringstream sinkLines(sinks.value_or(""));
    while (std::getline(sinkLines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        for (auto& row : rows) {
            if (row.sink == index) {
                row.sink = name;
            }
        }
    }
    return rows;
}

}  // namespace

std::optional<std::string> run(const std::string& command)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    if (pclose(pipe) != 0) {
        return std::nullopt;
    }
    return output;
}

std::optional<unsigned> loadModule(const std::string& nameAndArguments)
{
    const auto output = run("pactl load-module " + nameAndArguments);
    if (!output || output->empty()) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(*output));
}

void unloadModule(unsigned module)
{
    run("pactl unload-module " + std::to_string(module));
}

std::optional<std::string> sinkOfApplication(const std::string& application)
{
    for (const auto& row : streams()) {
        if (row.application == application) {
            return row.sink;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> streamOfApplication(const std::string& application)
{
    for (const auto& row : streams()) {
        if (row.application == application) {
            return row.index;
        }
    }
    return std::nullopt;
}

bool hasSinkStartingWith(const std::string& prefix)
{
    const auto sinks = run("pactl list short sinks").value_or("");
    std::istringstream lines(sinks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

void writeTone(const std::filesystem::path& path, double frequency, double amplitude, double seconds)
{
    const size_t frames = static_cast<size_t>(seconds * sampleRate);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        samples[2 * f] = samples[2 * f + 1] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                                static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

TonePlayer::TonePlayer(const std::filesystem::path& tone, const std::string& application)
{
    const std::string client = "--client-name=" + application;
    const std::string file = tone.string();
    const char* argv[] = {"pacat",        "--playback",     "--format=float32le", "--rate=48000",
                          "--channels=2", "--latency-msec=30", client.c_str(),   file.c_str(),
                          nullptr};
    posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char* const*>(argv), environ);
}

TonePlayer::~TonePlayer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<float> record(const std::string& sink, double seconds)
{
    const size_t bytes = static_cast<size_t>(seconds * sampleRate) * 2 * sizeof(float);
    const std::string command = "parec --device=" + sink +
                                ".monitor --format=float32le --rate=48000 --channels=2 --latency-msec=20 | head -c " +
                                std::to_string(bytes);
    // parec now and then fails to connect on a busy machine: it is asked again.
    std::string raw;
    for (int attempt = 0; attempt < 3 && raw.size() < bytes; ++attempt) {
        raw = run(command).value_or("");
    }
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

double levelDB(const std::vector<float>& stereo, double skipSeconds)
{
    const size_t first = static_cast<size_t>(skipSeconds * sampleRate);
    double sum = 0;
    size_t count = 0;
    for (size_t f = first; 2 * f < stereo.size(); ++f, ++count) {
        sum += static_cast<double>(stereo[2 * f]) * stereo[2 * f];
    }
    return count ? 10 * std::log10(sum / count + 1e-20) : -200;
}

double toneFrequency(const std::vector<float>& stereo, double skipSeconds)
{
    const size_t first = static_cast<size_t>(skipSeconds * sampleRate);
    std::optional<double> firstCrossing;
    double lastCrossing = 0;
    int crossings = 0;
    for (size_t f = first + 1; 2 * f < stereo.size(); ++f) {
        const double a = stereo[2 * (f - 1)], b = stereo[2 * f];
        if (a < 0 && b >= 0) {
            const double at = (f - 1) + a / (a - b);
            if (!firstCrossing) {
                firstCrossing = at;
            } else {
                ++crossings;
            }
            lastCrossing = at;
        }
    }
    if (!firstCrossing || crossings == 0) {
        return 0;
    }
    return crossings * sampleRate / (lastCrossing - *firstCrossing);
}

}  // namespace TestSupport::SoundServer
