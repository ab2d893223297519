/*
 * Carries a run's changes to the guard process as one text line per change and undoes them on the
 * guard's side. Link starts the guard with the routing file and optional server as arguments, then
 * sends output, block, sink and moved lines as the run makes them. read folds each line into
 * RunChanges, with a later sink or output line replacing an earlier one. restore acts on the sink
 * only while it still exists under the reported name, then removes the block, writes the saved
 * entries back and deletes the routing file.
 */
#include "Core/SoundEQ/SoundEQRoutingGuard.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

#include "Core/SoundEQ/SoundEQRoutingFile.h"
#include "Platform/SystemLog.h"

namespace SoundEQRoutingGuard {

namespace {

// The lines, one word and its values each; names are ours or the server's
// and hold no blank.
constexpr std::string_view sinkWord = "sink";
constexpr std::string_view outputWord = "output";
constexpr std::string_view movedWord = "moved";
// The block's path is the rest of its line (the runtime folder is the user's).
constexpr std::string_view blockWord = "block";
constexpr std::string_view releaseWord = "release";

// The whole text must be digits of a uint32_t: "42" gives 42, while "42x", "", "-1" and anything
// above 4294967295 give nullopt.
std::optional<uint32_t> number(const std::string& text)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::unique_ptr<Link> Link::start(const std::filesystem::path& program, const std::optional<std::string>& server,
                                  const std::filesystem::path& routingFile)
{
    // The program path is the first argument; the flags follow only when there is something to
    // pass.
    std::vector<std::string> arguments{program.string()};
    if (server) {
        arguments.insert(arguments.end(), {"--server", *server});
    }
    if (!routingFile.empty()) {
        arguments.insert(arguments.end(), {"--routing-file", routingFile.string()});
    }
    auto process = Platform::LifelineProcess::start(arguments);
    if (!process) {
        Platform::SystemLog::write("SystemAudioEqualizerService: the routing guard did not start: " + process.error());
        return nullptr;
    }
    // Built with new because the constructor is private.
    return std::unique_ptr<Link>(new Link(std::move(*process)));
}

void Link::sinkLoaded(uint32_t module, const std::string& name)
{
    // The line reads "sink <module> <name>"; read splits on blanks, so the name must hold none.
    process_->send(std::string(sinkWord) + " " + std::to_string(module) + " " + name);
}

void Link::outputChosen(const std::string& name)
{
    process_->send(std::string(outputWord) + " " + name);
}

void Link::blockMade(const std::filesystem::path& path)
{
    // A path holding a newline would arrive as two lines, so such a path is not sent at all.
    if (path.string().find('\n') == std::string::npos) {
        process_->send(std::string(blockWord) + " " + path.string());
    }
}

void Link::streamMoved(uint32_t stream, uint32_t fromSink)
{
    process_->send(std::string(movedWord) + " " + std::to_string(stream) + " " + std::to_string(fromSink));
}

void Link::release()
{
    // The release line is sent before the process handle is dropped, so the guard sees it ahead of
    // the close.
    process_->send(releaseWord);
    process_.reset();
}

void read(std::string_view line, RunChanges& changes)
{
    std::istringstream words{std::string(line)};
    std::string word, first, second;
    // Missing words stay empty: "moved 7 3" records stream 7 as having played on sink 3, while
    // "sink 12" with no name changes nothing.
    words >> word >> first >> second;
    if (word == sinkWord && !second.empty()) {
        if (auto module = number(first)) {
            changes.sinkModule = module;
            changes.sinkName = second;
        }
    } else if (word == outputWord && !first.empty()) {
        changes.outputSink = first;
    } else if (word == movedWord) {
        auto stream = number(first);
        auto sink = number(second);
        if (stream && sink) {
            changes.movedStreams[*stream] = *sink;
        }
    } else if (word == blockWord && line.size() > blockWord.size() + 1 && line[blockWord.size()] == ' ') {
        // Only a block file of ours, never anything else the line might name.
        const std::filesystem::path path(line.substr(blockWord.size() + 1));
        // The path is the rest of the line after "block ", so it may hold blanks. Only an absolute
        // path whose file name has the block prefix and the .block extension is kept.
        if (path.is_absolute() && path.filename().string().starts_with("quorvelai-eq-") &&
            path.extension() == ".block") {
            changes.block = path;
        }
    } else if (word == releaseWord) {
        changes.released = true;
    }
}

void restore(Platform::AudioSystemRouter& router, const RunChanges& changes, const std::filesystem::path& routingFile)
{
    const auto sinks = router.sinks();
    const auto ours = std::ranges::find(sinks, changes.sinkName, &Platform::AudioSinkInfo::name);
    if (!changes.sinkName.empty() && ours != sinks.end()) {
        // A stream's earlier sink counts only if it still exists and is not our own sink.
        const auto exists = [&](uint32_t index) {
            return index != ours->index && std::ranges::any_of(sinks, [&](const auto& s) { return s.index == index; });
        };
        const auto output = std::ranges::find(sinks, changes.outputSink, &Platform::AudioSinkInfo::name);
        for (const auto& stream : router.playbackStreams()) {
            // Streams on other sinks were never ours to move.
            if (stream.sink != ours->index) {
                continue;
            }
            // Where it played before, or else the output we played on; with
            // neither, unloading the sink sends it to the server's default.
            const auto before = changes.movedStreams.find(stream.index);
            if (before != changes.movedStreams.end() && exists(before->second)) {
                (void)router.moveStream(stream.index, before->second);
            } else if (output != sinks.end() && output->index != ours->index) {
                (void)router.moveStream(stream.index, output->index);
            }
        }
        // The module is unloaded only when the sink found under our name is owned by the reported
        // module, so another module holding that name is left alone.
        if (changes.sinkModule && ours->ownerModule == *changes.sinkModule) {
            router.unloadModule(*changes.sinkModule);
        }
    }
    // The plugin's mapping outlives the file; nothing reads it any more.
    if (!changes.block.empty()) {
        // The block is removed even when the sink is already gone.
        std::error_code ignored;
        std::filesystem::remove(changes.block, ignored);
    }
    if (auto entries = SoundEQRoutingFile::load(routingFile)) {
        router.writeStreamRestoreEntries(*entries);
    }
    // The routing file is deleted whether or not it loaded.
    SoundEQRoutingFile::remove(routingFile);
}

}  // namespace SoundEQRoutingGuard
