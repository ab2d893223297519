/*
 * Gives one test a private home inside a fresh temporary folder. The constructor builds the folder
 * tree and points HOME, the XDG folders and TMPDIR at it, keeping each variable's earlier value.
 * The destructor restores those values, unsetting any that were absent, and then deletes the tree.
 * The other methods read and write the application's files at fixed places inside that home.
 */
#include "TestHome.h"

#include <cstdlib>
#include <stdexcept>

#include "TestFiles.h"

namespace TestSupport {

TestHome::TestHome()
{
    // Made before TMPDIR is pointed inside it, so the root lies in the surrounding temporary
    // folder.
    root_ = makeUniqueFolder(temporaryDirectory(), "quorvelai-test-");
    for (const auto& folder : {home(), dataHome(), cacheHome(), configHome(), temporary()}) {
        std::filesystem::create_directories(folder);
    }
    setVariable("HOME", home());
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_CACHE_HOME", cacheHome());
    setVariable("XDG_CONFIG_HOME", configHome());
    setVariable("TMPDIR", temporary());
}

TestHome::~TestHome()
{
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

Platform::AppPaths TestHome::appPaths() const
{
    auto paths = Platform::AppPaths::fromEnvironment();
    return paths;
}

void TestHome::writePreferences(const std::string& generalGroup) const
{
    writeFile(configHome() / "quorvelai/quorvelai.conf", "[General]\n" + generalGroup);
}

std::optional<std::filesystem::path> TestHome::shelfFile(const std::string& name) const
{
    std::error_code error;
    const auto root = cacheHome() / "quorvelai" / "ClipboardDropShelf";
    // When the shelf folder is absent or unreadable, the error is recorded and the loop runs no
    // times, giving nothing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.path().filename() == name) {
            return entry.path();
        }
    }
    return std::nullopt;
}

void TestHome::setVariable(const std::string& name, const std::string& value)
{
    // Only the first value is kept, so a variable set twice still goes back to what it was before
    // this object.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace TestSupport
