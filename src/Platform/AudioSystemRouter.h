#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A failed request to the sound server: the step's status as the server's
// library words it.
struct AudioServerFailure {
    enum class Step { connect, createSink, startCapture, createOutput, moveStream };
    Step step = Step::connect;
    std::string status;
};

// A sink of the sound server, as far as routing needs it.
struct AudioSinkInfo {
    uint32_t index = 0;
    std::string name;
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint32_t ownerModule = UINT32_MAX;
    // The sink's property list (device.description, marks given at loading).
    std::map<std::string, std::string> properties;
};

// A program connected to the server.
struct AudioClientInfo {
    uint32_t index = 0;
    std::string name;
};

// A playback stream of some program (a sink-input) and where it plays.
struct AudioStreamRoute {
    uint32_t index = 0;
    uint32_t sink = 0;
    std::optional<int64_t> processID;
    // The module that made the stream (a filter sink's own), none for a program's.
    uint32_t ownerModule = UINT32_MAX;
};

// One entry of the server's stream-restore table, kept whole so it can be
// written back exactly as it was read.
struct StreamRestoreEntry {
    std::string name;
    std::vector<uint8_t> channelPositions;
    std::vector<uint32_t> volumes;
    std::string device;
    bool mute = false;
};

class AudioServerConnection;

// The connection to the sound server (PulseAudio or PipeWire's pulse server)
// with its own audio thread. Every request runs on that thread and the caller
// waits for its answer; the events it reports arrive on that thread too.
class AudioSystemRouter {
public:
    // `server` is a server address; none means the user's default server.
    static std::expected<std::unique_ptr<AudioSystemRouter>, AudioServerFailure> connect(
        const std::optional<std::string>& server, const std::string& clientName);
    ~AudioSystemRouter();
    AudioSystemRouter(const AudioSystemRouter&) = delete;
    AudioSystemRouter& operator=(const AudioSystemRouter&) = delete;

    std::optional<AudioSinkInfo> defaultSink();
    // Whether the server is PipeWire's pulse server (its name says so).
    bool isPipeWire();
    std::optional<AudioSinkInfo> sink(const std::string& name);
    std::vector<AudioSinkInfo> sinks();
    // The sink-inputs now playing, with the process each belongs to.
    std::vector<AudioStreamRoute> playbackStreams();

    // A filter sink (module-ladspa-sink) playing into `master`: `plugin` is
    // the absolute path of a LADSPA library, `label` the plugin in it and
    // `controls` its control values; `properties` are added to the sink's own.
    // It has the master's channels, or `channels` when given. The sink is
    // listed by the server when this returns.
    std::expected<uint32_t, AudioServerFailure> loadFilterSink(const std::string& name, const std::string& master,
                                                               std::optional<uint8_t> channels,
                                                               const std::string& plugin, const std::string& label,
                                                               const std::vector<double>& controls,
                                                               const std::string& description,
                                                               const std::vector<std::string>& properties);
    void unloadModule(uint32_t module);
    // Suspends and resumes the sink, which restarts its clock at now. A null
    // sink renders as far ahead as its latency allows: loaded without a
    // listener, it runs about two seconds ahead and its monitor stays silent
    // until real time catches up, even after a recorder asks for less.
    void restartSinkClock(uint32_t sinkIndex);
    // The programs connected now, and this connection's own index among them.
    std::vector<AudioClientInfo> clients();
    uint32_t clientIndex();

    std::expected<void, AudioServerFailure> moveStream(uint32_t streamIndex, uint32_t sinkIndex);

    // Nothing when the server has no stream-restore module.
    std::optional<std::vector<StreamRestoreEntry>> streamRestoreEntries();
    void writeStreamRestoreEntries(const std::vector<StreamRestoreEntry>& entries);

    // Called on the audio thread when a playback stream appears or a sink goes.
    void setEventHandlers(std::function<void(uint32_t)> streamAdded, std::function<void(uint32_t)> sinkRemoved);

    // Runs `change` while no audio callback of this connection runs.
    void withAudioThreadPaused(const std::function<void()>& change);

    AudioServerConnection& connection() { return *connection_; }

private:
    std::expected<uint32_t, AudioServerFailure> loadModule(const std::string& module, const std::string& arguments);
    explicit AudioSystemRouter(std::unique_ptr<AudioServerConnection> connection);
    std::unique_ptr<AudioServerConnection> connection_;
    // The handlers the audio thread calls; owned, set by setEventHandlers.
    void* eventHandlers_ = nullptr;
};

}  // namespace Platform
