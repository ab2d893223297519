#include "Core/SoundEQ/SystemAudioEqualizerService.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "Core/SoundEQ/SoundEQPreference.h"
#include "Core/SoundEQ/SoundEQRoutingFile.h"
#include "Platform/AppPaths.h"
#include "Platform/MainLoop.h"
#include "Platform/SystemLog.h"

namespace {

constexpr const char* clientName = "Quorvel Sound EQ";
constexpr const char* sinkDescription = "Quorvel Sound EQ";
// Marks our filter sinks, so a later launch finds what a crashed run left; the
// second mark names the connection of the run that loaded the sink.
constexpr const char* ownerProperty = "quorvelai.equalizer=1";
constexpr const char* ownerClientKey = "quorvelai.equalizer.client";

void log(const std::string& event)
{
    Platform::SystemLog::write("SystemAudioEqualizerService: " + event);
}

std::string operationText(Platform::AudioServerFailure::Step step)
{
    using Step = Platform::AudioServerFailure::Step;
    switch (step) {
    case Step::connect: return "サウンドサーバーへの接続";
    case Step::createSink: return "仮想出力の作成";
    case Step::startCapture: return "音声の取り込みの開始";
    case Step::createOutput: return "出力ストリームの作成";
    case Step::moveStream: return "音声ストリームの移動";
    }
    return {};
}

// A key no other block of this folder has, within the plugin's 48 bits.
uint64_t newBlockKey()
{
    std::random_device device;
    const uint64_t key = (uint64_t{device()} << 32) | device();
    return key % SoundEQSharedBlock::keyLimit;
}

std::string sinkNameFor(uint64_t key)
{
    return SystemAudioEqualizerService::sinkNamePrefix + SoundEQSharedBlock::keyText(key);
}

std::vector<double> normalizedGains(const std::vector<double>& gains)
{
    std::vector<double> normalized(10, 0.0);
    for (size_t i = 0; i < normalized.size() && i < gains.size(); ++i) {
        normalized[i] = Settings::clampedGain(gains[i]);
    }
    return normalized;
}

}  // namespace

SystemAudioEqualizerError SystemAudioEqualizerError::serverOperationFailed(std::string operation, std::string status)
{
    return {Kind::serverOperationFailed, std::move(operation), std::move(status)};
}

SystemAudioEqualizerError SystemAudioEqualizerError::from(const Platform::AudioServerFailure& failure)
{
    return serverOperationFailed(operationText(failure.step), failure.status);
}

bool SystemAudioEqualizerError::isConnectionFailure() const
{
    return kind == Kind::serverOperationFailed &&
           operation == operationText(Platform::AudioServerFailure::Step::connect);
}

std::string SystemAudioEqualizerError::description() const
{
    switch (kind) {
    case Kind::serverOperationFailed: return operation + "に失敗しました。(" + status + ")";
    case Kind::missingProcessObject: return "Quorvelの音声プロセスを特定できませんでした。";
    case Kind::unsupportedTapFormat: return "システム音声の形式をEQ処理できませんでした。";
    }
    return {};
}

SystemAudioEqualizerService::SystemAudioEqualizerService(Platform::Preferences& preferences)
    : SystemAudioEqualizerService(preferences, Environment{})
{
}

SystemAudioEqualizerService::SystemAudioEqualizerService(Platform::Preferences& preferences, Environment environment)
    : preferences_(preferences),
      environment_(std::move(environment)),
      currentGains_(SoundEQPreference::gains(preferences)),
      isPitchChangeEnabled_(Settings::soundEQPitchEnabled.get(preferences)),
      currentPitchCents_(SoundEQPreference::pitchCentsInRange(preferences)),
      self_(std::make_shared<SystemAudioEqualizerService*>(this))
{
    if (!environment_.clock) {
        environment_.clock = &Platform::Clock::system();
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (environment_.guardProgram.empty() && !error) {
        // Beside the program in the build tree, in libexec/quorvelai/ once installed.
        const auto beside = executable.parent_path() / SoundEQRoutingGuard::programName;
        const auto installed =
            executable.parent_path().parent_path() / "libexec/quorvelai" / SoundEQRoutingGuard::programName;
        environment_.guardProgram = std::filesystem::exists(beside) ? beside : installed;
    }
    if (environment_.plugin.empty() && !error) {
        // lib/ladspa/ beside bin/: the build tree and an installed prefix alike.
        environment_.plugin = executable.parent_path().parent_path() / "lib/ladspa" / pluginFileName;
    }
}

SystemAudioEqualizerService::~SystemAudioEqualizerService()
{
    *self_ = nullptr;
    stop();
}

SystemAudioEqualizerService& SystemAudioEqualizerService::shared()
{
    static SystemAudioEqualizerService service(
        Platform::Preferences::shared(),
        {std::nullopt,
         nullptr,
         Platform::AppPaths::shared().applicationSupportDirectory() / "sound-eq-routing.json",
         {},
         {},
         {}});
    return service;
}

std::filesystem::path SystemAudioEqualizerService::blockDirectory() const
{
    return environment_.blockDirectory.empty() ? SoundEQSharedBlock::runtimeDirectory() : environment_.blockDirectory;
}

// MARK: - Launch

void SystemAudioEqualizerService::applyStoredPreferences()
{
    launchRetry_.cancel();
    firstLaunchTry_.reset();
    applyGains(SoundEQPreference::gains(preferences_));
    setPitchChangeEnabled(Settings::soundEQPitchEnabled.get(preferences_));
    setPitchCents(SoundEQPreference::pitchCentsInRange(preferences_));
    if (!Settings::soundEQEnabled.get(preferences_)) {
        stop();
        // Under the lifecycle lock, like every start: one asked for meanwhile
        // begins once the leftovers are gone.
        leftoverRecovery_ = std::jthread([this] { recoverLeftoverRouting(); });
        return;
    }
    recoverLeftoverRouting();
    startAtLaunch();
}

void SystemAudioEqualizerService::startAtLaunch()
{
    auto& clock = *environment_.clock;
    if (!firstLaunchTry_) {
        firstLaunchTry_ = clock.now();
    }
    auto started = start();
    if (started) {
        firstLaunchTry_.reset();
        return;
    }
    // At login the sound server may come up after us: wait for it a while.
    if (started.error().isConnectionFailure() &&
        clock.now() - *firstLaunchTry_ + serverRetryInterval <=
            std::chrono::duration_cast<Platform::Clock::Duration>(serverWaitAtLaunch)) {
        launchRetry_ = clock.schedule(serverRetryInterval, [this] {
            if (Settings::soundEQEnabled.get(preferences_) && !isRunning_) {
                recoverLeftoverRouting();
                startAtLaunch();
            }
        });
        return;
    }
    firstLaunchTry_.reset();
    log("failed to restore EQ: " + started.error().description());
    Settings::soundEQEnabled.set(false, preferences_);
}

namespace {

// Our sinks whose run is gone. A sink whose loading connection is still there
// belongs to a run that goes on (another instance on a shared server) and is
// left to it; a sink with no owner mark is always a leftover.
std::vector<Platform::AudioSinkInfo> leftoverSinks(Platform::AudioSystemRouter& router)
{
    const auto clients = router.clients();
    const auto isLiveRun = [&](const std::string& owner) {
        return std::ranges::any_of(clients, [&](const Platform::AudioClientInfo& client) {
            return std::to_string(client.index) == owner && client.name == clientName;
        });
    };
    std::vector<Platform::AudioSinkInfo> leftovers;
    for (const auto& sink : router.sinks()) {
        if (!sink.name.starts_with(SystemAudioEqualizerService::sinkNamePrefix) ||
            sink.ownerModule == Platform::AudioSinkInfo{}.ownerModule) {
            continue;
        }
        const auto owner = sink.properties.find(ownerClientKey);
        if (owner == sink.properties.end() || !isLiveRun(owner->second)) {
            leftovers.push_back(sink);
        }
    }
    return leftovers;
}

// The sink a filter sink plays into, as the server names it.
std::optional<std::string> masterOf(const Platform::AudioSinkInfo& sink)
{
    const auto master = sink.properties.find("device.master_device");
    return master == sink.properties.end() ? std::nullopt : std::optional(master->second);
}

}  // namespace

// A run that ended without giving back (killed, crashed, and its guard gone
// too) leaves its filter sink, the streams on it and the changed
// stream-restore entries behind; until now the sink played them equalised
// with the last gains. Each stream goes to the output that sink played into,
// the sink and its block go, and the entries are written back.
void SystemAudioEqualizerService::recoverLeftoverRouting()
{
    std::lock_guard lock(lifecycleLock);
    if (isRouted()) {
        return;
    }
    auto saved = SoundEQRoutingFile::load(environment_.savedRoutingFile);
    auto router = Platform::AudioSystemRouter::connect(environment_.server, clientName);
    if (!router) {
        return;
    }
    const auto sinks = (*router)->sinks();
    for (const auto& leftover : leftoverSinks(**router)) {
        const auto master = masterOf(leftover);
        const auto output = std::ranges::find_if(sinks, [&](const auto& s) { return master && s.name == *master; });
        for (const auto& stream : (*router)->playbackStreams()) {
            if (stream.sink == leftover.index && output != sinks.end()) {
                (void)(*router)->moveStream(stream.index, output->index);
            }
        }
        (*router)->unloadModule(leftover.ownerModule);
        const auto key = SoundEQSharedBlock::keyOfText(
            std::string_view(leftover.name).substr(std::string_view(sinkNamePrefix).size()));
        if (key) {
            std::error_code ignored;
            std::filesystem::remove(SoundEQSharedBlock::path(blockDirectory(), *key), ignored);
        }
    }
    if (saved) {
        (*router)->writeStreamRestoreEntries(*saved);
    }
    SoundEQRoutingFile::remove(environment_.savedRoutingFile);
}

// MARK: - Switching

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::setEnabled(bool enabled)
{
    launchRetry_.cancel();
    if (enabled) {
        if (auto started = start(); !started) {
            return started;
        }
    } else {
        std::lock_guard lock(lifecycleLock);
        if (isRunning_) {
            // Flat and silent at once; the streams go back only if it stays off.
            isRunning_ = false;
            publishSettings();
            routeRelease_ = environment_.clock->schedule(
                std::chrono::duration_cast<Platform::Clock::Duration>(routeReleaseDelay), [this] {
                    std::lock_guard lock(lifecycleLock);
                    if (!isRunning_) {
                        stopLocked();
                    }
                });
        }
    }
    Settings::soundEQEnabled.set(enabled, preferences_);
    return {};
}

SoundEQSharedBlock::Settings SystemAudioEqualizerService::liveSettings() const
{
    SoundEQSharedBlock::Settings settings;
    if (!isRunning_) {
        return settings;
    }
    for (size_t band = 0; band < settings.gains.size() && band < currentGains_.size(); ++band) {
        settings.gains[band] = static_cast<float>(currentGains_[band]);
    }
    settings.pitchCents = isPitchChangeEnabled_ ? static_cast<float>(currentPitchCents_) : 0.0f;
    return settings;
}

void SystemAudioEqualizerService::publishSettings()
{
    if (block_) {
        block_->write(liveSettings());
    }
}

void SystemAudioEqualizerService::setGains(const std::vector<double>& gains)
{
    applyGains(normalizedGains(gains));
}

void SystemAudioEqualizerService::applyGains(std::vector<double> gains)
{
    currentGains_ = std::move(gains);
    publishSettings();
}

void SystemAudioEqualizerService::setPitchChangeEnabled(bool enabled)
{
    std::lock_guard lock(lifecycleLock);
    isPitchChangeEnabled_ = enabled;
    Settings::soundEQPitchEnabled.set(enabled, preferences_);
    publishSettings();
}

void SystemAudioEqualizerService::setPitchCents(double cents)
{
    std::lock_guard lock(lifecycleLock);
    currentPitchCents_ = Settings::clampedPitchCents(cents);
    Settings::soundEQPitchCents.set(currentPitchCents_, preferences_);
    publishSettings();
}

// MARK: - Start

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::start()
{
    std::lock_guard lock(lifecycleLock);
    routeRelease_.cancel();
    if (isRouted()) {
        // Still routed from a moment ago: the block follows the settings again.
        isRunning_ = true;
        publishSettings();
        return {};
    }
    auto started = startLocked();
    if (!started) {
        stopLocked();
    }
    return started;
}

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::startLocked()
{
    using Failure = SystemAudioEqualizerError;
    using Step = Platform::AudioServerFailure::Step;
    auto router = Platform::AudioSystemRouter::connect(environment_.server, clientName);
    if (!router) {
        return std::unexpected(Failure::from(router.error()));
    }
    router_ = std::move(*router);

    // The output is the default sink at this moment; ours never is.
    auto output = router_->defaultSink();
    if (!output || output->name.starts_with(sinkNamePrefix)) {
        return std::unexpected(Failure::serverOperationFailed(operationText(Step::createOutput), "No such entity"));
    }
    if (output->sampleRate == 0) {
        return std::unexpected(Failure{Failure::Kind::unsupportedTapFormat, {}, {}});
    }
    outputSink_ = *output;
    // The guard comes first: from the sink's loading on, a death of ours
    // leaves nothing behind.
    guard_ =
        SoundEQRoutingGuard::Link::start(environment_.guardProgram, environment_.server, environment_.savedRoutingFile);
    if (guard_) {
        guard_->outputChosen(outputSink_.name);
    }

    // The block exists, with the settings in it, before the plugin maps it.
    isRunning_ = true;
    const uint64_t key = newBlockKey();
    auto block = SoundEQSharedBlock::Writer::create(SoundEQSharedBlock::path(blockDirectory(), key), liveSettings());
    if (!block) {
        return std::unexpected(Failure::serverOperationFailed(operationText(Step::createSink), block.error()));
    }
    block_ = std::move(*block);
    if (guard_) {
        guard_->blockMade(block_->path());
    }

    sinkName_ = sinkNameFor(key);
    const std::string ownerClient = std::string(ownerClientKey) + "=" + std::to_string(router_->clientIndex());
    const auto half = static_cast<double>(SoundEQSharedBlock::keyHalfLimit);
    const std::vector<double> controls{std::floor(static_cast<double>(key) / half),
                                       static_cast<double>(key % SoundEQSharedBlock::keyHalfLimit)};
    // The plugin filters pairs of channels: an output of an odd count (mono)
    // gets a stereo sink, which the server mixes down for it.
    const auto channels = outputSink_.channels % 2 ? std::optional<uint8_t>(2) : std::nullopt;
    std::vector<std::string> properties{ownerProperty, ownerClient};
    // PipeWire runs the whole graph in one quantum, and any stage that stalls
    // longer than that gaps; a longer one rides the stalls of a busy machine
    // at the cost of that much latency for every stream that asks for no
    // less. PulseAudio has no such property and ignores it.
    if (router_->isPipeWire()) {
        properties.push_back("node.latency=" + std::to_string(pipeWireQuantumFrames) + "/" +
                             std::to_string(outputSink_.sampleRate ? outputSink_.sampleRate : 48000));
    }
    auto module = router_->loadFilterSink(sinkName_, outputSink_.name, channels, environment_.plugin.string(),
                                          pluginLabel, controls, sinkDescription, properties);
    if (!module) {
        return std::unexpected(Failure::from(module.error()));
    }
    sinkModule_ = *module;
    if (guard_) {
        guard_->sinkLoaded(sinkModule_, sinkName_);
    }
    auto sink = router_->sink(sinkName_);
    if (!sink) {
        return std::unexpected(Failure::serverOperationFailed(operationText(Step::createSink), "No such entity"));
    }
    sinkIndex_ = sink->index;

    // The entries are kept before any stream moves: a move changes them.
    savedRestoreEntries_ = router_->streamRestoreEntries();
    if (savedRestoreEntries_) {
        SoundEQRoutingFile::save(environment_.savedRoutingFile, *savedRestoreEntries_);
    }
    auto post = [weak = std::weak_ptr(self_)](auto action) {
        Platform::MainLoop::post([weak, action] {
            if (auto self = weak.lock(); self && *self) {
                action(**self);
            }
        });
    };
    router_->setEventHandlers(
        [post](uint32_t stream) { post([stream](SystemAudioEqualizerService& self) { self.routeNewStream(stream); }); },
        [post, outputIndex = outputSink_.index](uint32_t sink) {
            if (sink == outputIndex) {
                post([](SystemAudioEqualizerService& self) { self.handleOutputLost(); });
            }
        });
    return routeStreamsToVirtualSink();
}

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::routeStreamsToVirtualSink()
{
    for (const auto& stream : router_->playbackStreams()) {
        if (stream.processID == getpid() || stream.sink == sinkIndex_ || stream.ownerModule == sinkModule_) {
            continue;
        }
        auto moved = router_->moveStream(stream.index, sinkIndex_);
        if (moved) {
            noteMoved(stream.index, stream.sink);
            continue;
        }
        // A stream that ended meanwhile is no failure.
        const auto streams = router_->playbackStreams();
        if (std::ranges::any_of(streams, [&](const auto& s) { return s.index == stream.index; })) {
            return std::unexpected(SystemAudioEqualizerError::from(moved.error()));
        }
    }
    return {};
}

void SystemAudioEqualizerService::routeNewStream(uint32_t stream)
{
    std::lock_guard lock(lifecycleLock);
    if (!isRouted() || movedStreams_.contains(stream)) {
        return;
    }
    for (const auto& route : router_->playbackStreams()) {
        if (route.index != stream || route.processID == getpid() || route.sink == sinkIndex_ ||
            route.ownerModule == sinkModule_) {
            continue;
        }
        if (router_->moveStream(route.index, sinkIndex_)) {
            noteMoved(route.index, route.sink);
        }
    }
}

void SystemAudioEqualizerService::noteMoved(uint32_t stream, uint32_t fromSink)
{
    movedStreams_[stream] = fromSink;
    if (guard_) {
        guard_->streamMoved(stream, fromSink);
    }
}

void SystemAudioEqualizerService::handleOutputLost()
{
    std::lock_guard lock(lifecycleLock);
    if (!isRouted()) {
        return;
    }
    log("output device went away; EQ stopped and streams restored");
    stopLocked();
}

// MARK: - Stop

void SystemAudioEqualizerService::stopLocked()
{
    routeRelease_.cancel();
    if (router_) {
        router_->setEventHandlers({}, {});
        const auto sinks = router_->sinks();
        for (const auto& [stream, sink] : movedStreams_) {
            if (std::ranges::any_of(sinks, [&](const auto& s) { return s.index == sink; })) {
                (void)router_->moveStream(stream, sink);
            }
        }
    }
    if (router_ && sinkModule_ != UINT32_MAX) {
        router_->unloadModule(sinkModule_);
    }
    // The plugin's mapping outlives the file; nothing reads it any more.
    block_.reset();
    if (router_ && savedRestoreEntries_) {
        router_->writeStreamRestoreEntries(*savedRestoreEntries_);
    }
    if (savedRestoreEntries_) {
        SoundEQRoutingFile::remove(environment_.savedRoutingFile);
    }
    savedRestoreEntries_.reset();
    movedStreams_.clear();
    // Everything is back: the guard leaves without touching anything.
    if (guard_) {
        guard_->release();
        guard_.reset();
    }
    router_.reset();
    sinkModule_ = UINT32_MAX;
    sinkName_.clear();
    sinkIndex_ = 0;
    isRunning_ = false;
}

void SystemAudioEqualizerService::stop()
{
    std::lock_guard lock(lifecycleLock);
    stopLocked();
}

// MARK: - State

std::optional<std::string> SystemAudioEqualizerService::virtualSinkName() const
{
    return isRouted() ? std::optional(sinkName_) : std::nullopt;
}

std::optional<std::string> SystemAudioEqualizerService::outputSinkName() const
{
    return isRouted() ? std::optional(outputSink_.name) : std::nullopt;
}

std::optional<std::filesystem::path> SystemAudioEqualizerService::sharedBlockPath() const
{
    return block_ ? std::optional(block_->path()) : std::nullopt;
}

std::optional<pid_t> SystemAudioEqualizerService::guardProcess() const
{
    return guard_ ? std::optional(guard_->pid()) : std::nullopt;
}
