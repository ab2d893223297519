#pragma once

// Timing helpers of the bench programs that race ours against a program.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace BenchTiming {

// The seconds the work took; whether it succeeded goes to *succeeded.
inline double secondsOf(const std::function<bool()>& work, bool* succeeded)
{
    const auto start = std::chrono::steady_clock::now();
    *succeeded = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace BenchTiming
