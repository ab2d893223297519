#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace TestSupport {

// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// The whole file, byte for byte; nothing when it cannot be opened, so a
// missing file and an empty one tell apart.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& file);

// Makes `file` hold exactly `bytes`, creating its folder first.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// The names of the entries directly in `folder`; none when it cannot be read.
std::set<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace TestSupport
