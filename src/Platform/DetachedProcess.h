#pragma once

#include <expected>
#include <string>
#include <vector>

namespace Platform::DetachedProcess {

// Starts a long-lived program of the user's session (an argument vector, never
// a shell command line) in a session of its own, with its standard streams on
// /dev/null, and never waits for it: it outlives the application. Runs in the
// user's own locale, as the session would start it. The error says why it
// could not be started.
std::expected<void, std::string> start(const std::vector<std::string>& arguments);

}  // namespace Platform::DetachedProcess
