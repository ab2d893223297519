/*
 * Drives ClipboardPanelStore's compress and convert path with a real drop cache and a compressor
 * held by the test. The fixture puts one 8×8 PNG source on the shelf and routes the store's image
 * compression to HeldCompressor. Each compression call blocks until the test releases its output
 * file name, so placeholders can be checked while work is in flight. The tests spin the main loop
 * so results, removals and error messages arrive from worker threads. sleepingChildren scans /proc
 * to prove that deleting a placeholder or stopping everything really ends child processes.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Transforms/ExternalImageEncoderRunner.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/ProcessRunner.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Result = ClipboardDropTransformService::Result;

// The argument that marks this test process's sleeping children among the machine's processes.
const std::string childMark = "86399." + std::to_string(getpid());

// How many processes run `sleep <childMark>`.
int sleepingChildren()
{
    // /proc/<pid>/cmdline separates arguments with NUL, so the search matches only a process whose
    // arguments are exactly sleep followed by this test's mark. The stubborn child's shell matches
    // only after it execs sleep.
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string commandLine = TestSupport::readFile(entry.path() / "cmdline");
        if (commandLine.find(std::string("sleep") + '\0' + childMark) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// A compressor that holds each call until the test releases its output's
// name, then does what the plan says for that call.
class HeldCompressor {
public:
    // compress takes one step per call in planned order, and an empty plan means writeResult.
    enum class Step {
        writeResult,        // writes a 3 × 2 PNG when released
        fail,               // answers `failure` when released
        writeIgnoringStop,  // writes its result when released, stopped or not, its folder made again
        runSleepingChild,   // runs `sleep` through ProcessRunner with the stop token, at once
        runStubbornChild,   // runs `sleep` deaf to the interrupt through the encoders' runner, at once
    };

    // A fixed error, so a test can compare the shown message with its description.
    static ClipboardDropTransformError failure()
    {
        return ClipboardDropTransformError::externalImageToolUnavailable("pngquant");
    }
    static std::string result() { return TestSupport::pngOf(3, 2); }

    void plan(Step step)
    {
        std::lock_guard lock(mutex_);
        plan_.push_back(step);
    }
    void release(const std::string& outputName)
    {
        std::lock_guard lock(mutex_);
        released_.insert(outputName);
        changed_.notify_all();
    }
    int entered()
    {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    int written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

    // entered_ counts before anything else so tests can wait until a call has started. The step is
    // taken under the lock, so two concurrent calls never get the same planned step.
    Result compress(const fs::path& output, std::stop_token stopToken)
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        const Step step = plan_.empty() ? Step::writeResult : plan_.front();
        if (!plan_.empty()) {
            plan_.pop_front();
        }
        if (step == Step::runSleepingChild) {
            // Unlocked before the child runs so release, entered and written from other threads
            // are not held up while it sleeps.
            lock.unlock();
            Platform::ProcessRequest request;
            request.arguments = {"sleep", childMark};
            const auto run = Platform::ProcessRunner::run(request, stopToken);
            // Only a cancelled run maps to cancelled. Any other outcome, including sleep ending by
            // itself, becomes processFailed(1).
            if (!run && run.error().kind == Platform::ProcessError::Kind::cancelled) {
                return std::unexpected(ClipboardDropTransformError::cancelled());
            }
            return std::unexpected(ClipboardDropTransformError::processFailed(1));
        }
        if (step == Step::runStubbornChild) {
            lock.unlock();
            // Timed on the system clock, as the encoders are: its terminate and kill come from the main loop.
            const ExternalImageEncoderRunner runner({}, Platform::Clock::system());
            // trap '' INT makes the shell ignore SIGINT, and an ignored signal stays ignored
            // across exec, so the sleep it becomes is deaf to the interrupt.
            const auto run = runner.run("/bin/sh", {"-c", "trap '' INT; exec sleep " + childMark}, {0}, stopToken);
            return run ? Result{} : std::unexpected(run.error());
        }
        // Releases are keyed by output file name, e.g. "a(1).png". A name released before the call
        // arrives is still found, because released_ is a set checked under the lock.
        const auto isReleased = [&] { return released_.contains(output.filename().string()); };
        if (step == Step::writeIgnoringStop) {
            // Waits without the stop token, so a stop cannot end this call. The folder is made
            // again because the store may have removed it meanwhile.
            changed_.wait(lock, isReleased);
            fs::create_directories(output.parent_path());
        } else if (!changed_.wait(lock, stopToken, isReleased)) {
            return std::unexpected(ClipboardDropTransformError::cancelled());
        }
        if (step == Step::fail) {
            return std::unexpected(failure());
        }
        TestSupport::writeFile(output, result());
        // Counted only after the file exists, so tests can wait on written() before checking what
        // the store did with it.
        ++written_;
        return {};
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Step> plan_;
    std::set<std::string> released_;
    int entered_ = 0;
    int written_ = 0;
};

class ClipboardDropProcessingTest : public TestSupport::TestHomeFixture {
protected:
    HeldCompressor compressor;
    // Preferences and the drop cache live under the fixture's home directories, not the user's.
    Platform::Preferences preferences{home.configHome() / "quorvelai" / "quorvelai.conf"};
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    // Only the image-planner compression row is filled, so any other transform, such as JPEG
    // conversion, finds no engine.
    ClipboardDropTransformService transformService{heldEngines()};
    ClipboardPanelStore store{preferences, pasteboard, dropCache, transformService};
    ClipboardDropItem source;
    int errorMessagesShown = 0;

    // The source is reserved in the cache, written as an 8×8 PNG and added as a downloaded item,
    // making it the only shelf entry. The connection counts only signal emissions where a message
    // is present.
    void SetUp() override
    {
        const auto reservation = dropCache.reserveDownloadedDropItem("a.png");
        TestSupport::writeFile(reservation.destinationURL, TestSupport::pngOf(8, 8));
        ASSERT_TRUE(store.addDownloadedDropItem(reservation.item));
        source = store.dropItems()[0];
        store.signalDropErrorMessageChanged().connect(
            [this] { errorMessagesShown += store.dropErrorMessage().has_value() ? 1 : 0; });
    }
    // No worker may outlive the fake engine it calls.
    void TearDown() override { store.stopAllDropProcessing(20s); }

    // Looks up by id and returns a pointer into the store's current list, or null when the item is
    // gone.
    const ClipboardDropItem* item(const std::string& id)
    {
        const auto entry = std::ranges::find(store.dropItems(), id, &ClipboardDropItem::id);
        return entry == store.dropItems().end() ? nullptr : &*entry;
    }
    // Only the compression row, held by `compressor`.
    ClipboardDropTransformService::Engines heldEngines()
    {
        ClipboardDropTransformService::Engines engines;
        auto& compressImage = engines.compressors[ShelfCompressEngine::imagePlanner];
        compressImage = [this](const fs::path&, const fs::path& output, ClipboardDropCompressionStrength,
                               std::stop_token stopToken) { return compressor.compress(output, stopToken); };
        return engines;
    }
    bool onlySourceIsLeft() { return store.dropItems() == std::vector<ClipboardDropItem>{source}; }
};

// Each compression puts a placeholder on top, newest first, and numbers its output a(1).png,
// a(2).png in start order. The source stays last.
TEST_F(ClipboardDropProcessingTest, PlaceholdersGoOnTopAndBecomeTheirResultsInPlace)
{
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::strong);

    const auto shelf = store.dropItems();
    ASSERT_EQ(shelf.size(), 3u);
    EXPECT_EQ(shelf[2], source) << "the source keeps its place";
    const ClipboardDropItem second = shelf[0];
    const ClipboardDropItem first = shelf[1];
    for (const auto& [placeholder, name] : {std::pair{first, "a(1).png"}, std::pair{second, "a(2).png"}}) {
        ASSERT_EQ(placeholder.files.size(), 1u);
        EXPECT_EQ(placeholder.files[0].originalName, name);
        EXPECT_EQ(placeholder.processingTitle(), "圧縮中");
        EXPECT_TRUE(placeholder.isConverted);
    }

    // A placeholder itself is not transformed.
    store.compressDropItem(first.id, ClipboardDropCompressionStrength::light);
    EXPECT_EQ(store.dropItems().size(), 3u);

    // Both calls must be waiting inside the compressor before either is released.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return compressor.entered() == 2; }));
    for (const auto& placeholder : {first, second}) {
        SCOPED_TRACE(placeholder.files[0].originalName);
        // When released, each placeholder is replaced in place by its result, carrying the 3×2
        // PNG's byte count and pixel size.
        compressor.release(placeholder.files[0].originalName);
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return !item(placeholder.id)->isProcessing(); }));
        const ClipboardDropItem& result = *item(placeholder.id);
        EXPECT_TRUE(result.isConverted);
        EXPECT_EQ(result.files[0].originalName, placeholder.files[0].originalName);
        EXPECT_EQ(result.files[0].byteCount, std::int64_t(HeldCompressor::result().size()));
        EXPECT_EQ(result.files[0].pixelSize, (Platform::PixelSize{3, 2}));
    }
    EXPECT_EQ(store.dropItems()[0].id, second.id);
    EXPECT_EQ(store.dropItems()[1].id, first.id);
    EXPECT_EQ(store.dropItems()[2], source);
    EXPECT_EQ(store.dropErrorMessage(), std::nullopt);
}

// Both rows must end the same way: the placeholder appears, then leaves along with its cache
// folder, and the error text is set and signalled once. The 100 ms spin shows that no second
// signal follows.
TEST_F(ClipboardDropProcessingTest, AFailedTransformLeavesWithItsFolderAndShowsTheTextOnce)
{
    struct Row {
        const char* name;
        std::function<void()> start;
        std::string expected;
    };
    const Row rows[] = {
        {"engine error",
         [&] {
             compressor.plan(HeldCompressor::Step::fail);
             store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
             // Released at once; the held call finds the name whenever it arrives.
             compressor.release("a(1).png");
         },
         HeldCompressor::failure().description()},
        {"row without an engine", [&] { store.convertDropItem(source.id, ClipboardDropConversionTarget::jpeg); },
         "このファイル形式は処理できません。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset per row so the first row's message does not count for the second.
        errorMessagesShown = 0;
        row.start();
        ASSERT_EQ(store.dropItems().size(), 2u);
        const fs::path folder = store.dropItems()[0].cacheDirectoryURL;

        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return onlySourceIsLeft(); }));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(store.dropErrorMessage(), row.expected);
        TestSupport::spinMainLoopFor(100ms);
        EXPECT_EQ(errorMessagesShown, 1);
    }
}

// The two dropped files become one shelf item, which sits on top (shelf[0]). Compressing it adds
// nothing and shows no error.
TEST_F(ClipboardDropProcessingTest, NothingIsAddedForSeveralFilesOrWhenTheResultsFolderCannotBeMade)
{
    const fs::path sources = home.temporary() / "sources";
    TestSupport::writeFile(sources / "b.png", TestSupport::pngOf(4, 4));
    TestSupport::writeFile(sources / "c.png", TestSupport::pngOf(4, 4));
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({sources / "b.png", sources / "c.png"})});
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropItems().size() == 2; }));
    const auto shelf = store.dropItems();
    errorMessagesShown = 0;

    store.compressDropItem(shelf[0].id, ClipboardDropCompressionStrength::standard);
    EXPECT_EQ(store.dropItems(), shelf) << "two files";
    EXPECT_EQ(errorMessagesShown, 0);

    // A file where the shelf's folders are made.
    const fs::path root = home.cacheHome() / "quorvelai" / "ClipboardDropShelf";
    // The shelf's folder is moved aside and a plain file takes its place, so the result folder
    // cannot be made. Nothing is added, the error names the folder, and the compressor is never
    // entered. The real folder is put back at the end.
    fs::rename(root, root.string() + ".aside");
    TestSupport::writeFile(root, "in the way");
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
    EXPECT_EQ(store.dropItems(), shelf);
    ASSERT_TRUE(store.dropErrorMessage());
    EXPECT_NE(store.dropErrorMessage()->find("ClipboardDropShelf"), std::string::npos) << *store.dropErrorMessage();
    EXPECT_EQ(errorMessagesShown, 1);
    EXPECT_EQ(compressor.entered(), 0);
    fs::remove(root);
    fs::rename(root.string() + ".aside", root);
}

// Deleting the placeholder removes it and its folder at once, and the sleeping child then ends.
// The 200 ms spin shows that no result, folder or error comes back from the stopped call.
TEST_F(ClipboardDropProcessingTest, DeletingAPlaceholderStopsItsChildSilently)
{
    compressor.plan(HeldCompressor::Step::runSleepingChild);
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
    const ClipboardDropItem placeholder = store.dropItems()[0];
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([] { return sleepingChildren() == 1; }));

    store.deleteDropItem(placeholder.id);
    EXPECT_TRUE(onlySourceIsLeft());
    EXPECT_FALSE(fs::exists(placeholder.cacheDirectoryURL));
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([] { return sleepingChildren() == 0; }));
    TestSupport::spinMainLoopFor(200ms);
    EXPECT_TRUE(onlySourceIsLeft());
    EXPECT_FALSE(fs::exists(placeholder.cacheDirectoryURL));
    EXPECT_EQ(errorMessagesShown, 0);
}

// writeIgnoringStop finishes after the delete and makes the folder again. The wait holds until the
// write happened and the store removed that folder, and the 100 ms spin shows it stays gone.
TEST_F(ClipboardDropProcessingTest, AResultFinishedAfterItsPlaceholderWasDeletedIsRemoved)
{
    compressor.plan(HeldCompressor::Step::writeIgnoringStop);
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
    const ClipboardDropItem placeholder = store.dropItems()[0];
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return compressor.entered() == 1; }));

    store.deleteDropItem(placeholder.id);
    compressor.release("a(1).png");
    ASSERT_TRUE(TestSupport::spinMainLoopUntil(
        [&] { return compressor.written() == 1 && !fs::exists(placeholder.cacheDirectoryURL); }));
    TestSupport::spinMainLoopFor(100ms);
    EXPECT_FALSE(fs::exists(placeholder.cacheDirectoryURL));
    EXPECT_TRUE(onlySourceIsLeft());
    EXPECT_EQ(errorMessagesShown, 0);
}

// stopAllDropProcessing returns only once both children are gone; the check runs at once, with no
// spinning. The placeholders are removed when the main loop turns.
TEST_F(ClipboardDropProcessingTest, StoppingAllAtQuitLeavesNoChild)
{
    compressor.plan(HeldCompressor::Step::runSleepingChild);
    compressor.plan(HeldCompressor::Step::runSleepingChild);
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::strong);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([] { return sleepingChildren() == 2; }));

    store.stopAllDropProcessing(20s);
    EXPECT_EQ(sleepingChildren(), 0) << "gone before the termination sequence goes on";
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return onlySourceIsLeft(); }));
}

// The child ignores SIGINT, so only the runner's terminate and kill can end it. Those are timed on
// the main loop, which turns inside stopAllDropProcessing within its 5 s.
TEST_F(ClipboardDropProcessingTest, StoppingAllAtQuitEndsAChildDeafToTheInterrupt)
{
    compressor.plan(HeldCompressor::Step::runStubbornChild);
    store.compressDropItem(source.id, ClipboardDropCompressionStrength::standard);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([] { return sleepingChildren() == 1; }));

    // The main loop does not turn at quit but inside this call.
    store.stopAllDropProcessing(5s);
    EXPECT_EQ(sleepingChildren(), 0) << "terminated while the termination sequence waited";
}

}  // namespace
