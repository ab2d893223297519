#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TestSupport {

// Shows where a test program stands when it runs out of time: a little before
// CTest's limit (QUORVELAI_TEST_TIMEOUT, in seconds, set per program), every
// thread's stack goes to standard error through gdb. A hang then says which
// wait never ended instead of only that the test was killed.
class HangReport {
public:
    // Watches from now on; does nothing without the limit or without gdb.
    HangReport();
    ~HangReport();
    HangReport(const HangReport&) = delete;
    HangReport& operator=(const HangReport&) = delete;

    // How long before the limit the stacks are written.
    static constexpr std::chrono::seconds margin{15};

private:
    static void writeStacks(std::chrono::seconds after);

    std::mutex mutex_;
    std::condition_variable_any ended_;
    std::jthread watch_;  // last: it ends before the members it uses
};

}  // namespace TestSupport
