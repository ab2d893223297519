/*
 * Queries and changes a PulseAudio-compatible server through one AudioServerConnection: its sinks,
 * playback streams, clients and stream-restore entries, loaded modules such as LADSPA filter
 * sinks, stream moves and event subscriptions. Each request is sent under the connection's lock
 * with a callback that fills a result on the caller's stack and calls signal(), while await blocks
 * until the operation ends. collectList handles list requests, awaitSuccess handles yes/no
 * requests, and serverNames and loadModule use their own callbacks. Event handlers live in a heap
 * object kept in the untyped eventHandlers_, which is freed only after the destructor unhooks its
 * callback.
 */
#include "Platform/AudioSystemRouter.h"

#include <pulse/ext-stream-restore.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Platform/AudioServerConnection.h"

namespace Platform {

namespace {

std::map<std::string, std::string> propertiesOf(const pa_proplist* list)
{
    std::map<std::string, std::string> properties;
    void* state = nullptr;
    // pa_proplist_gets gives no text for binary values, so those keys are left out.
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key)) {
            properties.emplace(key, value);
        }
    }
    return properties;
}

AudioSinkInfo sinkInfo(const pa_sink_info& info)
{
    // Absent names and property lists become empty values rather than null pointers.
    return {info.index,
            info.name ? info.name : "",
            info.sample_spec.rate,
            info.sample_spec.channels,
            info.owner_module,
            info.proplist ? propertiesOf(info.proplist) : std::map<std::string, std::string>{}};
}

AudioStreamRoute streamRoute(const pa_sink_input_info& info)
{
    AudioStreamRoute route{info.index, info.sink, std::nullopt, info.owner_module};
    // The process ID stays empty when the stream does not report one; a text with no digits reads
    // 0.
    if (const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
        route.processID = std::strtoll(pid, nullptr, 10);
    }
    return route;
}

AudioClientInfo clientInfo(const pa_client_info& info)
{
    return {info.index, info.name ? info.name : ""};
}

StreamRestoreEntry streamRestoreEntry(const pa_ext_stream_restore_info& info)
{
    StreamRestoreEntry entry;
    entry.name = info.name ? info.name : "";
    // Only the first `channels` positions and volumes are valid, so only those are copied.
    entry.channelPositions.assign(info.channel_map.map, info.channel_map.map + info.channel_map.channels);
    entry.volumes.assign(info.volume.values, info.volume.values + info.volume.channels);
    entry.device = info.device ? info.device : "";
    entry.mute = info.mute != 0;
    return entry;
}

// What a list request collects, and the connection to wake when it is done.
template <typename Item>
struct Collected {
    AudioServerConnection* connection;
    std::vector<Item> items;
    // The list came to its end; false when the server refused the request.
    bool answered = false;
};

// The server calls this once per item, then once more with eol set: positive at the list's end,
// negative when the request failed. A call with no item and eol 0 also ends the wait and counts as
// answered.
template <typename Info, auto convert>
void collectItem(pa_context*, const Info* info, int eol, void* data)
{
    using Item = decltype(convert(*info));
    auto* collected = static_cast<Collected<Item>*>(data);
    if (eol || !info) {
        collected->answered = eol >= 0;
        collected->connection->signal();
        return;
    }
    collected->items.push_back(convert(*info));
}

// Asks for a list with `request(context, callback, data)` and waits, under
// the connection's lock, until its last item came; `convert` makes each item
// ours.
template <typename Info, auto convert, typename Request>
auto collectList(AudioServerConnection& connection, Request request)
{
    using Item = decltype(convert(std::declval<const Info&>()));
    AudioServerConnection::Lock lock(connection);
    // If the request cannot be sent, await returns at once, leaving `answered` false and no items.
    Collected<Item> collected{&connection, {}};
    connection.await(request(connection.context(), collectItem<Info, convert>, &collected));
    return collected;
}

void signalSuccess(pa_context*, int success, void* data)
{
    auto* result = static_cast<std::pair<AudioServerConnection*, bool>*>(data);
    result->second = success != 0;
    result->first->signal();
}

// Sends a request that answers only whether it succeeded,
// `request(context, arguments..., callback, data)`, and waits for the answer;
// the caller holds the connection's lock. False when the server refused it.
template <typename Request, typename... Arguments>
bool awaitSuccess(AudioServerConnection& connection, Request request, Arguments... arguments)
{
    // Starts false so a refused or unsent request reads as failure.
    std::pair<AudioServerConnection*, bool> result{&connection, false};
    connection.await(request(connection.context(), arguments..., signalSuccess, &result));
    return result.second;
}

// What the server tells of itself; a name it leaves out is empty.
struct ServerNames {
    std::string server;  // "PulseAudio (on PipeWire 0.3.65)"
    std::string defaultSink;
};

ServerNames serverNames(AudioServerConnection& connection)
{
    AudioServerConnection::Lock lock(connection);
    std::pair<AudioServerConnection*, ServerNames> result{&connection, {}};
    connection.await(pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* result = static_cast<std::pair<AudioServerConnection*, ServerNames>*>(data);
            // Without info both names stay empty, and defaultSink then answers nothing.
            if (info) {
                result->second = {info->server_name ? info->server_name : "",
                                  info->default_sink_name ? info->default_sink_name : ""};
            }
            result->first->signal();
        },
        &result));
    return result.second;
}

// Reached only from the subscribe callback on the loop thread, so it is replaced only under the
// lock.
struct EventHandlers {
    std::function<void(uint32_t)> streamAdded;
    std::function<void(uint32_t)> sinkRemoved;
};

}  // namespace

AudioSystemRouter::AudioSystemRouter(std::unique_ptr<AudioServerConnection> connection)
    : connection_(std::move(connection))
{
}

AudioSystemRouter::~AudioSystemRouter()
{
    {
        AudioServerConnection::Lock lock(*connection_);
        // The callback is unhooked under the lock before its handlers are deleted, so no event
        // reaches freed handlers.
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    }
    delete static_cast<EventHandlers*>(eventHandlers_);
}

std::expected<std::unique_ptr<AudioSystemRouter>, AudioServerFailure> AudioSystemRouter::connect(
    const std::optional<std::string>& server, const std::string& clientName)
{
    auto connection = std::make_unique<AudioServerConnection>();
    // An empty status means the context is ready.
    if (auto status = connection->connect(server ? server->c_str() : nullptr, clientName); !status.empty()) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::connect, status});
    }
    return std::unique_ptr<AudioSystemRouter>(new AudioSystemRouter(std::move(connection)));
}

std::vector<AudioSinkInfo> AudioSystemRouter::sinks()
{
    return collectList<pa_sink_info, sinkInfo>(*connection_, pa_context_get_sink_info_list).items;
}

std::optional<AudioSinkInfo> AudioSystemRouter::sink(const std::string& name)
{
    // A by-name request answers at most one sink; an unknown name ends the list with an error,
    // leaving no items.
    const auto found =
        collectList<pa_sink_info, sinkInfo>(*connection_, [&](pa_context* context, auto callback, void* data) {
            return pa_context_get_sink_info_by_name(context, name.c_str(), callback, data);
        }).items;
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

std::optional<AudioSinkInfo> AudioSystemRouter::defaultSink()
{
    const std::string name = serverNames(*connection_).defaultSink;
    if (name.empty()) {
        return std::nullopt;
    }
    return sink(name);
}

bool AudioSystemRouter::isPipeWire()
{
    // A substring test on the server's name as it reports itself.
    return serverNames(*connection_).server.find("PipeWire") != std::string::npos;
}

std::vector<AudioStreamRoute> AudioSystemRouter::playbackStreams()
{
    return collectList<pa_sink_input_info, streamRoute>(*connection_, pa_context_get_sink_input_info_list).items;
}

namespace {

std::string sinkPropertiesArgument(const std::string& description, const std::vector<std::string>& properties)
{
    // Names and descriptions are ours; quoting keeps a blank from splitting them.
    std::string argument = "sink_properties='device.description=\"" + description + "\"";
    for (const auto& property : properties) {
        argument += " " + property;
    }
    return argument + "'";
}

}  // namespace

std::expected<uint32_t, AudioServerFailure> AudioSystemRouter::loadModule(const std::string& module,
                                                                          const std::string& arguments)
{
    AudioServerConnection::Lock lock(*connection_);
    // Starts at PA_INVALID_INDEX so a refused or unsent load reads as failure.
    std::pair<AudioServerConnection*, uint32_t> result{connection_.get(), PA_INVALID_INDEX};
    connection_->await(pa_context_load_module(
        connection_->context(), module.c_str(), arguments.c_str(),
        [](pa_context*, uint32_t index, void* data) {
            auto* result = static_cast<std::pair<AudioServerConnection*, uint32_t>*>(data);
            result->second = index;
            result->first->signal();
        },
        &result));
    if (result.second == PA_INVALID_INDEX) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::createSink, connection_->lastError()});
    }
    return result.second;
}

std::expected<uint32_t, AudioServerFailure> AudioSystemRouter::loadFilterSink(
    const std::string& name, const std::string& master, std::optional<uint8_t> channels, const std::string& plugin,
    const std::string& label, const std::vector<double>& controls, const std::string& description,
    const std::vector<std::string>& properties)
{
    // The module's arguments split at blanks and take quotes: a path with
    // either could change what is loaded, so such a path is refused.
    if (plugin.empty() || plugin.front() != '/' || plugin.find_first_of(" \t\n'\"\\") != std::string::npos) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::createSink, "Invalid argument"});
    }
    std::string values;
    for (double control : controls) {
        char text[32];
        // %.17g keeps every double exact: controls {1.5, 0.25} give "1.5,0.25".
        std::snprintf(text, sizeof text, "%.17g", control);
        values += (values.empty() ? "" : ",") + std::string(text);
    }
    // Name, master and label go in unquoted.
    std::string arguments = "sink_name=" + name + " sink_master=" + master + " plugin=" + plugin + " label=" + label;
    if (channels) {
        arguments += " channels=" + std::to_string(*channels);
    }
    if (!values.empty()) {
        arguments += " control=" + values;
    }
    const auto module =
        loadModule("module-ladspa-sink", arguments + " " + sinkPropertiesArgument(description, properties));
    if (!module) {
        return module;
    }
    // pipewire-pulse answers the load before the filter's sink reaches its
    // clients: a few milliseconds later, or far longer on a busy machine,
    // and a lookup by name meanwhile finds nothing. The sink is waited for,
    // so that it can be used as soon as this returns; one that never comes
    // takes its module with it.
    using namespace std::chrono_literals;
    // Polls every 5 ms for up to 3 s; each poll is a full by-name lookup with its own lock and
    // server round trip.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!sink(name)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            unloadModule(*module);
            return std::unexpected(AudioServerFailure{AudioServerFailure::Step::createSink, "No such entity"});
        }
        std::this_thread::sleep_for(5ms);
    }
    return module;
}

void AudioSystemRouter::unloadModule(uint32_t module)
{
    AudioServerConnection::Lock lock(*connection_);
    // Whether the server unloaded the module is not reported.
    awaitSuccess(*connection_, pa_context_unload_module, module);
}

void AudioSystemRouter::restartSinkClock(uint32_t sinkIndex)
{
    AudioServerConnection::Lock lock(*connection_);
    // Suspends the sink and then resumes it, each step awaited before the next; a refusal of
    // either step is ignored.
    for (const bool suspend : {true, false}) {
        awaitSuccess(*connection_, pa_context_suspend_sink_by_index, sinkIndex, suspend);
    }
}

std::vector<AudioClientInfo> AudioSystemRouter::clients()
{
    return collectList<pa_client_info, clientInfo>(*connection_, pa_context_get_client_info_list).items;
}

uint32_t AudioSystemRouter::clientIndex()
{
    AudioServerConnection::Lock lock(*connection_);
    // The index the server gave this process's own client.
    return pa_context_get_index(connection_->context());
}

std::expected<void, AudioServerFailure> AudioSystemRouter::moveStream(uint32_t streamIndex, uint32_t sinkIndex)
{
    AudioServerConnection::Lock lock(*connection_);
    if (!awaitSuccess(*connection_, pa_context_move_sink_input_by_index, streamIndex, sinkIndex)) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::moveStream, connection_->lastError()});
    }
    return {};
}

std::optional<std::vector<StreamRestoreEntry>> AudioSystemRouter::streamRestoreEntries()
{
    // `answered` is false when the server refused the read, so that answers nothing rather than an
    // empty list.
    auto read = collectList<pa_ext_stream_restore_info, streamRestoreEntry>(*connection_, pa_ext_stream_restore_read);
    if (!read.answered) {
        return std::nullopt;
    }
    return std::move(read.items);
}

void AudioSystemRouter::writeStreamRestoreEntries(const std::vector<StreamRestoreEntry>& entries)
{
    // An empty list sends no request to the server.
    if (entries.empty()) {
        return;
    }
    // The infos point into `entries`' strings, which stay alive because the write is awaited
    // below.
    std::vector<pa_ext_stream_restore_info> infos(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        auto& info = infos[i];
        info.name = entry.name.c_str();
        pa_channel_map_init(&info.channel_map);
        // Counts beyond PA_CHANNELS_MAX are cut to it, and the rest are dropped.
        info.channel_map.channels =
            static_cast<uint8_t>(std::min<size_t>(entry.channelPositions.size(), PA_CHANNELS_MAX));
        for (uint8_t c = 0; c < info.channel_map.channels; ++c) {
            info.channel_map.map[c] = static_cast<pa_channel_position_t>(entry.channelPositions[c]);
        }
        pa_cvolume_init(&info.volume);
        info.volume.channels = static_cast<uint8_t>(std::min<size_t>(entry.volumes.size(), PA_CHANNELS_MAX));
        for (uint8_t c = 0; c < info.volume.channels; ++c) {
            info.volume.values[c] = entry.volumes[c];
        }
        // An empty device is sent as no device.
        info.device = entry.device.empty() ? nullptr : entry.device.c_str();
        info.mute = entry.mute;
    }
    AudioServerConnection::Lock lock(*connection_);
    // The final 1 asks the server to apply the entries to running streams at once.
    awaitSuccess(*connection_, pa_ext_stream_restore_write, PA_UPDATE_REPLACE, infos.data(),
                 static_cast<unsigned>(infos.size()), 1);
}

void AudioSystemRouter::setEventHandlers(std::function<void(uint32_t)> streamAdded,
                                         std::function<void(uint32_t)> sinkRemoved)
{
    AudioServerConnection::Lock lock(*connection_);
    // Made once and reused, so the pointer given to the subscribe callback stays valid across
    // calls.
    auto* handlers = static_cast<EventHandlers*>(eventHandlers_);
    if (!handlers) {
        handlers = new EventHandlers;
        eventHandlers_ = handlers;
    }
    handlers->streamAdded = std::move(streamAdded);
    handlers->sinkRemoved = std::move(sinkRemoved);
    // Only newly added playback streams and removed sinks reach the handlers; other events of the
    // subscribed kinds are ignored.
    pa_context_set_subscribe_callback(
        connection_->context(),
        [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
            auto* handlers = static_cast<EventHandlers*>(data);
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_NEW &&
                handlers->streamAdded) {
                handlers->streamAdded(index);
            } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
                       handlers->sinkRemoved) {
                handlers->sinkRemoved(index);
            }
        },
        handlers);
    // The subscription is not awaited, so events may begin only after this returns.
    pa_operation* operation = pa_context_subscribe(
        connection_->context(),
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK), nullptr,
        nullptr);
    if (operation) {
        pa_operation_unref(operation);
    }
}

void AudioSystemRouter::withAudioThreadPaused(const std::function<void()>& change)
{
    // With the loop lock held, no stream or event callback runs while `change` does.
    AudioServerConnection::Lock lock(*connection_);
    change();
}

}  // namespace Platform
