/*
 * Runs work on the GLib default main context and on background threads. post() and turnUntil()
 * drive that context, onTerminationSignal routes SIGTERM, SIGINT and SIGHUP to one replaceable
 * handler there, and runOnBackgroundThread chooses between a detached thread and three pools
 * created on first use, each a first-in-first-out queue served by detached threads.
 */
#include "Platform/MainLoop.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <glib.h>

namespace Platform::MainLoop {

namespace {

// A few worker threads for blocking work (file copies, child processes,
// decoding). The pool is never destroyed: a worker still busy at exit must not
// hold the process back, and the process ends them.
class WorkerPool {
public:
    // The threads capture `this`, so the pool must never be destroyed; the accessors below
    // allocate it with new and never delete it.
    explicit WorkerPool(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            std::thread([this] { serve(); }).detach();
        }
    }

    void enqueue(std::move_only_function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        available_.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // Waits under the lock, but the job runs after the lock is released, so a long job
                // never blocks enqueue or the other workers.
                available_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::move_only_function<void()>> jobs_;
};

WorkerPool& workers()
{
    // Between two and four workers: a machine reporting 0 or 1 hardware threads still gets 2, and
    // one with 16 gets 4.
    static auto* pool = new WorkerPool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    return *pool;
}

WorkerPool& pictureWorkers()
{
    static auto* pool = new WorkerPool(2);
    return *pool;
}

WorkerPool& copyPreviewWorker()
{
    // One worker, so copy-preview jobs run one at a time in the order they were queued.
    static auto* pool = new WorkerPool(1);
    return *pool;
}

std::function<void()>& terminationHandler()
{
    static std::function<void()> handler;
    return handler;
}

}  // namespace

bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds patience)
{
    GMainContext* const context = g_main_context_default();
    // Lives on this stack frame; the deadline source is destroyed before return, so its callback
    // never writes here afterwards.
    bool patienceOver = false;
    GSource* const deadline = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, patience.count())));
    g_source_set_callback(
        deadline,
        [](gpointer passed) -> gboolean {
            *static_cast<bool*>(passed) = true;
            return G_SOURCE_REMOVE;
        },
        &patienceOver, nullptr);
    g_source_attach(deadline, context);
    // done() is checked before the first iteration, so a condition already met returns at once;
    // each iteration blocks until a source is ready, and the deadline guarantees a wake-up after
    // `patience` at most.
    while (!done() && !patienceOver) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(deadline);
    g_source_unref(deadline);
    // Asked again, so a condition met in the same iteration that the deadline fired in still
    // counts.
    return done();
}

void wakeUp()
{
    g_main_context_wakeup(g_main_context_default());
}

void post(std::move_only_function<void()> action)
{
    auto* boxed = new std::move_only_function<void()>(std::move(action));
    GSource* source = g_idle_source_new();
    // Idle sources otherwise run at a lower priority; the default priority lets posted actions run
    // alongside timers and I/O instead of after them.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::move_only_function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference once attached, so the source lives until it fires.
    g_source_unref(source);
}

void onTerminationSignal(std::function<void()> handler)
{
    static bool installed = false;
    // A later call only replaces the handler; the GLib sources are added on the first call alone.
    terminationHandler() = std::move(handler);
    if (installed) {
        return;
    }
    installed = true;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signalNumber,
            [](gpointer) -> gboolean {
                // Runs on the main loop rather than in signal context; with no handler set, the
                // signal does nothing.
                if (terminationHandler()) {
                    terminationHandler()();
                }
                // Stays installed, so every later signal reaches the handler too.
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
}

void runOnBackgroundThread(BackgroundThread where, std::move_only_function<void()> job)
{
    switch (where) {
    case BackgroundThread::own:
        // Like the pool's workers, it must not hold the process back at exit.
        std::thread(std::move(job)).detach();
        return;
    case BackgroundThread::pictures: pictureWorkers().enqueue(std::move(job)); return;
    case BackgroundThread::copyPreviews: copyPreviewWorker().enqueue(std::move(job)); return;
    case BackgroundThread::pool: workers().enqueue(std::move(job)); return;
    }
}

}  // namespace Platform::MainLoop
