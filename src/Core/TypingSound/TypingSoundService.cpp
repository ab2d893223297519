/*
 * Plays a sample of the active pack for each key or mouse event. Events map to sound ids; each
 * pack's samples are read from the sounds folder, decoded, converted to the output's rate and
 * cached in buffers_, then turned into mixer voices for the pack in use. The setters store each
 * preference, then load the pack or stop playback. play() prepares the pack, opens the stream if
 * needed, restarts a voice and resumes the stream, and a self-renewing idle check suspends the
 * stream once nothing sounds. Every main-thread use of mixer_ goes through withRenderingPaused,
 * because the output's audio thread renders from the same mixer.
 */
#include "Core/TypingSound/TypingSoundService.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "Core/Support/WaveFile.h"
#include "Platform/AppPaths.h"
#include "Platform/SystemLog.h"

namespace {

void log(const std::string& message)
{
    Platform::SystemLog::write("TypingSoundService: " + message);
}

// The size is checked before opening, so a file above maximumSampleFileBytes (8 << 20 = 8388608
// bytes) is never read; the string is sized from file_size and filled in one read, so a file that
// shrinks in between fails as a read error.
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return std::unexpected(error.message());
    }
    if (size > TypingSoundService::maximumSampleFileBytes) {
        return std::unexpected("file too large");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::unexpected(std::strerror(errno));
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::unexpected("read error");
    }
    return bytes;
}

}  // namespace

// The default setup: the packs under the resources directory, a stream on the user's sound server,
// and an empty readFile that the other constructor fills in.
TypingSoundService::TypingSoundService(Platform::Preferences& preferences)
    : TypingSoundService(
          preferences,
          {Platform::AppPaths::shared().resourcesDirectory() / "TypingSounds", TypingSoundOutput::soundServer(), {}})
{
}

// The switch, volume and pack come from preferences here, but no sample is loaded and no stream is
// opened until a setter or the first event asks. An empty readFile becomes disk reading and a null
// clock becomes the system clock, so a caller may supply either.
TypingSoundService::TypingSoundService(Platform::Preferences& preferences, Environment environment)
    : preferences_(preferences),
      environment_(std::move(environment)),
      isEnabled_(Settings::typingSoundEnabled.get(preferences)),
      volume_(Settings::typingSoundVolume.get(preferences)),
      soundType_(TypingSoundPreference::soundType(preferences))
{
    if (!environment_.readFile) {
        environment_.readFile = readWholeFile;
    }
    if (!environment_.clock) {
        environment_.clock = &Platform::Clock::system();
    }
}

TypingSoundService::~TypingSoundService()
{
    // The output's audio thread renders from the mixer: it goes first.
    environment_.output->stop();
}

TypingSoundService& TypingSoundService::shared()
{
    // A function-local static built on first use against the shared preferences; its destructor
    // stops the output at exit.
    static TypingSoundService service(Platform::Preferences::shared());
    return service;
}

// MARK: - Settings

void TypingSoundService::applyStoredPreferences()
{
    // The volume is applied even when sounds are off, so the mixer already holds it when they are
    // turned back on.
    isEnabled_ = Settings::typingSoundEnabled.get(preferences_);
    volume_ = Settings::typingSoundVolume.get(preferences_);
    soundType_ = TypingSoundPreference::soundType(preferences_);
    applyVolume();
    if (isEnabled_) {
        prepareCurrentSoundType();
    } else {
        stopPlaybackEngine();
    }
}

void TypingSoundService::setEnabled(bool enabled)
{
    isEnabled_ = enabled;
    // The in-memory switch changes before the store, so play() sees it at once; turning on loads
    // the pack now instead of on the first key.
    Settings::typingSoundEnabled.set(enabled, preferences_);
    if (enabled) {
        prepareCurrentSoundType();
    } else {
        stopPlaybackEngine();
    }
}

void TypingSoundService::setVolume(double volume)
{
    // Clamped before storing, so the preference never keeps an out-of-range value.
    volume_ = Settings::clampedTypingVolume(volume);
    Settings::typingSoundVolume.set(volume_, preferences_);
    applyVolume();
}

void TypingSoundService::setSoundType(TypingSoundType type)
{
    soundType_ = type;
    // Stored as the raw value (for example "Crystal"), which TypingSoundPreference::soundType
    // reads back by exact match.
    Settings::typingSoundType.set(std::string(TypingSoundTypes::rawValue(type)), preferences_);
    // While off, the pack is only stored; it is loaded when setEnabled(true) or
    // applyStoredPreferences turns sounds on.
    if (isEnabled_) {
        prepareCurrentSoundType();
    }
}

void TypingSoundService::setSoundTypeAfter(std::chrono::milliseconds delay, TypingSoundType type,
                                           Platform::Clock& clock)
{
    pendingSoundType_ = type;
    pendingSoundTypeTimer_ = clock.schedule(delay, [this] {
        // The pack is read when the timer fires, and pendingSoundType_ is cleared only after
        // setSoundType returns, so pendingSoundType() still reports the pack while its samples
        // load; the signal then reports completion.
        const auto type = *pendingSoundType_;
        setSoundType(type);
        pendingSoundType_.reset();
        signalPendingSoundTypeApplied_.emit();
    });
}

void TypingSoundService::applyVolume()
{
    // Clamped here as well because applyStoredPreferences assigns volume_ straight from the
    // preference without clamping.
    const auto volume = static_cast<float>(Settings::clampedTypingVolume(volume_));
    environment_.output->withRenderingPaused([&] { mixer_.setVolume(volume); });
}

// MARK: - Events

void TypingSoundService::playKeyDown(int keyCode)
{
    play(mapper_.soundForKeyDown(keyCode));
}

void TypingSoundService::playKeyUp(int keyCode)
{
    play(mapper_.soundForKeyUp(keyCode));
}

void TypingSoundService::playLeftMouseDown()
{
    play(mapper_.leftClick().down);
}

void TypingSoundService::playLeftMouseUp()
{
    play(mapper_.leftClick().up);
}

void TypingSoundService::playRightMouseDown()
{
    play(mapper_.rightClick().down);
}

void TypingSoundService::playRightMouseUp()
{
    play(mapper_.rightClick().up);
}

// Nothing here names the key: what the user types never reaches a log line.
void TypingSoundService::play(const std::optional<std::string>& soundId)
{
    // Events with no mapped sound, or arriving while off, return before any loading or stream
    // work.
    if (!soundId || !isEnabled_) {
        return;
    }
    // Runs on every event but is cheap after the first: loaded packs are remembered and voices are
    // rebuilt only when the pack has changed.
    prepareCurrentSoundType();
    // An id whose sample failed to load has no voice and plays nothing; a failed stream start
    // drops this event and the next event tries again.
    if (!mixer_.hasVoice(*soundId) || !ensureEngineStarted()) {
        return;
    }
    environment_.output->withRenderingPaused([&] { mixer_.start(*soundId); });
    environment_.output->resume();
    // One idle check at a time: a sound at 0 ms schedules a check at 500 ms, and sounds at 100 and
    // 200 ms add none; if a voice still sounds at 500 ms, suspendWhenIdle looks again at 1000 ms.
    if (!idleCheck_.isPending()) {
        idleCheck_ = environment_.clock->schedule(idleCheckInterval, [this] { suspendWhenIdle(); });
    }
}

void TypingSoundService::suspendWhenIdle()
{
    // Once no voice plays, the stream is suspended and the chain ends; play() starts a new chain
    // with the next sound.
    if (playingVoiceCount() == 0) {
        environment_.output->suspend();
        return;
    }
    idleCheck_ = environment_.clock->schedule(idleCheckInterval, [this] { suspendWhenIdle(); });
}

bool TypingSoundService::ensureEngineStarted()
{
    // A stream that died since is opened again.
    if (isEngineStarted_ && environment_.output->isStarted()) {
        return true;
    }
    // The render callback captures this and reads mixer_ on the audio thread; the volume is
    // applied again after every successful start.
    auto started =
        environment_.output->start([this](float* samples, size_t frames) { mixer_.render(samples, frames); });
    // A failure clears isEngineStarted_ and logs the server's reason.
    if (!started) {
        isEngineStarted_ = false;
        log("failed to start audio engine: " + started.error());
        return false;
    }
    isEngineStarted_ = true;
    applyVolume();
    return true;
}

size_t TypingSoundService::playingVoiceCount()
{
    size_t count = 0;
    // The count is read while rendering is paused, so it is not read while the audio thread
    // changes it.
    environment_.output->withRenderingPaused([&] { count = mixer_.playingCount(); });
    return count;
}

// MARK: - Packs

void TypingSoundService::prepareCurrentSoundType()
{
    if (!loadedSoundTypes_.contains(soundType_)) {
        // Every sound id the mapper knows is tried for this pack; ids already in buffers_ are
        // skipped inside loadBuffer.
        for (const auto& soundId : mapper_.allSoundIds()) {
            loadBuffer(soundId, soundType_);
        }
        // Tried once: missing or broken samples wait for the next launch.
        loadedSoundTypes_.insert(soundType_);
    }
    preparePlayersForCurrentSoundType();
}

// The voices of the selected pack replace those of the one before. The
// stream stays open: only the sounds under way are cut.
void TypingSoundService::preparePlayersForCurrentSoundType()
{
    // activePlayerSoundType_ starts empty, so the first call always builds voices; later calls
    // rebuild only on a pack change.
    if (activePlayerSoundType_ == soundType_) {
        return;
    }
    // Only ids with a loaded sample get a voice, keyed by the bare id so play() finds it without
    // the pack: "Crystal::a_down" becomes the voice "a_down".
    std::unordered_map<std::string, TypingSoundMixer::Sample> samples;
    for (const auto& soundId : mapper_.allSoundIds()) {
        if (const auto found = buffers_.find(namespacedSoundId(soundId, soundType_)); found != buffers_.end()) {
            samples.emplace(soundId, found->second);
        }
    }
    TypingSoundMixer::Voices voices(samples);
    // The voices are built first and only swapped in while rendering is paused, which keeps the
    // pause short.
    environment_.output->withRenderingPaused([&] { mixer_.swapVoices(voices); });
    activePlayerSoundType_ = soundType_;
}

void TypingSoundService::stopPlaybackEngine()
{
    // The idle check is cancelled and every voice stops; the stream is closed only if this service
    // opened it. Loaded samples and the current voices stay, ready for turning sounds back on.
    idleCheck_.cancel();
    environment_.output->withRenderingPaused([&] { mixer_.stopAll(); });
    if (isEngineStarted_) {
        environment_.output->stop();
        isEngineStarted_ = false;
    }
}

void TypingSoundService::loadBuffer(const std::string& soundId, TypingSoundType type)
{
    // The pack in the key keeps the same sound id of different packs apart in buffers_.
    const std::string key = namespacedSoundId(soundId, type);
    if (buffers_.contains(key)) {
        return;
    }
    const auto file = soundFile(soundId, type);
    if (!file) {
        log("missing sound file " + std::string(TypingSoundTypes::rawValue(type)) + "/" + soundId + ".wav");
        return;
    }
    // Each failure below logs and returns without storing anything, so that id gets no voice in
    // this pack.
    const auto bytes = environment_.readFile(*file);
    if (!bytes) {
        log("failed to load " + key + ": " + bytes.error());
        return;
    }
    const auto audio = WaveFile::decode(*bytes);
    if (!audio) {
        log("failed to load " + key + ": " + audio.error());
        return;
    }
    // Converted for the output's sample rate here, at load time, so a sample stored at another
    // rate still fits the stream.
    auto frames = WaveFile::stereoFrames(*audio, environment_.output->sampleRate());
    if (frames.empty()) {
        // An empty sample makes no voice, and is not worth a line.
        return;
    }
    // Held as a shared pointer to const data, so the buffer and the voices made from it share one
    // sample.
    buffers_.emplace(key, std::make_shared<const std::vector<float>>(std::move(frames)));
}

// The pack's own sample of the id or its fallbacks, then the crystal pack's,
// then a sample of no pack.
std::optional<std::filesystem::path> TypingSoundService::soundFile(const std::string& soundId,
                                                                   TypingSoundType type) const
{
    // Prefixes are tried in the outer loop: for cream, an id with one fallback f is looked up as
    // Cream_<id>, Cream_f, Crystal_<id>, Crystal_f, <id>, f, each with ".wav". So the pack's own
    // fallback beats crystal's exact match.
    const auto candidates = soundIdCandidates(soundId);
    std::vector<std::string> prefixes = {std::string(TypingSoundTypes::rawValue(type)) + "_"};
    if (type != TypingSoundType::crystal) {
        prefixes.push_back(std::string(TypingSoundTypes::rawValue(TypingSoundType::crystal)) + "_");
    }
    prefixes.emplace_back();
    for (const auto& prefix : prefixes) {
        for (const auto& candidate : candidates) {
            const auto path = environment_.soundsFolder / (prefix + candidate + ".wav");
            std::error_code error;
            // With an error_code this check does not throw; an entry that cannot be examined
            // counts as absent.
            if (std::filesystem::is_regular_file(path, error)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> TypingSoundService::soundIdCandidates(const std::string& soundId) const
{
    // The id itself comes first, then the mapper's fallbacks in the mapper's order.
    std::vector<std::string> candidates = {soundId};
    for (auto& fallback : mapper_.fallbackSoundIds(soundId)) {
        candidates.push_back(std::move(fallback));
    }
    return candidates;
}

std::string TypingSoundService::namespacedSoundId(const std::string& soundId, TypingSoundType type)
{
    // For example ("a_down", cream) gives "Cream::a_down".
    return std::string(TypingSoundTypes::rawValue(type)) + "::" + soundId;
}
