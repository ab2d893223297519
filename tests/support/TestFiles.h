#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace TestSupport {

// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// The whole file, byte for byte; nothing when it cannot be opened or goes
// while it is read, so a missing file and an empty one tell apart.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& file);

// Makes `file` hold exactly `bytes`, creating its folder first.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// The names of the entries directly in `folder`; none when it cannot be read.
std::set<std::string> namesIn(const std::filesystem::path& folder);

// A new folder in `parent` named `prefix` and six characters of its own;
// throws when it cannot be made.
std::filesystem::path makeUniqueFolder(const std::filesystem::path& parent, const std::string& prefix);

// The folder for temporary files: $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

// A new folder in the temporary directory, removed with all it holds when
// the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix) : path_(makeUniqueFolder(temporaryDirectory(), prefix)) {}
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace TestSupport
