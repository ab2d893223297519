/*
 * Checks AtomicFile's write, read, setAsideDamaged and stale-temporary cleanup in the fixture's
 * temporary folder. A write goes through a temporary beside its target, named a dot, the target's
 * name, .tmp- and six letters or digits. The tests therefore list the names left in the folder and
 * plant such names by hand to see which ones a cleanup removes. Reads of pipes, sockets, links and
 * a device run in a child process, so a read that blocks ends the child, not the run. Results hold
 * a value or a std::errc, checked through has_value, error and dereference.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "Platform/AtomicFile.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace AtomicFile = Platform::AtomicFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A listening Unix socket at `path`, as another program may leave one.
void makeSocket(const fs::path& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path was zeroed with the struct, so copying at most one byte less than its size always
    // leaves a terminating NUL.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket's node at path; it stays in the folder after the descriptor is
    // closed below, which is all the tests need.
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
}

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    // lstat reports a link's own mode, not its target's; 0 stands for a path that cannot be
    // examined.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class AtomicFileTest : public TestSupport::TestHomeFixture {
protected:
    std::filesystem::path folder() const { return home.temporary(); }

    std::vector<std::string> namesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted, so a comparison with an expected list does not depend on the order the directory
        // yields its entries.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AtomicFileTest, ReplacesContentWithTheRequestedModeAndNoLeftovers)
{
    const auto path = folder() / "index.json";
    // The length constructor keeps the embedded NUL and the 0xff byte; a constructor from a C
    // string would stop at the NUL.
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    ASSERT_TRUE(AtomicFile::write(path, binary, AtomicFile::Access::standard));

    EXPECT_EQ(*AtomicFile::read(path), binary);
    // Only the target remains: the temporary the write went through is gone.
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"index.json"});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Access::standard gives 0644, writable by the owner and readable by anyone.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // Without an access argument the file is private, 0600, even when it replaces one written as
    // standard.
    ASSERT_TRUE(AtomicFile::write(path, "private"));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Not waited for on the disk, a file still replaces the old one whole.
    ASSERT_TRUE(
        AtomicFile::write(path, binary + binary, AtomicFile::Access::standard, AtomicFile::Durability::replacedWhole));
    EXPECT_EQ(*AtomicFile::read(path), binary + binary);
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"index.json"});
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A name as long as the file system allows (85 Japanese characters are 255
// bytes) is still written: the temporary name beside it is cut to fit, on a
// character boundary, and a stale one of it is still found.
TEST_F(AtomicFileTest, WritesFilesWhoseNamesAreAsLongAsAllowed)
{
    // At three bytes per character, 80, 81 and 85 characters give 240, 243 and 255 bytes, on both
    // sides of the 243 bytes the test expects a temporary name to keep of its target.
    for (const std::size_t characters : {80u, 81u, 85u}) {
        std::string name;
        for (std::size_t i = 0; i < characters; ++i) {
            name += "\u5199";
        }
        SCOPED_TRACE(name.size());
        const auto path = folder() / name;
        ASSERT_TRUE(AtomicFile::write(path, "content")) << "a name of " << name.size() << " bytes";
        EXPECT_EQ(*AtomicFile::read(path), "content");
        EXPECT_EQ(namesInFolder(), std::vector<std::string>{name}) << "no temporary file left";

        // What an interrupted write of it leaves is removed, and only that.
        const std::string stale = "." + name.substr(0, 243 - 243 % 3) + ".tmp-Ab3xY9";
        TestSupport::writeFile(folder() / stale, "half written");
        AtomicFile::removeStaleTemporaries(path);
        EXPECT_EQ(namesInFolder(), std::vector<std::string>{name});
        // Removed so the next size starts from an empty folder, as the name-list check expects.
        fs::remove(path);
    }
}

TEST_F(AtomicFileTest, ReportsFailuresWithoutTouchingTheOldFile)
{
    // With no parent folder, no temporary can be created beside the target.
    EXPECT_FALSE(AtomicFile::write(folder() / "missing/x.json", "data"));
    EXPECT_FALSE(AtomicFile::read(folder() / "missing.json"));
    // A missing file is an error carrying the system's reason, not an empty result.
    EXPECT_EQ(AtomicFile::read(folder() / "missing.json").error(), std::errc::no_such_file_or_directory);

    // Something that cannot be read is a failure, never an empty content.
    std::filesystem::create_directories(folder() / "folder.json");
    const auto folderRead = AtomicFile::read(folder() / "folder.json");
    // The message dereferences folderRead only when the assertion fails, that is when the read
    // wrongly succeeded.
    ASSERT_FALSE(folderRead) << "read " << folderRead->size() << " bytes";
    EXPECT_EQ(folderRead.error(), std::errc::is_a_directory);

    const auto path = folder() / "kept.json";
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    ::chmod(folder().c_str(), 0500);  // cannot create the temporary file
    // Write permission is restored before any check, so a failed expectation cannot leave the
    // fixture's folder unwritable.
    const bool wroteAnyway = AtomicFile::write(path, "new").has_value();
    ::chmod(folder().c_str(), 0700);
    if (::geteuid() != 0) {  // root ignores folder permissions
        EXPECT_FALSE(wroteAnyway);
        EXPECT_EQ(*AtomicFile::read(path), "old");
    }
}

TEST_F(AtomicFileTest, SetsDamagedFilesAsideWithoutOverwritingEarlierOnes)
{
    const auto path = folder() / "memo-tabs.json";
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    // Each call moves whatever is at path to a new name starting with the file's name and
    // .corrupt-, and returns that name.
    const auto first = AtomicFile::setAsideDamaged(path);
    ASSERT_TRUE(AtomicFile::write(path, "second"));
    const auto second = AtomicFile::setAsideDamaged(path);

    ASSERT_TRUE(first && second);
    // Two set-asides in a row get distinct names, so the second never overwrites the first.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with("memo-tabs.json.corrupt-"));
    EXPECT_EQ(*AtomicFile::read(*first), "first");
    EXPECT_EQ(*AtomicFile::read(*second), "second");
    EXPECT_FALSE(std::filesystem::exists(path));
    // With nothing at path there is nothing to move, and the result is a failure.
    EXPECT_FALSE(AtomicFile::setAsideDamaged(path)) << "nothing to set aside";
}

// Each read runs in a child process: one that waits for a writer or reads a
// device without end fails here instead of hanging the run.
TEST_F(AtomicFileTest, ReadsOnlyRegularFilesAndNeverWaits)
{
    const auto regular = folder() / "regular.json";
    ASSERT_TRUE(AtomicFile::write(regular, "content"));
    // The folder gets a pipe, a socket, and links to a regular file, to the pipe and to a device
    // that never runs out of bytes.
    ASSERT_EQ(::mkfifo((folder() / "pipe").c_str(), 0600), 0);
    makeSocket(folder() / "socket");
    fs::create_symlink(regular, folder() / "link-to-file");
    fs::create_symlink(folder() / "pipe", folder() / "link-to-pipe");
    fs::create_symlink("/dev/zero", folder() / "link-to-device");

    using enum AtomicFile::Links;
    struct Row {
        const char* name;
        AtomicFile::Links links;
        std::errc expected;
    };
    // Every non-regular file, reached directly or through a followed link, fails with
    // invalid_argument. With links not followed, any link fails with
    // too_many_symbolic_link_levels, even one to a regular file.
    const std::vector<Row> rows = {
        {"pipe", notFollowed, std::errc::invalid_argument},
        {"pipe", followed, std::errc::invalid_argument},
        {"socket", notFollowed, std::errc::invalid_argument},
        {"link-to-pipe", followed, std::errc::invalid_argument},
        {"link-to-device", followed, std::errc::invalid_argument},
        {"link-to-device", notFollowed, std::errc::too_many_symbolic_link_levels},
        {"link-to-file", notFollowed, std::errc::too_many_symbolic_link_levels},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.links == followed ? ", followed" : ", not followed"));
        // runInChild gives nothing when the child is still running after ten seconds; otherwise it
        // gives the child's exit.
        const auto ended = TestSupport::runInChild(
            [&] {
                const auto bytes = AtomicFile::read(folder() / row.name, row.links);
                // The error's value becomes the child's exit status, which is compared with the
                // row's errc as an int.
                return bytes ? 0 : bytes.error().value();
            },
            10s);
        ASSERT_TRUE(ended) << "the read was still waiting";
        EXPECT_EQ(*ended, TestSupport::ProcessExit{static_cast<int>(row.expected)});
    }
    // Followed, a link to a regular file reads like the file itself.
    EXPECT_EQ(*AtomicFile::read(folder() / "link-to-file", followed), "content");
}

// Whatever lies in place of a damaged file is moved as it is, never opened
// or followed, and what is kept is private whatever its mode was.
TEST_F(AtomicFileTest, SetsAsideWhateverLiesInPlaceAndKeepsItPrivate)
{
    // A file outside the folder, readable by anyone, serves as a link target whose mode and
    // content must come through unchanged.
    const auto outside = home.root() / "outside.txt";
    TestSupport::writeFile(outside, "someone else's");
    ::chmod(outside.c_str(), 0644);
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        fs::file_type type;
        // The expected mode of what was set aside; nullopt where the mode is not checked, for the
        // pipe and the links.
        std::optional<mode_t> mode;
    };
    const std::vector<Row> rows = {
        {"a file anyone may read",
         [](const fs::path& path) {
             TestSupport::writeFile(path, "damaged");
             ::chmod(path.c_str(), 0666);
         },
         fs::file_type::regular, 0600},
        {"a folder anyone may enter",
         [](const fs::path& path) {
             fs::create_directory(path);
             ::chmod(path.c_str(), 0755);
         },
         fs::file_type::directory, 0700},
        {"a pipe", [](const fs::path& path) { ::mkfifo(path.c_str(), 0666); }, fs::file_type::fifo, std::nullopt},
        {"a link to another file", [&](const fs::path& path) { fs::create_symlink(outside, path); },
         fs::file_type::symlink, std::nullopt},
        {"a dangling link", [&](const fs::path& path) { fs::create_symlink(home.root() / "nowhere", path); },
         fs::file_type::symlink, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own subfolder, so every case sets aside a file of the same name
        // without meeting the others.
        const auto path = folder() / row.name / "memo-tabs.json";
        fs::create_directories(path.parent_path());
        row.make(path);

        const auto aside = AtomicFile::setAsideDamaged(path);

        ASSERT_TRUE(aside);
        // symlink_status examines the path itself, so a dangling link left behind would still
        // count as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        // The moved entry keeps its type: a link stays a link rather than becoming its target.
        EXPECT_EQ(fs::symlink_status(*aside).type(), row.type);
        if (row.mode) {
            EXPECT_EQ(modeOf(*aside), *row.mode);
        }
    }
    EXPECT_EQ(modeOf(outside), 0644u) << "a link's target is never changed";
    EXPECT_EQ(TestSupport::readFile(outside), "someone else's");
}

TEST_F(AtomicFileTest, RemovesOnlyTheTemporaryFilesOfOurOwnWrites)
{
    const auto index = folder() / "index.json";
    ASSERT_TRUE(AtomicFile::write(index, "[]"));
    const auto outside = home.root() / "outside.json";
    TestSupport::writeFile(outside, "kept");

    // Stale temporaries as the cleanup must recognise them: a dot, the target's name, .tmp- and
    // exactly six letters or digits.
    const std::set<std::string> ofTheIndex = {".index.json.tmp-Ab3xY9", ".index.json.tmp-000000"};
    const std::set<std::string> ofAnotherFile = {".memo-tabs.json.tmp-Qz09aB"};
    // Near misses that must survive: no leading dot, five characters, an underscore, a further
    // suffix, no target name, and the target itself.
    std::set<std::string> notOurs = {
        "index.json.tmp-Ab3xY9",      ".index.json.tmp-Ab3xY", ".index.json.tmp-Ab3x_9",
        ".index.json.tmp-Ab3xY9.bak", ".tmp-Ab3xY9",           "index.json",
    };
    for (const auto& name : ofTheIndex) {
        TestSupport::writeFile(folder() / name, "an old index");
    }
    for (const auto& name : ofAnotherFile) {
        TestSupport::writeFile(folder() / name, "an old memo");
    }
    for (const auto& name : notOurs) {
        // index.json already exists from the write above and must keep its content.
        if (name != "index.json") {
            TestSupport::writeFile(folder() / name, "not ours");
        }
    }
    // Named like ours, but no file we wrote: a link (to a file elsewhere) and a folder.
    fs::create_symlink(outside, folder() / ".index.json.tmp-Link01");
    fs::create_directory(folder() / ".index.json.tmp-Fold01");
    notOurs.insert({".index.json.tmp-Link01", ".index.json.tmp-Fold01"});

    // Cleanup for one target removes only that target's temporaries; the memo's stay.
    AtomicFile::removeStaleTemporaries(index);
    std::set<std::string> expected = notOurs;
    expected.insert(ofAnotherFile.begin(), ofAnotherFile.end());
    EXPECT_EQ(TestSupport::namesIn(folder()), expected);

    // The folder-wide cleanup removes temporaries of any target but still spares the link and the
    // folder; the link's target outside keeps its content.
    AtomicFile::removeStaleTemporariesIn(folder());
    EXPECT_EQ(TestSupport::namesIn(folder()), notOurs);
    EXPECT_EQ(TestSupport::readFile(outside), "kept");

    // A folder reached through a link is not ours to clean.
    const auto elsewhere = home.root() / "elsewhere";
    TestSupport::writeFile(elsewhere / ".notes.txt.tmp-Ab3xY9", "someone else's");
    fs::create_directory_symlink(elsewhere, folder() / "linked");
    // Cleanup through a linked folder removes nothing from the folder the link points to.
    AtomicFile::removeStaleTemporariesIn(folder() / "linked");
    EXPECT_TRUE(fs::exists(elsewhere / ".notes.txt.tmp-Ab3xY9"));
}

}  // namespace
