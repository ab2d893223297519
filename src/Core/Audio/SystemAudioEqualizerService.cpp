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
// Marks our null sinks, so a later launch finds what a crashed run left; the
// second mark names the connection of the run that loaded the sink.
constexpr const char* ownerProperty = "quorvelai.equalizer=1";
constexpr const char* ownerClientKey = "quorvelai.equalizer.client";
constexpr uint32_t outputPeriods = SystemAudioEqualizerService::outputPeriods;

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

// Our sinks whose run is gone. A sink whose loading connection is still there
// belongs to a run that goes on (another instance on a shared server) and is
// left to it; a sink with no owner mark is always a leftover.
std::vector<uint32_t> leftoverSinkModules(Platform::AudioSystemRouter& router)
{
    const auto clients = router.clients();
    const auto isLiveRun = [&](const std::string& owner) {
        return std::ranges::any_of(clients, [&](const Platform::AudioClientInfo& client) {
            return std::to_string(client.index) == owner && client.name == clientName;
        });
    };
    std::vector<uint32_t> modules;
    for (const auto& sink : router.sinks()) {
        if (!sink.name.starts_with(SystemAudioEqualizerService::sinkNamePrefix) ||
            sink.ownerModule == Platform::AudioSinkInfo{}.ownerModule) {
            continue;
        }
        const auto owner = sink.properties.find(ownerClientKey);
        if (owner == sink.properties.end() || !isLiveRun(owner->second)) {
            modules.push_back(sink.ownerModule);
        }
    }
    return modules;
}

}  // namespace

// A run that ended without stopping (killed, crashed) leaves its null sink
// and the changed stream-restore entries behind; both go before anything else.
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
    for (uint32_t module : leftoverSinkModules(**router)) {
        (*router)->unloadModule(module);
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

// The pitch stage comes and goes on the playback side only: the capture and
// the routing stay as they are.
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
    router_->withAudioThreadPaused([&] {
        pitchStage_.store(next.get());
        std::swap(pitchStageOwner_, next);
    });
    // The output's queue follows. Its new length is reached when it next
    // starts over: at once for a new stage, which runs it dry while it fills;
    // after a removal, at the next underrun.
    const uint32_t stageFrames = pitchStageOutputPeriods * preferredBufferFrames;
    const uint32_t queue = output_->targetLatencyFrames();
    output_->setLatencyFrames(needsPitchStage() ? queue + stageFrames : std::max(queue, stageFrames) - stageFrames);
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
    auto router = Platform::AudioSystemRouter::connect(environment_.server, clientName);
    if (!router) {
        return std::unexpected(Failure::from(router.error()));
    }
    router_ = std::move(*router);
    // Granted or not, the equaliser runs; without it, a loaded machine gaps more.
    router_->raiseAudioThreadPriority();

    // The output is the default sink at this moment; ours never is.
    auto output = router_->defaultSink();
    if (!output || output->name.starts_with(sinkNamePrefix)) {
        return std::unexpected(Failure::serverOperationFailed(
            operationText(Platform::AudioServerFailure::Step::createOutput), "No such entity"));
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

    sinkName_ = newSinkName();
    const std::string ownerClient = std::string(ownerClientKey) + "=" + std::to_string(router_->clientIndex());
    auto module =
        router_->loadNullSink(sinkName_, outputSink_.sampleRate, 2, sinkDescription, {ownerProperty, ownerClient});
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

    equalizer_ = std::make_unique<ParametricEqualizer>(outputSink_.sampleRate, 2);
    equalizer_->setGains(currentGains_);
    liveEqualizer_.store(equalizer_.get());
    if (needsPitchStage()) {
        pitchStageOwner_ = std::make_unique<Platform::TimePitchShifter>(outputSink_.sampleRate, 2, currentPitchCents_);
        pitchStage_.store(pitchStageOwner_.get());
    }

    // Fed by the capture below, never asked by the server: it plays once its
    // queue is full. Repeated underruns make that queue one buffer longer,
    // and an underrun after a long pause of the capture as long as the pause
    // needs.
    Platform::AudioStreamOptions playback{"Quorvel Sound EQ",
                                          outputSink_.name,
                                          outputSink_.sampleRate,
                                          2,
                                          (outputPeriods + (needsPitchStage() ? pitchStageOutputPeriods : 0)) *
                                              preferredBufferFrames,
                                          true,
                                          preferredBufferFrames,
                                          maximumOutputPeriods * preferredBufferFrames,
                                          true};
    drift_.emplace(outputSink_.sampleRate);
    queuePlanner_.emplace(outputSink_.sampleRate, preferredBufferFrames, maximumOutputPeriods * preferredBufferFrames);
    underrunsSeen_ = 0;
    isCatchingUpWithOutput_ = false;
    auto stream = Platform::AudioOutputStream::open(
        *router_, playback, {},
        [weak = std::weak_ptr(self_)] {
            Platform::MainLoop::post([weak] {
                if (auto self = weak.lock(); self && *self) {
                    (*self)->handleOutputLost();
                }
            });
        });
    if (!stream) {
        return std::unexpected(Failure::from(stream.error()));
    }
    output_ = std::move(*stream);

    Platform::AudioStreamOptions recording{"Quorvel Sound EQ capture", sinkName_ + ".monitor",
                                           outputSink_.sampleRate, 2, preferredBufferFrames, true};
    auto capture = Platform::AudioCaptureStream::open(
        *router_, recording, [this](const float* samples, size_t frames) { forwardCaptured(samples, frames); });
    if (!capture) {
        return std::unexpected(Failure::from(capture.error()));
    }
    capture_ = std::move(*capture);
    // Only now does the virtual sink render in the capture's small blocks.
    router_->restartSinkClock(sinkIndex_);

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
    if (auto routed = routeStreamsToVirtualSink(); !routed) {
        return routed;
    }
    isRunning_ = true;
    return {};
}

std::expected<void, SystemAudioEqualizerError> SystemAudioEqualizerService::routeStreamsToVirtualSink()
{
    for (const auto& stream : router_->playbackStreams()) {
        if (stream.processID == getpid() || stream.sink == sinkIndex_) {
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
    if (!isRunning_ || movedStreams_.contains(stream)) {
        return;
    }
    for (const auto& route : router_->playbackStreams()) {
        if (route.index != stream || route.processID == getpid() || route.sink == sinkIndex_) {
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

// Each captured block goes through the ring and on to the output at once:
// the output's queue is filled by the capture's pace alone. The ring holds
// nothing between blocks; it only carries a capture larger than one step.
void SystemAudioEqualizerService::forwardCaptured(const float* samples, size_t frames)
{
    queuePlanner_->captured(std::chrono::steady_clock::now(), frames);
    const AudioBuffer captured{2, static_cast<uint32_t>(frames * 2 * sizeof(float)), const_cast<float*>(samples)};
    ringBuffer_.write(std::span(&captured, 1));
    for (;;) {
        const int count = std::min(ringBuffer_.availableFrames(), static_cast<int>(forwardBlockFrames));
        if (count <= 0) {
            return;
        }
        AudioBuffer block{2, static_cast<uint32_t>(count * 2 * sizeof(float)), forwardBlock_.data()};
        ringBuffer_.read(std::span(&block, 1), count);
        const auto queued = output_->queuedMicroseconds();
        if (isCatchingUpWithOutput(queued)) {
            // Dropped here rather than heard late.
            drift_->restart();
            continue;
        }
        if (auto* equalizer = liveEqualizer_.load(std::memory_order_acquire)) {
            equalizer->process(forwardBlock_.data(), static_cast<size_t>(count));
        }
        play(forwardBlock_.data(), static_cast<size_t>(count));
        keepOutputPace(static_cast<size_t>(count), queued);
    }
}

// An output that stopped taking audio for a while (a device that stalled, a
// sink that ran ahead of real time and waits for it) would otherwise hold
// everything captured meanwhile, and the equaliser would lag by as much from
// then on. Past the limit, captured audio is dropped until the output has
// played its queue down to the target length again.
bool SystemAudioEqualizerService::isCatchingUpWithOutput(std::optional<double> queuedMicroseconds)
{
    if (!queuedMicroseconds) {
        return false;
    }
    const double target = 1e6 * output_->latencyFramesOnAudioThread() / outputSink_.sampleRate;
    if (*queuedMicroseconds > target + outputBacklogLimitMicroseconds) {
        isCatchingUpWithOutput_ = true;
    } else if (*queuedMicroseconds <= target) {
        isCatchingUpWithOutput_ = false;
    }
    return isCatchingUpWithOutput_;
}

// The capture's clock and the output device's differ a little: the output
// takes our audio at a rate nudged so that its queue stays where it settled.
void SystemAudioEqualizerService::keepOutputPace(size_t frames, std::optional<double> queuedMicroseconds)
{
    if (const uint64_t underruns = output_->underruns(); underruns != underrunsSeen_) {
        underrunsSeen_ = underruns;
        drift_->restart();
        if (const auto target = queuePlanner_->targetAfterUnderrun(output_->latencyFramesOnAudioThread())) {
            output_->setLatencyFrames(*target);
        }
    }
    if (const auto rate = drift_->observe(frames, queuedMicroseconds)) {
        output_->setSampleRate(*rate);
    }
}

// Queues processed frames at the output, through the pitch stage when there
// is one: it takes every frame and gives back what it has shifted so far.
void SystemAudioEqualizerService::play(const float* samples, size_t frames)
{
    auto* stage = pitchStage_.load(std::memory_order_acquire);
    if (!stage) {
        output_->write(samples, frames);
        return;
    }
    stage->push(samples, frames);
    std::array<float, 2 * 512> shifted;
    while (const size_t count = stage->pull(shifted.data(), shifted.size() / 2)) {
        output_->write(shifted.data(), count);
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
    }
    capture_.reset();
    output_.reset();
    drift_.reset();
    queuePlanner_.reset();
    if (router_ && sinkModule_ != UINT32_MAX) {
        router_->unloadModule(sinkModule_);
    }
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
    return isRunning_ ? std::optional(sinkName_) : std::nullopt;
}

std::optional<std::string> SystemAudioEqualizerService::outputSinkName() const
{
    return isRunning_ ? std::optional(outputSink_.name) : std::nullopt;
}

std::optional<pid_t> SystemAudioEqualizerService::guardProcess() const
{
    return guard_ ? std::optional(guard_->pid()) : std::nullopt;
}

std::optional<double> SystemAudioEqualizerService::outputQueuedMilliseconds() const
{
    std::optional<double> queued;
    if (output_) {
        router_->withAudioThreadPaused([&] { queued = output_->queuedMicroseconds(); });
    }
    return queued ? std::optional(*queued / 1000) : std::nullopt;
}

std::optional<uint32_t> SystemAudioEqualizerService::captureStreamIndex() const
{
    return capture_ ? std::optional(capture_->index()) : std::nullopt;
}
