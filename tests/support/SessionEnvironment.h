#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// The desktop session this process counts as, while the object lives: the
// program reads the kind from WAYLAND_DISPLAY and XDG_SESSION_TYPE. Both are
// put back as they were afterwards.
class SessionEnvironment {
public:
    explicit SessionEnvironment(bool wayland)
    {
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
            if (const char* value = std::getenv(name)) {
                saved_.emplace_back(name, value);
            }
            unsetenv(name);
        }
        if (wayland) {
            setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        }
    }
    ~SessionEnvironment()
    {
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        for (const auto& [name, value] : saved_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace TestSupport
