#pragma once

// What every harness shares: the input as text, a check that ends the run
// with a message libFuzzer keeps beside the input, and a private home whose
// folders start empty for every input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "TestHome.h"

namespace FuzzSupport {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: reported as a crash.
inline void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The process's private home (HOME, XDG_* and TMPDIR point into it), emptied
// of everything the last input left.
inline TestSupport::TestHome& emptyHome()
{
    static TestSupport::TestHome home;
    std::error_code error;
    for (const auto& folder : {home.dataHome(), home.cacheHome(), home.configHome(), home.temporary()}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
    return home;
}

}  // namespace FuzzSupport
