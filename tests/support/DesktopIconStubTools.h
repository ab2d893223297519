#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/DesktopIcons/DesktopIconVisibilityService.h"
#include "TestFiles.h"

namespace TestSupport {

// Stand-ins for the tools of the desktop-icon service in one folder. Each
// records "<tool> <arguments>" as a line of `calls`, then answers with the
// first line "<status> <output>" of its answers file: "<tool>-<first
// argument>" when there is one (gsettings-get), else "<tool>". A line is taken
// off unless it is the last, which answers every later call; without a file
// the tool prints nothing and exits 0.
class DesktopIconStubTools {
public:
    explicit DesktopIconStubTools(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        for (const char* tool : {"gsettings", "xfconf-query", "pkill", "pgrep", "systemctl", "caja", "nemo",
                                 "nemo-desktop", "xfdesktop"}) {
            writeStub(tool);
        }
    }

    // The tools at their stand-ins, all of them.
    DesktopIconVisibilityTools tools() const
    {
        return {.gsettingsPath = folder_ / "gsettings",
                .xfconfQueryPath = folder_ / "xfconf-query",
                .pkillPath = folder_ / "pkill",
                .pgrepPath = folder_ / "pgrep",
                .systemctlPath = folder_ / "systemctl",
                .fileManagerDirectory = folder_};
    }

    const std::filesystem::path& folder() const { return folder_; }

    // Answers, in order, of `name` ("pkill", "gsettings-get"): "<status> <output>".
    void answer(const std::string& name, const std::vector<std::string>& lines) const
    {
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        writeFile(folder_ / (name + ".answers"), text);
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream text(readFile(folder_ / "calls"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void clearCalls() const { std::filesystem::remove(folder_ / "calls"); }

private:
    void writeStub(const std::string& tool) const
    {
        const auto dir = folder_.string();
        const auto path = folder_ / tool;
        writeFile(path, "#!/bin/sh\n"
                        "echo \"" +
                            tool + " $*\" >> '" + dir +
                            "/calls'\n"
                            "answers='" +
                            dir + "/" + tool +
                            "-'\"$1\".answers\n"
                            "[ -f \"$answers\" ] || answers='" +
                            dir + "/" + tool +
                            ".answers'\n"
                            "[ -f \"$answers\" ] || exit 0\n"
                            "line=$(head -n 1 \"$answers\")\n"
                            "if [ \"$(wc -l < \"$answers\")\" -gt 1 ]; then sed -i 1d \"$answers\"; fi\n"
                            "status=${line%% *}\n"
                            "output=${line#* }\n"
                            "[ \"$output\" = \"$line\" ] && output=\n"
                            "[ -n \"$output\" ] && echo \"$output\"\n"
                            "exit \"$status\"\n");
        chmod(path.c_str(), 0755);
    }

    std::filesystem::path folder_;
};

}  // namespace TestSupport
