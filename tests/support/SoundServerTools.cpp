/*
 * Drives a PulseAudio-style sound server for tests through pactl, pacat and parec, and analyses
 * the interleaved stereo float32 recordings that come back. The query helpers parse pactl's text
 * output on every call, so each answer reflects the server at that moment. TonePlayer spawns pacat
 * with its standard error on a pipe, and a reader thread timestamps each underrun notice; for a
 * repeating tone, a feeder thread streams the file into pacat's standard input. MonitorRecorder
 * captures a sink's monitor through the platform audio layer and records when each block arrived,
 * so frames and clock times map both ways. silentGaps, clicks, levelDB and toneFrequency read only
 * the left channel, while onsets reads both.
 */
#include "SoundServerTools.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <sstream>
#include <utility>

#include "Platform/AudioOutputStream.h"
#include "Platform/AudioSystemRouter.h"

// The process environment, copied into pacat's with the locale variables replaced.
extern char** environ;

namespace TestSupport::SoundServer {

namespace {

// Every command and analysis assumes 48 kHz; a block of sampleRate / 1000 = 48 frames is one
// millisecond.
constexpr int sampleRate = 48000;

// `pactl list short sink-inputs` gives index, sink, client, …: the client's
// application name comes from `pactl list sink-inputs`.
struct StreamRow {
    unsigned index;
    std::string sink;
    std::string application;
    bool corked = false;
};

// Parses the long listing block by block: a "Sink Input #N" header opens a row, and the indented
// property lines after it fill in its sink, corked state and application name. Sinks appear there
// as numbers, so a second query maps each number to the name in the short sink list; a number
// missing from that list stays as it is.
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
            // substr(12) skips the 12 characters of "Sink Input #", so "Sink Input #37" gives
            // index 37.
            rows.push_back({static_cast<unsigned>(std::stoul(line.substr(12))), {}, {}});
        } else if (!rows.empty()) {
            // A line that is all whitespace becomes empty and so matches none of the prefixes
            // below.
            const auto trimmed = line.substr(
                line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t"));
            if (trimmed.starts_with("Sink: ")) {
                rows.back().sink = trimmed.substr(6);
            } else if (trimmed == "Corked: yes") {
                rows.back().corked = true;
            } else if (trimmed.starts_with("application.name = \"")) {
                // Drops the 20-character prefix and the closing quote: application.name = "pacat"
                // gives pacat.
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
        // Only the first two fields are read: the sink's index and its name.
        fields >> index >> name;
        for (auto& row : rows) {
            if (row.sink == index) {
                row.sink = name;
            }
        }
    }
    return rows;
}

// Leaves a recording in which a check found something in the folder
// QUORVELAI_TEST_SOUND_DUMP names, if set: <what>-<pid>-<n>.raw (as recorded)
// and .txt, a line per finding (where in ms, then its length in ms or the
// click's second difference), so that a failure under load can be looked at
// and listened to afterwards.
void dumpFinding(const char* what, const std::vector<float>& stereo, const std::vector<std::pair<double, double>>& at)
{
    const char* folder = std::getenv("QUORVELAI_TEST_SOUND_DUMP");
    // Nothing is written unless the variable is set and the check found something.
    if (!folder || at.empty()) {
        return;
    }
    // Numbers the dumps within this process; the pid in the name keeps parallel test processes
    // apart.
    static int serial = 0;
    const auto stem = std::filesystem::path(folder) /
                      (std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    // stereo.size() * 4 is the byte count of the float samples, written in native byte order with
    // no header.
    std::ofstream(stem.string() + ".raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(stereo.data()), static_cast<std::streamsize>(stereo.size() * 4));
    std::ofstream places(stem.string() + ".txt");
    for (const auto& [milliseconds, length] : at) {
        places << milliseconds << " " << length << "\n";
    }
    std::fprintf(stderr, "%s: %zu found, recording in %s.raw\n", what, at.size(), stem.c_str());
}

}  // namespace

std::optional<std::string> run(const std::string& command)
{
    // popen goes through the shell, so a command may contain pipes; its standard error is
    // discarded.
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
    // Any nonzero status, whether a failed command or one ended by a signal, answers nullopt even
    // when output was read.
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
    // pactl prints the new module's index; stoul reads the digits and stops at the newline.
    return static_cast<unsigned>(std::stoul(*output));
}

void unloadModule(unsigned module)
{
    run("pactl unload-module " + std::to_string(module));
}

std::optional<std::string> sinkOfApplication(const std::string& application)
{
    // Each lookup runs pactl afresh and answers for the first stream whose application name
    // matches; a second stream of the same application is never reported.
    for (const auto& row : streams()) {
        if (row.application == application) {
            return row.sink;
        }
    }
    return std::nullopt;
}

std::optional<bool> isApplicationCorked(const std::string& application)
{
    // nullopt means there is no stream of that application, which is not the same as a stream that
    // is playing.
    for (const auto& row : streams()) {
        if (row.application == application) {
            return row.corked;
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
    // A failed pactl reads as an empty list, so the answer is then false.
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
    // The frame count truncates: 0.5 s gives 24000 frames, or 48000 samples, with the same value
    // in both channels.
    const size_t frames = static_cast<size_t>(seconds * sampleRate);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        // The phase is computed from the frame index each time, so no error accumulates over a
        // long tone.
        samples[2 * f] = samples[2 * f + 1] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

TonePlayer::TonePlayer(const std::filesystem::path& tone, const std::string& application, int latencyMilliseconds,
                       bool repeats)
{
    const std::string client = "--client-name=" + application;
    const std::string latency = "--latency-msec=" + std::to_string(latencyMilliseconds);
    const std::string file = tone.string();
    // Verbose, pacat reports each underrun of its stream on standard error,
    // in English under the C locale.
    // Repeated, the tone comes on standard input.
    const char* argv[] = {"pacat",
                          "--playback",
                          "--verbose",
                          "--format=float32le",
                          "--rate=48000",
                          "--channels=2",
                          latency.c_str(),
                          client.c_str(),
                          repeats ? nullptr : file.c_str(),
                          nullptr};
    // pacat's environment is this process's, minus LC_ALL and LANGUAGE, plus LC_ALL=C; the strings
    // must outlive posix_spawnp, because environment holds pointers into them.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view text(*variable);
        if (!text.starts_with("LC_ALL=") && !text.starts_with("LANGUAGE=")) {
            variables.emplace_back(text);
        }
    }
    variables.emplace_back("LC_ALL=C");
    std::vector<char*> environment;
    for (auto& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    int notices[2];
    // O_CLOEXEC keeps the pipe ends out of pacat except through the dup2 onto descriptor 2. If the
    // pipe cannot be made, the constructor returns before anything is spawned and no thread is
    // started.
    if (pipe2(notices, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, notices[1], 2);
    int input[2] = {-1, -1};
    // A repeating tone leaves argv's file slot null, so pacat reads standard input, and the feeder
    // thread writes into the other end of this pipe.
    if (repeats) {
        if (pipe2(input, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            close(notices[0]);
            close(notices[1]);
            return;
        }
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    }
    // On a spawn failure pid_ becomes -1, so the destructor sends no signal; the threads still
    // start and end once their pipes close.
    if (posix_spawnp(&pid_, "pacat", &actions, nullptr, const_cast<char* const*>(argv), environment.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must close: the reader sees end of file only after pacat, then the
    // sole writer, exits.
    close(notices[1]);
    if (repeats) {
        close(input[0]);
        // The thread receives its own copy of the path, since std::thread copies its arguments.
        feeder_ = std::thread(&TonePlayer::feedRepeatedly, tone, input[1]);
    }
    reader_ = std::thread([this, fd = notices[0]] { readNotices(fd); });
}

TonePlayer::~TonePlayer()
{
    if (pid_ > 0) {
        // Ending pacat closes its ends of both pipes: the reader then sees end of file and the
        // feeder's write fails, so the joins below return.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The pipes end with the player.
    if (reader_.joinable()) {
        reader_.join();
    }
    if (feeder_.joinable()) {
        feeder_.join();
    }
}

// Writes the tone into `fd` again and again until the reader has gone.
void TonePlayer::feedRepeatedly(const std::filesystem::path& tone, int fd)
{
    // A write to a pipe whose reader has gone fails here, not by a signal.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::ifstream file(tone, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An empty or unreadable tone file writes nothing and closes fd at once, so pacat sees end of
    // input.
    bool open = !bytes.empty();
    while (open) {
        // Partial writes resume at `written`; EINTR and zero-byte writes retry, and any other
        // error, such as EPIPE once pacat has gone, ends both loops.
        for (size_t written = 0; open && written < bytes.size();) {
            const ssize_t wrote = write(fd, bytes.data() + written, bytes.size() - written);
            if (wrote > 0) {
                written += static_cast<size_t>(wrote);
            } else if (wrote < 0 && errno != EINTR) {
                open = false;
            }
        }
    }
    close(fd);
}

void TonePlayer::readNotices(int fd)
{
    // Its status line is rewritten with carriage returns: notices are found
    // in the stream as it comes, whatever ends its lines.
    constexpr std::string_view notice = "Stream underrun.";
    std::string pending;
    char buffer[4096];
    ssize_t got = 0;
    // EINTR reads again; end of file or any other error ends the loop.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got < 0) {
            continue;
        }
        // One timestamp per read: several notices in the same chunk all get the time the chunk
        // arrived.
        const auto now = std::chrono::steady_clock::now();
        pending.append(buffer, static_cast<size_t>(got));
        size_t found = 0;
        while ((found = pending.find(notice)) != std::string::npos) {
            {
                std::lock_guard lock(mutex_);
                underruns_.push_back(now);
            }
            // Erasing through the end of each match keeps a notice from being counted twice.
            pending.erase(0, found + notice.size());
        }
        // Keeps what could be the start of a notice cut by the read.
        if (pending.size() > notice.size()) {
            // The notice is 16 characters long. Keeping the last 16 characters means a tail such
            // as "Stream un" survives and can be completed by the next read.
            pending.erase(0, pending.size() - notice.size());
        }
    }
    close(fd);
}

std::vector<std::chrono::steady_clock::time_point> TonePlayer::underruns() const
{
    // Copies under the lock, because the reader thread appends at the same time.
    std::lock_guard lock(mutex_);
    return underruns_;
}

std::vector<float> record(const std::string& sink, double seconds)
{
    // The byte count for head: 2 s gives 96000 frames × 2 channels × 4 bytes = 768000.
    const size_t bytes = static_cast<size_t>(seconds * sampleRate) * 2 * sizeof(float);
    const std::string command = "parec --device=" + sink +
                                ".monitor --format=float32le --rate=48000 --channels=2 --latency-msec=20 | head -c " +
                                std::to_string(bytes);
    // parec now and then fails to connect on a busy machine: it is asked again.
    std::string raw;
    // Up to three attempts while the output is short; the last attempt's output is kept even if it
    // is still short.
    for (int attempt = 0; attempt < 3 && raw.size() < bytes; ++attempt) {
        raw = run(command).value_or("");
    }
    // The integer division drops a trailing partial float.
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

// A gap is a run of 1 ms blocks whose left-channel peak is under a tenth of tonePeak. Each run
// counts once, and its length in blocks is its length in ms. For example, a tonePeak of 0.5 gives
// a threshold of 0.05, and seven quiet blocks in a row make one 7 ms gap.
SilentGaps silentGaps(const std::vector<float>& stereo, float tonePeak, double skipSeconds)
{
    constexpr size_t block = static_cast<size_t>(sampleRate / 1000);
    SilentGaps gaps;
    int run = 0;
    size_t runStart = 0;
    std::vector<std::pair<double, double>> found;
    const auto endRun = [&] {
        if (run > 0) {
            found.emplace_back(static_cast<double>(runStart) / (sampleRate / 1000), run);
            ++gaps.count;
            gaps.longestMilliseconds = std::max(gaps.longestMilliseconds, double(run));
        }
        run = 0;
    };
    const size_t frames = stereo.size() / 2;
    // Starts at skipSeconds; a partial block at the end is not examined.
    for (size_t start = static_cast<size_t>(skipSeconds * sampleRate); start + block <= frames; start += block) {
        float peak = 0;
        for (size_t f = start; f < start + block; ++f) {
            peak = std::max(peak, std::abs(stereo[2 * f]));
        }
        if (peak < tonePeak / 10) {
            // Keeps the run's first frame, which the finding reports in ms as that frame over 48.
            runStart = run == 0 ? start : runStart;
            ++run;
        } else {
            endRun();
        }
    }
    // Closes a run still open at the end, so trailing silence counts as a gap.
    endRun();
    dumpFinding("gaps", stereo, found);
    return gaps;
}

// A click is a left-channel sample whose second difference exceeds twice the most a sine at
// highestFrequency could give at the local amplitude.
int clicks(const std::vector<float>& stereo, double highestFrequency, double skipSeconds)
{
    constexpr size_t block = static_cast<size_t>(sampleRate / 1000);
    constexpr size_t reachBlocks = 5;
    const size_t frames = stereo.size() / 2;
    // Peaks per 1 ms block are computed once; the extra entry covers a partial last block.
    std::vector<float> blockPeaks(frames / block + 1, 0.0f);
    for (size_t f = 0; f < frames; ++f) {
        blockPeaks[f / block] = std::max(blockPeaks[f / block], std::abs(stereo[2 * f]));
    }
    // A unit sine's second difference peaks at 4·sin²(π·f/rate); for 1000 Hz that is 4·sin²(π/48)
    // ≈ 0.0171.
    const double perAmplitude = 4 * std::pow(std::sin(std::numbers::pi * highestFrequency / sampleRate), 2);
    int count = 0;
    bool inClick = false;
    std::vector<std::pair<double, double>> found;
    // Starts at frame 2 or later, so frames f-1 and f-2 exist.
    for (size_t f = std::max<size_t>(2, static_cast<size_t>(skipSeconds * sampleRate)); f < frames; ++f) {
        const size_t at = f / block;
        float peak = 0;
        // The local amplitude is the largest block peak within five blocks (5 ms) on either side,
        // so the bar follows the level around the sample.
        for (size_t b = at >= reachBlocks ? at - reachBlocks : 0; b <= at + reachBlocks && b < blockPeaks.size(); ++b) {
            peak = std::max(peak, blockPeaks[b]);
        }
        const double second = static_cast<double>(stereo[2 * f]) - 2.0 * stereo[2 * (f - 1)] + stereo[2 * (f - 2)];
        // The 1e-4 term sets the bar in pure silence, where the peak is zero.
        const bool click = std::abs(second) > 2 * perAmplitude * peak + 1e-4;
        // A run of consecutive samples over the bar counts as one click.
        if (click && !inClick) {
            ++count;
            found.emplace_back(static_cast<double>(f) / (sampleRate / 1000), second);
        }
        inClick = click;
    }
    dumpFinding("clicks", stereo, found);
    return count;
}

double levelDB(const std::vector<float>& stereo, double skipSeconds)
{
    const size_t first = static_cast<size_t>(skipSeconds * sampleRate);
    double sum = 0;
    size_t count = 0;
    for (size_t f = first; 2 * f < stereo.size(); ++f, ++count) {
        sum += static_cast<double>(stereo[2 * f]) * stereo[2 * f];
    }
    // Mean square of the left channel in dB: a full-scale sine's 0.5 gives about -3 dB, and 1e-20
    // keeps silence finite at -200, the same answer as for no frames at all.
    return count ? 10 * std::log10(sum / count + 1e-20) : -200;
}

namespace {

// The frequency from zero crossings: a first estimate, which every gap or
// splice in the sound pulls off by a few hertz.
double crossingFrequency(std::span<const float> channel)
{
    std::optional<double> firstCrossing;
    double lastCrossing = 0;
    int crossings = 0;
    for (size_t f = 1; f < channel.size(); ++f) {
        const double a = channel[f - 1], b = channel[f];
        if (a < 0 && b >= 0) {
            // Linear interpolation places the crossing between frames: a = -0.2 and b = 0.6 give
            // f-1 + 0.25.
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
    // Counting only the crossings after the first spans whole periods, so 100 crossings over 4800
    // frames give 100 × 48000 / 4800 = 1000 Hz; fewer than two upward crossings give 0.
    return crossings * sampleRate / (lastCrossing - *firstCrossing);
}

// The power in dB of `windowed` at `frequency` (Goertzel).
double spectralPowerDB(std::span<const double> windowed, double frequency)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double previous = 0, beforePrevious = 0;
    for (const double sample : windowed) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude at `frequency` after the last sample; the 1e-30 keeps silence finite.
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 10 * std::log10(power + 1e-30);
}

}  // namespace

double toneFrequency(const std::vector<float>& stereo, double skipSeconds)
{
    const size_t first = static_cast<size_t>(skipSeconds * sampleRate);
    std::vector<float> channel;
    for (size_t f = first; 2 * f < stereo.size(); ++f) {
        channel.push_back(stereo[2 * f]);
    }
    const double estimate = crossingFrequency(channel);
    if (estimate <= 0) {
        return 0;
    }
    std::vector<double> windowed(channel.size());
    for (size_t f = 0; f < channel.size(); ++f) {
        // A Hann window, which lowers leakage from the cut ends so that the peak stands out from
        // its side lobes.
        windowed[f] = (0.5 - 0.5 * std::cos(2 * std::numbers::pi * f / channel.size())) * channel[f];
    }
    // The spectrum's peak from 0.7 to 1.4 times the estimate, in 2 Hz steps
    // (a 1 s window's peak is about 4 Hz wide), then in quarter hertz around
    // it, then between those from the parabola through the peak and its
    // neighbours.
    auto peak = [&](double from, double to, double step) {
        double best = from;
        double bestPower = -1e300;
        for (double frequency = from; frequency <= to; frequency += step) {
            if (const double power = spectralPowerDB(windowed, frequency); power > bestPower) {
                bestPower = power;
                best = frequency;
            }
        }
        return std::pair(best, bestPower);
    };
    const double coarse = peak(estimate * 0.7, estimate * 1.4, 2).first;
    constexpr double step = 0.25;
    const auto [best, bestPower] = peak(coarse - 2, coarse + 2, step);
    const double below = spectralPowerDB(windowed, best - step), above = spectralPowerDB(windowed, best + step);
    const double curvature = below - 2 * bestPower + above;
    // With negative curvature the vertex lies at step × ½(below − above)/curvature from best. For
    // example, below -3, peak 0 and above -1 give a curvature of -4 and move the answer up by
    // 0.0625 Hz. A flat or upturned curve keeps best.
    return curvature < 0 ? best + step * 0.5 * (below - above) / curvature : best;
}

std::filesystem::path serverRuntimeDirectory()
{
    const char* folder = std::getenv("QUORVELAI_TEST_PULSE_RUNTIME");
    return folder ? std::filesystem::path(folder) : std::filesystem::temp_directory_path();
}

std::optional<std::string> defaultSink()
{
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "quorvelai test sink query");
    if (!router) {
        return std::nullopt;
    }
    const auto sink = (*router)->defaultSink();
    // nullopt both when no router connects and when it reports no default sink.
    return sink ? std::optional(sink->name) : std::nullopt;
}

MonitorRecorder::MonitorRecorder(const std::string& sink)
{
    auto router = Platform::AudioSystemRouter::connect(std::nullopt, "quorvelai test recorder");
    if (!router) {
        // Without a connection, or later without a capture, the recorder stays empty and frames
        // answers 0.
        return;
    }
    router_ = std::move(*router);
    if (auto info = router_->sink(sink)) {
        sinkIndex_ = info->index;
    }
    // Small blocks time what is heard closely. PipeWire runs its whole graph
    // in the smallest quantum any stream asks for, so there the recorder asks
    // for no less than the equaliser's sink does, or it would be the one to
    // shorten the quantum under the sound it listens to.
    const uint32_t blockFrames = router_->isPipeWire() ? 2048 : 128;
    const Platform::AudioStreamOptions options{
        "quorvelai test monitor", sink + ".monitor", sampleRate, 2, blockFrames, true};
    // Each delivered block is appended under the lock, and arrivals_ pairs the running frame total
    // with its arrival time; three 128-frame blocks give entries at 128, 256 and 384.
    auto capture = Platform::AudioCaptureStream::open(*router_, options, [this](const float* samples, size_t frames) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples, samples + frames * 2);
        arrivals_.emplace_back(samples_.size() / 2, now);
    });
    if (capture) {
        capture_ = std::move(*capture);
    }
}

MonitorRecorder::~MonitorRecorder()
{
    // The capture stream is released before the router it was opened on.
    capture_.reset();
    router_.reset();
}

size_t MonitorRecorder::frames() const
{
    std::lock_guard lock(mutex_);
    return samples_.size() / 2;
}

std::vector<float> MonitorRecorder::samples() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

std::optional<std::chrono::steady_clock::time_point> MonitorRecorder::arrivalOf(size_t frame) const
{
    std::lock_guard lock(mutex_);
    // Finds the first block ending past `frame` and steps back from its arrival by the frames in
    // between: frame 300 in the block ending at 384 lands 84/48000 s = 1.75 ms before that
    // arrival. A frame not yet recorded gives nullopt.
    const auto block = std::upper_bound(arrivals_.begin(), arrivals_.end(), frame,
                                        [](size_t wanted, const auto& arrival) { return wanted < arrival.first; });
    if (block == arrivals_.end()) {
        return std::nullopt;
    }
    const auto framesBefore = static_cast<double>(block->first - frame);
    return block->second - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(framesBefore / sampleRate));
}

std::optional<size_t> MonitorRecorder::frameArrivedAt(std::chrono::steady_clock::time_point time) const
{
    std::lock_guard lock(mutex_);
    if (arrivals_.empty() || time < arrivals_.front().second) {
        return std::nullopt;
    }
    // The first block that arrived at or after `time`; the answer steps back from that block's end
    // by the frames heard in the interval, clamped at 0. A time after the last arrival gives
    // nullopt.
    const auto block =
        std::ranges::lower_bound(arrivals_, time, {}, [](const auto& arrival) { return arrival.second; });
    if (block == arrivals_.end()) {
        return std::nullopt;
    }
    const double framesBefore = std::chrono::duration<double>(block->second - time).count() * sampleRate;
    return block->first - std::min(block->first, static_cast<size_t>(framesBefore));
}

void MonitorRecorder::restartSinkClock()
{
    // PipeWire's null sinks follow the graph's clock, and a suspended one
    // gives its monitor silence from then on.
    if (router_ && !router_->isPipeWire()) {
        router_->restartSinkClock(sinkIndex_);
    }
}

// Scans 1 ms blocks by their peak over both channels and answers the first frame of each onset. A
// loud block starts an onset after at least quietSeconds of quiet blocks; e.g. 0.05 s needs 50 of
// them. It also starts one when rule.rise is set, its peak is rise times the loudest of the
// previous five blocks, and it lies at least apartSeconds after the last onset.
std::vector<size_t> onsets(const std::vector<float>& stereo, const OnsetRule& rule)
{
    constexpr size_t block = sampleRate / 1000;
    constexpr size_t lookBack = 5;
    const auto quietBlocksNeeded = static_cast<size_t>(rule.quietSeconds * 1000);
    const auto apartBlocks = static_cast<size_t>(rule.apartSeconds * 1000);
    std::vector<size_t> found;
    std::vector<float> peaks;
    // Starting the count already full lets a loud first block count as an onset.
    size_t quietBlocks = quietBlocksNeeded;
    for (size_t start = 0; (start + block) * 2 <= stereo.size(); start += block) {
        float peak = 0;
        for (size_t i = start * 2; i < (start + block) * 2; ++i) {
            peak = std::max(peak, std::abs(stereo[i]));
        }
        float recent = 0;
        // Taken before this block's peak is pushed, so it covers only the previous five blocks or
        // fewer.
        for (size_t k = peaks.size() - std::min(peaks.size(), lookBack); k < peaks.size(); ++k) {
            recent = std::max(recent, peaks[k]);
        }
        peaks.push_back(peak);
        if (peak < rule.threshold) {
            ++quietBlocks;
            continue;
        }
        const bool afterQuiet = quietBlocks >= quietBlocksNeeded;
        const bool risesAgain =
            rule.rise && peak >= *rule.rise * recent && (found.empty() || start - found.back() >= apartBlocks * block);
        if (afterQuiet || risesAgain) {
            found.push_back(start);
        }
        // Any loud block, onset or not, restarts the quiet count.
        quietBlocks = 0;
    }
    return found;
}

}  // namespace TestSupport::SoundServer
