#include "Core/Audio/SystemAudioEqualizerService.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Core/Audio/SoundEQPreference.h"
#include "Core/Audio/SoundEQRoutingFile.h"
#include "Platform/AppPaths.h"
#include "Platform/MainLoop.h"
#include "Platform/SystemLog.h"

namespace {

constexpr const char* clientName = "Quorvel Sound EQ";
constexpr const char* sinkDescription = "Quorvel Sound EQ";
constexpr const char* sourceDescription = "Quorvel Sound EQ (処理済み)";
constexpr const char* sourceSuffix = "_output";
// Marks our modules' devices and streams, so a later launch finds what a
// crashed run left; the second mark names the connection of the run that
// loaded them.
constexpr const char* ownerProperty = "quorvelai.equalizer=1";
constexpr const char* ownerClientKey = "quorvelai.equalizer.client";
// Our source carries only the equaliser's own output on its way to the
// loopback: classed as a monitor, the way mixers and desktops tell the
// sources that are no microphone.
constexpr const char* sourceClassProperty = "device.class=monitor";

void log(const std::string& event)
{
    Platform::SystemLog::write("SystemAudioEqualizerService: " + event);
}

std::string operationText(Platform::AudioServerFailure::Step step)
{
    using Step = Platform::AudioServerFailure::Step;
    switch (step) {
    case Step::connect:
        return "サウンドサーバーへの接続";
    case Step::createSink:
        return "仮想出力の作成";
    case Step::startCapture:
        return "音声の取り込みの開始";
    case Step::createOutput:
        return "出力ストリームの作成";
    case Step::moveStream:
        return "音声ストリームの移動";
    case Step::createSource:
        return "処理済み音声の入力の作成";
    case Step::createLoopback:
        return "出力への接続の作成";
    }
    return {};
}

std::string newSinkName()
{
    gchar* uuid = g_uuid_string_random();
    std::string name = std::string(SystemAudioEqualizerService::sinkNamePrefix) + uuid;
    g_free(uuid);
    // Sink names take no hyphen-free form requirement, but keep them plain.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::vector<double> normalizedGains(const std::vector<double>& gains)
{
    std::vector<double> normalized(10, 0.0);
    for (size_t i = 0; i < normalized.size() && i < gains.size(); ++i) {
        normalized[i] = SoundEQPreference::clampedGain(gains[i]);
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
    return kind == Kind::serverOperationFailed && operation == operationText(Platform::AudioServerFailure::Step::connect);
}

std::string SystemAudioEqualizerError::description() const
{
    switch (kind) {
    case Kind::serverOperationFailed:
        return operation + "に失敗しました。(" + status + ")";
    case Kind::missingProcessObject:
        return "Quorvelの音声プロセスを特定できませんでした。";
    case Kind::unsupportedTapFormat:
        return "システム音声の形式をEQ処理できませんでした。";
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
      isPitchChangeEnabled_(SoundEQPreference::isPitchEnabled(preferences)),
      currentPitchCents_(SoundEQPreference::clampedPitchCents(SoundEQPreference::pitchCents(preferences))),
      self_(std::make_shared<SystemAudioEqualizerService*>(this))
{
    if (!environment_.clock) {
        environment_.clock = &Platform::Clock::system();
    }
    if (environment_.guardProgram.empty()) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        // Beside the program in the build tree, in libexec/quorvelai/ once installed.
        const auto beside = executable.parent_path() / SoundEQRoutingGuard::programName;
        const auto installed =
            executable.parent_path().parent_path() / "libexec/quorvelai" / SoundEQRoutingGuard::programName;
        if (!error) {
            environment_.guardProgram = std::filesystem::exists(beside) ? beside : installed;
        }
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
        {std::nullopt, nullptr, Platform::AppPaths::shared().applicationSupportDirectory() / "sound-eq-routing.json", {}});
    return service;
}

// MARK: - Launch

void SystemAudioEqualizerService::applyStoredPreferences()
{
    launchRetry_.cancel();
    firstLaunchTry_.reset();
    setGains(SoundEQPreference::gains(preferences_));
    setPitchChangeEnabled(SoundEQPreference::isPitchEnabled(preferences_));
    setPitchCents(SoundEQPreference::clampedPitchCents(SoundEQPreference::pitchCents(preferences_)));
    if (!SoundEQPreference::isEnabled(preferences_)) {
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
    if (started.error().isConnectionFailure() && clock.now() - *firstLaunchTry_ + serverRetryInterval <=
                                                     std::chrono::duration_cast<Platform::Clock::Duration>(
                                                         serverWaitAtLaunch)) {
        launchRetry_ = clock.schedule(serverRetryInterval, [this] {
            if (SoundEQPreference::isEnabled(preferences_) && !isRunning_) {
                recoverLeftoverRouting();
                startAtLaunch();
            }
        });
        return;
    }
    firstLaunchTry_.reset();
    log("failed to restore EQ: " + started.error().description());
    SoundEQPreference::saveEnabled(false, preferences_);
}

namespace {

// The value of `key=` in a module's arguments, up to the next blank or quote.
std::optional<std::string> argumentValue(const std::string& arguments, const std::string& key)
{
    const auto at = arguments.find(key + "=");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + key.size() + 1;
    const auto end = arguments.find_first_of(" '\"", start);
    return arguments.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Leftovers {
    // Loopbacks first: each plays a source of ours.
    std::vector<uint32_t> modules;
    std::vector<std::filesystem::path> pipeFolders;
};

// The modules of runs that are gone: every module whose arguments name a
// device of ours. One whose loading connection is still there belongs to a
// run that goes on (another instance on a shared server) and is left to it;
// one with no owner mark is always a leftover.
Leftovers leftoversOf(Platform::AudioSystemRouter& router)
{
    const auto clients = router.clients();
    const auto isLiveRun = [&](const std::string& owner) {
        return std::ranges::any_of(clients, [&](const Platform::AudioClientInfo& client) {
            return std::to_string(client.index) == owner && client.name == clientName;
        });
    };
    Leftovers leftovers;
    std::vector<uint32_t> devices;
    for (const auto& module : router.modules()) {
        if (module.argument.find(SystemAudioEqualizerService::sinkNamePrefix) == std::string::npos) {
            continue;
        }
        if (const auto owner = argumentValue(module.argument, ownerClientKey); owner && isLiveRun(*owner)) {
            continue;
        }
        (module.name == "module-loopback" ? leftovers.modules : devices).push_back(module.index);
        if (const auto file = argumentValue(module.argument, "file")) {
            leftovers.pipeFolders.push_back(std::filesystem::path(*file).parent_path());
        }
    }
    leftovers.modules.insert(leftovers.modules.end(), devices.begin(), devices.end());
    return leftovers;
}

}  // namespace

// A run that ended without stopping (killed, crashed) leaves its modules, the
// folder of their FIFOs and the changed stream-restore entries behind; all go
// before anything else.
void SystemAudioEqualizerService::recoverLeftoverRouting()
{
    std::lock_guard lock(lifecycleLock);
    if (isRunning_) {
        return;
    }
    auto saved = SoundEQRoutingFile::load(environment_.savedRoutingFile);
    auto router = Platform::AudioSystemRouter::connect(environment_.server, clientName);
    if (!router) {
        return;
    }
    const auto leftovers = leftoversOf(**router);
    for (uint32_t module : leftovers.modules) {
        (*router)->unloadModule(module);
    }
    for (const auto& folder : leftovers.pipeFolders) {
        Platform::AudioPipeFolder::removeLeftover(folder);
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
        stop();
    }
    SoundEQPreference::saveEnabled(enabled, preferences_);
    return {};
}

void SystemAudioEqualizerService::setGains(const std::vector<double>& gains)
{
    currentGains_ = normalizedGains(gains);
    if (equalizer_) {
        equalizer_->setGains(currentGains_);
    }
}

void SystemAudioEqualizerService::setPitchChangeEnabled(bool enabled)
{
    std::lock_guard lock(lifecycleLock);
    isPitchChangeEnabled_ = enabled;
    SoundEQPreference::savePitchEnabled(enabled, preferences_);
    updatePitchTopologyLocked();
}

void SystemAudioEqualizerService::setPitchCents(double cents)
{
    std::lock_guard lock(lifecycleLock);
    currentPitchCents_ = SoundEQPreference::clampedPitchCents(cents);
    SoundEQPreference::savePitchCents(currentPitchCents_, preferences_);
    updatePitchTopologyLocked();
}

bool SystemAudioEqualizerService::needsPitchStage() const
{
    return isPitchChangeEnabled_ && std::abs(currentPitchCents_) >= 0.5;
}

// The pitch stage comes and goes inside our audio thread only: the modules,
// the FIFOs and the routing stay as they are.
void SystemAudioEqualizerService::updatePitchTopologyLocked()
{
    if (!isRunning_) {
        return;
    }
    if (needsPitchStage() == (pitchStage_.load() != nullptr)) {
        if (auto* stage = pitchStage_.load()) {
            stage->setCents(currentPitchCents_);
        }
        return;
    }
    std::unique_ptr<Platform::TimePitchShifter> next;
    if (needsPitchStage()) {
        next = std::make_unique<Platform::TimePitchShifter>(outputSink_.sampleRate, 2, currentPitchCents_);
    }
    pipe_->withProcessingPaused([&] {
        pitchStage_.store(next.get());
        std::swap(pitchStageOwner_, next);
    });
}

// MARK: - Start

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::start()
{
    std::lock_guard lock(lifecycleLock);
    if (isRunning_) {
        setGains(currentGains_);
        if (auto* stage = pitchStage_.load()) {
            stage->setCents(currentPitchCents_);
        }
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
    guard_ = SoundEQRoutingGuard::Link::start(environment_.guardProgram, environment_.server,
                                              environment_.savedRoutingFile);
    if (guard_) {
        guard_->outputChosen(outputSink_.name);
    }
    ringBuffer_.configure(2);
    ringBuffer_.reset();

    auto folder = Platform::AudioPipeFolder::create();
    if (!folder) {
        return std::unexpected(Failure::serverOperationFailed(operationText(Step::createSink), folder.error()));
    }
    pipeFolder_ = std::move(*folder);
    if (guard_) {
        guard_->pipeFolderMade(pipeFolder_->path());
    }
    const auto sinkFile = pipeFolder_->path() / "sink";
    const auto sourceFile = pipeFolder_->path() / "source";
    sinkName_ = newSinkName();
    const std::string ownerClient = std::string(ownerClientKey) + "=" + std::to_string(router_->clientIndex());
    auto module = router_->loadPipeSink(sinkName_, sinkFile, outputSink_.sampleRate, 2, sinkDescription,
                                        {ownerProperty, ownerClient});
    if (!module) {
        return std::unexpected(Failure::from(module.error()));
    }
    sinkModule_ = *module;
    if (guard_) {
        guard_->sinkLoaded(sinkModule_, sinkName_);
    }
    if (auto sink = router_->sink(sinkName_)) {
        sinkIndex_ = sink->index;
    }
    // Left alone, the sink writes about 10 ms at a time, a step as long as
    // the loopback's whole margin.
    Platform::AudioStreamOptions hold{"Quorvel Sound EQ block size", sinkName_ + ".monitor", outputSink_.sampleRate,
                                      2, preferredBufferFrames, true, true};
    auto held = Platform::AudioCaptureStream::open(*router_, hold, {});
    if (!held) {
        return std::unexpected(Failure::from(held.error()));
    }
    sinkLatencyHold_ = std::move(*held);
    sourceName_ = sinkName_ + sourceSuffix;
    auto source = router_->loadPipeSource(sourceName_, sourceFile, outputSink_.sampleRate, 2, sourceDescription,
                                          {ownerProperty, ownerClient, sourceClassProperty});
    if (!source) {
        return std::unexpected(Failure::from(source.error()));
    }
    sourceModule_ = *source;
    if (guard_) {
        guard_->moduleLoaded(sourceModule_);
    }

    equalizer_ = std::make_unique<ParametricEqualizer>(outputSink_.sampleRate, 2);
    equalizer_->setGains(currentGains_);
    liveEqualizer_.store(equalizer_.get());
    if (needsPitchStage()) {
        pitchStageOwner_ = std::make_unique<Platform::TimePitchShifter>(outputSink_.sampleRate, 2, currentPitchCents_);
        pitchStage_.store(pitchStageOwner_.get());
    }
    // The thread may hand over its first block before start() returns: it
    // passes itself along with each one.
    auto pipe = Platform::AudioPipeThread::start(
        sinkFile, sourceFile, 2,
        [this](float* samples, size_t frames, Platform::AudioPipeThread& pipe) { forwardCaptured(samples, frames, pipe); });
    if (!pipe) {
        return std::unexpected(Failure::serverOperationFailed(operationText(Step::startCapture), pipe.error()));
    }
    pipe_ = std::move(*pipe);

    // Last: it starts the sound towards the output.
    auto loopback = router_->loadLoopback(sourceName_, outputSink_.name, loopbackLatencyMilliseconds,
                                          loopbackCatchUpMilliseconds,
                                          {ownerProperty, ownerClient, "media.name=\"Quorvel Sound EQ\""});
    if (!loopback) {
        return std::unexpected(Failure::from(loopback.error()));
    }
    loopbackModule_ = *loopback;
    if (guard_) {
        guard_->moduleLoaded(loopbackModule_);
    }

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
    // The loopback goes with the output; the output's going stops us.
    router_->setEventHandlers(
        [post](uint32_t stream) { post([stream](SystemAudioEqualizerService& self) { self.routeNewStream(stream); }); },
        [post, outputIndex = outputSink_.index](uint32_t sink) {
            if (sink == outputIndex) {
                post([](SystemAudioEqualizerService& self) { self.handleOutputLost(); });
            }
        });
    if (auto routed = routeStreamsToVirtualSink(); !routed) {
        return routed;
    }
    isRunning_ = true;
    return {};
}

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::routeStreamsToVirtualSink()
{
    for (const auto& stream : router_->playbackStreams()) {
        if (isOurs(stream)) {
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

// Our own streams stay where they are: the typing sounds, what already plays
// on our sink, and the loopback, which plays our source on the output.
bool SystemAudioEqualizerService::isOurs(const Platform::AudioStreamRoute& stream) const
{
    return stream.processID == getpid() || stream.sink == sinkIndex_ || stream.ownerModule == loopbackModule_;
}

void SystemAudioEqualizerService::routeNewStream(uint32_t stream)
{
    std::lock_guard lock(lifecycleLock);
    if (!isRunning_ || movedStreams_.contains(stream)) {
        return;
    }
    for (const auto& route : router_->playbackStreams()) {
        if (route.index != stream || isOurs(route)) {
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
    if (!isRunning_) {
        return;
    }
    log("output device went away; EQ stopped and streams restored");
    stopLocked();
}

// MARK: - Audio thread

// Each block our sink wrote goes through the ring and on to our source at
// once: the whole chain runs on the sink's clock. The ring holds nothing
// between blocks; it only carries a block larger than one step.
void SystemAudioEqualizerService::forwardCaptured(const float* samples, size_t frames,
                                                  Platform::AudioPipeThread& pipe)
{
    const AudioBuffer captured{2, static_cast<uint32_t>(frames * 2 * sizeof(float)), const_cast<float*>(samples)};
    ringBuffer_.write(std::span(&captured, 1));
    for (;;) {
        const int count = std::min(ringBuffer_.availableFrames(), static_cast<int>(forwardBlockFrames));
        if (count <= 0) {
            return;
        }
        AudioBuffer block{2, static_cast<uint32_t>(count * 2 * sizeof(float)), forwardBlock_.data()};
        ringBuffer_.read(std::span(&block, 1), count);
        if (auto* equalizer = liveEqualizer_.load(std::memory_order_acquire)) {
            equalizer->process(forwardBlock_.data(), static_cast<size_t>(count));
        }
        play(forwardBlock_.data(), static_cast<size_t>(count), pipe);
    }
}

// Hands processed frames to our source, through the pitch stage when there
// is one: it takes every frame and gives back what it has shifted so far.
void SystemAudioEqualizerService::play(const float* samples, size_t frames, Platform::AudioPipeThread& pipe)
{
    auto* stage = pitchStage_.load(std::memory_order_acquire);
    if (!stage) {
        pipe.write(samples, frames);
        return;
    }
    stage->push(samples, frames);
    std::array<float, 2 * 512> shifted;
    while (const size_t count = stage->pull(shifted.data(), shifted.size() / 2)) {
        pipe.write(shifted.data(), count);
    }
}

// MARK: - Stop

void SystemAudioEqualizerService::stopLocked()
{
    if (router_) {
        router_->setEventHandlers({}, {});
        const auto sinks = router_->sinks();
        for (const auto& [stream, sink] : movedStreams_) {
            if (std::ranges::any_of(sinks, [&](const auto& s) { return s.index == sink; })) {
                (void)router_->moveStream(stream, sink);
            }
        }
        // The loopback first, then what it plays from.
        for (const uint32_t module : {loopbackModule_, sourceModule_, sinkModule_}) {
            if (module != UINT32_MAX) {
                router_->unloadModule(module);
            }
        }
    }
    sinkLatencyHold_.reset();
    pipe_.reset();
    pipeFolder_.reset();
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
    liveEqualizer_.store(nullptr);
    pitchStage_.store(nullptr);
    pitchStageOwner_.reset();
    equalizer_.reset();
    router_.reset();
    ringBuffer_.reset();
    sinkModule_ = sourceModule_ = loopbackModule_ = UINT32_MAX;
    sinkName_.clear();
    sourceName_.clear();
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
    return isRunning_ ? std::optional(sinkName_) : std::nullopt;
}

std::optional<std::string> SystemAudioEqualizerService::outputSinkName() const
{
    return isRunning_ ? std::optional(outputSink_.name) : std::nullopt;
}

std::optional<std::string> SystemAudioEqualizerService::virtualSourceName() const
{
    return isRunning_ ? std::optional(sourceName_) : std::nullopt;
}

std::optional<uint32_t> SystemAudioEqualizerService::loopbackModule() const
{
    return isRunning_ ? std::optional(loopbackModule_) : std::nullopt;
}

std::optional<pid_t> SystemAudioEqualizerService::guardProcess() const
{
    return guard_ ? std::optional(guard_->pid()) : std::nullopt;
}

std::optional<double> SystemAudioEqualizerService::addedLatencyMilliseconds()
{
    std::lock_guard lock(lifecycleLock);
    if (!isRunning_) {
        return std::nullopt;
    }
    const auto sink = router_->sinkLatencyMicroseconds(sinkName_);
    const auto loopback = router_->loopbackLatencyMicroseconds(loopbackModule_);
    if (!sink || !loopback) {
        return std::nullopt;
    }
    double stage = 0;
    if (auto* pitch = pitchStage_.load()) {
        stage = 1000.0 * static_cast<double>(pitch->latencyFrames()) / outputSink_.sampleRate;
    }
    return (*sink + *loopback) / 1000 + stage;
}
