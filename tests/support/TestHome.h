#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/AppPaths.h"

namespace TestSupport {

// A private HOME with its own XDG folders for one test. The environment is
// pointed at it while the object lives and restored afterwards; the folder is
// removed at the end.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataHome() const { return root_ / "home/.local/share"; }
    std::filesystem::path cacheHome() const { return root_ / "home/.cache"; }
    std::filesystem::path configHome() const { return root_ / "home/.config"; }
    std::filesystem::path temporary() const { return root_ / "tmp"; }

    // The application's folders inside this home, as the app would find them.
    Platform::AppPaths appPaths() const;

    // Writes the application's preferences file in this home with
    // `generalGroup` (lines "key=value\n") as its [General] group, as a user
    // who ran the app before would have it.
    void writePreferences(const std::string& generalGroup) const;

    // A file of the drop shelf by its name, once it is in the shelf's cache
    // in this home.
    std::optional<std::filesystem::path> shelfFile(const std::string& name) const;

private:
    void setVariable(const std::string& name, const std::string& value);

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Base fixture: every test runs in its own home.
class TestHomeFixture : public ::testing::Test {
protected:
    TestHome home;
};

// Base fixture for a suite whose files are made once and shared by its tests:
// one home for the whole suite, removed after its last test.
class SuiteHomeFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suiteHome_ = std::make_unique<TestHome>(); }
    static void TearDownTestSuite() { suiteHome_.reset(); }
    static std::filesystem::path suiteFolder() { return suiteHome_->root(); }

private:
    static inline std::unique_ptr<TestHome> suiteHome_;
};

}  // namespace TestSupport
