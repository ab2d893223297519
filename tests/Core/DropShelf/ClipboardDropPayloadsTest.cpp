// What a drop onto the clipboard panel becomes: the resolver's payloads, the
// cache's copies and the shelf entries the store adds from them.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/ImageCodec.h"
#include "Platform/Preferences.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Resolver = ClipboardDropItemProviderResolver;
using Payloads = std::vector<ClipboardDroppedPayload>;
using Platform::DropItemProvider;
using Platform::DropSnapshot;
using TestSupport::pngOf;
using TestSupport::readFile;
using TestSupport::writeFile;

// A 24-bit BMP, a format the shelf takes only re-encoded as PNG.
std::string bmpBytes(int width, int height)
{
    // BMP rows are padded to a multiple of 4 bytes. Width 3 gives 9 bytes rounded up to 12. With
    // height 2 that is 24 pixel bytes and a 78-byte file.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const int pixelBytes = rowBytes * height;
    std::string bytes;
    // Appends `value` little-endian in `size` bytes, as BMP header fields are stored.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(char((value >> (8 * i)) & 0xFF));
        }
    };
    // A 14-byte file header (signature, total size, reserved, pixel offset 54) followed by a
    // 40-byte info header, hence the offset of 54.
    bytes += "BM";
    put(std::uint32_t(54 + pixelBytes), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(std::uint32_t(width), 4);
    put(std::uint32_t(height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(std::uint32_t(pixelBytes), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    // Every pixel byte, padding included, is 0x7F, giving a uniform image whose content is never
    // checked, only its size.
    bytes.append(std::size_t(pixelBytes), char(0x7F));
    return bytes;
}

// Each inner list becomes one provider. All representations are also appended, in order, to
// dragPasteboard, so the pasteboard is the providers' lists joined end to end.
DropSnapshot snapshotOf(std::vector<std::vector<Platform::DropRepresentation>> providers)
{
    DropSnapshot snapshot;
    for (auto& representations : providers) {
        snapshot.dragPasteboard.insert(snapshot.dragPasteboard.end(), representations.begin(), representations.end());
        snapshot.providers.emplace_back(std::move(representations));
    }
    return snapshot;
}

// --- resolver ------------------------------------------------------------------------

TEST(ClipboardDropResolverTest, AcceptsTheSixteenTypesInOrder)
{
    // The comparison is exact, so order and repeated entries both count.
    EXPECT_EQ(Resolver::acceptedTypeIdentifiers(),
              (std::vector<std::string>{"public.file-url", "public.url", "public.utf8-plain-text", "public.plain-text",
                                        "NSFilenamesPboardType", "public.file-url", "public.url",
                                        "com.apple.pasteboard.promised-file-url", "com.apple.NSFilePromiseItemMetaData",
                                        "public.image", "public.png", "public.jpeg", "public.tiff",
                                        "com.compuserve.gif", "public.data", "public.item"}));
}

TEST(ClipboardDropResolverTest, FileLocationsAreFileURLsOnAnyLineBreak)
{
    // Each case pairs a text with the local paths expected from it. Comment lines, empty lines,
    // other schemes, other hosts and lines with leading blanks yield nothing. Percent escapes are
    // decoded, as in "b%20c.png".
    const struct {
        const char* name;
        std::string text;
        std::vector<fs::path> expected;
    } cases[] = {
        {"uri list with CR LF and a comment",
         "# dragged\r\nfile:///tmp/a.txt\r\nfile:///tmp/b%20c.png\r\n",
         {"/tmp/a.txt", "/tmp/b c.png"}},
        {"every kind of line break",
         "file:///1\vfile:///2\ffile:///3\rfile:///4\xC2\x85"
         "file:///5\xE2\x80\xA8"
         "file:///6\xE2\x80\xA9"
         "file:///7",
         {"/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
        {"empty lines dropped", "\n\nfile:///x\n\n", {"/x"}},
        {"a bare path is no file URL", "/tmp/a.txt", {}},
        {"web addresses are dropped", "https://example.com/a.png\nfile:///kept", {"/kept"}},
        {"localhost is this machine", "file://localhost/etc/hosts", {"/etc/hosts"}},
        {"another host's file is dropped", "file://fileserver/share/a.txt", {}},
        {"not trimmed: a leading blank spoils the line", " file:///a", {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Resolver::fileURLs(test.text), test.expected) << test.name;
    }
    EXPECT_TRUE(Resolver::fileURLsFromStringData(std::string("file:///a\xFF", 10)).empty()) << "invalid UTF-8";
}

TEST(ClipboardDropResolverTest, RepeatedLocationsAreListedOnceUnderTheFirst)
{
    // "./" and "x/.." normalise to the first path, and "/d/b/" matches "/d/b". The relative path
    // is dropped. The first spelling is kept in first-seen order.
    EXPECT_EQ(Resolver::uniqueFileURLs({"/d/a.txt", "/d/./a.txt", "/d/x/../a.txt", "/d/b", "/d/b/", "relative/c"}),
              (std::vector<fs::path>{"/d/a.txt", "/d/b"}));
}

TEST(ClipboardDropResolverTest, FilesMergeIntoOnePayloadAheadOfImages)
{
    const std::string png = pngOf(3, 2);
    // The first provider's web URL is dropped. /tmp/one comes twice from provider 2, and
    // /tmp/./two repeats /tmp/two. The paths merge into one payload in first-seen order, ahead of
    // the image even though the image's provider came first.
    const DropSnapshot snapshot = snapshotOf({
        {{"image/png", png}, {"text/uri-list", "https://example.com/photo.png\r\n"}},
        {{"text/uri-list", "file:///tmp/one\r\nfile:///tmp/two\r\n"}, {"UTF8_STRING", "file:///tmp/one"}},
        {{"text/uri-list", "file:///tmp/./two\r\nfile:///tmp/three\r\n"}},
    });
    EXPECT_EQ(Resolver::resolvedPayloads(snapshot),
              (Payloads{ClipboardDroppedPayload::fileURLs({"/tmp/one", "/tmp/two", "/tmp/three"}),
                        ClipboardDroppedPayload::data(png, "image.png")}));
}

TEST(ClipboardDropResolverTest, ImageBytesAreNamedByTheirTypeOrReencodedAsPNG)
{
    const std::string png = pngOf(2, 2);
    const std::string bmp = bmpBytes(3, 2);
    // Each case is an offer and its single expected payload, or none.
    const struct {
        const char* name;
        std::vector<Platform::DropRepresentation> offer;
        std::optional<ClipboardDroppedPayload> expected;
    } cases[] = {
        {"png unchanged", {{"image/png", png}}, ClipboardDroppedPayload::data(png, "image.png")},
        {"jpeg unchanged, bytes not inspected",
         {{"image/jpeg", "not really a jpeg"}},
         ClipboardDroppedPayload::data("not really a jpeg", "image.jpg")},
        {"gif unchanged", {{"image/gif", "GIF89a..."}}, ClipboardDroppedPayload::data("GIF89a...", "image.gif")},
        {"an empty png moves on to the jpeg",
         {{"image/png", ""}, {"image/jpeg", "jpeg bytes"}},
         ClipboardDroppedPayload::data("jpeg bytes", "image.jpg")},
        {"bmp re-encoded", {{"image/bmp", bmp}}, std::nullopt /* checked below */},
        {"undecodable bmp gives nothing", {{"image/bmp", "BM garbage"}}, std::nullopt},
        {"a text gives nothing", {{"UTF8_STRING", "hello"}}, std::nullopt},
    };
    // The BMP case is checked apart because the re-encoded bytes are not fixed. Only the PNG
    // signature and the 3 by 2 size decoded from its header are compared.
    for (const auto& test : cases) {
        const Payloads payloads = Resolver::resolvedPayloads(snapshotOf({test.offer}));
        if (std::string_view(test.name) == "bmp re-encoded") {
            ASSERT_EQ(payloads.size(), 1u) << test.name;
            const auto& data = std::get<ClipboardDroppedPayload::Data>(payloads[0].value);
            EXPECT_EQ(data.suggestedFileName, "image.png");
            ASSERT_TRUE(Platform::ImageCodec::isPNG(data.bytes));
            const auto header = Platform::ImageCodec::inspect(data.bytes);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->width, 3);
            EXPECT_EQ(header->height, 2);
            continue;
        }
        // All other cases compare the whole payload list, so extra payloads fail too.
        EXPECT_EQ(payloads, test.expected ? Payloads{*test.expected} : Payloads{}) << test.name;
    }
}

TEST(ClipboardDropResolverTest, TheDragPasteboardImageIsUsedOnlyWhenNoProviderYieldedAnything)
{
    const std::string png = pngOf(1, 1);
    DropSnapshot snapshot;
    // The only provider holds a caption, so the image is found only in the drag pasteboard.
    snapshot.providers.emplace_back(std::vector<Platform::DropRepresentation>{{"UTF8_STRING", "caption"}});
    snapshot.dragPasteboard = {{"UTF8_STRING", "caption"}, {"image/png", png}};
    EXPECT_EQ(Resolver::resolvedPayloads(snapshot), (Payloads{ClipboardDroppedPayload::data(png, "image.png")}));

    // Once a provider yields a GIF, the pasteboard's PNG is not added next to it.
    snapshot.providers.emplace_back(std::vector<Platform::DropRepresentation>{{"image/gif", "GIF89a"}});
    EXPECT_EQ(Resolver::resolvedPayloads(snapshot), (Payloads{ClipboardDroppedPayload::data("GIF89a", "image.gif")}))
        << "a provider's image wins over the pasteboard's";
}

TEST(ClipboardDropResolverTest, CompletesAtOnceWithoutProvidersAndLaterOnTheMainLoopWithThem)
{
    std::optional<Payloads> empty;
    // With no providers, the callback runs before resolveDropPayloads returns, with an empty list.
    Resolver::resolveDropPayloads(DropSnapshot{}, [&](Payloads payloads) { empty = std::move(payloads); });
    ASSERT_TRUE(empty) << "called before returning";
    EXPECT_TRUE(empty->empty());

    int calls = 0;
    Payloads resolved;
    // With a provider, no call happens before return. After the first call, a further 50 ms spin
    // checks that no second call follows.
    Resolver::resolveDropPayloads(snapshotOf({{{"text/uri-list", "file:///tmp/x\r\n"}}}), [&](Payloads payloads) {
        ++calls;
        resolved = std::move(payloads);
    });
    EXPECT_EQ(calls, 0) << "resolved off the caller's turn";
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return calls > 0; }));
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(resolved, (Payloads{ClipboardDroppedPayload::fileURLs({"/tmp/x"})}));
}

// --- the cache's copies and the store ------------------------------------------------

class ClipboardDropShelfAddTest : public TestSupport::TestHomeFixture {
protected:
    // Members are initialised in declaration order, so preferences, pasteboard and dropCache exist
    // before the store that refers to them is built. Dropped files live under `outside`, away from
    // the cache.
    const fs::path caches = home.cacheHome() / "quorvelai";
    const fs::path outside = home.temporary() / "dropped";
    std::unique_ptr<Platform::Preferences> preferences =
        std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{caches};
    // The thumbnails carried over to renamed files, as (from, to).
    std::vector<std::pair<fs::path, fs::path>> thumbnailTransfers;
    ClipboardPanelStore store{
        *preferences, pasteboard, dropCache, ClipboardDropTransformService::shared(),
        [this](const fs::path& from, const fs::path& to) { thumbnailTransfers.emplace_back(from, to); }};
    int itemChanges = 0;
    std::vector<std::optional<std::string>> errorMessages;

    // errorMessages records the store's message after each change, so a cleared message appears as
    // nullopt in the sequence.
    void SetUp() override
    {
        store.signalDropItemsChanged().connect([this] { ++itemChanges; });
        store.signalDropErrorMessageChanged().connect([this] { errorMessages.push_back(store.dropErrorMessage()); });
    }

    // Runs copyDrop and spins until its callback fires. If it never does, it returns a "no result"
    // error instead of blocking.
    ClipboardDropCacheService::CopyDropResult copy(std::vector<fs::path> urls)
    {
        std::optional<ClipboardDropCacheService::CopyDropResult> result;
        dropCache.copyDrop(std::move(urls), [&](ClipboardDropCacheService::CopyDropResult value) { result = value; });
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(std::string("no result")));
    }

    // Adds and waits until the shelf has `count` entries.
    void addAndWait(const Payloads& payloads, std::size_t count)
    {
        // On timeout, the assertion prints the store's current error message, if any.
        store.addDropPayloads(payloads);
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropItems().size() >= count; }))
            << store.dropErrorMessage().value_or("no message");
    }
};

TEST_F(ClipboardDropShelfAddTest, CopyDropCopiesEveryLocationIntoOneMeasuredEntry)
{
    const std::string png = pngOf(4, 3);
    // Two files named a.png in different folders, and a folder whose 8 bytes lie in "12345" and a
    // hidden file one level deeper.
    writeFile(outside / "one/a.png", png);
    writeFile(outside / "two/a.png", "second");
    writeFile(outside / "folder/x.txt", "12345");
    writeFile(outside / "folder/deeper/.hidden", "123");

    const auto result = copy({outside / "one/a.png", outside / "two/a.png", outside / "folder/"});
    ASSERT_TRUE(result) << result.error();
    const ClipboardDropItem& item = *result;
    EXPECT_EQ(item.cacheDirectoryURL, caches / "ClipboardDropShelf" / item.id);
    EXPECT_FALSE(item.isConverted);
    EXPECT_FALSE(item.isProcessing());
    ASSERT_EQ(item.files.size(), 3u);

    EXPECT_EQ(item.files[0].originalName, "a.png");
    EXPECT_EQ(item.files[0].cachedURL, item.cacheDirectoryURL / "a.png");
    EXPECT_EQ(item.files[0].byteCount, std::int64_t(png.size()));
    EXPECT_EQ(item.files[0].pixelSize, (Platform::PixelSize{4, 3}));
    // The second a.png keeps its shown name but is stored as "a 2.png" beside the first.
    EXPECT_EQ(item.files[1].originalName, "a.png") << "the dropped name is shown";
    EXPECT_EQ(item.files[1].cachedURL, item.cacheDirectoryURL / "a 2.png") << "numbered on disk";
    EXPECT_EQ(readFile(item.files[1].cachedURL), "second");
    // The text "second" is not an image, so it gets no pixel size.
    EXPECT_EQ(item.files[1].pixelSize, std::nullopt);
    EXPECT_EQ(item.files[2].originalName, "folder");
    // 5 bytes of x.txt plus 3 bytes of .hidden. The folder's own trailing slash does not change
    // its name.
    EXPECT_EQ(item.files[2].byteCount, 8) << "a folder counts its files at any depth";
    EXPECT_EQ(readFile(item.files[2].cachedURL / "deeper/.hidden"), "123");
    EXPECT_NE(item.files[0].id, item.files[1].id);

    // Copying leaves the sources in place and unchanged.
    EXPECT_EQ(readFile(outside / "one/a.png"), png) << "the dropped files stay where they were";
    EXPECT_TRUE(fs::exists(outside / "folder/x.txt"));
}

TEST_F(ClipboardDropShelfAddTest, CopyDropStopsAtTheFirstLocationThatCannotBeCopied)
{
    writeFile(outside / "fine.txt", "fine");
    // The first location copies fine and the second is missing. The result is an error naming the
    // missing path.
    const auto missing = copy({outside / "fine.txt", outside / "missing.txt"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find((outside / "missing.txt").string()), std::string::npos) << missing.error();

    // A folder that holds the shelf itself is never copied into itself.
    const auto itself = copy({caches});
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error(), "このファイルは棚にコピーできません。");
}

// A read-only folder (a module cache, a mounted disc) is copied all the same:
// the copy's folders are the user's to fill and remove, the source keeps its
// modes.
TEST_F(ClipboardDropShelfAddTest, ReadOnlyFoldersAreCopiedIntoFoldersTheShelfCanFillAndRemove)
{
    writeFile(outside / "module/pkg/a.go", "package a");
    writeFile(outside / "module/README", "read me");
    // Read and search for everyone, write for no one.
    constexpr fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(outside / "module/pkg", readOnly);
    fs::permissions(outside / "module", readOnly);

    const auto result = copy({outside / "module"});
    ASSERT_TRUE(result) << result.error();
    const fs::path copied = result->files.at(0).cachedURL;
    EXPECT_EQ(readFile(copied / "pkg/a.go"), "package a");
    EXPECT_EQ(readFile(copied / "README"), "read me");
    // Both copied folders must be fully owned by the user, with no group or other write, whatever
    // the source's modes were.
    for (const auto& folder : {copied, copied / "pkg"}) {
        const fs::perms mode = fs::status(folder).permissions();
        EXPECT_EQ(mode & fs::perms::owner_all, fs::perms::owner_all) << folder;
        EXPECT_EQ(mode & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << folder;
    }

    // Removal must succeed on the copy of a read-only tree and leave the source's modes and
    // content as they were.
    dropCache.removeDropItem(*result);
    EXPECT_FALSE(fs::exists(result->cacheDirectoryURL));
    EXPECT_EQ(fs::status(outside / "module/pkg").permissions(), readOnly);
    EXPECT_EQ(readFile(outside / "module/pkg/a.go"), "package a");
    // Gives owner write back so the source folders can be removed again.
    fs::permissions(outside / "module", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(outside / "module/pkg", fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(ClipboardDropShelfAddTest, DroppedFilesBecomeOneEntryOfCopiesAtTheTop)
{
    writeFile(outside / "report.pdf", "pdf");
    writeFile(outside / "notes.txt", "notes");
    // Two separate adds give two entries; the newest one is at index 0.
    addAndWait({ClipboardDroppedPayload::fileURLs({outside / "report.pdf", outside / "notes.txt"})}, 1);
    writeFile(outside / "later/report.pdf", "other");
    addAndWait({ClipboardDroppedPayload::fileURLs({outside / "later/report.pdf"})}, 2);

    ASSERT_EQ(store.dropItems().size(), 2u);
    const ClipboardDropItem& newest = store.dropItems()[0];
    const ClipboardDropItem& first = store.dropItems()[1];
    ASSERT_EQ(first.files.size(), 2u);
    EXPECT_EQ(first.files[0].originalName, "report.pdf");
    EXPECT_EQ(first.files[1].originalName, "notes.txt");
    ASSERT_EQ(newest.files.size(), 1u);
    // report.pdf is already on the shelf from the first entry, so the later file is shown as
    // report(1).pdf.
    EXPECT_EQ(newest.files[0].originalName, "report(1).pdf") << "display names stay unique on the shelf";
    EXPECT_EQ(readFile(newest.files[0].cachedURL), "other");
    EXPECT_EQ(newest.files[0].cachedURL.parent_path(), newest.cacheDirectoryURL);

    // Different inode numbers show the entry holds a copy, not a hard link or the dropped file
    // itself.
    struct stat copied {};
    struct stat source {};
    ASSERT_EQ(::stat(first.files[0].cachedURL.c_str(), &copied), 0);
    ASSERT_EQ(::stat((outside / "report.pdf").c_str(), &source), 0);
    EXPECT_NE(copied.st_ino, source.st_ino) << "a copy, not the dropped file";
    EXPECT_EQ(readFile(outside / "report.pdf"), "pdf");
    // One change signal per successful add.
    EXPECT_EQ(itemChanges, 2);
    EXPECT_EQ(store.dropErrorMessage(), std::nullopt);
}

TEST_F(ClipboardDropShelfAddTest, ShelfFilesDroppedBackAndEmptyDropsChangeNothing)
{
    writeFile(outside / "a.txt", "a");
    addAndWait({ClipboardDroppedPayload::fileURLs({outside / "a.txt"})}, 1);
    // Copied by value, because the store's vector is compared against it after the later adds.
    const ClipboardDropItem entry = store.dropItems()[0];

    // A failure first, so that "nothing changes" includes the message.
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({outside / "missing"})});
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropErrorMessage().has_value(); }));
    const auto message = store.dropErrorMessage();
    const std::size_t messagesSoFar = errorMessages.size();

    // Four adds: an empty list, the entry's own file, its folder written with a trailing slash,
    // and its file reached through "./". Each one refers to shelf content.
    const fs::path folderWithSlash = entry.cacheDirectoryURL.string() + "/";
    for (const Payloads& payloads :
         {Payloads{}, Payloads{ClipboardDroppedPayload::fileURLs({entry.files[0].cachedURL})},
          Payloads{ClipboardDroppedPayload::fileURLs({folderWithSlash})},
          Payloads{ClipboardDroppedPayload::fileURLs({entry.cacheDirectoryURL / "." / "a.txt"})}}) {
        store.addDropPayloads(payloads);
    }
    // Nothing should happen, so there is no condition to wait on; a fixed 200 ms stands in for
    // one.
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(store.dropItems(), std::vector<ClipboardDropItem>{entry});
    EXPECT_EQ(store.dropErrorMessage(), message);
    // No signal either: the message was neither cleared nor set again.
    EXPECT_EQ(errorMessages.size(), messagesSoFar);
}

TEST_F(ClipboardDropShelfAddTest, ImageDataIsWrittenIntoAReservedMeasuredEntry)
{
    const std::string png = pngOf(5, 7);
    // The bytes are written under a new entry in the shelf folder and measured like a copied file:
    // byte count and 5 by 7 pixels.
    addAndWait({ClipboardDroppedPayload::data(png, "image.png")}, 1);
    const ClipboardDropItem& item = store.dropItems()[0];
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(item.files[0].originalName, "image.png");
    EXPECT_EQ(readFile(item.files[0].cachedURL), png);
    EXPECT_EQ(item.files[0].byteCount, std::int64_t(png.size()));
    EXPECT_EQ(item.files[0].pixelSize, (Platform::PixelSize{5, 7}));
    EXPECT_EQ(item.cacheDirectoryURL.parent_path(), caches / "ClipboardDropShelf");
}

TEST_F(ClipboardDropShelfAddTest, FailuresSetTheMessageThatTheNextAddClears)
{
    // The shelf's folder cannot be made while a file stands in its place.
    fs::remove_all(caches / "ClipboardDropShelf");
    // With a file standing in its place, the shelf folder cannot be created.
    writeFile(caches / "ClipboardDropShelf", "in the way");
    store.addDropPayloads({ClipboardDroppedPayload::data(pngOf(1, 1), "image.png")});
    // Checked without spinning: a failed reservation sets the message within addDropPayloads
    // itself.
    ASSERT_TRUE(store.dropErrorMessage().has_value()) << "a failed reservation reports at once";
    EXPECT_NE(store.dropErrorMessage()->find("ClipboardDropShelf"), std::string::npos) << *store.dropErrorMessage();

    writeFile(outside / "x.txt", "x");
    store.addDropPayloads({ClipboardDroppedPayload::fileURLs({outside / "x.txt"})});
    // Three messages are expected: the reservation failure, nullopt as the file drop starts, and
    // that drop's own failure while the folder is still blocked.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return errorMessages.size() >= 3; }));
    EXPECT_EQ(errorMessages[1], std::nullopt) << "a drop of new files clears the message before it starts";
    ASSERT_TRUE(errorMessages[2].has_value()) << "then its copy failed too";
    EXPECT_TRUE(store.dropItems().empty());
    // Removes the blocking file so the fixture's cache is usable again.
    fs::remove(caches / "ClipboardDropShelf");
}

TEST_F(ClipboardDropShelfAddTest, AFailedDataPayloadFollowedByOneThatWorksEndsWithoutMessage)
{
    // Writes above 64 bytes fail (EFBIG) while the limit holds.
    struct rlimit saved {};
    // RLIMIT_FSIZE set to 64 makes larger writes fail. Ignoring SIGXFSZ turns the signal that
    // would end the process into an EFBIG error from the write.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The 1000-byte payload fails and the 5-byte one fits. The limit is restored right after the
    // call, and messages are checked before any spin, so the test relies on both writes happening
    // within addDropPayloads.
    store.addDropPayloads({ClipboardDroppedPayload::data(std::string(1000, 'x'), "large.bin"),
                           ClipboardDroppedPayload::data("small", "small.txt")});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    // Exactly two messages: the failure naming large.bin, then nullopt when the small write
    // succeeds.
    ASSERT_EQ(errorMessages.size(), 2u) << "set by the first, cleared by the second";
    ASSERT_TRUE(errorMessages[0].has_value());
    EXPECT_NE(errorMessages[0]->find("large.bin"), std::string::npos) << *errorMessages[0];
    EXPECT_EQ(store.dropErrorMessage(), std::nullopt);
    // The extra 100 ms spin makes sure no entry for the failed payload shows up late.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropItems().size() == 1; }));
    TestSupport::spinMainLoopFor(std::chrono::milliseconds(100));
    ASSERT_EQ(store.dropItems().size(), 1u) << "the failed one is not added";
    EXPECT_EQ(store.dropItems()[0].files[0].originalName, "small.txt");
}

TEST_F(ClipboardDropShelfAddTest, AnUnusableSuggestedNameIsStoredAsDownload)
{
    // A name made only of blanks and a slash gives no usable file name, so "download" is used.
    addAndWait({ClipboardDroppedPayload::data("bytes", "  /  ")}, 1);
    EXPECT_EQ(store.dropItems()[0].files[0].originalName, "download");
}

TEST_F(ClipboardDropShelfAddTest, TwoFilesOfOneNameInOneDropAreNumberedOnDiskThenOnTheShelf)
{
    // Two images named a.png from different folders arrive in one drop.
    writeFile(outside / "one/a.png", pngOf(2, 2));
    writeFile(outside / "two/a.png", pngOf(3, 3));
    addAndWait({ClipboardDroppedPayload::fileURLs({outside / "one/a.png", outside / "two/a.png"})}, 1);

    const ClipboardDropItem& item = store.dropItems()[0];
    ASSERT_EQ(item.files.size(), 2u);
    EXPECT_EQ(item.files[0].originalName, "a.png");
    EXPECT_EQ(item.files[0].cachedURL, item.cacheDirectoryURL / "a.png");
    EXPECT_EQ(item.files[1].originalName, "a(1).png");
    // The second copy is first written as "a 2.png" and then renamed to match its shown name. No
    // "a 2.png" is left behind, as the names check below confirms.
    EXPECT_EQ(item.files[1].cachedURL, item.cacheDirectoryURL / "a(1).png") << "moved on disk from a 2.png";
    EXPECT_EQ(item.files[1].pixelSize, (Platform::PixelSize{3, 3}));
    EXPECT_EQ(TestSupport::namesIn(item.cacheDirectoryURL), (std::set<std::string>{"a.png", "a(1).png"}));
    // The second file's thumbnail, made while it was a 2.png, follows it.
    EXPECT_EQ(thumbnailTransfers, (std::vector<std::pair<fs::path, fs::path>>{
                                      {item.cacheDirectoryURL / "a 2.png", item.cacheDirectoryURL / "a(1).png"}}));
}

TEST_F(ClipboardDropShelfAddTest, ADroppedLinkIsCopiedAsItsTargetAndLinksInsideFoldersStayLinks)
{
    // shortcut.pdf links to the real file by absolute path. "second hop.pdf" links to shortcut.pdf
    // by a relative name. Inside the folder, link.txt links relatively to data.txt.
    writeFile(outside / "real/report.pdf", "the report");
    fs::create_symlink(outside / "real/report.pdf", outside / "shortcut.pdf");
    fs::create_symlink("shortcut.pdf", outside / "second hop.pdf");
    writeFile(outside / "folder/data.txt", "data");
    fs::create_symlink("data.txt", outside / "folder/link.txt");
    addAndWait(
        {ClipboardDroppedPayload::fileURLs({outside / "shortcut.pdf", outside / "second hop.pdf", outside / "folder"})},
        1);

    const ClipboardDropItem& item = store.dropItems()[0];
    ASSERT_EQ(item.files.size(), 3u);
    // Both dropped links, one hop or two, must become regular files holding the 10 bytes of "the
    // report".
    for (const auto& [file, name] :
         {std::pair{item.files[0], "shortcut.pdf"}, std::pair{item.files[1], "second hop.pdf"}}) {
        EXPECT_EQ(file.originalName, name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file.cachedURL))) << name;
        EXPECT_EQ(readFile(file.cachedURL), "the report");
        EXPECT_EQ(file.byteCount, 10);
    }
    const fs::path copiedFolder = item.files[2].cachedURL;
    // A link inside a dropped folder is copied as a link with its relative target unchanged.
    EXPECT_TRUE(fs::is_symlink(copiedFolder / "link.txt"));
    EXPECT_EQ(fs::read_symlink(copiedFolder / "link.txt"), "data.txt");
    EXPECT_EQ(store.dropErrorMessage(), std::nullopt);
}

// Devices, pipes, sockets and folders holding the shelf, dropped as such or
// through a link: the shelf's refusal, no entry, nothing copied.
TEST_F(ClipboardDropShelfAddTest, WhatCannotBeCopiedIsRefusedBeforeAnythingIsCopied)
{
    // Builds a named pipe and a bound Unix socket in `outside`, next to a plain file that could be
    // copied on its own.
    const fs::path shelf = caches / "ClipboardDropShelf";
    fs::create_directories(outside);
    ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (outside / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    writeFile(outside / "fine.txt", "fine");

    // The kernel's files and /dev's, regular files and folders among them:
    // a process's environment, a memory file system's shared memory.
    const fs::path sharedMemory = "/dev/shm/quorvelai-test-" + std::to_string(::getpid());
    writeFile(sharedMemory, "shared");
    // Devices, a pipe, a socket, kernel files under /proc, shared memory, the home folder, the
    // shelf folder and the caches folder.
    std::vector<fs::path> refused = {"/dev/zero", outside / "pipe",     outside / "socket", home.home(), shelf,
                                     caches,      "/proc/self/environ", "/proc/self/task",  sharedMemory};
    // Added only where this sysfs file exists.
    if (fs::exists("/sys/kernel/uevent_seqnum")) {
        refused.push_back("/sys/kernel/uevent_seqnum");
    }
    // Each refused path is dropped twice, directly and through a fresh link named link0, link1 and
    // so on, each time after fine.txt. An empty shelf folder shows that fine.txt was not copied
    // first.
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const fs::path link = outside / ("link" + std::to_string(i));
        fs::create_symlink(refused[i], link);
        for (const fs::path& dropped : {refused[i], link}) {
            SCOPED_TRACE(dropped.string());
            store.addDropPayloads({ClipboardDroppedPayload::fileURLs({outside / "fine.txt", dropped})});
            ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return store.dropErrorMessage().has_value(); }));
            EXPECT_EQ(store.dropErrorMessage(), "このファイルは棚にコピーできません。");
            EXPECT_TRUE(store.dropItems().empty());
            EXPECT_TRUE(fs::is_empty(shelf)) << "not even the entry's folder";
        }
    }
    ::close(listener);
    fs::remove(sharedMemory);
}

}  // namespace
