#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/SoundEQ/SoundEQRoutingGuard.h"
#include "Core/SoundEQ/SoundEQSharedBlock.h"
#include "Platform/AudioSystemRouter.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"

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

// The system-wide equaliser. It runs inside the sound server: while it runs,
// every other program's playback is moved to a filter sink of ours
// ("quorvelai_eq_<key>", module-ladspa-sink with our own plugin) that plays
// into the output that was the default when it started. The plugin filters
// in the server's own cycle, so nothing of ours is on the audio path: the
// gains and the pitch reach it through a small shared block it reads without
// waiting (SoundEQSharedBlock).
//
// Switching off makes the block flat (the plugin glides there, so the change
// is silent) and leaves the streams where they are; they are moved back
// (a gap of some tens of milliseconds) once the switch has stayed off for
// routeReleaseDelay, or when the program quits. Switching on within that time
// only makes the block follow the settings again. Giving back moves every
// stream back, unloads the sink, removes the block and writes the server's
// stream-restore entries back.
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
        // The filter plugin; none means lib/ladspa/quorvelai_eq.so beside
        // the program's bin/ folder (the build tree, or the prefix installed).
        std::filesystem::path plugin;
        // Where the shared block is made: the runtime folder the sound server
        // reads too. None means $XDG_RUNTIME_DIR (or /run/user/<uid>).
        std::filesystem::path blockDirectory;
    };

    static constexpr const char* sinkNamePrefix = "quorvelai_eq_";
    static constexpr const char* pluginFileName = "quorvelai_eq.so";
    static constexpr const char* pluginLabel = "quorvelai_eq";
    // The quantum, in frames, asked of a PipeWire server while our sink runs
    // (node.latency): about 43 ms at 48 kHz.
    static constexpr uint32_t pipeWireQuantumFrames = 2048;
    // How long the streams stay on our sink, flat, after switching off.
    static constexpr std::chrono::seconds routeReleaseDelay{60};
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
    // Main thread, no lock: applied in place while running. Where gains
    // enter the service: ten of them, each within the schema's range.
    void setGains(const std::vector<double>& gains);
    void setPitchChangeEnabled(bool enabled);
    void setPitchCents(double cents);

    // The guard of the current run, for tests: its process, none without one.
    std::optional<pid_t> guardProcess() const;

    // Serialises starting, stopping and giving the routing back.
    std::mutex lifecycleLock;
    // Gives everything back at once (moves the streams back, unloads the
    // sink); call with lifecycleLock held. Harmless when nothing runs.
    void stopLocked();
    // lifecycleLock, stopLocked(), unlock.
    void stop();

    // Whether the equaliser is switched on and filtering.
    bool isRunning() const { return isRunning_; }
    // Whether our sink is loaded and the streams play through it (also for a
    // while after switching off).
    bool isRouted() const { return sinkModule_ != UINT32_MAX; }
    const std::vector<double>& currentGains() const { return currentGains_; }
    bool isPitchChangeEnabled() const { return isPitchChangeEnabled_; }
    double currentPitchCents() const { return currentPitchCents_; }
    // While routed: our sink's name, the output's sink, the shared block.
    std::optional<std::string> virtualSinkName() const;
    std::optional<std::string> outputSinkName() const;
    std::optional<std::filesystem::path> sharedBlockPath() const;

private:
    std::expected<void, SystemAudioEqualizerError> start();
    std::expected<void, SystemAudioEqualizerError> startLocked();
    void startAtLaunch();
    void recoverLeftoverRouting();
    std::expected<void, SystemAudioEqualizerError> routeStreamsToVirtualSink();
    void routeNewStream(uint32_t stream);
    void noteMoved(uint32_t stream, uint32_t fromSink);
    void handleOutputLost();
    // What the plugin should apply now: the settings while running, flat
    // while switched off.
    SoundEQSharedBlock::Settings liveSettings() const;
    // Ten gains already in range (the schema's reading, or setGains).
    void applyGains(std::vector<double> gains);
    void publishSettings();
    std::filesystem::path blockDirectory() const;

    Platform::Preferences& preferences_;
    Environment environment_;
    std::vector<double> currentGains_;
    bool isPitchChangeEnabled_ = false;
    double currentPitchCents_ = 0;
    std::atomic<bool> isRunning_ = false;

    // The routing while our sink is loaded.
    std::unique_ptr<Platform::AudioSystemRouter> router_;
    uint32_t sinkModule_ = UINT32_MAX;
    std::string sinkName_;
    uint32_t sinkIndex_ = 0;
    Platform::AudioSinkInfo outputSink_;
    std::optional<SoundEQSharedBlock::Writer> block_;
    // Each moved stream and the sink it played on.
    std::map<uint32_t, uint32_t> movedStreams_;
    std::optional<std::vector<Platform::StreamRestoreEntry>> savedRestoreEntries_;
    // Gives the server back if this process dies while routed.
    std::unique_ptr<SoundEQRoutingGuard::Link> guard_;
    // Gives the routing back once the switch has stayed off long enough.
    Platform::ClockTimer routeRelease_;
    // Keeps the pending launch retry; the first try's time bounds the waiting.
    Platform::ClockTimer launchRetry_;
    std::optional<Platform::Clock::TimePoint> firstLaunchTry_;
    // Guards callbacks posted to the main loop after this service is gone.
    std::shared_ptr<SystemAudioEqualizerService*> self_;
    // Clears what a killed run left while the equaliser stays off; last, so it
    // is joined before anything it uses goes.
    std::jthread leftoverRecovery_;
};
