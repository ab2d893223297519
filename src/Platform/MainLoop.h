#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include <sigc++/sigc++.h>

namespace Platform {

namespace MainLoop {

// Runs `action` on the GLib main loop (the default main context) at its next
// turn. Callable from any thread; never runs `action` synchronously.
void post(std::move_only_function<void()> action);

// Turns the main loop (the default main context) here, on the main thread,
// until `done` answers true or `patience` has passed; answers whether `done`
// did. For waits at quit, when nothing else turns the loop: its timers and
// callbacks still run meanwhile. Another thread that makes `done` true calls
// wakeUp(), so the turn in progress ends at once.
bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds patience);
// Ends the main loop's wait for events, from any thread.
void wakeUp();

// Calls `handler` on the main loop when the process receives SIGTERM, SIGINT or
// SIGHUP. One handler per process; a later call replaces the earlier one.
void onTerminationSignal(std::function<void()> handler);

// Where background work runs.
enum class BackgroundThread {
    // The shared pool of a few workers: for work that keeps the machine busy
    // (file copies, decoding, recognition).
    pool,
    // A small pool of its own for pictures of files that come from outside
    // (thumbnails, previews): however long such a file takes, the shared
    // pool's workers stay free for the copies of later drops.
    pictures,
    // One worker of its own for previews of what other programs copy: one
    // at a time, in order. However many pictures an owner offers, neither
    // the shared pool nor the pictures pool waits for them.
    copyPreviews,
    // A thread of its own: for work that mostly waits (on the user, on another
    // program) and must neither queue behind the pool's jobs nor hold a worker.
    own,
};

// Runs `job` there (see runInBackground).
void runOnBackgroundThread(BackgroundThread where, std::move_only_function<void()> job);

}  // namespace MainLoop

// Runs `work` on a background thread, then `onDone` on the main loop with its
// result. `onDone` is a sigc slot: bound to a sigc::trackable (sigc::mem_fun,
// sigc::track_obj) it is dropped when its object is gone. The slot is made,
// called and destroyed on the main thread only; the worker merely carries it.
template <typename Result>
void runInBackground(std::move_only_function<Result(std::stop_token)> work, std::stop_token stopToken,
                     sigc::slot<void(Result)> onDone,
                     MainLoop::BackgroundThread where = MainLoop::BackgroundThread::pool)
{
    auto done = std::make_unique<sigc::slot<void(Result)>>(std::move(onDone));
    MainLoop::runOnBackgroundThread(
        where, [work = std::move(work), stopToken = std::move(stopToken), done = std::move(done)]() mutable {
            Result value = work(stopToken);
            MainLoop::post([done = std::move(done), value = std::move(value)]() mutable { (*done)(std::move(value)); });
        });
}

}  // namespace Platform
