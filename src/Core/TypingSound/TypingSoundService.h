#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sigc++/sigc++.h>

#include "Core/TypingSound/TypingSoundMapper.h"
#include "Core/TypingSound/TypingSoundMixer.h"
#include "Core/TypingSound/TypingSoundOutput.h"
#include "Core/TypingSound/TypingSoundPreference.h"
#include "Core/TypingSound/TypingSoundType.h"
#include "Platform/Clock.h"
#include "Platform/Preferences.h"

// Typing sounds: a sample for every key press and release and every left or
// right click anywhere on the desktop while switched on.
//
// The selected pack's samples ("<RawValue>_<soundId>.wav" in the sounds
// folder) are read once per process, converted to the output's rate and kept
// by namespaced sound id ("Crystal::a_down"); the mixer holds one voice per
// sound id of the active pack. Every event restarts the voice of its sound id
// on the output's stream, which stays open while typing sounds are on and is
// suspended once no voice has sounded for a moment, so typing sounds cost
// nothing at rest. Main thread only.
class TypingSoundService {
public:
    static constexpr int functionKeyCode = TypingSoundMapper::functionKeyCode;
    // Larger sample files are not read.
    static constexpr std::uintmax_t maximumSampleFileBytes = 8 << 20;

    // A whole file's bytes, or the reason it cannot be read.
    using ReadFile = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;

    struct Environment {
        // Where the packs lie: share/quorvelai/TypingSounds.
        std::filesystem::path soundsFolder;
        std::unique_ptr<TypingSoundOutput> output;
        // Empty: read from disk.
        ReadFile readFile;
        // Times the output's rest; none is the system's clock.
        Platform::Clock* clock = nullptr;
    };
    // How long after a sound the output is looked at again: once no voice
    // sounds, it is suspended until the next one.
    static constexpr std::chrono::milliseconds idleCheckInterval{500};

    // The application's packs, played on the user's sound server.
    explicit TypingSoundService(Platform::Preferences& preferences);
    TypingSoundService(Platform::Preferences& preferences, Environment environment);
    virtual ~TypingSoundService();
    TypingSoundService(const TypingSoundService&) = delete;
    TypingSoundService& operator=(const TypingSoundService&) = delete;
    static TypingSoundService& shared();

    bool isEnabled() const { return isEnabled_; }
    double volume() const { return volume_; }
    TypingSoundType soundType() const { return soundType_; }

    // Re-reads the switch, the volume and the pack; applies the volume, then
    // prepares the pack when on and stops the output when off.
    void applyStoredPreferences();
    // Stores the switch; on prepares the pack, off closes the output.
    void setEnabled(bool enabled);
    // Stores the volume held within 0.1…1.0 and applies it.
    void setVolume(double volume);
    // Stores the pack; while on, loads it (once per process) and makes its voices.
    void setSoundType(TypingSoundType type);
    // setSoundType() after `delay` on `clock`, so whoever asks can show its
    // progress first. It runs here, not with the asker: the switch completes
    // even when the settings card that asked has closed. A later request
    // replaces a pending one.
    void setSoundTypeAfter(std::chrono::milliseconds delay, TypingSoundType type, Platform::Clock& clock);
    // The pack of a delayed switch still to come.
    std::optional<TypingSoundType> pendingSoundType() const { return pendingSoundType_; }
    // A delayed switch has been carried out.
    sigc::signal<void()>& signalPendingSoundTypeApplied() { return signalPendingSoundTypeApplied_; }

    virtual void playKeyDown(int keyCode);
    virtual void playKeyUp(int keyCode);
    virtual void playLeftMouseDown();
    virtual void playLeftMouseUp();
    virtual void playRightMouseDown();
    virtual void playRightMouseUp();

    // The sample file found for `soundId` of `type`, following the fallbacks.
    std::optional<std::filesystem::path> soundFile(const std::string& soundId, TypingSoundType type) const;
    // How many voices sound now.
    size_t playingVoiceCount();

private:
    void prepareCurrentSoundType();
    void preparePlayersForCurrentSoundType();
    void stopPlaybackEngine();
    void loadBuffer(const std::string& soundId, TypingSoundType type);
    std::vector<std::string> soundIdCandidates(const std::string& soundId) const;
    static std::string namespacedSoundId(const std::string& soundId, TypingSoundType type);
    void play(const std::optional<std::string>& soundId);
    bool ensureEngineStarted();
    void suspendWhenIdle();
    void applyVolume();

    Platform::Preferences& preferences_;
    Environment environment_;
    TypingSoundMapper mapper_;
    // Decoded samples of every pack loaded so far, by namespaced sound id.
    std::map<std::string, TypingSoundMixer::Sample> buffers_;
    std::set<TypingSoundType> loadedSoundTypes_;
    // The pack the mixer's voices were made for.
    std::optional<TypingSoundType> activePlayerSoundType_;
    bool isEngineStarted_ = false;
    bool isEnabled_ = false;
    double volume_ = TypingSoundPreference::defaultVolume;
    TypingSoundType soundType_ = TypingSoundPreference::defaultSoundType;
    std::optional<TypingSoundType> pendingSoundType_;
    Platform::ClockTimer pendingSoundTypeTimer_;
    Platform::ClockTimer idleCheck_;
    sigc::signal<void()> signalPendingSoundTypeApplied_;
    // Rendered on the output's audio thread; the destructor stops the output
    // before the mixer goes.
    TypingSoundMixer mixer_;
};
