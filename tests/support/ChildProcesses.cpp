/*
 * Lists the running direct children of a process by scanning /proc: for each numeric entry it
 * reads `stat`, takes the state and parent id from after the last ')', skips zombies, and keeps
 * the ones whose `comm` starts with the prefix.
 */
#include "ChildProcesses.h"

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>

#include "TestFiles.h"

namespace TestSupport {

std::vector<pid_t> childProcesses(pid_t parent, std::string_view namePrefix)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) {
            continue;
        }
        // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
        const std::string stat = readFile(entry.path() / "stat");
        // The last ')' is used because comm may itself hold ')'; e.g. "12 (a b) S 1" has close at
        // 7 and the fields then start at 9 with "S 1".
        const auto close = stat.rfind(')');
        // An empty or cut-short stat (rfind gives npos, or nothing follows ") ") is skipped rather
        // than parsed.
        if (close == std::string::npos || close + 2 > stat.size()) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Zombies ('Z') still list their parent but have already ended, so they do not count as
        // running.
        if (ppid == parent && state != 'Z' && readFile(entry.path() / "comm").starts_with(namePrefix)) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

}  // namespace TestSupport
