/*
 * Pure string helpers over file names and paths: each works on bytes and returns a new string,
 * with no filesystem access.
 */
#include "Core/Support/FileNames.h"

namespace FileNames {

std::string lastPathComponent(std::string_view path)
{
    // Stops at one character, so an all-slash path like "///" shrinks to "/" rather than to empty.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    const auto slash = path.rfind('/');
    // With no slash the whole path is the name: both "a/b" and "b" give "b".
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

SplitName splitExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    // dot == 0 keeps ".bashrc" whole, and dot + 1 == size keeps "a." whole, because splitting
    // there would give an empty base or extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {std::string(name), {}};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string dotted(const std::string& extension)
{
    return extension.empty() ? std::string() : "." + extension;
}

std::string withoutControlCharacters(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        kept.push_back(name[i]);
    }
    return kept;
}

}  // namespace FileNames
