#pragma once

#include <sys/resource.h>

// Limits a process puts on itself, or a child on itself between fork and
// exec: only async-signal-safe calls.
namespace Platform::ResourceLimits {

// AddressSanitizer's shadow memory reserves terabytes of address space, so a
// sanitized build leaves its own address-space limits unset.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif
#else
inline constexpr bool addressSanitized = false;
#endif

// Sets `resource`'s soft and hard limit (RLIMIT_CPU: SIGXCPU at the soft
// one, SIGKILL at the hard one).
inline void limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit bound{soft, hard};
    ::setrlimit(resource, &bound);
}

inline void limit(int resource, rlim_t value)
{
    limit(resource, value, value);
}

}  // namespace Platform::ResourceLimits
