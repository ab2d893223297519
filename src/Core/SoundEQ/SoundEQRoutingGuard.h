#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/AudioSystemRouter.h"
#include "Platform/LifelineProcess.h"

// Gives the sound server back if the application dies with the equaliser on.
// Our filter sink and the streams moved onto it outlive the application in the
// server: killed, the user would hear them equalised with the last settings
// until the next launch, and the shared block would stay. So a
// small guard program (quorvelai-eq-guard) runs beside each run of the
// equaliser and is told, line by line, what the run changes. When its line
// to the application closes without a release (the application is gone), it
// moves the streams on our sink back, unloads the sink, removes the shared
// block and writes the saved stream-restore entries back.
namespace SoundEQRoutingGuard {

constexpr const char* programName = "quorvelai-eq-guard";

// What the guard knows of a run.
struct RunChanges {
    std::optional<uint32_t> sinkModule;
    std::string sinkName;
    std::string outputSink;
    // The shared settings block of the run.
    std::filesystem::path block;
    // Each moved stream and the sink it played on.
    std::map<uint32_t, uint32_t> movedStreams;
    // The run stopped and gave everything back itself.
    bool released = false;
};

// The application's side: one guard per run.
class Link {
public:
    // Starts `program` for a run whose stream-restore entries are saved at
    // `routingFile`, on `server` (none: the user's); nothing when it could
    // not be started (logged: the equaliser runs without a guard).
    static std::unique_ptr<Link> start(const std::filesystem::path& program, const std::optional<std::string>& server,
                                       const std::filesystem::path& routingFile);

    void sinkLoaded(uint32_t module, const std::string& name);
    void outputChosen(const std::string& name);
    void blockMade(const std::filesystem::path& path);
    void streamMoved(uint32_t stream, uint32_t fromSink);
    // The run gave everything back: the guard ends without touching anything.
    // Waits for it to end.
    void release();
    pid_t pid() const { return process_->pid(); }

private:
    explicit Link(std::unique_ptr<Platform::LifelineProcess> process) : process_(std::move(process)) {}
    std::unique_ptr<Platform::LifelineProcess> process_;
};

// The guard's side: takes one line in; unknown lines are ignored.
void read(std::string_view line, RunChanges& changes);
// What the guard does once the application is gone without a release.
void restore(Platform::AudioSystemRouter& router, const RunChanges& changes, const std::filesystem::path& routingFile);

}  // namespace SoundEQRoutingGuard
