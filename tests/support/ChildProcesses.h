#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace TestSupport {

// The running direct children of `parent` whose command name (as the kernel
// keeps it, cut to 15 characters) starts with `namePrefix`, e.g. the web
// processes of a program: childProcesses(pid, "WebKitWebProces").
std::vector<pid_t> childProcesses(pid_t parent, std::string_view namePrefix);

}  // namespace TestSupport
