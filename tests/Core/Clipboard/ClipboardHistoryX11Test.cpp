// The clipboard history end to end on the shared X server: copies made by
// other clients (xclip, and an owner of our own that offers several targets)
// noticed by a real monitor and recorded by a real store, and restores read
// back by xclip.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "ClipboardOwner.h"
#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardHistoryMonitor.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "MainLoopSpin.h"
#include "Platform/Clock.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/ImageCodec.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::ClipboardOffer;
using TestSupport::namesIn;
using TestSupport::readFileIfPresent;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

struct Colour {
    std::uint8_t r, g, b, a;
    bool operator==(const Colour&) const = default;
};

// An opaque image, red on its left half and blue on its right.
Platform::ImageCodec::Image halvesImage(int width, int height)
{
    Platform::ImageCodec::Image image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            image.rgba.insert(image.rgba.end(), {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255});
        }
    }
    return image;
}

Colour pixelAt(const Platform::ImageCodec::Image& image, int x, int y)
{
    const auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void PrintTo(const Colour& c, std::ostream* out)
{
    *out << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

std::vector<std::string> idsOf(const std::vector<ClipboardHistoryItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

const ClipboardHistoryPayload* payloadOfType(const ClipboardHistoryItem& item, const std::string& type)
{
    const auto found = std::ranges::find(item.payloads, type, &ClipboardHistoryPayload::pasteboardType);
    return found != item.payloads.end() ? &*found : nullptr;
}

// What a browser-like application puts on the clipboard for a copied
// paragraph with a picture: plain text (with a trailing newline), its HTML, a
// type it leaves empty, and a PNG.
std::vector<ClipboardOffer> multiFormatCopy()
{
    const auto png = Platform::ImageCodec::encodePNG(halvesImage(200, 120));
    return {{"text/plain", "Grüße, 世界 — copied\n"},
            {"text/html", "<meta charset=\"utf-8\"><p>Grüße, <b>世界</b> — copied</p><img src=\"a.png\">"},
            {"application/x-empty", ""},
            {"image/png", png.value_or("")}};
}

// The offers a copy stores: those with bytes, each with its position.
std::vector<std::pair<std::size_t, ClipboardOffer>> storedOffers(const std::vector<ClipboardOffer>& offers)
{
    std::vector<std::pair<std::size_t, ClipboardOffer>> stored;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        if (offers[i].bytes && !offers[i].bytes->empty()) {
            stored.emplace_back(i, offers[i]);
        }
    }
    return stored;
}

class ClipboardHistoryX11Test : public ::testing::Test {
protected:
    ClipboardHistoryX11Test()
    {
        // What earlier tests left behind (owners that exited, our own
        // writes) is reported before the monitor takes its starting count.
        settle();
        monitor.start();
    }

    ~ClipboardHistoryX11Test() override
    {
        monitor.stop();
        for (auto& client : clients) {
            client.stop();
        }
        settle();
    }

    static void settle()
    {
        gdk_display_sync(gdk_display_get_default());
        spinMainLoopFor(300ms);
    }

    const std::vector<ClipboardHistoryItem>& items() const { return store.historyItems(); }
    fs::path folderOf(const ClipboardHistoryItem& item) const { return root / item.id; }

    bool waitForCountAbove(long count)
    {
        return spinMainLoopUntil([&] { return pasteboard.changeCount() > count; });
    }

    // Waits until the store holds a new head item (one that is not `previous`).
    ::testing::AssertionResult waitForNewHead(const std::string& previous = "")
    {
        if (spinMainLoopUntil([&] { return !items().empty() && items().front().id != previous; }, 30s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no new item was recorded; " << items().size() << " items";
    }

    // Waits until the monitor has handed the change `count`, or a later one,
    // to the store.
    ::testing::AssertionResult waitForCaptureSince(long count)
    {
        if (spinMainLoopUntil([&] { return std::ranges::any_of(captured, [&](long c) { return c >= count; }); }, 30s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the monitor never captured change " << count << " or later";
    }

    std::string headID() const { return items().empty() ? "" : items().front().id; }

    // `xclip -i` takes the clipboard with these bytes (its own targets, or
    // only `target` when one is given).
    void xclipCopies(const std::string& bytes, const std::string& target = "")
    {
        const auto file = home.temporary() / ("xclip-" + std::to_string(clients.size()));
        TestSupport::writeFile(file, bytes);
        const long before = pasteboard.changeCount();
        std::vector<std::string> arguments = {"xclip", "-quiet", "-selection", "clipboard"};
        if (!target.empty()) {
            arguments.insert(arguments.end(), {"-t", target});
        }
        arguments.insert(arguments.end(), {"-i", file.string()});
        clients.emplace_back(TestSupport::ChildLaunch{.arguments = std::move(arguments)});
        ASSERT_TRUE(waitForCountAbove(before)) << "xclip never took the clipboard";
    }

    // Our own owner takes the clipboard with these offers. The main loop
    // keeps turning while the owner starts (a copy of this program, slow to
    // start when sanitized): a stall watched meanwhile is the store's alone.
    void ownerCopies(const std::vector<ClipboardOffer>& offers, const std::string& name)
    {
        const long before = pasteboard.changeCount();
        auto& owner = clients.emplace_back(TestSupport::startClipboardOwner(offers, home.temporary(), name));
        std::optional<std::string> ready;
        spinMainLoopUntil(
            [&] {
                // A few milliseconds at most per look at the pipe.
                ready = owner.readReadyLine(5ms);
                return ready || !owner.running();
            },
            20s);
        ASSERT_EQ(ready, "owned");
        ASSERT_TRUE(waitForCountAbove(before)) << "the owner's copy was never reported";
    }

    std::string ownerLog(const std::string& name) const
    {
        return readFileIfPresent(home.temporary() / (name + ".log")).value_or("");
    }

    // index.json holds the store's list: the same items, with the capture
    // time in whole seconds (the index keeps no fractions).
    void expectIndexHoldsTheList() const
    {
        const auto json = readFileIfPresent(root / "index.json");
        ASSERT_TRUE(json) << "no index.json";
        const auto decoded = ClipboardHistoryIndex::decode(*json);
        ASSERT_TRUE(decoded) << "index.json does not decode:\n" << *json;
        auto expected = items();
        for (auto& item : expected) {
            item.createdAt = std::chrono::floor<std::chrono::seconds>(item.createdAt);
        }
        EXPECT_EQ(*decoded, expected);
    }

    TestSupport::TestHome home;
    Platform::Pasteboard& pasteboard = Platform::Pasteboard::general();
    const fs::path root = home.dataHome() / "quorvelai" / "ClipboardHistory";
    ClipboardHistoryStore store{pasteboard, Platform::FrontmostApplication::system(), root};
    // Every change count the monitor handed to the store.
    std::vector<long> captured;
    ClipboardHistoryMonitor monitor{pasteboard, Platform::Clock::system(), [this](long count) {
                                        captured.push_back(count);
                                        store.captureCurrentPasteboard(count);
                                    }};
    std::vector<ChildProcess> clients;
};

TEST_F(ClipboardHistoryX11Test, AnotherClientsCopyIsRecordedWithEveryFormatByteForByte)
{
    const auto offers = multiFormatCopy();
    ASSERT_TRUE(Platform::ImageCodec::isPNG(offers[3].bytes.value_or("")));
    ownerCopies(offers, "multi");
    ASSERT_TRUE(waitForNewHead());
    spinMainLoopFor(1500ms);  // well past the settling time: nothing more comes
    ASSERT_TRUE(spinMainLoopUntil([&] { return store.pendingCaptureCount() == 0 && store.pendingPreviewCount() == 0; }))
        << "the preview was never made";
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(captured.size(), 1u) << "one copy, one capture";

    // One file per format with bytes, named by the format's position in the
    // owner's list (the empty one keeps its number).
    const auto& item = items().front();
    const auto stored = storedOffers(offers);
    ASSERT_EQ(item.payloads.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& [position, offer] = stored[i];
        SCOPED_TRACE(offer.type);
        const auto& payload = item.payloads[i];
        EXPECT_EQ(payload.pasteboardType, offer.type);
        EXPECT_EQ(payload.fileName, "payload-" + std::to_string(position) + ".bin");
        EXPECT_EQ(payload.byteCount, static_cast<std::int64_t>(offer.bytes->size()));
        EXPECT_EQ(payload.representation, ClipboardHistoryPayload::Representation::data);
        EXPECT_TRUE(readFileIfPresent(folderOf(item) / payload.fileName) == offer.bytes) << "the stored bytes differ";
        EXPECT_TRUE(store.payloadData(item, payload) == offer.bytes);
    }
    EXPECT_EQ(namesIn(folderOf(item)), (std::set<std::string>{"payload-0.bin", "payload-1.bin", "payload-3.bin"}));
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"index.json", item.id}));
    EXPECT_EQ(item.previewText, "Grüße, 世界 — copied");
    EXPECT_EQ(item.sourceURL, std::nullopt);

    // The preview is the offered picture stretched over the whole 96 × 96.
    ASSERT_TRUE(item.previewImagePNGData);
    EXPECT_TRUE(Platform::ImageCodec::isPNG(*item.previewImagePNGData));
    const auto preview = Platform::ImageCodec::decode(*item.previewImagePNGData);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->width, 96);
    ASSERT_EQ(preview->height, 96);
    const Colour red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_EQ(pixelAt(*preview, 10, 48), red);
    EXPECT_EQ(pixelAt(*preview, 85, 48), blue);
    EXPECT_EQ(pixelAt(*preview, 10, 0), red) << "the picture does not fill the preview";
    EXPECT_EQ(pixelAt(*preview, 85, 95), blue) << "the picture does not fill the preview";

    expectIndexHoldsTheList();
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A 200 × 100 pt page, its left half red and its right half blue, and a
// second page all green that the preview never shows.
std::string halvesPDF()
{
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &out, 200, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 100, 100);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 100, 0, 100, 100);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

// Copies that carry only a document: a PDF's first page and an SVG are drawn
// for the preview, on a worker, and stretched over the 96 × 96 as pictures are.
TEST_F(ClipboardHistoryX11Test, APDFOrSVGCopyGetsItsPictureAsPreview)
{
    struct Row {
        std::string target;
        std::string bytes;
        Colour left;
        Colour right;
    };
    const Colour red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 128, 0, 255};
    const std::vector<Row> rows = {
        {"application/pdf", halvesPDF(), red, blue},
        {"image/svg+xml",
         "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\" viewBox=\"0 0 40 20\">"
         "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"green\"/>"
         "<rect x=\"20\" y=\"0\" width=\"20\" height=\"20\" fill=\"blue\"/></svg>\n",
         green, blue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const std::string previous = headID();
        xclipCopies(row.bytes, row.target);
        ASSERT_TRUE(waitForNewHead(previous));
        ASSERT_TRUE(spinMainLoopUntil(
            [&] { return store.pendingCaptureCount() == 0 && store.pendingPreviewCount() == 0; }, 30s));
        const auto& item = items().front();
        ASSERT_EQ(item.payloads.size(), 1u);
        EXPECT_EQ(item.payloads.front().pasteboardType, row.target);
        EXPECT_EQ(item.previewText, std::nullopt);
        ASSERT_TRUE(item.previewImagePNGData) << "no preview";
        const auto preview = Platform::ImageCodec::decode(*item.previewImagePNGData);
        ASSERT_TRUE(preview);
        ASSERT_EQ(preview->width, 96);
        ASSERT_EQ(preview->height, 96);
        EXPECT_EQ(pixelAt(*preview, 10, 48), row.left);
        EXPECT_EQ(pixelAt(*preview, 85, 48), row.right);
        EXPECT_EQ(pixelAt(*preview, 10, 2), row.left) << "the page does not fill the preview";
        EXPECT_EQ(pixelAt(*preview, 85, 93), row.right) << "the page does not fill the preview";
    }

    // Bytes that only claim to be a document give no preview, and the copy
    // is still recorded.
    const std::string previous = headID();
    xclipCopies("%PDF-1.7 but nothing after it", "application/pdf");
    ASSERT_TRUE(waitForNewHead(previous));
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return store.pendingCaptureCount() == 0 && store.pendingPreviewCount() == 0; }, 30s));
    EXPECT_FALSE(items().front().previewImagePNGData);
}

TEST_F(ClipboardHistoryX11Test, XclipCopiesAreRecordedAndTheSameTextIsKeptOnce)
{
    // A copy of a terminal's kind: xclip offers only text targets.
    const std::string first = "\n  日本語のテキスト\nline 2  \n";
    xclipCopies(first);
    ASSERT_TRUE(waitForNewHead());
    const ClipboardHistoryItem textItem = items().front();
    EXPECT_EQ(textItem.previewText, "日本語のテキスト\nline 2");
    EXPECT_EQ(textItem.previewImagePNGData, std::nullopt);
    ASSERT_FALSE(textItem.payloads.empty());
    for (const auto& payload : textItem.payloads) {
        EXPECT_TRUE(payload.pasteboardType == "UTF8_STRING" || payload.pasteboardType == "STRING" ||
                    payload.pasteboardType == "TEXT")
            << payload.pasteboardType;
    }
    const auto* utf8 = payloadOfType(textItem, "UTF8_STRING");
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(store.payloadData(textItem, *utf8), first);

    // The same words three times, the last with blanks around them: one item,
    // the newest, above the unrelated one; the older copies' folders are gone.
    const std::string copies[] = {"same words", "same words", "\t same words \n"};
    std::vector<std::string> replaced;
    for (const auto& copy : copies) {
        SCOPED_TRACE(testing::PrintToString(copy));
        const std::string previous = headID();
        xclipCopies(copy);
        ASSERT_TRUE(waitForNewHead(previous));
        if (previous != textItem.id) {
            replaced.push_back(previous);
        }
        ASSERT_EQ(items().size(), 2u);
        EXPECT_EQ(items().front().previewText, "same words");
        EXPECT_EQ(items()[1].id, textItem.id);
    }
    const auto& head = items().front();
    const auto* headText = payloadOfType(head, "UTF8_STRING");
    ASSERT_NE(headText, nullptr);
    EXPECT_EQ(store.payloadData(head, *headText), "\t same words \n") << "the newest copy is kept";
    ASSERT_EQ(replaced.size(), 2u);
    for (const auto& id : replaced) {
        EXPECT_FALSE(fs::exists(root / id)) << "the folder of a replaced copy is still there";
    }
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"index.json", head.id, textItem.id}));
    expectIndexHoldsTheList();
}

TEST_F(ClipboardHistoryX11Test, CopyMarkedSecretByAPasswordManagerIsNotRecorded)
{
    struct Row {
        const char* name;
        // Nothing: the owner lists the hint but never answers for it.
        std::optional<std::string> hint;
    };
    const std::vector<Row> rows = {
        {"secret", "secret"},
        {"secret-line-break", "secret\n"},
        {"secret-blanks", " \tsecret \r\n"},
        {"never-answered", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ownerCopies({{"UTF8_STRING", "correct horse battery staple"}, {"x-kde-passwordManagerHint", row.hint}},
                    row.name);
        const long secretCount = pasteboard.changeCount();
        ASSERT_TRUE(waitForCaptureSince(secretCount));
        // The store has asked for the marker (and read it, when it came), and
        // had time to act: past the read's deadline of one second when the
        // marker never came.
        const std::string request = row.hint ? "served x-kde-passwordManagerHint" : "asked x-kde-passwordManagerHint";
        ASSERT_TRUE(spinMainLoopUntil([&] { return ownerLog(row.name).contains(request); })) << ownerLog(row.name);
        spinMainLoopFor(row.hint ? 1s : 2500ms);
        EXPECT_TRUE(items().empty());
        EXPECT_EQ(namesIn(root), std::set<std::string>{}) << "the secret reached the disk";
    }

    // The next ordinary copy is recorded, alone.
    xclipCopies("not a secret");
    ASSERT_TRUE(waitForNewHead());
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items().front().previewText, "not a secret");
}

TEST_F(ClipboardHistoryX11Test, RestoredItemOffersEveryFormatAgainAndIsNotRecordedAgain)
{
    const auto offers = multiFormatCopy();
    ownerCopies(offers, "multi");
    ASSERT_TRUE(waitForNewHead());
    const std::string older = headID();
    xclipCopies("a newer copy");
    ASSERT_TRUE(waitForNewHead(older));
    ASSERT_EQ(items().size(), 2u);
    const auto before = items();
    const ClipboardHistoryItem restored = items()[1];
    ASSERT_EQ(restored.id, older);

    ASSERT_TRUE(store.restoreHistoryItemToPasteboard(restored));
    const long restoreCount = pasteboard.changeCount();

    const auto stored = storedOffers(offers);
    ASSERT_EQ(restored.payloads.size(), stored.size());
    const auto targets = TestSupport::readClipboardWithXclip("TARGETS");
    ASSERT_TRUE(targets.succeeded()) << targets.standardError;
    std::set<std::string> offered, expected;
    for (const auto& line : linesOf(targets.standardOutput)) {
        if (line != "TARGETS" && line != "TIMESTAMP" && line != "MULTIPLE" && line != "SAVE_TARGETS") {
            offered.insert(line);
        }
    }
    for (const auto& [position, offer] : stored) {
        expected.insert(offer.type);
    }
    EXPECT_EQ(offered, expected) << "the clipboard offers other formats than the item stored";
    for (const auto& [position, offer] : stored) {
        SCOPED_TRACE(offer.type);
        const auto read = TestSupport::readClipboardWithXclip(offer.type);
        ASSERT_TRUE(read.succeeded()) << read.standardError;
        EXPECT_EQ(read.standardOutput.size(), offer.bytes->size());
        EXPECT_TRUE(read.standardOutput == offer.bytes) << "the bytes differ";
    }

    // The monitor sees the restore as a change and hands it over; the store
    // knows it as its own.
    ASSERT_TRUE(waitForCaptureSince(restoreCount));
    spinMainLoopFor(1500ms);
    EXPECT_EQ(idsOf(items()), idsOf(before)) << "the restore was recorded, or the item moved";
    EXPECT_EQ(items(), before);
    EXPECT_EQ(pasteboard.changeCount(), restoreCount) << "our own write was counted twice";
    expectIndexHoldsTheList();
}

TEST_F(ClipboardHistoryX11Test, RestoringAnItemWhoseFolderIsGoneLeavesTheOtherClientsCopy)
{
    xclipCopies("the first copy");
    ASSERT_TRUE(waitForNewHead());
    const ClipboardHistoryItem lost = items().front();
    xclipCopies("what another client put there");
    ASSERT_TRUE(waitForNewHead(lost.id));
    ASSERT_EQ(items().size(), 2u);

    fs::remove_all(folderOf(lost));
    const long count = pasteboard.changeCount();
    EXPECT_FALSE(store.restoreHistoryItemToPasteboard(lost));
    EXPECT_EQ(pasteboard.changeCount(), count);

    const auto read = TestSupport::readClipboardWithXclip("UTF8_STRING");
    ASSERT_TRUE(read.succeeded()) << read.standardError;
    EXPECT_EQ(read.standardOutput, "what another client put there");
    EXPECT_TRUE(clients.back().running()) << "xclip lost the clipboard";
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(ClipboardHistoryX11Test, SnippetCopiedFromThePanelIsRecordedLikeAnyCopy)
{
    Platform::Preferences preferences(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardDropCacheService dropCache(home.cacheHome() / "quorvelai");
    ClipboardPanelStore panel(preferences, pasteboard, dropCache);
    panel.saveRegisteredItem(std::nullopt, "いつもお世話になっております。\nSnippet – ünïcode");
    ASSERT_EQ(panel.registeredItems().size(), 1u);

    panel.copyRegisteredItemToPasteboard(panel.registeredItems().front());
    ASSERT_TRUE(waitForNewHead());
    spinMainLoopFor(1s);
    ASSERT_EQ(items().size(), 1u);
    const auto& item = items().front();
    EXPECT_EQ(item.previewText, "いつもお世話になっております。\nSnippet – ünïcode");
    const auto* utf8 = payloadOfType(item, "UTF8_STRING");
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(store.payloadData(item, *utf8), "いつもお世話になっております。\nSnippet – ünïcode");
    expectIndexHoldsTheList();
}

// An owner listing 20,000 targets: the copy is recorded with its first 256
// types, byte for byte and numbered by their places, while the window stays
// responsive; none past them is read or written.
TEST_F(ClipboardHistoryX11Test, ACopyOfTwentyThousandTargetsIsRecordedUpToTheBoundWithoutFreezing)
{
    constexpr std::size_t offered = 20'000;
    const auto name = [](std::size_t i) { return "application/x-target-" + std::to_string(i); };
    std::vector<ClipboardOffer> offers;
    for (std::size_t i = 0; i < offered; ++i) {
        offers.push_back({name(i), "bytes of target " + std::to_string(i)});
    }
    TestSupport::MainLoopStallWatch watch;
    ownerCopies(offers, "many");
    ASSERT_TRUE(waitForNewHead());
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return store.pendingCaptureCount() == 0 && store.pendingPreviewCount() == 0; }));
    EXPECT_LT(watch.longestStall(), 3s) << "the main loop waited on the owner or the disk";

    ASSERT_EQ(items().size(), 1u);
    const auto& item = items().front();
    ASSERT_EQ(item.payloads.size(), ClipboardHistoryStore::maxStoredTypes);
    for (std::size_t i = 0; i < item.payloads.size(); ++i) {
        const auto& payload = item.payloads[i];
        ASSERT_EQ(payload.pasteboardType, name(i));
        ASSERT_EQ(payload.fileName, "payload-" + std::to_string(i) + ".bin");
        ASSERT_EQ(store.payloadData(item, payload), "bytes of target " + std::to_string(i));
    }
    EXPECT_EQ(namesIn(folderOf(item)).size(), ClipboardHistoryStore::maxStoredTypes) << "files past the bound";
    const auto log = ownerLog("many");
    EXPECT_FALSE(log.contains("served " + name(ClipboardHistoryStore::maxStoredTypes) + "\n"))
        << "a target past the bound was read";
    expectIndexHoldsTheList();
}

// A gigabyte behind one type (INCR, announced as 64 KiB) and a type that
// trickles a byte every quarter of a second for ever (never silent for long):
// both are given up on (the first as soon as it passes 10 MiB, the second at
// its deadline), the rest of the copy is recorded, and the window stays
// responsive throughout.
TEST_F(ClipboardHistoryX11Test, AHugeOrTricklingTypeIsLeftOutAndTheRestOfTheCopyRecorded)
{
    constexpr auto cap = static_cast<std::uint64_t>(ClipboardHistoryStore::maxPayloadBytes);
    const std::vector<ClipboardOffer> offers{
        {"UTF8_STRING", "a copy with a gigabyte"},
        {.type = "application/x-huge", .streamedSize = 1ULL << 30, .announcedSize = 64 * 1024},
        {.type = "application/x-trickle",
         .chunkPause = 250ms,
         .streamedSize = TestSupport::endlessTransfer,
         .chunkSize = 1,
         .announcedSize = 1},
        {"text/html", "<p>a copy with a gigabyte</p>"},
    };
    TestSupport::MainLoopStallWatch watch;
    ownerCopies(offers, "huge");
    // The trickle is cut off by its own deadline, some seconds in.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !items().empty(); }, 60s)) << "the copy was never recorded";
    ASSERT_TRUE(spinMainLoopUntil([&] { return store.pendingPreviewCount() == 0; }));
    EXPECT_LT(watch.longestStall(), 3s) << "the main loop waited on the owner";

    const auto& item = items().front();
    EXPECT_EQ(item.previewText, "a copy with a gigabyte");
    ASSERT_EQ(item.payloads.size(), 2u);
    EXPECT_EQ(item.payloads[0].pasteboardType, "UTF8_STRING");
    EXPECT_EQ(item.payloads[0].fileName, "payload-0.bin");
    EXPECT_EQ(item.payloads[1].pasteboardType, "text/html");
    EXPECT_EQ(item.payloads[1].fileName, "payload-3.bin");
    EXPECT_EQ(store.payloadData(item, item.payloads[1]), "<p>a copy with a gigabyte</p>");

    const auto log = ownerLog("huge");
    const std::string abandoned = "abandoned application/x-huge after ";
    const auto at = log.find(abandoned);
    ASSERT_NE(at, std::string::npos) << "the gigabyte was read to its end:\n" << log;
    EXPECT_LE(std::stoull(log.substr(at + abandoned.size())), cap + 2 * 64 * 1024);
    const std::string cutOff = "abandoned application/x-trickle after ";
    ASSERT_TRUE(spinMainLoopUntil([&] { return ownerLog("huge").contains(cutOff); }));
    const auto trickled = ownerLog("huge");
    EXPECT_GE(std::stoull(trickled.substr(trickled.find(cutOff) + cutOff.size())), 5u) << "cut off for its silence";
    expectIndexHoldsTheList();
}

}  // namespace
