#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Audio/ParametricEqualizer.h"
#include "Core/Audio/SoundEQRoutingGuard.h"
#include "Core/Audio/SystemAudioRingBuffer.h"
#include "Platform/AudioOutputStream.h"
#include "Platform/AudioPipe.h"
#include "Platform/AudioSystemRouter.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"
#include "Platform/TimePitchShifter.h"

struct SystemAudioEqualizerError {
    enum class Kind {
        // A request to the sound server failed: "<operation>に失敗しました。(<status>)".
        serverOperationFailed,
        // Kept for the error's full set of cases; nothing on this system produces it.
        missingProcessObject,
        // The output's sample format cannot be processed.
        unsupportedTapFormat,
    };
    Kind kind = Kind::serverOperationFailed;
    std::string operation;
    std::string status;

    static SystemAudioEqualizerError serverOperationFailed(std::string operation, std::string status);
    static SystemAudioEqualizerError from(const Platform::AudioServerFailure& failure);
    // Whether the sound server could not be reached at all.
    bool isConnectionFailure() const;
    std::string description() const;
};

// The system-wide equaliser. While it runs, every other program's playback is
// moved to a sink of ours ("quorvelai_eq_<UUID>"), which the sound server
// plays on its own real-time thread, on the system clock, into a FIFO in a
// private folder of ours. Our audio thread reads that FIFO, sends it through
// the ring buffer, the ten-band equaliser and, when asked, the pitch shifter,
// and writes the result into a second FIFO, read by a source of ours
// ("<sink>_output"); a loopback inside the server plays that source on the
// output that was the default when it started, following the two clocks'
// drift itself. So no block of the audio passes the server's main thread, nor
// ours. Stopping moves every stream back, unloads the three modules and
// writes the server's stream-restore entries back as they were.
class SystemAudioEqualizerService {
public:
    struct Environment {
        // The sound server's address; none is the user's server.
        std::optional<std::string> server;
        Platform::Clock* clock = nullptr;
        // Where the stream-restore entries are kept while the equaliser runs,
        // so a launch after a crash can write them back.
        std::filesystem::path savedRoutingFile;
        // The guard program that gives the server back if we die while
        // running; none means quorvelai-eq-guard beside the running program.
        std::filesystem::path guardProgram;
    };

    static constexpr const char* sinkNamePrefix = "quorvelai_eq_";
    static constexpr int ringCapacityFrames = 96000;
    // The blocks our sink writes: it writes ahead by its latency, which a
    // recording of its monitor that never starts holds this low.
    static constexpr uint32_t preferredBufferFrames = 128;
    // How far the loopback keeps the output behind our source: its margin
    // against late wake-ups and the pitch stage's uneven steps. PulseAudio
    // raises it to the least its devices allow (about 16 ms on a null sink:
    // a pipe source claims a fixed 10.7 ms, a FIFO's atomic write).
    static constexpr uint32_t loopbackLatencyMilliseconds = 15;
    // Past this much more, the loopback drops what an output that stalled
    // did not take rather than play it late from then on (PulseAudio takes
    // no less than 100 ms; a smaller excess its rate control plays away).
    static constexpr uint32_t loopbackCatchUpMilliseconds = 100;
    // The most frames taken out of the ring and processed in one step.
    static constexpr size_t forwardBlockFrames = Platform::AudioPipeThread::readFrames;
    // How long a launch waits for a sound server that is not up yet.
    static constexpr std::chrono::seconds serverWaitAtLaunch{30};
    static constexpr std::chrono::seconds serverRetryInterval{2};

    explicit SystemAudioEqualizerService(Platform::Preferences& preferences);
    SystemAudioEqualizerService(Platform::Preferences& preferences, Environment environment);
    ~SystemAudioEqualizerService();
    static SystemAudioEqualizerService& shared();

    // At launch: removes what a crashed run left in the server, re-applies the
    // stored gains and pitch and starts the equaliser when it was left on.
    // When it stays off, the removal runs on a thread of its own, so the
    // launch does not wait for the sound server; a start waits for it. A
    // server that is not up yet is tried again for about 30 s; a failed start
    // is logged and switches the stored setting off.
    void applyStoredPreferences();
    // Starts or stops; the stored switch is written only on success.
    std::expected<void, SystemAudioEqualizerError> setEnabled(bool enabled);
    // Main thread, no lock: applied in place while running.
    void setGains(const std::vector<double>& gains);
    void setPitchChangeEnabled(bool enabled);
    void setPitchCents(double cents);

    // The guard of the current run, for tests: its process, none without one.
    std::optional<pid_t> guardProcess() const;

    // Serialises starting, stopping and changes of the processing chain.
    std::mutex lifecycleLock;
    // Tears the chain down and restores routing; call with lifecycleLock held.
    // Harmless when nothing runs.
    void stopLocked();
    // lifecycleLock, stopLocked(), unlock.
    void stop();

    bool isRunning() const { return isRunning_; }
    const std::vector<double>& currentGains() const { return currentGains_; }
    bool isPitchChangeEnabled() const { return isPitchChangeEnabled_; }
    double currentPitchCents() const { return currentPitchCents_; }
    // While running: our sink's and source's names, the output's sink, the
    // loopback's module, and whether the pitch stage is in the chain.
    std::optional<std::string> virtualSinkName() const;
    std::optional<std::string> virtualSourceName() const;
    std::optional<std::string> outputSinkName() const;
    std::optional<uint32_t> loopbackModule() const;
    bool hasPitchStage() const { return pitchStage_ != nullptr; }
    // How much later the audio reaches the output than it would straight
    // from the program, as the server counts it now (our sink's lead, our
    // source's and the loopback's queues) with the pitch stage's delay;
    // none while stopped or unknown.
    std::optional<double> addedLatencyMilliseconds();
    // Processed frames the server had no room for.
    uint64_t droppedFrames() const { return pipe_ ? pipe_->droppedFrames() : 0; }

private:
    std::expected<void, SystemAudioEqualizerError> start();
    std::expected<void, SystemAudioEqualizerError> startLocked();
    void startAtLaunch();
    void recoverLeftoverRouting();
    std::expected<void, SystemAudioEqualizerError> routeStreamsToVirtualSink();
    void routeNewStream(uint32_t stream);
    bool isOurs(const Platform::AudioStreamRoute& stream) const;
    void noteMoved(uint32_t stream, uint32_t fromSink);
    void handleOutputLost();
    void updatePitchTopologyLocked();
    bool needsPitchStage() const;
    void forwardCaptured(const float* samples, size_t frames, Platform::AudioPipeThread& pipe);
    void play(const float* samples, size_t frames, Platform::AudioPipeThread& pipe);

    Platform::Preferences& preferences_;
    Environment environment_;
    SystemAudioRingBuffer ringBuffer_{2, ringCapacityFrames};
    std::vector<double> currentGains_;
    bool isPitchChangeEnabled_ = false;
    double currentPitchCents_ = 0;
    bool isRunning_ = false;

    // The chain while it runs.
    std::unique_ptr<Platform::AudioSystemRouter> router_;
    std::unique_ptr<Platform::AudioPipeFolder> pipeFolder_;
    uint32_t sinkModule_ = UINT32_MAX;
    std::string sinkName_;
    uint32_t sinkIndex_ = 0;
    uint32_t sourceModule_ = UINT32_MAX;
    std::string sourceName_;
    uint32_t loopbackModule_ = UINT32_MAX;
    Platform::AudioSinkInfo outputSink_;
    std::unique_ptr<ParametricEqualizer> equalizer_;
    std::atomic<ParametricEqualizer*> liveEqualizer_{nullptr};
    std::unique_ptr<Platform::TimePitchShifter> pitchStageOwner_;
    std::atomic<Platform::TimePitchShifter*> pitchStage_{nullptr};
    std::unique_ptr<Platform::AudioPipeThread> pipe_;
    std::unique_ptr<Platform::AudioCaptureStream> sinkLatencyHold_;
    // Audio thread: the block being processed on its way to the output.
    std::vector<float> forwardBlock_ = std::vector<float>(forwardBlockFrames * 2);
    // Each moved stream and the sink it played on.
    std::map<uint32_t, uint32_t> movedStreams_;
    std::optional<std::vector<Platform::StreamRestoreEntry>> savedRestoreEntries_;
    // Gives the server back if this process dies while running.
    std::unique_ptr<SoundEQRoutingGuard::Link> guard_;
    // Keeps the pending launch retry; the first try's time bounds the waiting.
    Platform::ClockTimer launchRetry_;
    std::optional<Platform::Clock::TimePoint> firstLaunchTry_;
    // Guards callbacks posted to the main loop after this service is gone.
    std::shared_ptr<SystemAudioEqualizerService*> self_;
    // Clears what a killed run left while the equaliser stays off; last, so it
    // is joined before anything it uses goes.
    std::jthread leftoverRecovery_;
};
