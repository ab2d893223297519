#include "TestHome.h"

#include <cstdlib>
#include <stdexcept>

#include "TestFiles.h"

namespace TestSupport {

TestHome::TestHome()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvelai-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a test home");
    }
    root_ = pattern;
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

void TestHome::setVariable(const std::string& name, const std::string& value)
{
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace TestSupport
