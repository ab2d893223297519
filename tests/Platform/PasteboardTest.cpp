// The desktop's clipboard on the shared X server, against other clients:
// xclip, and a small owner of our own (this program started again in owner
// mode) that offers several targets and can leave one unanswered.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <unistd.h>

#include "ClipboardOwner.h"
#include "MainLoopSpin.h"
#include "Platform/Pasteboard.h"
#include "PrivateXServer.h"
#include "TestFiles.h"

namespace {

using namespace std::chrono_literals;
using Platform::Pasteboard;
using Platform::PasteboardEntry;
using Platform::PasteboardSnapshot;
using TestSupport::ChildLaunch;
using TestSupport::ChildProcess;
using Offer = TestSupport::ClipboardOffer;
using TestSupport::MainLoopStallWatch;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// ---------------------------------------------------------------------------
// What our own owner (TestSupport::startClipboardOwner) offers in each mode.
// ---------------------------------------------------------------------------

std::string utf16LittleEndian(std::string_view ascii)
{
    // Pairs each char with a zero byte, so "ab" becomes the four bytes "a\0b\0"; the result is
    // UTF-16 only for input below 0x80, which is all the callers pass.
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// How many lines of an owner's log begin with `prefix`.
std::size_t countOf(const std::string& log, std::string_view prefix)
{
    // Counts a line when the text from `start` begins with `prefix`; `end` only moves `start` on
    // to the next line. For "asked a\nserved b\nasked c" and "asked " the result is 2; an empty
    // log gives 0, and a last line without a newline still counts.
    std::size_t count = 0;
    for (std::size_t start = 0; start < log.size();) {
        const auto end = log.find('\n', start);
        count += std::string_view(log).substr(start).starts_with(prefix) ? 1 : 0;
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return count;
}

// mt19937 is fully specified, so the same size and seed always give the same bytes. A test can
// therefore call offersFor again and compare what was read with a fresh copy, as the INCR test
// does. Only the low 8 bits of each draw are kept.
std::string binaryBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// The order of the returned offers is the order in which the owner lists its targets, and the
// tests compare read types against it; an unknown mode gives no offers.
std::vector<Offer> offersFor(std::string_view mode)
{
    if (mode == "browser") {
        // What a browser's copy looks like, with meta-targets between the
        // real ones and an empty representation.
        return {{"TIMESTAMP", std::string(4, '\0')},
                {"text/html", "<meta charset=\"utf-8\"><b>太字</b> &amp; more"},
                {"MULTIPLE", ""},
                {"text/x-moz-url", utf16LittleEndian("https://example.com/a?b=c\nExample")},
                {"image/png", std::string("\x89PNG\r\n\x1a\n", 8) + binaryBytes(2000, 7)},
                {"application/x-empty", ""},
                {"SAVE_TARGETS", ""},
                {"UTF8_STRING", "太字 & more"},
                {"text/plain;charset=utf-8", "太字 & more"}};
    }
    if (mode == "silent") {
        // std::nullopt bytes make a target that the owner lists but never answers; the targets on
        // either side of it let a test see that the read goes on past it.
        return {{"UTF8_STRING", "before"}, {"application/x-silent", std::nullopt}, {"text/html", "<p>after</p>"}};
    }
    if (mode == "slow-incr") {
        // 16 chunks 150 ms apart: longer in all than a silent owner is given,
        // but never silent that long.
        return {{"application/octet-stream", binaryBytes(1024 * 1024, 13), 150ms}, {"UTF8_STRING", "after"}};
    }
    if (mode == "stalled-incr") {
        // The first of two chunks at once, the second only after 3 s.
        return {{"application/octet-stream", binaryBytes(100 * 1024, 17), 3s}};
    }
    // Two unanswered targets ahead of the text one keep a read busy long enough for another client
    // to take the clipboard in the middle of it.
    if (mode == "stalling") {
        return {{"application/x-silent", std::nullopt},
                {"application/x-silent-too", std::nullopt},
                {"UTF8_STRING", "stalled"}};
    }
    return {};
}

// ---------------------------------------------------------------------------

class PasteboardTest : public ::testing::Test {
protected:
    // pasteboard refers to the process-wide general pasteboard, so its change count carries over
    // between tests; that is why tests measure from baseline() rather than from zero. mkdtemp
    // fills in the X's in place, and the folder holds xclip's input files and the owners' logs.
    PasteboardTest() : pasteboard(Pasteboard::general())
    {
        char pattern[] = "/tmp/quorvelai-pasteboard-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        folder = pattern;
    }

    // Stops clients in the order they started, then settles so the loss of ownership is counted
    // here rather than in the next test; the folder is removed only after that.
    ~PasteboardTest() override
    {
        // Owners of this test end before the next test takes its baseline.
        for (auto& client : clients) {
            client.stop();
        }
        settle();
        std::filesystem::remove_all(folder);
    }

    // Everything X11 reported so far has been handled.
    static void settle()
    {
        // The round trip makes the server handle every request sent so far; spinning afterwards
        // lets the resulting events reach the pasteboard.
        gdk_display_sync(gdk_display_get_default());
        spinMainLoopFor(300ms);
    }

    bool waitForCount(long count)
    {
        // Uses >= so that a further change arriving quickly still ends the wait;
        // spinMainLoopUntil's default timeout bounds the wait, and its false result goes back to
        // the caller.
        return spinMainLoopUntil([&] { return pasteboard.changeCount() >= count; });
    }

    // The count once nothing is pending; a test measures from here.
    long baseline()
    {
        settle();
        return pasteboard.changeCount();
    }

    // xclip takes the clipboard with these bytes under one target (or its
    // default, UTF8_STRING); answers once the change count shows it.
    void xclipTakes(const std::optional<std::string>& target, const std::string& bytes)
    {
        // Files are named after the number of clients so far, so two xclips in one test never
        // share an input file. With -quiet, xclip stays in the foreground, so the ChildProcess
        // keeps owning the clipboard until stop().
        const auto file = folder / ("xclip-" + std::to_string(clients.size()));
        TestSupport::writeFile(file, bytes);
        std::vector<std::string> arguments{"xclip", "-quiet", "-selection", "clipboard"};
        if (target) {
            arguments.insert(arguments.end(), {"-t", *target});
        }
        arguments.insert(arguments.end(), {"-i", file.string()});
        // Read before the launch so that a change reported at once is not missed.
        const long before = pasteboard.changeCount();
        clients.emplace_back(ChildLaunch{.arguments = arguments});
        // A failed ASSERT here returns only from this helper; the calling test goes on running.
        ASSERT_TRUE(waitForCount(before + 1)) << "xclip never took the clipboard";
    }

    // Our own owner takes the clipboard in the given mode.
    ChildProcess& ownerTakes(const std::string& mode)
    {
        // Uses EXPECT rather than ASSERT because gtest's ASSERT needs a void function and this one
        // returns the owner. The returned reference points into clients, so it stays valid only
        // until clients grows again.
        const long before = pasteboard.changeCount();
        auto& owner = clients.emplace_back(TestSupport::startClipboardOwner(offersFor(mode), folder, "owner-" + mode));
        // "owned" is the owner's ready line once it holds the clipboard; 20 s allows time to start
        // the program again.
        EXPECT_EQ(owner.readReadyLine(20s), "owned");
        EXPECT_TRUE(waitForCount(before + 1)) << "the owner's change was never reported";
        return owner;
    }

    // Another client reads the clipboard while this process keeps serving it.
    TestSupport::CommandResult xclipReads(const std::string& target)
    {
        return TestSupport::readClipboardWithXclip(target);
    }

    template <typename Value, typename Start>
    static std::optional<Value> completionOf(Start start)
    {
        struct State {
            bool done = false;
            std::optional<Value> value;
        };
        // The state is shared with the callback, so a completion that arrives after the 30 s wait
        // has given up still writes into live memory.
        auto state = std::make_shared<State>();
        start([state](std::optional<Value> value) {
            state->value = std::move(value);
            state->done = true;
        });
        // After a timeout, value is still nullopt, so the caller sees the same result as a read
        // that gave nothing; only the failed EXPECT tells the two apart.
        EXPECT_TRUE(spinMainLoopUntil([&] { return state->done; }, 30s)) << "the read never completed";
        return state->value;
    }

    // Tests that probe one bound set only that field with a designated initialiser; the others
    // keep their defaults.
    std::optional<PasteboardSnapshot> snapshot(const Platform::PasteboardReadLimits& limits = {})
    {
        return completionOf<PasteboardSnapshot>([&](auto completion) { pasteboard.readSnapshot(limits, completion); });
    }

    // Our own owner takes the clipboard with these offers.
    void ownerOffers(const std::vector<Offer>& offers, const std::string& name)
    {
        // Works like ownerTakes but with any offers and a chosen log name; because it returns
        // void, its checks can ASSERT.
        const long before = pasteboard.changeCount();
        auto& owner = clients.emplace_back(TestSupport::startClipboardOwner(offers, folder, name));
        ASSERT_EQ(owner.readReadyLine(20s), "owned");
        ASSERT_TRUE(waitForCount(before + 1)) << "the owner's change was never reported";
    }

    std::string ownerLog(const std::string& name) const
    {
        // A missing log reads as empty, so contains() gives false and countOf() gives 0 instead of
        // failing.
        return TestSupport::readFileIfPresent(folder / (name + ".log")).value_or("");
    }

    std::optional<std::string> text()
    {
        return completionOf<std::string>([&](auto completion) { pasteboard.readText(completion); });
    }

    Pasteboard& pasteboard;
    std::filesystem::path folder;
    // Holds every child a test starts; the destructor stops each one, and a test that needs a
    // fresh owner may stop one earlier.
    std::vector<ChildProcess> clients;
};

// ---------------------------------------------------------------------------

TEST(PasteboardSnapshotTest, PlainTextComesFromTheFirstTextTargetWithBytes)
{
    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::vector<std::optional<std::string>> data;
        std::optional<std::string> expected;
    };
    // These cases fix the order in which text targets are tried and how each is decoded. STRING is
    // Latin-1, so 0xE9 reads as é. TEXT is UTF-8 when valid and Latin-1 otherwise. A trailing NUL
    // is dropped, and an invalid byte such as 0xFF becomes U+FFFD (EF BF BD). An empty text still
    // counts, while no text target at all gives nullopt.
    const Case cases[] = {
        {"UTF8_STRING before the others, whatever the owner's order",
         {"text/plain", "STRING", "UTF8_STRING"},
         {"plain", "latin", "utf8 ✓"},
         "utf8 ✓"},
        {"text/plain;charset=utf-8 before text/plain",
         {"text/plain", "text/plain;charset=utf-8"},
         {"plain", "charset ✓"},
         "charset ✓"},
        {"text/plain alone", {"text/html", "text/plain"}, {"<b>x</b>", "x"}, "x"},
        {"STRING is Latin-1", {"STRING"}, {"caf\xe9 \xa9"}, "café ©"},
        {"TEXT in UTF-8", {"TEXT"}, {"日本"}, "日本"},
        {"TEXT that is not UTF-8 is Latin-1", {"TEXT"}, {"na\xefve"}, "naïve"},
        {"a text target that could not be read is passed over",
         {"UTF8_STRING", "STRING"},
         {std::nullopt, "fallback"},
         "fallback"},
        {"a terminating NUL is not text", {"UTF8_STRING"}, {std::string("end\0", 4)}, "end"},
        {"broken UTF-8 is repaired", {"UTF8_STRING"}, {"ok\xff"}, "ok\xef\xbf\xbd"},
        {"an empty text is a text", {"UTF8_STRING"}, {""}, ""},
        {"no text target", {"image/png", "text/html"}, {"png", "<p>"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot is built by hand with no X server, so this test needs no fixture.
        PasteboardSnapshot snapshot{.changeCount = 1, .types = c.types, .data = c.data};
        EXPECT_EQ(snapshot.plainText(), c.expected);
    }

    // dataFor gives nullopt both for a target that is listed but has no bytes and for one that is
    // not listed at all.
    const PasteboardSnapshot snapshot{
        .changeCount = 1, .types = {"image/png", "text/html"}, .data = {std::nullopt, "<p>"}};
    EXPECT_EQ(snapshot.dataFor("text/html"), "<p>");
    EXPECT_EQ(snapshot.dataFor("image/png"), std::nullopt);
    EXPECT_EQ(snapshot.dataFor("text/plain"), std::nullopt);
}

TEST_F(PasteboardTest, AnotherClientsCopyIsReadWithEveryTargetInItsOrder)
{
    const long before = baseline();
    auto& owner = ownerTakes("browser");
    // A second of spinning shows that the owner change is counted once and not again for later
    // events.
    spinMainLoopFor(1s);
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    const auto read = snapshot();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->changeCount, before + 1);
    // A read leaves out the owner's meta-targets; application/x-empty stays in, with its empty
    // bytes.
    std::vector<std::string> expectedTypes;
    for (const auto& offer : offersFor("browser")) {
        if (offer.type != "TIMESTAMP" && offer.type != "MULTIPLE" && offer.type != "SAVE_TARGETS") {
            expectedTypes.push_back(offer.type);
        }
    }
    ASSERT_EQ(read->types, expectedTypes);
    ASSERT_EQ(read->data.size(), read->types.size());
    const auto offers = offersFor("browser");
    for (std::size_t i = 0; i < read->types.size(); ++i) {
        SCOPED_TRACE(read->types[i]);
        // Each type in the browser offers occurs once, so find returns the single offer whose
        // bytes the read must match.
        const auto offer = std::ranges::find(offers, read->types[i], &Offer::type);
        EXPECT_EQ(read->data[i], offer->bytes);
    }
    EXPECT_EQ(read->plainText(), "太字 & more");
    // readText must agree with the snapshot's plainText().
    EXPECT_EQ(text(), "太字 & more");

    // The owner leaves: nobody owns the clipboard, which is a change too.
    owner.stop();
    ASSERT_TRUE(waitForCount(before + 2));
    // With no owner, both reads give nullopt rather than an empty snapshot.
    EXPECT_EQ(snapshot(), std::nullopt);
    EXPECT_EQ(text(), std::nullopt);
}

TEST_F(PasteboardTest, OtherClientsSingleTargetsAreReadWithTheirText)
{
    struct Case {
        const char* name;
        std::optional<std::string> target;  // xclip's default is UTF8_STRING
        std::string bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"plain xclip", std::nullopt, "日本語のテキスト\nline 2", "日本語のテキスト\nline 2"},
        {"Latin-1 STRING", "STRING",
         "Gr\xfc\xdf"
         "e",
         "Grüße"},
        {"an image only", "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + binaryBytes(500, 3), std::nullopt},
        {"a 3 MB payload (INCR)", "application/octet-stream", binaryBytes(3 * 1024 * 1024, 11), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A baseline is taken per case, since the previous case's stop() is itself a change.
        const long before = baseline();
        xclipTakes(c.target, c.bytes);
        const auto read = snapshot();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->changeCount, before + 1);
        // Apart from meta-targets, xclip offers just the one target, so the read has one type: the
        // one given, or UTF8_STRING.
        ASSERT_EQ(read->types, std::vector<std::string>{c.target.value_or("UTF8_STRING")});
        ASSERT_EQ(read->data.size(), 1u);
        // Compared with == inside EXPECT_TRUE so that a mismatch in megabytes of data is not
        // printed in full.
        EXPECT_TRUE(read->data[0] == c.bytes) << "the bytes differ";
        EXPECT_EQ(read->plainText(), c.text);
        EXPECT_EQ(text(), c.text);
        // Ends this owner before the next case takes its baseline.
        clients.back().stop();
    }
}

TEST_F(PasteboardTest, OurWriteIsReadByOtherClientsByteForByteAndMovesTheCountOnce)
{
    const std::vector<PasteboardEntry> entries{
        {"text/html", "<p>Grüße <b>世界</b></p>"},
        {"image/png", std::string("\x89PNG\r\n\x1a\n", 8) + binaryBytes(4000, 5)},
        {"text/x-moz-url", utf16LittleEndian("https://example.com/\nExample")},
        {"application/x-large", binaryBytes(3 * 1024 * 1024, 9)},
        {"UTF8_STRING", "Grüße 世界"},
        {"x-kde-passwordManagerHint", "secret"},
    };
    const long before = baseline();
    // write() moves the count synchronously, before X11 reports the new ownership.
    pasteboard.write(entries);
    EXPECT_EQ(pasteboard.changeCount(), before + 1) << "the count moves inside write()";
    spinMainLoopFor(1s);  // well past X11's report of our ownership
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    // xclip lists one target per line, so each type followed by a newline must appear.
    const auto offered = xclipReads("TARGETS");
    ASSERT_TRUE(offered.succeeded()) << offered.standardError;
    for (const auto& entry : entries) {
        EXPECT_NE(offered.standardOutput.find(entry.type + "\n"), std::string::npos) << entry.type;
    }
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.type);
        const auto read = xclipReads(entry.type);
        ASSERT_TRUE(read.succeeded()) << read.standardError;
        // Sizes are compared first, so a truncated transfer shows its length rather than a byte
        // comparison.
        EXPECT_EQ(read.standardOutput.size(), entry.bytes.size());
        EXPECT_TRUE(read.standardOutput == entry.bytes) << "the bytes differ";
    }

    const auto ours = snapshot();
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->changeCount, before + 1);
    std::vector<PasteboardEntry> readBack;
    for (std::size_t i = 0; i < ours->types.size(); ++i) {
        // An unread target becomes "(nothing)", which matches no entry, so the comparison below
        // fails.
        readBack.push_back({ours->types[i], ours->data[i].value_or("(nothing)")});
    }
    // Reading our own clipboard back gives the entries in write order, with nothing added or
    // dropped.
    EXPECT_TRUE(readBack == entries);
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

TEST_F(PasteboardTest, QuickSuccessiveWritesMoveTheCountOnceEach)
{
    const long before = baseline();
    pasteboard.write({{"text/html", "<p>one</p>"}});
    pasteboard.write({{"text/html", "<p>two</p>"}, {"UTF8_STRING", "two"}});
    pasteboard.writeText("three");
    // Each write counts at once, three in all, and nothing later adds to that.
    EXPECT_EQ(pasteboard.changeCount(), before + 3);
    spinMainLoopFor(1s);
    EXPECT_EQ(pasteboard.changeCount(), before + 3);

    const auto offered = xclipReads("TARGETS");
    // writeText replaced every earlier target, so the text/html from the first two writes is no
    // longer listed.
    EXPECT_EQ(offered.standardOutput.find("text/html"), std::string::npos) << "an earlier write is still offered";
    EXPECT_EQ(xclipReads("UTF8_STRING").standardOutput, "three");
}

TEST_F(PasteboardTest, WrittenTextIsOfferedUnderEveryTextTarget)
{
    const std::string written = "Grüße, 世界\nzwei";
    const long before = baseline();
    pasteboard.writeText(written);
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    const struct {
        const char* target;
        std::string bytes;
    } expected[] = {
        {"UTF8_STRING", written},
        {"text/plain;charset=utf-8", written},
        {"text/plain", written},
        {"STRING", "Gr\xfc\xdf"
                   "e, ??\nzwei"},
        {"TEXT", written},
    };
    for (const auto& [target, bytes] : expected) {
        SCOPED_TRACE(target);
        const auto read = xclipReads(target);
        ASSERT_TRUE(read.succeeded()) << read.standardError;
        EXPECT_EQ(read.standardOutput, bytes);
    }
    // Without -t, xclip -o asks for its default target. It runs on another thread because this
    // process owns the clipboard: only a spinning main loop can answer the request, so a blocking
    // run would wait out its full 30 s.
    auto plain = std::async(std::launch::async, [] {
        return TestSupport::runCommand({"xclip", "-selection", "clipboard", "-o"}, {}, 30s);
    });
    spinMainLoopUntil([&] { return plain.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(plain.get().standardOutput, written);

    EXPECT_EQ(text(), written);
    spinMainLoopFor(1s);
    // None of the reads above moved the count.
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

TEST_F(PasteboardTest, AnotherOwnerAfterOurWriteMovesTheCountOnceAndShowsItsData)
{
    // The write comes before baseline(), so its own change and X11's report of it fall outside the
    // measured count.
    pasteboard.write({{"text/html", "<p>ours</p>"}, {"UTF8_STRING", "ours"}});
    const long before = baseline();
    xclipTakes("text/html", "<p>theirs</p>");
    spinMainLoopFor(1s);
    // Losing ownership to xclip and xclip taking it count as one change, not two.
    EXPECT_EQ(pasteboard.changeCount(), before + 1);

    const auto read = snapshot();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->changeCount, before + 1);
    EXPECT_EQ(read->types, std::vector<std::string>{"text/html"});
    EXPECT_EQ(read->dataFor("text/html"), "<p>theirs</p>");
    // text/html is not a text target, so there is no plain text.
    EXPECT_EQ(text(), std::nullopt);
}

// The server's time now, read off a property change on `window`.
Time serverTimeNow(Display* display, Window window)
{
    // XChangeProperty makes the server send a PropertyNotify whose time field comes from the
    // server's clock. The caller must have selected PropertyChangeMask on window; otherwise
    // XWindowEvent blocks for ever.
    const Atom property = XInternAtom(display, "QUORVELAI_TEST_TIME", False);
    // The stored byte is never read; only the time in the notify matters.
    const unsigned char byte = 0;
    XChangeProperty(display, window, property, XA_STRING, 8, PropModeReplace, &byte, 1);
    XEvent event{};
    // XWindowEvent blocks, and the loop skips other property events on the window until this
    // property's own notify arrives.
    do {
        XWindowEvent(display, window, PropertyChangeMask, &event);
    } while (event.type != PropertyNotify || event.xproperty.atom != property);
    return event.xproperty.time;
}

// An owner (xterm is one) that stamps the clipboard with the time its text
// was selected, seconds before it took the clipboard: the owner change is
// still timed when it happened, on the server's clock, as keys are.
TEST_F(PasteboardTest, AnOwnersStatedOlderSelectionTimeIsNotTakenForWhenItTookTheClipboard)
{
    // A separate connection, so that from the pasteboard's side the selection owner is another X
    // client.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Time selected = serverTimeNow(display, window);
    // X Time is in milliseconds; 1.5 s of spinning puts the stated time clearly behind the moment
    // of taking, which the 1000 ms check below confirms.
    spinMainLoopFor(1500ms);
    const Time beforeTaking = serverTimeNow(display, window);
    ASSERT_GE(beforeTaking - selected, 1000u);

    const long before = pasteboard.changeCount();
    // Stamped one millisecond after `selected`, about 1.5 s older than the moment ownership is
    // actually taken.
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, selected + 1);
    XSync(display, False);
    ASSERT_TRUE(waitForCount(before + 1)) << "the owner's change was never reported";
    const auto ownerTime = pasteboard.lastOwnerChangeTime();
    ASSERT_TRUE(ownerTime);
    // The difference is taken in 32 bits and read as signed, so X's wrapping millisecond clock
    // still compares correctly: an owner time of 5 after a beforeTaking of 0xFFFFFFF0 gives 21,
    // which passes.
    EXPECT_GE(static_cast<std::int32_t>(*ownerTime - std::uint32_t(beforeTaking)), 0)
        << "owner time " << *ownerTime << ", stated selection time " << selected + 1 << ", taken after "
        << beforeTaking;
    // Closing the connection ends this window's ownership; the destructor's settle() absorbs that
    // change.
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

TEST_F(PasteboardTest, TargetThatNeverAnswersHasNoBytesAndTheReadStillCompletes)
{
    const long before = baseline();
    ownerTakes("silent");
    const auto read = snapshot();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->changeCount, before + 1);
    // All three listed targets are kept in the owner's order, including the one that is never
    // answered.
    ASSERT_EQ(read->types, (std::vector<std::string>{"UTF8_STRING", "application/x-silent", "text/html"}));
    EXPECT_EQ(read->data[0], "before");
    EXPECT_EQ(read->data[1], std::nullopt);
    EXPECT_EQ(read->data[2], "<p>after</p>") << "the target after the silent one was not read";
    // The log shows that the owner was actually asked, so nullopt means no answer rather than no
    // request.
    EXPECT_TRUE(TestSupport::readFileIfPresent(folder / "owner-silent.log")
                    .value_or("")
                    .contains("asked application/x-silent"));
}

TEST_F(PasteboardTest, IncrTransferIsReadWholeWhileItsChunksKeepComingAndNeverInPart)
{
    // The return value is unused; the call only waits for pending events.
    baseline();
    ownerTakes("slow-incr");
    const auto slow = snapshot();
    ASSERT_TRUE(slow);
    ASSERT_EQ(slow->types, (std::vector<std::string>{"application/octet-stream", "UTF8_STRING"}));
    // Reading the 1 MiB whole, across about 2.4 s of chunks, shows that the silence limit measures
    // gaps between chunks, not total time.
    EXPECT_TRUE(slow->data[0] == offersFor("slow-incr")[0].bytes) << "the slow transfer was not read whole";
    EXPECT_EQ(slow->data[1], "after");
    // The baseline() after this absorbs the change caused by the stop.
    clients.back().stop();
    baseline();

    // An owner silent for longer than a target may take, halfway through:
    // the bytes read so far are not handed out as the target's bytes.
    ownerTakes("stalled-incr");
    const auto stalled = snapshot();
    ASSERT_TRUE(stalled);
    ASSERT_EQ(stalled->types, std::vector<std::string>{"application/octet-stream"});
    // Whatever arrived before the 3 s gap is dropped, and the target has no bytes.
    EXPECT_FALSE(stalled->data[0].has_value()) << "a part of the transfer was reported as its bytes";
}

TEST_F(PasteboardTest, OwnerChangeDuringTheReadGivesNothing)
{
    const long before = baseline();
    ownerTakes("stalling");
    // The same steps as completionOf, written out because the test must act while the read is
    // still pending.
    struct State {
        bool done = false;
        std::optional<PasteboardSnapshot> value;
    };
    auto state = std::make_shared<State>();
    pasteboard.readSnapshot({}, [state](std::optional<PasteboardSnapshot> value) {
        state->value = std::move(value);
        state->done = true;
    });
    // The read waits on a target the owner never answers; xclip takes over.
    ASSERT_TRUE(spinMainLoopUntil([&] {
        return TestSupport::readFileIfPresent(folder / "owner-stalling.log")
            .value_or("")
            .contains("asked application/x-silent");
    }));
    // Still pending: the read is stuck on the unanswered target.
    ASSERT_FALSE(state->done);
    xclipTakes(std::nullopt, "new owner");
    ASSERT_TRUE(spinMainLoopUntil([&] { return state->done; }));
    // A read during which the owner changed gives nullopt, never a mix of two owners' data.
    EXPECT_EQ(state->value, std::nullopt);

    const auto read = snapshot();
    ASSERT_TRUE(read);
    // Two changes: the stalling owner's and xclip's.
    EXPECT_EQ(read->changeCount, before + 2);
    EXPECT_EQ(read->plainText(), "new owner");
}

// An owner listing 20,000 targets (duplicates and meta-targets among them):
// its first 256 distinct ones are read, byte for byte and in its order, and
// no other is asked for; the main loop never waits on the owner meanwhile.
TEST_F(PasteboardTest, AnOwnerOfThousandsOfTargetsIsReadUpToTheBoundWithoutStallingTheMainLoop)
{
    constexpr std::size_t offered = 20'000;
    constexpr std::size_t bound = 256;
    const auto name = [](std::size_t i) { return "application/x-target-" + std::to_string(i); };
    std::vector<Offer> offers;
    // TIMESTAMP comes first, and MULTIPLE plus a repeat of target 0 follow target 1, so the bound
    // has to count distinct, non-meta targets for the read to get names 0 to 255.
    offers.push_back({"TIMESTAMP", std::string(4, '\0')});
    for (std::size_t i = 0; i < offered; ++i) {
        offers.push_back({name(i), "bytes of " + std::to_string(i)});
        if (i == 1) {
            offers.push_back({name(0), "a second answer for target 0"});  // listed twice
            offers.push_back({"MULTIPLE", ""});
        }
    }
    baseline();
    ownerOffers(offers, "many");

    // Watches the main loop while the read runs; a gap of 3 s or more fails the test.
    MainLoopStallWatch watch;
    const auto read = snapshot({.maxTargets = bound});
    ASSERT_TRUE(read);
    EXPECT_LT(watch.longestStall(), 3s) << "the main loop waited on the owner";
    ASSERT_EQ(read->types.size(), bound);
    ASSERT_EQ(read->data.size(), bound);
    for (std::size_t i = 0; i < bound; ++i) {
        ASSERT_EQ(read->types[i], name(i));
        // Target 0 must carry its first answer, not "a second answer for target 0".
        ASSERT_EQ(read->data[i], "bytes of " + std::to_string(i)) << name(i);
    }
    // Exactly 256 served targets: one more would mean a target past the bound was asked for, or
    // target 0 was asked for twice.
    EXPECT_EQ(countOf(ownerLog("many"), "served application/x-target-"), bound)
        << "targets past the bound were asked for";
}

// A target whose bytes pass the cap is given up on as soon as they do, with
// the owner told so (its window goes), whatever the INCR header announced;
// one of exactly the cap's size is read whole. The targets after it are read.
TEST_F(PasteboardTest, ATargetPastTheCapIsAbandonedMidTransferAndTheNextOneRead)
{
    constexpr std::size_t cap = 10 * 1024 * 1024;
    constexpr std::uint64_t gibibyte = 1ULL << 30;
    struct Case {
        const char* name;
        Offer offer;
        bool whole;  // read whole, else no bytes
    };
    // announcedSize is what the INCR header states. The first case states 64 KiB but sends 1 GiB,
    // so the cap has to be counted on the bytes actually received.
    const Case cases[] = {
        {"1 GiB through INCR, announced as 64 KiB",
         {.type = "application/x-huge", .streamedSize = gibibyte, .announcedSize = 64 * 1024},
         false},
        {"1 GiB through INCR, announced as such", {.type = "application/x-huge", .streamedSize = gibibyte}, false},
        {"the cap plus one byte through INCR", {.type = "application/x-huge", .streamedSize = cap + 1}, false},
        {"exactly the cap through INCR", {.type = "application/x-huge", .streamedSize = cap}, true},
        {"the cap plus one byte in one property",
         {.type = "application/x-huge", .bytes = TestSupport::streamedBytes(cap + 1)},
         false},
        {"exactly the cap in one property",
         {.type = "application/x-huge", .bytes = TestSupport::streamedBytes(cap)},
         true},
    };
    // run numbers the owners so that each case's log has its own name.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string owner = "capped-" + std::to_string(run++);
        // A baseline is taken per case, since the previous case's stop() is a change.
        baseline();
        ownerOffers({c.offer, {"UTF8_STRING", "after"}}, owner);
        MainLoopStallWatch watch;
        const auto read = snapshot({.maxBytesPerTarget = cap});
        ASSERT_TRUE(read);
        EXPECT_LT(watch.longestStall(), 3s);
        ASSERT_EQ(read->types, (std::vector<std::string>{"application/x-huge", "UTF8_STRING"}));
        EXPECT_EQ(read->data[1], "after");
        if (c.whole) {
            EXPECT_TRUE(read->data[0] == TestSupport::streamedBytes(cap)) << "not read whole";
        } else {
            // A target over the cap gives no bytes at all, never its first cap bytes.
            EXPECT_FALSE(read->data[0].has_value());
        }
        if (c.offer.streamedSize > cap) {
            // Told while it was sending: never far past the cap.
            const auto log = ownerLog(owner);
            // The owner logs how many bytes it had sent when it was told to stop; stoull reads the
            // digits after the fixed prefix.
            const auto at = log.find("abandoned application/x-huge after ");
            ASSERT_NE(at, std::string::npos) << log;
            const auto sent = std::stoull(log.substr(at + std::string("abandoned application/x-huge after ").size()));
            // Allows two chunks of slack past the cap, since the owner may already have sent more
            // when it learns: with chunkSize c, at most cap + 2c bytes.
            EXPECT_LE(sent, cap + 2 * c.offer.chunkSize);
        }
        // Ends this owner before the next case.
        clients.back().stop();
    }

    // The targets together have a budget too: one that would pass it has no
    // bytes, a smaller one after it still fits.
    baseline();
    ownerOffers({{"application/x-a", std::string(100, 'a')},
                 {"application/x-b", std::string(100, 'b')},
                 {"application/x-c", std::string(100, 'c')},
                 {"application/x-d", std::string(40, 'd')}},
                "budget");
    // Worked through: a and b use 200 of the 250; c would raise that to 300, so it has no bytes; d
    // raises 200 to 240, which fits.
    const auto read = snapshot({.maxBytesPerTarget = 100, .maxTotalBytes = 250});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, (std::vector<std::optional<std::string>>{std::string(100, 'a'), std::string(100, 'b'),
                                                                   std::nullopt, std::string(40, 'd')}));
}

// A transfer that trickles (a byte every quarter of a second, for ever) keeps
// its owner from ever being silent for long: the target's own deadline ends
// it, and the whole read's deadline ends a list of targets that all stay
// silent.
TEST_F(PasteboardTest, TricklingOrSilentOwnersAreBoundedByTheTargetAndWholeReadDeadlines)
{
    baseline();
    // One byte every 250 ms for ever, under an INCR header that states 1 byte.
    ownerOffers({{.type = "application/x-trickle",
                  .chunkPause = 250ms,
                  .streamedSize = TestSupport::endlessTransfer,
                  .chunkSize = 1,
                  .announcedSize = 1},
                 {"UTF8_STRING", "after"}},
                "trickle");
    const auto trickled = snapshot({.targetDeadline = 4s});
    ASSERT_TRUE(trickled);
    EXPECT_FALSE(trickled->data[0].has_value());
    EXPECT_EQ(trickled->data[1], "after");
    const std::string abandoned = "abandoned application/x-trickle after ";
    // The owner learns of the abandonment asynchronously, so its log is polled.
    ASSERT_TRUE(spinMainLoopUntil([&] { return ownerLog("trickle").contains(abandoned); }))
        << "the owner was never told";
    const auto log = ownerLog("trickle");
    // Read on past several seconds' worth of chunks: not for its silence.
    EXPECT_GE(std::stoull(log.substr(log.find(abandoned) + abandoned.size())), 5u) << log;
    clients.back().stop();

    std::vector<Offer> silent;
    // 40 unanswered targets, far more than can be asked for in 4 s.
    for (int i = 0; i < 40; ++i) {
        silent.push_back({"application/x-silent-" + std::to_string(i), std::nullopt});
    }
    baseline();
    ownerOffers(silent, "silent-many");
    const auto quiet = snapshot({.wholeReadDeadline = 4s});
    ASSERT_TRUE(quiet);
    // Every listed target is kept in types, even those never asked for.
    EXPECT_EQ(quiet->types.size(), silent.size());
    EXPECT_TRUE(std::ranges::none_of(quiet->data, [](const auto& bytes) { return bytes.has_value(); }));
    // Each silent target takes a second of silence; after four seconds no
    // more are asked for.
    EXPECT_LE(countOf(ownerLog("silent-many"), "asked application/x-silent-"), 5u);
}

}  // namespace
