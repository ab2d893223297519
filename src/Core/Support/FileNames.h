#pragma once

#include <string>
#include <string_view>

// File names as the shelf's name rules read them (the platform's path-string
// rules).
namespace FileNames {

// The last component: trailing slashes are ignored ("dir/" gives "dir"), and
// "/" stays "/".
std::string lastPathComponent(std::string_view path);

// A name split at its last dot. There is no extension when the name has no
// dot, starts with its only dot (".bashrc") or ends with it ("a.").
struct SplitName {
    std::string base;
    std::string extension;
};
SplitName splitExtension(std::string_view name);

// ".ext", or nothing for an empty extension.
std::string dotted(const std::string& extension);

// The name without its control characters (C0, DEL and the C1 range), which
// a pasted tab or line break brings into a name; everything else is kept.
std::string withoutControlCharacters(std::string_view name);

}  // namespace FileNames
