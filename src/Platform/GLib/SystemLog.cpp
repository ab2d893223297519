#include "Platform/SystemLog.h"

#include <mutex>
#include <string>

#include <glib.h>

namespace Platform::SystemLog {

namespace {

std::mutex sinkMutex;
std::function<void(std::string)>& testSink()
{
    static std::function<void(std::string)> sink;
    return sink;
}

}  // namespace

void write(std::string_view line)
{
    {
        std::lock_guard lock(sinkMutex);
        if (testSink()) {
            testSink()(std::string(line));
            return;
        }
    }
    // GLib's structured writer goes to the journal when standard error is
    // connected to it, and to standard error otherwise.
    const std::string message(line);
    g_log_structured("quorvelai", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s", message.c_str());
}

void setSinkForTesting(std::function<void(std::string)> sink)
{
    std::lock_guard lock(sinkMutex);
    testSink() = std::move(sink);
}

}  // namespace Platform::SystemLog
