#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The benches' command lines: `--name=value` options and comma lists.
namespace BenchOptions {

// The value of `argument` when it is `option=value`, nothing otherwise.
inline std::optional<std::string> valueOf(std::string_view argument, std::string_view option)
{
    if (argument.starts_with(option) && argument.size() > option.size() && argument[option.size()] == '=') {
        return std::string(argument.substr(option.size() + 1));
    }
    return std::nullopt;
}

// The words of a comma-separated list, empty ones left out.
inline std::vector<std::string> commaWords(const std::string& list)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            words.push_back(list.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return words;
}

}  // namespace BenchOptions
