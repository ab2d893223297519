/*
 * Exercises the clipboard history store on a private data folder, with a pasteboard held in memory
 * and a fake frontmost application. A fixture opens the store lazily, feeds it copies, waits for
 * its background writes and previews, and can restart it on the same folder as a new launch would.
 * The tests cover which types are stored and how, what keeps a copy out, preview text and images,
 * source details, merging of equal texts and the fifty-item limit, and restoring to the
 * pasteboard. They also cover recovery from a damaged or unwritable index, file permissions, the
 * file or text a drag offers, and the monitor that polls a fake clock and asks for one capture per
 * change.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <glib.h>
#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardHistoryDragItemProviderFactory.h"
#include "Core/Clipboard/ClipboardHistoryMonitor.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Support/Text.h"
#include "FakeClock.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/ImageCodec.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace ClipboardHistoryDragItemProviderFactory {

// Defined in the factory's namespace so that argument-dependent lookup lets gtest print FileDrag
// and TextDrag readably when an expectation on a PasteboardWriter fails.
void PrintTo(const FileDrag& drag, std::ostream* out)
{
    *out << "file " << drag.location;
}
void PrintTo(const TextDrag& drag, std::ostream* out)
{
    *out << "text \"" << drag.text << "\"";
}

}  // namespace ClipboardHistoryDragItemProviderFactory

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClipboardTest::FakeFrontmostApplication;
using ClipboardTest::FakePasteboard;
using ClipboardTest::Offer;
using TestSupport::Colour;
using TestSupport::namesIn;
using TestSupport::pngOf;
using TestSupport::readFile;
using TestSupport::writeFile;

// ---------------------------------------------------------------------------
// Files and images
// ---------------------------------------------------------------------------

unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    // Permission bits only; a path that cannot be stat'ed gives 0, which matches neither the 0600
    // nor the 0700 the tests expect.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

ino_t inodeOf(const fs::path& path)
{
    struct stat info {};
    // Gives 0 when stat fails; the tests compare inodes to tell whether the index was replaced by
    // a new file or left alone.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The three colours differ by far more than looksLike's tolerance of 24 per channel, so even lossy
// copies cannot be taken for one another.
const Colour red{230, 20, 20};
const Colour green{20, 200, 40};
const Colour blue{30, 40, 220};

std::string jpegOf(int width, int height, Colour colour)
{
    // A lossy JPEG of one colour, for types that the store must decode and convert rather than
    // pass on byte for byte.
    const auto image = TestSupport::solidImage(width, height, colour);
    return TestSupport::writeJPEG({.width = width, .height = height, .samples = TestSupport::rgbSamples(image)});
}

// The same image with a comment chunk after its header: a PNG that the
// codec, writing it anew, would not give byte for byte.
std::string withCommentChunk(const std::string& png, const std::string& comment)
{
    // The chunk body as the CRC covers it: the four-byte type, then the keyword, its NUL separator
    // and the comment text.
    const std::string body = "tEXt" + std::string("Comment\0", 8) + comment;
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char byte : body) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected CRC-32, one bit at a time: 0u - (crc & 1u) is all ones when the low bit is
            // set, so the polynomial is applied only then.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xffffffffu;
    const auto bigEndian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    // The new chunk goes right after IHDR, whose total size is fixed: 8 + 4 + 4 + 13 + 4 = 33
    // bytes from the start of the file.
    const std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;  // signature, IHDR length, type, data, CRC
    std::string result = png;
    // The length field counts only the chunk data, so the four type bytes are subtracted from the
    // body's size.
    result.insert(afterHeader, bigEndian(static_cast<std::uint32_t>(body.size() - 4)) + body + bigEndian(crc));
    return result;
}

// What a test sees of an image: its size and the colour at its centre.
struct Look {
    int width = 0;
    int height = 0;
    Colour centre;
};

std::optional<Look> lookAt(const std::optional<std::string>& bytes)
{
    if (!bytes) {
        return std::nullopt;
    }
    const auto image = Platform::ImageCodec::decode(*bytes);
    if (!image) {
        return std::nullopt;
    }
    // Offset of the centre pixel in rows of four RGBA bytes; for a 96 by 96 preview it is (48 * 96
    // + 48) * 4 = 18624.
    const std::size_t at = (static_cast<std::size_t>(image->height / 2) * image->width + image->width / 2) * 4;
    return Look{image->width, image->height, {image->rgba[at], image->rgba[at + 1], image->rgba[at + 2]}};
}

::testing::AssertionResult looksLike(const std::optional<std::string>& bytes, int width, int height, Colour colour)
{
    const auto look = lookAt(bytes);
    if (!look) {
        return ::testing::AssertionFailure() << "no decodable image";
    }
    // A slack of 24 per channel lets JPEG loss and scaling pass while still telling the test
    // colours apart.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
    if (look->width != width || look->height != height || !near(look->centre.red, colour.red) ||
        !near(look->centre.green, colour.green) || !near(look->centre.blue, colour.blue)) {
        return ::testing::AssertionFailure() << look->width << "x" << look->height << " rgb(" << look->centre.red
                                             << ", " << look->centre.green << ", " << look->centre.blue << ")";
    }
    return ::testing::AssertionSuccess();
}

// text/x-moz-url as browsers write it: UTF-16, little-endian.
std::string utf16(const std::string& text, bool byteOrderMark)
{
    glong count = 0;
    gunichar2* units = g_utf8_to_utf16(text.c_str(), -1, nullptr, &count, nullptr);
    std::string bytes = byteOrderMark ? "\xff\xfe" : "";
    for (glong i = 0; i < count; ++i) {
        // Each UTF-16 unit is split low byte first, so the result is little-endian whatever the
        // host's byte order.
        bytes += static_cast<char>(units[i] & 0xff);
        bytes += static_cast<char>(units[i] >> 8);
    }
    g_free(units);
    return bytes;
}

// ---------------------------------------------------------------------------
// The store on a private folder, fed by a clipboard in memory
// ---------------------------------------------------------------------------

class ClipboardHistoryStoreTest : public TestSupport::TestHomeFixture {
protected:
    FakePasteboard pasteboard;
    FakeFrontmostApplication frontmost;
    // The store's folder under the test home; tests read and damage its files directly.
    const fs::path root = home.dataHome() / "quorvelai" / "ClipboardHistory";
    // Counts signalHistoryItemsChanged emissions across restarts, because each open connects the
    // new store to this same counter.
    int historyChanges = 0;

    ClipboardHistoryStore& history()
    {
        // Opening on first use lets a test prepare files under root before the first launch reads
        // them.
        if (!store_) {
            open();
        }
        return *store_;
    }
    // As at the next launch: a new store on the same folder.
    void restart()
    {
        // The old store is destroyed first, so only the new one works on the folder and it reads
        // the index from disk as a fresh launch would.
        store_.reset();
        open();
    }
    const std::vector<ClipboardHistoryItem>& items() { return history().historyItems(); }

    // Another application copies and the monitor hands the change over.
    void copy(const Offer& offer)
    {
        // Makes sure store_ is set, since it is used directly below rather than through history().
        history();
        pasteboard.copy(offer);
        // Passes the count the pasteboard reached with this copy, as the monitor's capture
        // callback would.
        store_->captureCurrentPasteboard(pasteboard.changeCount());
        // Waiting for previews as well means every copy helper returns with the item listed, its
        // files written and any preview finished.
        waitForPreviews();
    }
    // A copy's files are written off the main thread, and it is listed once
    // they are on disk.
    void waitForCaptures()
    {
        // Runs the main loop until no capture is pending; the assertion fails if that never
        // happens.
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([this] { return store_->pendingCaptureCount() == 0; }));
    }
    // Pictures get their previews off the main thread, a moment after they are listed.
    void waitForPreviews()
    {
        ASSERT_TRUE(TestSupport::spinMainLoopUntil(
            [this] { return store_->pendingCaptureCount() == 0 && store_->pendingPreviewCount() == 0; }));
    }
    // UTF8_STRING is the only type offered, so the text always lands in payload-0.bin.
    void copyText(const std::string& text) { copy({{"UTF8_STRING", text}}); }

    std::vector<std::string> previewTexts()
    {
        std::vector<std::string> texts;
        for (const auto& item : items()) {
            texts.push_back(item.previewText.value_or("<none>"));
        }
        return texts;
    }
    std::vector<std::string> ids()
    {
        std::vector<std::string> result;
        for (const auto& item : items()) {
            result.push_back(item.id);
        }
        return result;
    }
    // The item folders in the history folder (everything but the index).
    std::set<std::string> itemFolders() const
    {
        std::set<std::string> folders;
        for (const auto& name : namesIn(root)) {
            // Only directories count, so index.json and any loose file are left out.
            if (fs::is_directory(root / name)) {
                folders.insert(name);
            }
        }
        return folders;
    }
    std::optional<std::vector<ClipboardHistoryItem>> indexOnDisk() const
    {
        // Nothing when the index is absent or does not decode, and indexedIds then gives an empty
        // list.
        if (!fs::exists(root / "index.json")) {
            return std::nullopt;
        }
        return ClipboardHistoryIndex::decode(readFile(root / "index.json"));
    }
    std::vector<std::string> indexedIds() const
    {
        std::vector<std::string> result;
        for (const auto& item : indexOnDisk().value_or(std::vector<ClipboardHistoryItem>{})) {
            result.push_back(item.id);
        }
        return result;
    }

private:
    void open()
    {
        // Each open makes a new store on the same root and connects it to historyChanges again.
        store_ = std::make_unique<ClipboardHistoryStore>(pasteboard, frontmost, root);
        store_->signalHistoryItemsChanged().connect([this] { ++historyChanges; });
    }

    std::unique_ptr<ClipboardHistoryStore> store_;
};

// Each offered type is stored in payload-N.bin, N being its position in the offer, so the unread,
// empty and over-limit entries at 1, 2 and 3 leave gaps. A payload of exactly maxPayloadBytes,
// 10,485,760 bytes, is kept. Files are 0600, folders 0700, and one capture emits one change
// signal.
TEST_F(ClipboardHistoryStoreTest, StoresEachReadableTypeInAPrivateFileNamedByItsPosition)
{
    const std::string exactlyAtLimit(ClipboardHistoryStore::maxPayloadBytes, 'x');
    const std::string overLimit(ClipboardHistoryStore::maxPayloadBytes + 1, 'y');
    const std::string binary("\x89\0\xff\n", 4);
    copy({{"UTF8_STRING", "hello"},
          {"text/html", std::nullopt},
          {"application/x-empty", ""},
          {"application/x-over", overLimit},
          {"application/x-at-limit", exactlyAtLimit},
          {"application/octet-stream", binary}});

    ASSERT_EQ(items().size(), 1u);
    const auto& item = items().front();
    const std::vector<ClipboardHistoryPayload> expected = {
        {"UTF8_STRING", "payload-0.bin", 5, ClipboardHistoryPayload::Representation::data},
        {"application/x-at-limit", "payload-4.bin", 10'485'760, ClipboardHistoryPayload::Representation::data},
        {"application/octet-stream", "payload-5.bin", 4, ClipboardHistoryPayload::Representation::data}};
    EXPECT_EQ(item.payloads, expected);
    // canonicalUUID returns the normalised form, so equality shows the id is already canonical.
    EXPECT_EQ(item.id, Text::canonicalUUID(item.id).value_or("")) << "an upper-case UUID";

    const fs::path folder = root / item.id;
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"payload-0.bin", "payload-4.bin", "payload-5.bin"}));
    EXPECT_EQ(readFile(folder / "payload-0.bin"), "hello");
    // EXPECT_TRUE over the comparison keeps gtest from printing ten megabytes on failure.
    EXPECT_TRUE(readFile(folder / "payload-4.bin") == exactlyAtLimit);
    EXPECT_EQ(readFile(folder / "payload-5.bin"), binary);
    for (const auto& name : {"payload-0.bin", "payload-4.bin", "payload-5.bin"}) {
        EXPECT_EQ(modeOf(folder / name), 0600u) << name;
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "index.json"), 0600u);

    const auto index = indexOnDisk();
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->size(), 1u);
    EXPECT_EQ(index->front().id, item.id);
    EXPECT_EQ(index->front().payloads, expected);
    EXPECT_EQ(historyChanges, 1);
}

// Each row is a separate copy, and none may add an item, a folder or a change signal. The marker
// types keep a copy out whatever their value, position or readability; the hint type does so only
// when its trimmed value is exactly secret, as the two copies at the end show.
TEST_F(ClipboardHistoryStoreTest, RecordsNothingWithoutAStoredTypeOrWhenTheCopyIsSecret)
{
    struct Row {
        const char* name;
        Offer offer;
    };
    const std::vector<Row> rows = {
        {"nothing readable", {{"UTF8_STRING", std::nullopt}, {"text/plain", ""}}},
        {"only too large", {{"application/x-huge", std::string(ClipboardHistoryStore::maxPayloadBytes + 1, 'z')}}},
        {"password manager hint", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}},
        {"hint with a line break", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret\n"}}},
        {"hint that was not read", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", std::nullopt}}},
        {"concealed", {{"UTF8_STRING", "hunter2"}, {"org.nspasteboard.ConcealedType", ""}}},
        {"transient", {{"UTF8_STRING", "hunter2"}, {"org.nspasteboard.TransientType", std::nullopt}}},
        {"generated", {{"org.nspasteboard.AutoGeneratedType", "1"}, {"UTF8_STRING", "hunter2"}}},
    };
    for (const auto& row : rows) {
        copy(row.offer);
        EXPECT_TRUE(items().empty()) << row.name;
        EXPECT_TRUE(itemFolders().empty()) << row.name;
    }
    EXPECT_EQ(historyChanges, 0);

    copy({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "public"}});
    EXPECT_EQ(previewTexts(), std::vector<std::string>{"hunter2"}) << "only the hint \"secret\" keeps a copy out";
    // " secrets\n" trims to secrets, which is not secret, so this copy is recorded and goes to the
    // front.
    copy({{"UTF8_STRING", "swordfish"}, {"x-kde-passwordManagerHint", " secrets\n"}});
    EXPECT_EQ(previewTexts(), (std::vector<std::string>{"swordfish", "hunter2"}))
        << "the trimmed hint is compared whole";
}

// Blanks around the text are trimmed by Unicode rules, including ideographic and no-break spaces,
// line and paragraph separators and next-line, while inner blanks and line breaks stay. Text that
// is all blanks gives no preview but is still stored as an item, and the payload file keeps the
// exact bytes.
TEST_F(ClipboardHistoryStoreTest, PreviewTextIsThePlainTextWithoutSurroundingBlanks)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"  hello world \n", "hello world"},
        {"\u3000\u00a0全角 スペース\u2028\u0085\t", "全角 スペース"},
        {"\r\nline one\n\nline two\r\n", "line one\n\nline two"},
        {" \t\r\n\u3000\u2029", std::nullopt},
    };
    for (const auto& [text, preview] : rows) {
        copyText(text);
        ASSERT_FALSE(items().empty());
        EXPECT_EQ(items().front().previewText, preview) << text;
        EXPECT_EQ(readFile(root / items().front().id / "payload-0.bin"), text) << "stored as copied";
    }
    // Every row is a different text, so none replaces another and four items remain.
    EXPECT_EQ(items().size(), rows.size());
}

// Types named image/ are tried before types whose name only suggests an image, and the first that
// decodes wins: in the first row image/png fails, so the JPEG gives red even though the vendor PNG
// came first. Bytes under a type that is no image are not tried. Every preview is a 96 by 96 PNG
// whatever the source's shape, as the 30 by 60 and 10 by 300 sources show.
TEST_F(ClipboardHistoryStoreTest, PreviewImageIsTheFirstDecodableImageStretchedTo96Square)
{
    struct Row {
        const char* name;
        Offer offer;
        std::optional<Colour> preview;
    };
    std::vector<Row> rows = {
        {"image types before names that suggest one",
         {{"application/x-vendor-png", pngOf(200, 50, green)},
          {"image/png", "not an image"},
          {"image/jpeg", jpegOf(30, 60, red)}},
         red},
        {"a name that suggests an image",
         {{"UTF8_STRING", "caption"}, {"application/x-vendor-png", pngOf(10, 300, green)}},
         green},
        {"image bytes under a type that is no image",
         {{"application/octet-stream", pngOf(20, 20, blue)}},
         std::nullopt},
        {"an image type that does not decode", {{"image/png", "\x89PNG\r\n\x1a\n broken"}}, std::nullopt},
        {"TIFF", {{"image/tiff", *Platform::ImageCodec::encodeTIFF(TestSupport::solidImage(40, 30, blue))}}, blue},
    };
    // AVIF is checked only where the codec can encode it; the count at the end follows the rows
    // actually run.
    if (const auto avif = Platform::ImageCodec::encodeAVIF(TestSupport::solidImage(40, 30, green))) {
        rows.push_back({"AVIF", {{"image/avif", *avif}}, green});
    }
    for (const auto& row : rows) {
        copy(row.offer);
        ASSERT_FALSE(items().empty()) << row.name;
        const auto& preview = items().front().previewImagePNGData;
        if (row.preview) {
            EXPECT_TRUE(Platform::ImageCodec::isPNG(preview.value_or(""))) << row.name;
            EXPECT_TRUE(looksLike(preview, 96, 96, *row.preview)) << row.name;
        } else {
            EXPECT_EQ(preview, std::nullopt) << row.name;
        }
    }
    EXPECT_EQ(items().size(), rows.size());
}

// An owner may offer hundreds of image types: only the first few image-like
// ones are tried, so a picture offered after as many that do not decode
// gets no preview.
TEST_F(ClipboardHistoryStoreTest, OnlyTheFirstFewImageCandidatesAreTried)
{
    // Runs once with one fewer than maxPreviewCandidates broken image types ahead of a good PNG
    // and once with exactly that many: the first run leaves the PNG among the types tried, the
    // second pushes it past them.
    for (const std::size_t before :
         {ClipboardHistoryStore::maxPreviewCandidates - 1, ClipboardHistoryStore::maxPreviewCandidates}) {
        Offer offer;
        for (std::size_t i = 0; i < before; ++i) {
            offer.emplace_back("image/x-broken-" + std::to_string(i), "\x89PNG\r\n\x1a\n broken");
        }
        offer.emplace_back("UTF8_STRING", "caption " + std::to_string(before));
        offer.emplace_back("image/png", pngOf(30, 30, green));
        copy(offer);
        const auto& preview = items().front().previewImagePNGData;
        if (before < ClipboardHistoryStore::maxPreviewCandidates) {
            EXPECT_TRUE(looksLike(preview, 96, 96, green)) << before << " broken before it";
        } else {
            EXPECT_EQ(preview, std::nullopt) << before << " broken before it";
        }
    }
}

// A 97 KB PNG of 10,000 × 10,000 pixels takes long to decode even shrunk: the
// copy is listed at once and its preview, made on a worker, joins it and the
// index later.
TEST_F(ClipboardHistoryStoreTest, APictureIsListedAtOnceAndItsPreviewFollows)
{
    const Colour blue{0, 0, 255, 255};
    history();
    pasteboard.copy({{"image/png", TestSupport::hugeOneColourPNG(10'000, 10'000, blue)}});
    history().captureCurrentPasteboard(pasteboard.changeCount());
    // Waits only for the capture, not the preview, so the item can be checked before its preview
    // exists.
    waitForCaptures();

    ASSERT_EQ(items().size(), 1u) << "listed without waiting for the preview";
    EXPECT_EQ(items().front().previewImagePNGData, std::nullopt);
    EXPECT_EQ(history().pendingPreviewCount(), 1);
    const int changesBefore = historyChanges;

    waitForPreviews();
    EXPECT_TRUE(looksLike(items().front().previewImagePNGData, 96, 96, blue));
    // The finished preview emits exactly one more change signal.
    EXPECT_EQ(historyChanges, changesBefore + 1) << "the list hears of the preview";
    // After a restart the preview comes from the index, so the store must have rewritten the index
    // when the preview arrived.
    restart();
    ASSERT_EQ(items().size(), 1u);
    EXPECT_TRUE(looksLike(items().front().previewImagePNGData, 96, 96, blue)) << "the index holds the preview";
}

// A picture deleted before its preview is ready stays deleted.
TEST_F(ClipboardHistoryStoreTest, APreviewOfADeletedItemIsDropped)
{
    history();
    pasteboard.copy({{"image/png", TestSupport::hugeOneColourPNG(10'000, 10'000, {0, 0, 255, 255})}});
    history().captureCurrentPasteboard(pasteboard.changeCount());
    waitForCaptures();
    ASSERT_EQ(items().size(), 1u);
    // Deleted while its preview is still being made; the late preview must neither bring the item
    // back nor recreate its folder.
    history().deleteHistoryItem(items().front().id);

    waitForPreviews();
    EXPECT_TRUE(items().empty());
    // Only the index is left: the item's folder and its payload are gone.
    EXPECT_EQ(namesIn(root), std::set<std::string>{"index.json"});
}

// The frontmost application at the moment of each capture is recorded. With none, the name is
// Unknown, the bundle ID is empty and there is no icon. items() is newest first, so the first copy
// sits at index 1.
TEST_F(ClipboardHistoryStoreTest, SourceApplicationIsTheFrontmostOne)
{
    const std::string icon = pngOf(48, 48, blue);
    frontmost.application = Platform::ApplicationInfo{"テキストエディター", "org.gnome.TextEditor", icon};
    copyText("one");
    frontmost.application = std::nullopt;
    copyText("two");

    ASSERT_EQ(items().size(), 2u);
    const auto& withApp = items()[1];
    EXPECT_EQ(withApp.sourceAppName, "テキストエディター");
    EXPECT_EQ(withApp.sourceBundleID, "org.gnome.TextEditor");
    EXPECT_EQ(withApp.sourceIconPNGData, icon);
    const auto& withoutApp = items()[0];
    EXPECT_EQ(withoutApp.sourceAppName, "Unknown");
    EXPECT_EQ(withoutApp.sourceBundleID, "");
    EXPECT_EQ(withoutApp.sourceIconPNGData, std::nullopt);
}

// The URL comes from the first of these that is present: the browser's source-URL type, then
// text/x-moz-url, then the first line of text/uri-list that is neither a comment nor a file URL.
// The title comes only from x-moz-url's second line, even when the URL came from elsewhere, and
// x-moz-url is read with or without a byte-order mark.
TEST_F(ClipboardHistoryStoreTest, SourceURLAndTitleComeFromTheBrowsersTypes)
{
    struct Row {
        const char* name;
        Offer offer;
        std::optional<std::string> url;
        std::optional<std::string> title;
    };
    const std::vector<Row> rows = {
        {"chromium's source before x-moz-url",
         {{"text/x-moz-url", utf16("https://moz.example/\nMoz", false)},
          {"chromium/x-source-url", "https://chromium.example/page?q=1"}},
         "https://chromium.example/page?q=1",
         "Moz"},
        {"x-moz-url without a byte-order mark",
         {{"text/x-moz-url", utf16("https://b.example/記事\nタイトル", false)}},
         "https://b.example/記事",
         "タイトル"},
        {"x-moz-url with a byte-order mark",
         {{"text/x-moz-url", utf16("https://c.example/\nTitle C", true)}},
         "https://c.example/",
         "Title C"},
        {"x-moz-url with only an address",
         {{"text/x-moz-url", utf16("https://d.example/", false)}},
         "https://d.example/",
         std::nullopt},
        {"x-moz-url before the uri list",
         {{"text/uri-list", "https://list.example/\r\n"}, {"text/x-moz-url", utf16("https://e.example/\nE", false)}},
         "https://e.example/",
         "E"},
        {"the first link of a uri list after files and comments",
         {{"text/uri-list", "# copied\r\nfile:///home/user/a.txt\r\nhttps://f.example/x\r\nhttps://g.example/\r\n"}},
         "https://f.example/x",
         std::nullopt},
        {"a uri list of files only",
         {{"text/uri-list", "file:///home/user/a.txt\r\nfile:///home/user/b.txt\r\n"}},
         std::nullopt,
         std::nullopt},
        {"no browser type", {{"UTF8_STRING", "https://h.example/"}}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        copy(row.offer);
        ASSERT_FALSE(items().empty()) << row.name;
        EXPECT_EQ(items().front().sourceURL, row.url) << row.name;
        EXPECT_EQ(items().front().urlTitle, row.title) << row.name;
    }
}

// Texts are compared after trimming and Unicode normalisation, so composed and decomposed forms
// match, but letter case still matters. The newer copy keeps its own form, goes to the front and
// takes the place of the older item, whose folder is removed along with its index entry.
TEST_F(ClipboardHistoryStoreTest, CopyingTheSameTextAgainReplacesTheOlderItem)
{
    // Each pair once precomposed and once decomposed, in both orders.
    copyText("caf\u00e9");
    const std::string olderCafe = items().front().id;
    copyText("nai\u0308ve");
    const std::string olderNaive = items().front().id;
    copyText("something else");

    copyText("  cafe\u0301\n");
    copyText("\tna\u00efve ");

    // Five text copies leave three items, because each of the two repeats replaced an earlier one.
    EXPECT_EQ(previewTexts(), (std::vector<std::string>{"na\u00efve", "cafe\u0301", "something else"}));
    EXPECT_FALSE(fs::exists(root / olderCafe));
    EXPECT_FALSE(fs::exists(root / olderNaive));
    EXPECT_EQ(indexedIds(), ids());
    EXPECT_EQ(itemFolders().size(), 3u);

    copyText("Something else");
    EXPECT_EQ(items().size(), 4u) << "letter case makes another text";

    // Items without text are never merged, so the same picture copied twice gives two items: six
    // in all.
    const std::string png = pngOf(8, 8, red);
    copy({{"image/png", png}});
    copy({{"image/png", png}});
    EXPECT_EQ(items().size(), 6u) << "images without text are each kept";
}

// At fifty items, a fifty-first copy drops the oldest and removes its folder, so the folders and
// the index stay in step with the list.
TEST_F(ClipboardHistoryStoreTest, KeepsTheNewestFiftyItems)
{
    for (int i = 0; i < 50; ++i) {
        copyText("copy " + std::to_string(i));
    }
    ASSERT_EQ(items().size(), 50u);
    const std::string oldest = items().back().id;
    EXPECT_EQ(items().back().previewText, "copy 0");

    copyText("copy 50");

    ASSERT_EQ(items().size(), 50u);
    EXPECT_EQ(items().front().previewText, "copy 50");
    EXPECT_EQ(items().back().previewText, "copy 1");
    EXPECT_FALSE(fs::exists(root / oldest));
    EXPECT_EQ(itemFolders().size(), 50u);
    EXPECT_EQ(indexedIds(), ids());
}

// Restore writes the stored payloads in their original order in one pasteboard write, skipping the
// type that was never read. Capturing the count of the store's own write adds nothing, so the
// restored item keeps its place in the list.
TEST_F(ClipboardHistoryStoreTest, RestoreWritesEveryPayloadBackWithoutRecordingItAgain)
{
    const std::string binary("\0\xff\x00\x01 raw", 8);
    copy({{"text/html", "<b>x</b>"},
          {"application/x-gap", std::nullopt},
          {"image/x-raw", binary},
          {"UTF8_STRING", "x"}});
    copyText("newer");
    const auto before = ids();
    // items()[1] is the older, four-type item, because newer sits at the front.
    const ClipboardHistoryItem restored = items()[1];
    const long countBefore = pasteboard.changeCount();

    ASSERT_TRUE(history().restoreHistoryItemToPasteboard(restored));

    ASSERT_EQ(pasteboard.writes.size(), 1u);
    EXPECT_EQ(pasteboard.writes[0], (std::vector<Platform::PasteboardEntry>{
                                        {"text/html", "<b>x</b>"}, {"image/x-raw", binary}, {"UTF8_STRING", "x"}}));
    EXPECT_EQ(pasteboard.changeCount(), countBefore + 1);

    history().captureCurrentPasteboard(pasteboard.changeCount());
    waitForCaptures();
    EXPECT_EQ(ids(), before) << "our own write is not a new copy: the item keeps its place";

    // With the first payload's file gone, restore still succeeds with the remaining payloads.
    fs::remove(root / restored.id / "payload-0.bin");
    ASSERT_TRUE(history().restoreHistoryItemToPasteboard(restored));
    ASSERT_EQ(pasteboard.writes.size(), 2u);
    EXPECT_EQ(pasteboard.writes[1],
              (std::vector<Platform::PasteboardEntry>{{"image/x-raw", binary}, {"UTF8_STRING", "x"}}))
        << "an unreadable payload is left out";
    history().captureCurrentPasteboard(pasteboard.changeCount());
    waitForCaptures();
    EXPECT_EQ(ids(), before);

    // The store ignores only its own writes: the next outside copy makes three items.
    copyText("third");
    EXPECT_EQ(items().size(), 3u) << "the next copy by anyone is recorded";
}

// When no payload file can be read, restore returns false and leaves the pasteboard's contents and
// change count as they were.
TEST_F(ClipboardHistoryStoreTest, RestoreWithNothingReadableLeavesTheClipboardAlone)
{
    copy({{"text/html", "<i>y</i>"}, {"UTF8_STRING", "y"}});
    const ClipboardHistoryItem item = items().front();
    fs::remove(root / item.id / "payload-0.bin");
    fs::remove(root / item.id / "payload-1.bin");
    const auto contentsBefore = pasteboard.contents->data;
    const long countBefore = pasteboard.changeCount();

    EXPECT_FALSE(history().restoreHistoryItemToPasteboard(item));

    EXPECT_TRUE(pasteboard.writes.empty());
    EXPECT_EQ(pasteboard.changeCount(), countBefore);
    EXPECT_EQ(pasteboard.contents->data, contentsBefore);
}

// A refused write returns false, and the outside copy pending at that change count is still
// captured as a new item.
TEST_F(ClipboardHistoryStoreTest, ARestoreTheClipboardRefusesIsAFailureAndSuppressesNoCopy)
{
    copyText("kept");
    const ClipboardHistoryItem item = items().front();
    // Another application copies; the monitor has not captured it yet.
    pasteboard.copy({{"UTF8_STRING", "copied meanwhile"}});
    const long pending = pasteboard.changeCount();

    pasteboard.refusesWrites = true;
    EXPECT_FALSE(history().restoreHistoryItemToPasteboard(item)) << "nothing reached the clipboard";
    pasteboard.refusesWrites = false;

    history().captureCurrentPasteboard(pending);
    waitForCaptures();
    EXPECT_EQ(previewTexts(), (std::vector<std::string>{"copied meanwhile", "kept"}))
        << "the other application's copy is not taken for our own restore";
}

// The index on disk is the only list read at the next launch: an item's
// folder goes only once an index without that item has been written.
TEST_F(ClipboardHistoryStoreTest, AFailedIndexWriteRemovesNoFolderTheIndexOnDiskStillLists)
{
    // Fills the list to fifty and saves the index, whose ids run newest first: savedIds[0] is copy
    // 49 and savedIds[49] is copy 0.
    for (int i = 0; i < 50; ++i) {
        copyText("copy " + std::to_string(i));
    }
    const std::string savedIndex = readFile(root / "index.json");
    const auto savedIds = indexedIds();
    ASSERT_EQ(savedIds.size(), 50u);

    // The index cannot be replaced: a folder that is not empty lies in its place.
    fs::remove(root / "index.json");
    // A directory that is not empty at the index path makes every index write fail, while the
    // copies still update the list in memory.
    writeFile(root / "index.json" / "blocker", "x");
    copyText("copy 25");  // the older "copy 25" is replaced by this one
    copyText("copy 50");  // the oldest, "copy 0", is trimmed
    ASSERT_EQ(items().size(), 50u);
    EXPECT_EQ(items().back().previewText, "copy 1");
    // Even the replaced copy 25 and the trimmed copy 0 keep their folders, since the index on disk
    // still lists them.
    for (const auto& id : savedIds) {
        EXPECT_TRUE(fs::exists(root / id / "payload-0.bin")) << id << " is still listed on disk";
    }

    // The file kept its previous contents: the next launch reads it whole.
    fs::remove_all(root / "index.json");
    writeFile(root / "index.json", savedIndex);
    // The old index is read whole again, and each listed item restores, which shows its files
    // survived.
    restart();
    ASSERT_EQ(ids(), savedIds);
    for (const auto& item : items()) {
        EXPECT_TRUE(history().restoreHistoryItemToPasteboard(item)) << *item.previewText;
    }

    // Once an index without them is written, the replaced and trimmed items go.
    fs::remove_all(root / "index.json");
    writeFile(root / "index.json" / "blocker", "x");
    copyText("copy 25");
    copyText("copy 50");
    // After the restart the list again runs from copy 49 to copy 0, so copy 25 sits at
    // savedIds[24] and copy 0 at savedIds[49].
    const std::string replaced = savedIds[24];
    const std::string trimmed = savedIds[49];
    EXPECT_TRUE(fs::exists(root / replaced));
    EXPECT_TRUE(fs::exists(root / trimmed));
    // With the blocker gone, copy 51 finally writes an index. It also trims copy 1, savedIds[48],
    // and only now are all three folders removed.
    fs::remove_all(root / "index.json");
    copyText("copy 51");
    EXPECT_EQ(indexedIds(), ids());
    EXPECT_FALSE(fs::exists(root / replaced));
    EXPECT_FALSE(fs::exists(root / trimmed));
    EXPECT_FALSE(fs::exists(root / savedIds[48])) << "trimmed by the last copy";
    EXPECT_EQ(itemFolders().size(), 50u);
}

// Deleting a listed item removes it, its folder and its index entry. Deleting a well-formed UUID
// that is not listed still removes that folder and rewrites the index, which shows as a new inode,
// though the list is unchanged.
TEST_F(ClipboardHistoryStoreTest, DeleteRemovesTheFolderEvenOfAnUnlistedItem)
{
    copyText("first");
    copyText("second");
    const std::string first = items()[1].id;
    const std::string second = items()[0].id;

    history().deleteHistoryItem(first);
    EXPECT_EQ(ids(), std::vector<std::string>{second});
    EXPECT_FALSE(fs::exists(root / first));
    EXPECT_EQ(indexedIds(), std::vector<std::string>{second});

    const std::string stray = Text::makeUUID();
    writeFile(root / stray / "payload-0.bin", "left behind");
    const ino_t indexBefore = inodeOf(root / "index.json");

    history().deleteHistoryItem(stray);

    EXPECT_FALSE(fs::exists(root / stray));
    EXPECT_NE(inodeOf(root / "index.json"), indexBefore) << "the index is written again";
    EXPECT_EQ(indexedIds(), std::vector<std::string>{second});
    EXPECT_EQ(ids(), std::vector<std::string>{second});
}

TEST_F(ClipboardHistoryStoreTest, DeleteWithAnIdThatIsNoUUIDTouchesNoFile)
{
    copyText("kept");
    // A sibling of the history folder, the one that ../x would name from inside it.
    const fs::path outside = root.parent_path() / "x";
    writeFile(outside / "file.txt", "not the history's");
    const auto foldersBefore = itemFolders();
    const auto idsBefore = ids();

    // Ids that are not UUIDs are refused before any file is touched: nothing inside or outside the
    // history folder goes, and the index keeps its inode.
    for (const std::string id : {"../x", "..", ".", "", "/", "index.json"}) {
        // A rewrite makes a new file before the old one goes: another inode.
        const ino_t indexBefore = inodeOf(root / "index.json");
        history().deleteHistoryItem(id);
        EXPECT_TRUE(fs::exists(outside / "file.txt")) << id;
        EXPECT_EQ(itemFolders(), foldersBefore) << id;
        EXPECT_TRUE(fs::exists(root / "index.json")) << id;
        EXPECT_EQ(inodeOf(root / "index.json"), indexBefore) << id << ": the index was written";
        EXPECT_EQ(ids(), idsBefore) << id;
    }
}

// A damaged index, or one that is there but cannot be read, is kept aside
// (were it simply replaced, the next launch would remove its items' folders).
TEST_F(ClipboardHistoryStoreTest, ADamagedIndexIsSetAsideAndHistoryStartsEmpty)
{
    // An index that is valid except for a fraction of a second in its one date: the Z is replaced
    // by .125Z, so the closing quote stays.
    std::string badDate = ClipboardHistoryIndex::encode({ClipboardHistoryItem{
        Text::makeUUID(), std::chrono::system_clock::now(), "App", "org.example.app", {}, "text", {}, {}, {}, {}}});
    badDate.replace(badDate.find("Z\""), 1, ".125Z");
    // Readable but for one unknown key nested beyond the JSON reader's bounds.
    std::string tooDeep = ClipboardHistoryIndex::encode({ClipboardHistoryItem{
        Text::makeUUID(), std::chrono::system_clock::now(), "App", "org.example.app", {}, "text", {}, {}, {}, {}}});
    // Inserted before the closing }] so that the extra key sits inside the item object.
    tooDeep.insert(tooDeep.size() - 2, ",\"extra\":" + std::string(100'000, '[') + std::string(100'000, ']'));
    struct Row {
        const char* name;
        // Puts the damage in place of the index.
        std::function<void(const fs::path& index)> damage;
        // Tells that what was there is kept, at its new place.
        std::function<bool(const fs::path& setAside)> isKept;
    };
    // Builds a row that writes the given text as the index and checks that the set-aside file
    // holds it byte for byte.
    const auto damagedText = [](const char* name, std::string text) {
        return Row{name, [text](const fs::path& index) { writeFile(index, text); },
                   [text](const fs::path& setAside) { return readFile(setAside) == text; }};
    };
    const std::vector<Row> rows = {
        damagedText("not JSON", "[{\"id\":"),
        damagedText("not a list", "{}"),
        damagedText("an entry with a fractional date", badDate),
        damagedText("nested 100,000 levels deep", tooDeep),
        {"a folder in its place", [](const fs::path& index) { writeFile(index / "unreadable", "x"); },
         [](const fs::path& setAside) { return fs::exists(setAside / "unreadable"); }},
    };
    // Each row starts from a history folder holding only the damage and one unlisted item folder.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root);
        row.damage(root / "index.json");
        const std::string orphan = Text::makeUUID();
        writeFile(root / orphan / "payload-0.bin", "maybe recoverable");

        // At launch the damaged index is renamed to a single index.json.corrupt- file, the list
        // starts empty, and unlisted folders are not removed.
        restart();

        EXPECT_TRUE(items().empty());
        EXPECT_FALSE(fs::exists(root / "index.json"));
        std::vector<std::string> setAside;
        for (const auto& file : namesIn(root)) {
            if (file.starts_with("index.json.corrupt-")) {
                setAside.push_back(file);
            }
        }
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_TRUE(row.isKept(root / setAside.front()));
        EXPECT_TRUE(fs::exists(root / orphan)) << "folders stay while a damaged index lies aside";

        // The first capture then writes a fresh, readable index beside the set-aside one.
        copyText("after the damage");
        ASSERT_EQ(items().size(), 1u);
        EXPECT_EQ(indexedIds(), ids()) << "the next capture writes a readable index";

        // The new index does not list the orphan, yet the orphan is still kept while the set-aside
        // file remains.
        restart();
        EXPECT_EQ(items().size(), 1u);
        EXPECT_TRUE(fs::exists(root / orphan)) << "still kept at the next launch";
    }
}

// A restart reads the same items back, except that creation times return in whole seconds, hence
// the floor on the expected copy. Folders named by a UUID that the index does not list are
// removed; folders with other names are left alone.
TEST_F(ClipboardHistoryStoreTest, NextLaunchReadsTheHistoryBackAndRemovesUnlistedFolders)
{
    frontmost.application = Platform::ApplicationInfo{"Firefox", "firefox", pngOf(48, 48, blue)};
    copy({{"UTF8_STRING", "link text"},
          {"text/x-moz-url", utf16("https://example.com/a/b\nExample", false)},
          {"image/png", pngOf(120, 80, green)}});
    copyText("plain");
    std::vector<ClipboardHistoryItem> expected = items();
    for (auto& item : expected) {
        item.createdAt = std::chrono::floor<std::chrono::seconds>(item.createdAt);
    }

    const std::string unlisted = Text::makeUUID();
    writeFile(root / unlisted / "payload-0.bin", "never indexed");
    writeFile(root / "Notes" / "keep.txt", "not an item folder");

    restart();

    EXPECT_EQ(items(), expected);
    EXPECT_FALSE(fs::exists(root / unlisted));
    EXPECT_TRUE(fs::exists(root / "Notes" / "keep.txt"));
    for (const auto& item : items()) {
        EXPECT_TRUE(fs::exists(root / item.id / "payload-0.bin"));
    }
}

// Writes cut short by a crash leave temporary files holding whole old indexes
// and copied texts: the next launch removes them, and so does clearing the
// history. Nothing else is touched.
TEST_F(ClipboardHistoryStoreTest, TemporaryFilesOfInterruptedWritesGoAtLaunchAndWhenCleared)
{
    copyText("kept");
    const std::string id = items()[0].id;
    // Temporary files are named with a leading dot, the final name, .tmp- and a suffix, both in
    // the history folder and inside an item folder.
    const std::vector<fs::path> interrupted = {root / ".index.json.tmp-Q7rT2z",
                                               root / id / ".payload-0.bin.tmp-aB3dE5"};
    const auto interruptWrites = [&] {
        for (const auto& file : interrupted) {
            writeFile(file, "[{\"previewText\":\"an older copy\"}]");
        }
    };
    // The same naming, but inside a folder whose name is no UUID, so it must survive both the
    // launch and the clear.
    writeFile(root / "Notes" / ".keep.txt.tmp-aB3dE5", "not in an item folder");

    interruptWrites();
    restart();
    EXPECT_EQ(ids(), std::vector<std::string>{id});
    for (const auto& file : interrupted) {
        EXPECT_FALSE(fs::exists(file)) << file << " is still there after the launch";
    }
    // The item's own payload stays; only the temporary file beside it has gone.
    EXPECT_EQ(namesIn(root / id), std::set<std::string>{"payload-0.bin"});

    interruptWrites();
    // After clearing, only an index and the folder that is not an item remain.
    history().clearHistory();
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"index.json", "Notes"}));
    EXPECT_TRUE(fs::exists(root / "Notes" / ".keep.txt.tmp-aB3dE5"));
}

// A pipe in place of the index: opening it for reading would wait for a
// writer that never comes, so the store is opened in a child with a deadline.
TEST_F(ClipboardHistoryStoreTest, APipeInPlaceOfTheIndexIsSetAsideWithoutWaiting)
{
    fs::create_directories(root);
    ASSERT_EQ(::mkfifo((root / "index.json").c_str(), 0600), 0);

    // The store runs in a child process so that a hang cannot block this test; ended is empty if
    // the ten seconds pass first.
    const auto ended = TestSupport::runInChild(
        [&] {
            copyText("the first copy");
            return items().size() == 1 ? 0 : 1;
        },
        10s);

    ASSERT_TRUE(ended) << "the store waited on the pipe";
    EXPECT_EQ(*ended, TestSupport::ProcessExit{0});
    // The child's store wrote a real index holding its one copy, which the parent reads here.
    EXPECT_EQ(indexOnDisk().value_or(std::vector<ClipboardHistoryItem>{}).size(), 1u);
    std::vector<fs::file_type> setAside;
    for (const auto& name : namesIn(root)) {
        if (name.starts_with("index.json.corrupt-")) {
            // symlink_status reads the set-aside entry's own type, which must still be the FIFO:
            // renamed, not replaced.
            setAside.push_back(fs::symlink_status(root / name).type());
        }
    }
    EXPECT_EQ(setAside, std::vector<fs::file_type>{fs::file_type::fifo});
}

TEST_F(ClipboardHistoryStoreTest, EverythingItWritesIsPrivateWhateverTheUmask)
{
    // Under a typical umask and under one that masks nothing, every directory must be 0700 and
    // every file 0600.
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        fs::remove_all(home.dataHome() / "quorvelai");
        // The previous umask is restored right after the copy, so later steps and tests run
        // unaffected.
        const mode_t before = ::umask(mask);
        restart();
        copy({{"UTF8_STRING", "text"}, {"image/png", pngOf(20, 10, green)}});
        ::umask(before);

        ASSERT_EQ(items().size(), 1u);
        std::vector<fs::path> everything = {home.dataHome() / "quorvelai"};
        for (const auto& entry : fs::recursive_directory_iterator(home.dataHome() / "quorvelai")) {
            everything.push_back(entry.path());
        }
        for (const auto& path : everything) {
            struct stat info {};
            // lstat, so a symlink is judged by its own mode and not by its target's.
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, S_ISDIR(info.st_mode) ? 0700u : 0600u) << path;
        }
    }
}

// ---------------------------------------------------------------------------
// Dragging an item out of the list
// ---------------------------------------------------------------------------

class ClipboardHistoryDragTest : public ClipboardHistoryStoreTest {
protected:
    // The drag folder sits under the cache home, apart from the history data.
    const fs::path caches = home.cacheHome() / "quorvelai";
    const fs::path dragFolder = caches / "ClipboardHistoryImageDrag";

    std::optional<ClipboardHistoryDragItemProviderFactory::PasteboardWriter> drag(const ClipboardHistoryItem& item)
    {
        // Asks the factory what a drag of the item would offer: a file, a text, or nothing.
        return ClipboardHistoryDragItemProviderFactory::pasteboardWriter(item, history(), caches);
    }
    // The file a drag of the newest item offers, or nothing when it offers none.
    std::optional<std::string> draggedFile()
    {
        const auto writer = drag(items().front());
        // Anything but a file drag, including no drag at all, fails the test here.
        const auto* file = writer ? std::get_if<ClipboardHistoryDragItemProviderFactory::FileDrag>(&*writer) : nullptr;
        if (file == nullptr) {
            ADD_FAILURE() << "no file drag";
            return std::nullopt;
        }
        // A file drag must name a PNG in the drag folder, called after the item's id.
        EXPECT_EQ(file->location, dragFolder / (items().front().id + ".png"));
        return readFile(file->location);
    }
};

// A stored PNG goes out byte for byte, its comment chunk included, so it is not re-encoded.
// Dragging twice reuses the one file named by the id.
TEST_F(ClipboardHistoryDragTest, APNGGoesOutUnchangedInOneFileNamedByTheItem)
{
    const std::string png = withCommentChunk(pngOf(33, 17, green), "made by the test");
    ASSERT_TRUE(looksLike(png, 33, 17, green));
    copy({{"UTF8_STRING", "caption"}, {"image/png", png}});

    EXPECT_EQ(draggedFile(), png);
    EXPECT_EQ(draggedFile(), png);
    EXPECT_EQ(namesIn(dragFolder), std::set<std::string>{items().front().id + ".png"});
}

// Other image types are decoded and written as PNG at full size. The first image payload decides:
// when it cannot be decoded, the drag offers the preview rather than trying the next image. Only a
// missing payload file moves on to the next one.
TEST_F(ClipboardHistoryDragTest, OtherImagesAreConvertedAndAnUndecodableOneGivesTheThumbnail)
{
    copy({{"image/jpeg", jpegOf(40, 30, red)}});
    const auto converted = draggedFile();
    EXPECT_TRUE(Platform::ImageCodec::isPNG(converted.value_or("")));
    EXPECT_TRUE(looksLike(converted, 40, 30, red)) << "the full image, not the thumbnail";

    copy({{"image/png", "not an image"}, {"image/jpeg", jpegOf(40, 30, blue)}});
    // The preview comes from the JPEG, so it exists even though the PNG payload does not decode.
    ASSERT_TRUE(items().front().previewImagePNGData.has_value());
    EXPECT_EQ(draggedFile(), items().front().previewImagePNGData) << "the first image decides";

    copy({{"image/png", pngOf(50, 10, green)}, {"image/jpeg", jpegOf(12, 24, red)}});
    fs::remove(root / items().front().id / "payload-0.bin");
    EXPECT_TRUE(looksLike(draggedFile(), 12, 24, red)) << "the first image that can still be read";
}

// Without an image the drag offers text: the plain-text payload exactly as copied, or the trimmed
// preview once that file is gone. A copy with neither gives no drag and writes no file.
TEST_F(ClipboardHistoryDragTest, WithoutAnImageTheTextGoesOut)
{
    using ClipboardHistoryDragItemProviderFactory::PasteboardWriter;
    using ClipboardHistoryDragItemProviderFactory::TextDrag;
    copy({{"text/html", "<p>full text</p>"}, {"UTF8_STRING", "  full text\n"}});
    EXPECT_EQ(drag(items().front()), PasteboardWriter{TextDrag{"  full text\n"}}) << "the whole text as copied";

    fs::remove(root / items().front().id / "payload-1.bin");
    EXPECT_EQ(drag(items().front()), PasteboardWriter{TextDrag{"full text"}})
        << "the preview when the text file is gone";

    copy({{"application/x-thing", "opaque"}});
    EXPECT_EQ(drag(items().front()), std::nullopt);
    EXPECT_TRUE(namesIn(dragFolder).empty());
}

// ---------------------------------------------------------------------------
// Noticing copies
// ---------------------------------------------------------------------------

struct MonitorRig {
    FakePasteboard pasteboard;
    TestSupport::FakeClock clock;
    // Each capture the monitor asks for, recorded by the change count it passes.
    std::vector<long> captures;
    // Declared after the fields it uses, so pasteboard, clock and captures are built before the
    // monitor.
    ClipboardHistoryMonitor monitor{pasteboard, clock, [this](long changeCount) { captures.push_back(changeCount); }};

    long copy()
    {
        pasteboard.copy({{"UTF8_STRING", "text " + std::to_string(pasteboard.changeCount())}});
        // Returns the change count that this copy produced.
        return pasteboard.changeCount();
    }
};

// Polls run every 350 ms from start, and a noticed change is captured 160 ms later. A copy at 0 is
// noticed at 350 ms and captured at 510 ms, so 509 ms pass with nothing and the next millisecond
// brings it.
TEST(ClipboardHistoryMonitorTest, CapturesOnce160msAfterThePollThatNoticedTheChange)
{
    MonitorRig rig;
    rig.monitor.start();
    const long count = rig.copy();

    rig.clock.advance(349ms);
    rig.clock.advance(160ms);
    EXPECT_TRUE(rig.captures.empty()) << "polled at 350 ms, so not before 510 ms";
    rig.clock.advance(1ms);
    EXPECT_EQ(rig.captures, std::vector<long>{count});

    rig.clock.advance(5s);
    EXPECT_EQ(rig.captures, std::vector<long>{count}) << "one capture per change";

    // This copy, at 5.51 s, is noticed by the poll at 5.6 s and captured well within the two
    // seconds.
    const long next = rig.copy();
    rig.clock.advance(2s);
    EXPECT_EQ(rig.captures, (std::vector<long>{count, next}));
}

// When both copies come before the 350 ms poll (200 and 300 ms), it notices them together. When
// the second comes after it (at 400 or 440 ms), the first is noticed alone. Either way only one
// capture happens, and it carries the second copy's count.
TEST(ClipboardHistoryMonitorTest, TwoCopiesAMomentApartGiveOneCaptureOfTheSecond)
{
    // The polls fall at 350 ms, 700 ms, ...
    for (const auto firstCopy : {200ms, 300ms, 340ms}) {
        MonitorRig rig;
        rig.monitor.start();
        rig.clock.advance(firstCopy);
        rig.copy();
        rig.clock.advance(100ms);
        const long second = rig.copy();
        rig.clock.advance(3s);
        EXPECT_EQ(rig.captures, std::vector<long>{second}) << "first copy at " << firstCopy.count() << " ms";
    }
}

// Start does not treat what is already on the pasteboard as new, and a change made while stopped
// is not picked up when started again; only a copy made while running is captured.
TEST(ClipboardHistoryMonitorTest, ACopyMadeWhileStoppedIsNotCaptured)
{
    MonitorRig rig;
    rig.copy();  // before the first start
    rig.monitor.start();
    rig.clock.advance(2s);
    rig.monitor.stop();
    rig.copy();
    rig.clock.advance(2s);
    rig.monitor.start();
    rig.clock.advance(2s);
    EXPECT_TRUE(rig.captures.empty());

    const long count = rig.copy();
    rig.clock.advance(2s);
    EXPECT_EQ(rig.captures, std::vector<long>{count});
}

// A second start keeps the single poll timer and the last seen count, so the copy made before it
// is still captured at 510 ms. stop then cancels the poll timer and the pending capture alike, so
// the later copy is never captured.
TEST(ClipboardHistoryMonitorTest, StartingTwiceKeepsOneTimerAndStopCancelsAPendingCapture)
{
    MonitorRig rig;
    rig.monitor.start();
    rig.monitor.start();
    EXPECT_EQ(rig.clock.pendingCount(), 1u);
    EXPECT_TRUE(rig.monitor.isRunning());

    const long unnoticed = rig.copy();
    rig.monitor.start();
    rig.clock.advance(1s);
    EXPECT_EQ(rig.captures, std::vector<long>{unnoticed}) << "a start while running forgets no copy";

    rig.copy();
    rig.clock.advance(100ms);  // noticed by the poll at 1.05 s; the capture is due at 1.21 s
    EXPECT_EQ(rig.clock.pendingCount(), 2u);
    rig.monitor.stop();
    EXPECT_EQ(rig.clock.pendingCount(), 0u);
    EXPECT_FALSE(rig.monitor.isRunning());
    rig.clock.advance(3s);
    EXPECT_EQ(rig.captures, std::vector<long>{unnoticed});
}

}  // namespace
