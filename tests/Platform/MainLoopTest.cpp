/*
 * Tests that runInBackground runs work off the main thread and hands its result back on it, drops
 * the result once a sigc::trackable receiver is gone, and passes the given stop token to the work.
 * BusyPool holds every pool worker, showing that BackgroundThread::own and copyPreviews work still
 * proceeds, with copy previews one at a time in order. MainLoop::post from another thread runs
 * only when the main loop spins, so every test spins it through TestSupport until its result
 * arrives.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MainLoopSpin.h"
#include "Platform/MainLoop.h"

namespace {

// Derives from sigc::trackable so a slot bound to it with sigc::mem_fun goes dead when it is
// destroyed; `called` refers to a flag the test owns.
struct Receiver : sigc::trackable {
    explicit Receiver(bool& called) : called(called) {}
    bool& called;
    void take(int) { called = true; }
};

TEST(MainLoopTest, RunsWorkOffTheMainThreadAndDeliversOnIt)
{
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workerThread;
    std::thread::id deliveryThread;
    std::optional<int> result;

    Platform::runInBackground<int>(
        [&](std::stop_token) {
            workerThread = std::this_thread::get_id();
            return 42;
        },
        {},
        [&](int value) {
            deliveryThread = std::this_thread::get_id();
            result = value;
        });

    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(deliveryThread, mainThread);
}

TEST(MainLoopTest, DropsTheResultWhenItsReceiverIsGone)
{
    std::atomic<bool> workDone = false;
    std::optional<int> delivered;
    bool receiverCalled = false;
    auto receiver = std::make_unique<Receiver>(receiverCalled);
    Platform::runInBackground<int>(
        [&](std::stop_token) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            workDone = true;
            return 7;
        },
        {}, sigc::mem_fun(*receiver, &Receiver::take));
    // Destroyed while the work still sleeps its 50 ms, so the result is ready only after its
    // receiver is gone.
    receiver.reset();

    // A second job queued after it tells when the first one's delivery has
    // had its chance to run.
    Platform::runInBackground<int>([&](std::stop_token) { return 1; }, {}, [&](int value) { delivered = value; });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return workDone.load() && delivered.has_value(); }));
    // The extra 50 ms gives any delivery still queued for the first job time to run before the
    // flag is checked.
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(receiverCalled) << "the result reached a destroyed receiver";
}

TEST(MainLoopTest, HandsTheStopTokenToTheWork)
{
    std::stop_source stop;
    std::optional<bool> sawStop;
    Platform::runInBackground<bool>(
        [](std::stop_token token) {
            // Bounded at 500 polls of 10 ms, so the work ends after about five seconds even if no
            // stop arrives.
            for (int i = 0; i < 500 && !token.stop_requested(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return token.stop_requested();
        },
        stop.get_token(), [&](bool value) { sawStop = value; });
    // Requested only after queuing, so the work sees it at its first check or while it polls.
    stop.request_stop();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return sawStop.has_value(); }));
    EXPECT_TRUE(*sawStop);
}

// More jobs than the shared pool has workers (at most four), each holding
// its worker until released; all of them done once released.
class BusyPool {
public:
    BusyPool()
    {
        // Six jobs against at most four workers: every worker is held and at least two jobs wait
        // in the pool's queue until release.
        for (int i = 0; i < jobs; ++i) {
            Platform::MainLoop::runOnBackgroundThread(Platform::MainLoop::BackgroundThread::pool, [this] {
                while (!released_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ++done_;
            });
        }
    }

    bool releaseAndWait()
    {
        released_ = true;
        // Waits until all six jobs, queued ones included, have finished, and returns what
        // spinMainLoopUntil reports.
        return TestSupport::spinMainLoopUntil([&] { return done_ == jobs; });
    }

private:
    static constexpr int jobs = 6;
    std::atomic<bool> released_ = false;
    std::atomic<int> done_ = 0;
};

TEST(MainLoopTest, WorkOnAThreadOfItsOwnRunsWhileEveryWorkerIsBusy)
{
    BusyPool pool;
    std::optional<int> result;
    Platform::runInBackground<int>([](std::stop_token) { return 7; }, {}, [&](int value) { result = value; },
                                   Platform::MainLoop::BackgroundThread::own);
    // Taken before the release, so a job that needed a pool worker would show as undelivered; the
    // pool is still released so its jobs end before it is destroyed.
    const bool delivered = TestSupport::spinMainLoopUntil([&] { return result.has_value(); });
    EXPECT_TRUE(pool.releaseAndWait());
    EXPECT_TRUE(delivered) << "it waited for a worker";
    EXPECT_EQ(result, 7);
}

// Previews of copies: one at a time, in the order given, on a worker no
// other job holds.
TEST(MainLoopTest, CopyPreviewsRunOneAtATimeInOrderWhileEveryWorkerIsBusy)
{
    BusyPool pool;
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::vector<int> finished;
    for (int i = 0; i < 3; ++i) {
        Platform::runInBackground<int>(
            [&, i](std::stop_token) {
                const int now = ++running;
                // Keeps the highest count seen running at once; 1 means the three jobs never
                // overlapped.
                mostAtOnce = std::max(mostAtOnce.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --running;
                return i;
            },
            {}, [&](int value) { finished.push_back(value); }, Platform::MainLoop::BackgroundThread::copyPreviews);
    }
    const bool delivered = TestSupport::spinMainLoopUntil([&] { return finished.size() == 3; });
    EXPECT_TRUE(pool.releaseAndWait());
    EXPECT_TRUE(delivered) << "they waited for a worker of the pool";
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(mostAtOnce, 1);
}

TEST(MainLoopTest, PostFromAnotherThreadRunsOnTheMainThread)
{
    const auto mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> ranOn;
    std::thread([&] { Platform::MainLoop::post([&] { ranOn = std::this_thread::get_id(); }); }).join();
    // Checked right after join, before any spin, so the action cannot have run during post.
    EXPECT_FALSE(ranOn.has_value()) << "posting never runs the action at once";
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return ranOn.has_value(); }));
    EXPECT_EQ(*ranOn, mainThread);
}

}  // namespace
