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

#include "Core/Audio/OutputDriftCompensator.h"
#include "Core/Audio/OutputQueuePlanner.h"
#include "Core/Audio/ParametricEqualizer.h"
#include "Core/Audio/SoundEQRoutingGuard.h"
#include "Core/Audio/SystemAudioRingBuffer.h"
#include "Platform/AudioOutputStream.h"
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
// moved to a null sink of ours ("quorvelai_eq_<UUID>"), whose monitor is
// captured into the ring buffer; the ten-band equaliser (and, when asked, the
// pitch shifter) processes it on the way to the output that was the default
// when it started. The capture drives the chain: each captured block goes
// through at once and is queued at the output, so the whole chain runs on the
// capture's clock and the output is never asked for audio not captured yet. Stopping moves every stream back, unloads the sink and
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
    static constexpr uint32_t preferredBufferFrames = 128;
    static constexpr int ringCapacityFrames = 96000;
    // Periods of 128 frames the output keeps queued at the server.
    static constexpr uint32_t outputPeriods = 4;
    // How far underruns may grow the output's length (256 ms at 48 kHz, a
    // queue of about half that): on a loaded machine the sound server's main
    // thread, which carries both our capture and our output, may be late by
    // a hundred milliseconds.
    static constexpr uint32_t maximumOutputPeriods = 96;
    // The pitch stage gives its audio in steps of its own (up to about 220
    // frames for a 128-frame block): the output keeps that much more queued.
    static constexpr uint32_t pitchStageOutputPeriods = 2;
    // Captured audio is dropped once the output holds this much more than
    // its target length: it stopped taking audio for a while. Shorter
    // excesses are kept: a sink that missed its turns takes them all at once
    // when it runs again.
    static constexpr double outputBacklogLimitMicroseconds = 200000;
    // The most frames taken out of the ring and processed in one step.
    static constexpr size_t forwardBlockFrames = 1024;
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
    // While running: our sink's name, the output's sink, the capture stream,
    // and whether the pitch stage is in the chain.
    std::optional<std::string> virtualSinkName() const;
    std::optional<std::string> outputSinkName() const;
    std::optional<uint32_t> captureStreamIndex() const;
    bool hasPitchStage() const { return pitchStage_ != nullptr; }
    uint64_t underruns() const { return output_ ? output_->underruns() : 0; }
    // The output's queue at the server now, in frames (0 while stopped).
    uint32_t outputLatencyFrames() const { return output_ ? output_->latencyFrames() : 0; }
    // What waits in the output's queue now, none while stopped or unknown.
    std::optional<double> outputQueuedMilliseconds() const;

private:
    std::expected<void, SystemAudioEqualizerError> start();
    std::expected<void, SystemAudioEqualizerError> startLocked();
    void startAtLaunch();
    void recoverLeftoverRouting();
    std::expected<void, SystemAudioEqualizerError> routeStreamsToVirtualSink();
    void routeNewStream(uint32_t stream);
    void noteMoved(uint32_t stream, uint32_t fromSink);
    void handleOutputLost();
    void updatePitchTopologyLocked();
    bool needsPitchStage() const;
    void forwardCaptured(const float* samples, size_t frames);
    void play(const float* samples, size_t frames);
    bool isCatchingUpWithOutput(std::optional<double> queuedMicroseconds);
    void keepOutputPace(size_t frames, std::optional<double> queuedMicroseconds);

    Platform::Preferences& preferences_;
    Environment environment_;
    SystemAudioRingBuffer ringBuffer_{2, ringCapacityFrames};
    std::vector<double> currentGains_;
    bool isPitchChangeEnabled_ = false;
    double currentPitchCents_ = 0;
    bool isRunning_ = false;

    // The chain while it runs.
    std::unique_ptr<Platform::AudioSystemRouter> router_;
    uint32_t sinkModule_ = UINT32_MAX;
    std::string sinkName_;
    uint32_t sinkIndex_ = 0;
    Platform::AudioSinkInfo outputSink_;
    std::unique_ptr<ParametricEqualizer> equalizer_;
    std::atomic<ParametricEqualizer*> liveEqualizer_{nullptr};
    std::unique_ptr<Platform::TimePitchShifter> pitchStageOwner_;
    std::atomic<Platform::TimePitchShifter*> pitchStage_{nullptr};
    std::unique_ptr<Platform::AudioOutputStream> output_;
    std::unique_ptr<Platform::AudioCaptureStream> capture_;
    // Audio thread: the block being processed on its way to the output.
    std::vector<float> forwardBlock_ = std::vector<float>(forwardBlockFrames * 2);
    // Audio thread: holds the output's queue against the clocks' drift, and
    // the output's underruns it has seen (each one starts the queue over).
    std::optional<OutputDriftCompensator> drift_;
    uint64_t underrunsSeen_ = 0;
    // Audio thread: after an underrun, lengthens the output's queue to ride
    // out the longest pause of the capture that came before it.
    std::optional<OutputQueuePlanner> queuePlanner_;
    // Audio thread: captured audio is dropped until the output's queue is
    // back at its target length.
    bool isCatchingUpWithOutput_ = false;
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
