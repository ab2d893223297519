#include "Platform/WebEngine.h"

#include <utility>
#include <vector>

#include "Platform/EngineLibrary.h"
#include "Platform/MainLoop.h"
#include "Platform/Web/WebEngineLoading.h"

namespace Platform::WebEngine {

namespace {

enum class State { notLoaded, loading, loaded, failed };

// Main thread only.
struct Loading {
    State state = State::notLoaded;
    std::vector<sigc::slot<void(bool)>> waiting;
};

Loading& loading()
{
    // Never destroyed: no static destructor may run a slot after exit.
    static auto* shared = new Loading();
    return *shared;
}

// Any thread: a second caller waits for the first to finish.
const WebBackend::Engine* loadedTable()
{
    return EngineLibrary::table<WebBackend::Engine>("web");
}

void settle(bool loaded)
{
    Loading& state = loading();
    state.state = loaded ? State::loaded : State::failed;
    auto waiting = std::exchange(state.waiting, {});
    for (auto& done : waiting) {
        done(loaded);
    }
}

}  // namespace

void startLoading()
{
    Loading& state = loading();
    if (state.state != State::notLoaded) {
        return;
    }
    state.state = State::loading;
    runInBackground<bool>([](std::stop_token) { return loadedTable() != nullptr; }, {}, sigc::ptr_fun(&settle),
                          MainLoop::BackgroundThread::own);
}

void whenLoaded(sigc::slot<void(bool)> done)
{
    Loading& state = loading();
    if (state.state == State::loaded || state.state == State::failed) {
        done(state.state == State::loaded);
        return;
    }
    state.waiting.push_back(std::move(done));
    startLoading();
}

bool isLoaded()
{
    return loading().state == State::loaded;
}

bool hasFailed()
{
    return loading().state == State::failed;
}

std::string failureDescription()
{
    return "Webページを表示する部品を読み込めませんでした。アプリを再インストールしてください。";
}

const WebBackend::Engine* table()
{
    const WebBackend::Engine* engine = loadedTable();
    Loading& state = loading();
    if (state.state == State::notLoaded) {
        state.state = engine != nullptr ? State::loaded : State::failed;
    }
    // A load under way on the worker reports to those waiting when it ends.
    return engine;
}

}  // namespace Platform::WebEngine
