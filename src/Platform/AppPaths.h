#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace Platform {

// The application's folders on this machine.
// - application support: $XDG_DATA_HOME/quorvelai
// - caches:              $XDG_CACHE_HOME/quorvelai
// - configuration:       $XDG_CONFIG_HOME/quorvelai (the preferences file)
// - temporary:           $TMPDIR or /tmp
// - bundle resources:    ../share/quorvelai beside the executable
// - engine libraries:    ../lib/quorvelai/engines beside the executable
// The environment is read when an instance is made; tests make their own.
class AppPaths {
public:
    struct Folders {
        std::filesystem::path applicationSupport;
        std::filesystem::path caches;
        std::filesystem::path configuration;
        std::filesystem::path temporary;
        std::filesystem::path resources;
    };

    explicit AppPaths(Folders folders) : folders_(std::move(folders)) {}
    static AppPaths fromEnvironment();
    static const AppPaths& shared();

    const std::filesystem::path& applicationSupportDirectory() const { return folders_.applicationSupport; }
    const std::filesystem::path& cachesDirectory() const { return folders_.caches; }
    const std::filesystem::path& configurationDirectory() const { return folders_.configuration; }
    const std::filesystem::path& temporaryDirectory() const { return folders_.temporary; }
    const std::filesystem::path& resourcesDirectory() const { return folders_.resources; }
    // Where the libraries loaded on first use (media, PDF, text recognition,
    // background removal) are.
    static std::filesystem::path enginesDirectory();
    std::filesystem::path preferencesFile() const { return folders_.configuration / "quorvelai.conf"; }

    // Creates `folder` with any missing parents, each of them private (0700)
    // whatever the umask. An existing `folder` is made private too when
    // asked; existing parents are left as they are.
    enum class Access { standard, privateToUser };
    static std::expected<void, std::error_code> ensureDirectory(const std::filesystem::path& folder,
                                                                Access access = Access::privateToUser);

private:
    Folders folders_;
};

}  // namespace Platform
