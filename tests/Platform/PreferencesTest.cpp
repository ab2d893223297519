/*
 * Checks the Preferences store, which keeps settings in a key file under the test home's
 * configuration folder. It tests how stored text converts to booleans, doubles, integers, string
 * and number lists and JSON, and the order of answers: stored value, then registered default, then
 * built-in default. Registered defaults must never reach the disk, saved values must reload from a
 * file only its owner may read and write, and change signals must fire only for real changes.
 * Damaged, unreadable, pipe-typed and half-written files must be set aside or removed. Each case
 * writes the file itself and reads it through a fresh Preferences, so every answer passes through
 * the parser.
 */
#include <fstream>
#include <limits>
#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/AtomicFile.h"
#include "Platform/Preferences.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

using Platform::Preferences;

namespace {

// Both helpers build their path from home.configHome(), so the preferences file lives inside
// whatever home the fixture provides.
class PreferencesTest : public TestSupport::TestHomeFixture {
protected:
    std::filesystem::path file() const { return home.configHome() / "quorvelai/quorvelai.conf"; }

    // A preferences file holding exactly `line` in its group, as another
    // writer (or an older version) may have left it.
    void writeStoredLine(const std::string& line) { home.writePreferences(line + "\n"); }
};

// One row of stored text and the value a getter should return; the integer rows reuse the double
// field and cast it at the comparison, which lets a value like 9.2e18 be written plainly.
struct StoredText {
    const char* stored;
    double expected;
};

TEST_F(PreferencesTest, ConvertsStoredTextToEachType)
{
    const bool t = true, f = false;
    const std::vector<std::pair<const char*, bool>> booleans = {
        {"true", t}, {"false", f}, {"TRUE", t}, {"1", t}, {"0", f}, {"2.5", t}, {"abc", f}, {"", f},
    };
    for (const auto& [stored, expected] : booleans) {
        writeStoredLine(std::string("k=") + stored);
        // The fallback is always the opposite of the expected value, so a getter that merely
        // returned its fallback would fail every row.
        EXPECT_EQ(Preferences(file()).getBool("k", !expected), expected) << "bool from '" << stored << "'";
    }

    // Text that is not a number reads as 0, and a numeric prefix counts, so 12abc reads as 12;
    // only NaN, an infinity or a double overflow such as 1e999 makes the getter answer its
    // fallback 99.
    const std::vector<StoredText> doubles = {
        {"2.5", 2.5}, {"-0.125", -0.125}, {"1e3", 1000}, {"abc", 0},    {"true", 1}, {"false", 0}, {"12abc", 12},
        {"", 0},      {"nan", 99},        {"-inf", 99},  {"1e999", 99},  // no setting's value: the default
    };
    for (const auto& row : doubles) {
        writeStoredLine(std::string("k=") + row.stored);
        EXPECT_DOUBLE_EQ(Preferences(file()).getDouble("k", 99), row.expected) << "double from '" << row.stored << "'";
    }

    // Fractions truncate toward zero, so 3.9 gives 3 and -3.9 gives -3. 9.2e18 lies inside the
    // int64 range of about ±9.22e18, while 1e19, -9.3e18 and 9223372036854775808, one past the
    // largest int64, lie outside it and fall back to 99.
    const std::vector<StoredText> integers = {
        {"42", 42},
        {"3.9", 3},
        {"-3.9", -3},
        {"true", 1},
        {"abc", 0},
        {"-9.2e18", -9.2e18},
        {"9.2e18", 9.2e18},
        // No 64-bit integer holds these: the default.
        {"nan", 99},
        {"NaN", 99},
        {"inf", 99},
        {"-inf", 99},
        {"1e19", 99},
        {"-9.3e18", 99},
        {"9223372036854775808", 99},
    };
    for (const auto& row : integers) {
        writeStoredLine(std::string("k=") + row.stored);
        EXPECT_EQ(Preferences(file()).getInt("k", 99), static_cast<std::int64_t>(row.expected))
            << "integer from '" << row.stored << "'";
    }
}

TEST_F(PreferencesTest, BooleansAreWordsInAnyCaseOrNumbersWithBlanksIgnored)
{
    struct Row {
        const char* stored;
        std::optional<bool> expected;  // nothing: unreadable
    };
    // An empty optional marks text the parser rejects. Trailing blanks and tabs are trimmed, the
    // words yes, on, no and off count in any case, and a finite nonzero number is true. A trailing
    // comment, a lone letter, a numeric prefix, NaN or infinity is not a boolean.
    const std::vector<Row> rows = {
        {"true", true},
        {"true ", true},
        {"TRUE ", true},
        {"True\t", true},
        {"yes", true},
        {"YES", true},
        {"on", true},
        {"On ", true},
        {"1", true},
        {" 1 ", true},
        {"2.5", true},
        {"-1", true},
        {"false", false},
        {"FALSE ", false},
        {"no", false},
        {"No", false},
        {"off", false},
        {"OFF ", false},
        {"0", false},
        {"0.0", false},
        {" 0 ", false},
        // Comments are lines of their own in a key file: this is a text, no boolean.
        {"true # comment", std::nullopt},
        {"1 # comment", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"t", std::nullopt},
        {"truee", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1abc", std::nullopt},
    };
    for (const auto& row : rows) {
        writeStoredLine(std::string("k=") + row.stored);
        const Preferences preferences(file());
        SCOPED_TRACE(std::string("stored: '") + row.stored + "'");
        if (row.expected) {
            // A readable value must ignore both the fallback and the third argument, whichever way
            // each is set.
            for (const bool fallback : {false, true}) {
                EXPECT_EQ(preferences.getBool("k", fallback), *row.expected);
                EXPECT_EQ(preferences.getBool("k", fallback, fallback), *row.expected);
            }
        } else {
            // With only two arguments an unreadable value reads false even though the fallback is
            // true; the third argument names the answer for unreadable text instead.
            EXPECT_FALSE(preferences.getBool("k", true)) << "unreadable reads false";
            EXPECT_TRUE(preferences.getBool("k", false, true)) << "unless the caller says otherwise";
        }
    }
    // With the file removed the key is missing rather than unreadable, so the fallback false wins
    // over the third argument true.
    std::filesystem::remove(file());
    EXPECT_FALSE(Preferences(file()).getBool("k", false, true)) << "a missing value is not unreadable";
}

TEST_F(PreferencesTest, AnIntegerNoneCanHoldAnswersTheRegisteredDefaultFirst)
{
    // nan cannot become an integer, so getInt answers the built-in 99 until a default is
    // registered, and the registered 7 after that.
    writeStoredLine("k=nan");
    Preferences preferences(file());
    EXPECT_EQ(preferences.getInt("k", 99), 99);
    preferences.registerDefaults({{"k", std::int64_t(7)}, {"d", 2.5}});
    EXPECT_EQ(preferences.getInt("k", 99), 7);
    // An infinite double is no setting's value, so the read answers the registered 2.5 rather than
    // the fallback 99.
    preferences.setDouble("d", std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(preferences.getDouble("d", 99), 2.5);
}

TEST_F(PreferencesTest, ReadsListsAndDataValues)
{
    // Semicolons separate elements, a backslash keeps a literal semicolon inside one, and the
    // trailing separator adds no empty element, so this line gives three items.
    writeStoredLine("k=a;b\\;c;日本語;");
    EXPECT_EQ(Preferences(file()).getStringList("k"), (std::vector<std::string>{"a", "b;c", "日本語"}));

    writeStoredLine("k=1;2.5;-3;");
    EXPECT_EQ(Preferences(file()).getDoubleList("k"), (std::vector<double>{1, 2.5, -3}));
    writeStoredLine("k=1;x;3;");
    EXPECT_EQ(Preferences(file()).getDoubleList("k"), std::nullopt) << "a list with a text element is no number list";

    writeStoredLine(R"(k=[{"id":"a","text":"こんにちは"},{"id":"b","text":"x"}])");
    const auto document = Preferences(file()).getJson("k");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ((*document)[0]["text"], "こんにちは");
    writeStoredLine("k=[1,2");
    EXPECT_EQ(Preferences(file()).getJson("k"), std::nullopt);
    // 64 levels of nesting still parse and 65 do not, which pins the reader's depth limit between
    // the two.
    writeStoredLine("k=" + std::string(64, '[') + std::string(64, ']'));
    EXPECT_TRUE(Preferences(file()).getJson("k").has_value());
    writeStoredLine("k=" + std::string(65, '[') + std::string(65, ']'));
    EXPECT_EQ(Preferences(file()).getJson("k"), std::nullopt) << "nested deeper than any JSON we read";
}

TEST_F(PreferencesTest, AnswersStoredValueThenRegisteredDefaultThenBuiltInDefault)
{
    struct Row {
        bool stored;
        bool registered;
        double expected;
    };
    const std::vector<Row> rows = {
        {true, true, 1.5},  // stored wins over everything
        {true, false, 1.5},
        {false, true, 2.5},   // registered default answers a missing key
        {false, false, 3.5},  // built-in default last
    };
    for (const auto& row : rows) {
        // Removing the file before each row means nothing an earlier row set can be read back.
        std::filesystem::remove(file());
        Preferences preferences(file());
        if (row.stored) {
            preferences.setDouble("k", 1.5);
            preferences.setString("s", "stored");
            preferences.setBool("b", true);
        }
        if (row.registered) {
            preferences.registerDefaults({{"k", 2.5}, {"s", std::string("registered")}, {"b", false}});
        }
        EXPECT_DOUBLE_EQ(preferences.getDouble("k", 3.5), row.expected);
        const char* expectedText = row.stored ? "stored" : row.registered ? "registered" : "built-in";
        EXPECT_EQ(preferences.getString("s", "built-in"), expectedText);
        // The fallback is true exactly when false is registered, so a false answer in that row
        // shows the registered default beat the fallback; in all four rows the answer equals
        // whether true was stored.
        EXPECT_EQ(preferences.getBool("b", row.registered ? true : false), row.stored);
    }
}

TEST_F(PreferencesTest, RegisteredDefaultsAreNeverWrittenToDisk)
{
    {
        Preferences preferences(file());
        preferences.registerDefaults({{"windowSize.widthRatio", 0.45}});
        // Setting another key gives the store something to write, yet neither the live store nor
        // the reloaded file may report the registered key as stored, so the reload answers the
        // built-in 7.
        preferences.setBool("other", true);
        EXPECT_FALSE(preferences.hasStoredValue("windowSize.widthRatio"));
    }
    Preferences reloaded(file());
    EXPECT_FALSE(reloaded.hasStoredValue("windowSize.widthRatio"));
    EXPECT_DOUBLE_EQ(reloaded.getDouble("windowSize.widthRatio", 7), 7);
}

TEST_F(PreferencesTest, ValuesSurviveARestartInAPrivateFile)
{
    {
        Preferences preferences(file());
        preferences.setBool("GlobalShortcutPreference.functionKeyPanelEnabled", true);
        preferences.setDouble("windowSize.widthRatio", 0.1);
        preferences.setInt("count", -7);
        // The text mixes a newline, a semicolon, an equals sign, brackets, non-ASCII characters
        // and a trailing backslash, each of which must be escaped on a key file line and come back
        // unchanged.
        preferences.setString("InstantSearchPromptPreference.promptTemplate", "行1\n「{{text}}」; = [x]\\");
        preferences.setStringList("list", {"a;b", "", "日本"});
        preferences.setDoubleList("SoundEQPreference.gains", {0.5, -12, 3.25});
        preferences.setJson("ClipboardPanelRegisteredItems", nlohmann::json::parse(R"([{"id":"1","text":"a\nb"}])"));
    }
    Preferences reloaded(file());
    EXPECT_TRUE(reloaded.getBool("GlobalShortcutPreference.functionKeyPanelEnabled"));
    EXPECT_DOUBLE_EQ(reloaded.getDouble("windowSize.widthRatio"), 0.1);
    EXPECT_EQ(reloaded.getInt("count"), -7);
    EXPECT_EQ(reloaded.getString("InstantSearchPromptPreference.promptTemplate"), "行1\n「{{text}}」; = [x]\\");
    EXPECT_EQ(reloaded.getStringList("list"), (std::vector<std::string>{"a;b", "", "日本"}));
    EXPECT_EQ(reloaded.getDoubleList("SoundEQPreference.gains"), (std::vector<double>{0.5, -12, 3.25}));
    EXPECT_EQ(reloaded.getJson("ClipboardPanelRegisteredItems")->at(0)["text"], "a\nb");

    // Only the owner may read or write the saved file.
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PreferencesTest, AHandEditedValueReadsTheSameAfterEverySave)
{
    // Values ending in several carriage returns (an editor's stray line ends)
    // used to lose one at each save, so writing one setting changed another.
    TestSupport::writeFile(file(), "[General]\nname=ral]\r\r\r\r\nplain=6\r\nmiddle=a\r\rb\r\r\n");
    // The expected strings are whatever the first reading returns, not fixed literals; the test
    // only checks that later saves keep them.
    std::string name;
    std::string middle;
    {
        Preferences preferences(file());
        name = preferences.getString("name").value_or("?");
        middle = preferences.getString("middle").value_or("?");
        EXPECT_EQ(preferences.getInt("plain"), 6);
        preferences.setString("written", "1");
    }
    // Each pass reopens the file and saves it again, so a value that lost a trailing carriage
    // return at each save would differ from the first reading by the second or third pass.
    for (int save = 0; save < 3; ++save) {
        Preferences reloaded(file());
        EXPECT_EQ(reloaded.getString("name"), name) << "after save " << save;
        EXPECT_EQ(reloaded.getString("middle"), middle) << "after save " << save;
        reloaded.setString("written", std::to_string(save));
    }
}

TEST_F(PreferencesTest, SignalsOnlyRealChanges)
{
    Preferences preferences(file());
    std::vector<std::string> changes;
    preferences.signalChanged().connect([&](const std::string& key) { changes.push_back(key); });

    preferences.setBool("a", true);
    preferences.setBool("a", true);  // same value: no change
    preferences.setDouble("b", 1);
    preferences.remove("b");
    preferences.remove("missing");  // nothing to remove
    // b appears twice, once for setting it and once for removing it; rewriting the same value and
    // removing an absent key signal nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"a", "b", "b"}));
}

TEST_F(PreferencesTest, KeepsADamagedFileAsideAndStartsFromDefaults)
{
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << "this is [not a key file\n\x01\x02";

    Preferences preferences(file());
    EXPECT_FALSE(preferences.hasStoredValue("k"));
    // After this change the damaged bytes must survive unchanged in exactly one sibling whose name
    // starts with the .corrupt- prefix, and the new file must hold k.
    preferences.setBool("k", true);

    int setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().starts_with("quorvelai.conf.corrupt-")) {
            ++setAside;
            EXPECT_EQ(*Platform::AtomicFile::read(entry.path()), "this is [not a key file\n\x01\x02");
        }
    }
    EXPECT_EQ(setAside, 1);
    EXPECT_TRUE(Preferences(file()).getBool("k"));
}

// A file that is there but cannot be read (here: a folder in its place) is
// not overwritten by the next change either.
TEST_F(PreferencesTest, KeepsAnUnreadableFileAsideToo)
{
    // A directory in the file's place cannot be read as a file; it must be moved aside with its
    // content intact, not replaced.
    std::filesystem::create_directories(file());
    std::ofstream(file() / "kept") << "the user's";

    Preferences preferences(file());
    preferences.setBool("k", true);

    std::optional<std::filesystem::path> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().starts_with("quorvelai.conf.corrupt-")) {
            setAside = entry.path();
        }
    }
    ASSERT_TRUE(setAside.has_value());
    EXPECT_EQ(*Platform::AtomicFile::read(*setAside / "kept"), "the user's");
    EXPECT_TRUE(Preferences(file()).getBool("k"));
}

// A pipe in place of the file: opening it for reading would wait for a
// writer that never comes, so the preferences are read in a child with a
// deadline.
TEST_F(PreferencesTest, APipeInPlaceOfTheFileIsSetAsideWithoutWaiting)
{
    std::filesystem::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);

    // runInChild bounds the child by 10 seconds; an empty result means the child was still waiting
    // when that time ran out.
    const auto ended = TestSupport::runInChild(
        [&] {
            Preferences preferences(file());
            preferences.setBool("k", true);
            return 0;
        },
        std::chrono::seconds(10));

    ASSERT_TRUE(ended) << "reading the preferences waited on the pipe";
    EXPECT_EQ(*ended, TestSupport::ProcessExit{0});
    EXPECT_TRUE(Preferences(file()).getBool("k"));
    std::vector<std::filesystem::file_type> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().starts_with("quorvelai.conf.corrupt-")) {
            // symlink_status reports the entry's own type, so the single set-aside entry must be
            // the pipe itself and not a regular file holding a copy.
            setAside.push_back(entry.symlink_status().type());
        }
    }
    EXPECT_EQ(setAside, std::vector<std::filesystem::file_type>{std::filesystem::file_type::fifo});
}

TEST_F(PreferencesTest, TemporaryFilesOfInterruptedSavesGoAtLaunch)
{
    // A hidden sibling with the temporary prefix of an atomic save, as a save stopped before its
    // rename leaves behind; constructing Preferences alone must delete it.
    const auto interrupted = file().parent_path() / ".quorvelai.conf.tmp-K2pQ9x";
    TestSupport::writeFile(interrupted, "[General]\nold=1\n");

    Preferences preferences(file());

    EXPECT_FALSE(std::filesystem::exists(interrupted));
}

}  // namespace
