// Drops that carry only links: the addresses found in them, what counts as
// an image and how it is named, and the downloads of one drop against a
// loopback server on a fake clock.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"
#include "Core/DropShelf/ClipboardDropRemoteImageCandidates.h"
#include "Core/DropShelf/ClipboardDropRemoteImageDownloader.h"
#include "FakeClock.h"
#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/HttpFetcher.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using namespace Platform;
using Candidates = ClipboardDropRemoteImageCandidates;
using Downloader = ClipboardDropRemoteImageDownloader;
using Resolver = ClipboardDropItemProviderResolver;
using Payloads = std::vector<ClipboardDroppedPayload>;
using Strings = std::vector<std::string>;
using TestSupport::pngOf;

// Widens each ASCII byte into one little-endian UTF-16 unit by appending a zero byte, so "hi"
// becomes 'h',0,'i',0; with the mark, FF FE comes first. Non-ASCII input would not give valid
// UTF-16, since each byte becomes one unit on its own.
std::string utf16LE(std::string_view ascii, bool byteOrderMark = false)
{
    std::string bytes = byteOrderMark ? "\xFF\xFE" : "";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The pasteboard is given its copy before the vector is moved into the one provider, so both sides
// hold the same representations; swapping these two statements would leave the pasteboard empty.
DropSnapshot snapshotOf(std::vector<DropRepresentation> representations)
{
    DropSnapshot snapshot;
    snapshot.dragPasteboard = representations;
    snapshot.providers.emplace_back(std::move(representations));
    return snapshot;
}

// The header of a PNG declaring width × height pixels, without its pixels.
std::string pngHeaderDeclaring(std::uint32_t width, std::uint32_t height)
{
    // Starts from a valid 1×1 PNG and overwrites only the IHDR width at bytes 16–19 and height at
    // 20–23, most significant byte first as PNG stores them; width 20000 gives the bytes 0, 0,
    // 0x4E, 0x20.
    std::string bytes = pngOf(1, 1);
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char(width >> (24 - 8 * i));
        bytes[20 + i] = char(height >> (24 - 8 * i));
    }
    return bytes;
}

// --- candidates ----------------------------------------------------------------------

TEST(ClipboardDropRemoteImageCandidatesTest, CandidatesFromTheAddressAndTheTexts)
{
    // Each case gives what one provider offers and the candidates expected in order. Where
    // decoding HTML entities changes an address, the decoded form comes first and the raw form
    // second, as in the first case.
    const struct {
        const char* name;
        std::vector<DropRepresentation> offer;
        Strings expected;
    } cases[] = {
        // The link search runs over HTML too and keeps what it finds as it stands.
        {"entities in an upper-case tag with single quotes",
         {{"text/html", "<P><IMG ALT='x' SRC='http://h.test/a?x=1&amp;y=2&#38;z=3'></P>"}},
         {"http://h.test/a?x=1&y=2&z=3", "http://h.test/a?x=1&amp;y=2&#38;z=3"}},
        {"a quote entity written with an entity ampersand",
         {{"text/html", R"(<img src="http://h.test/q&amp;quot;.png">)"}},
         {"http://h.test/q%22.png", "http://h.test/q&amp;quot;.png"}},
        {"blanks trimmed, inner ones percent-encoded",
         {{"text/html", "<img class=a src=\" http://h.test/a b.png \n\">"}},
         {"http://h.test/a%20b.png", "http://h.test/a"}},
        {"data:, relative and mailto: addresses refused",
         {{"text/html", R"(<img src="data:image/png;base64,iVBORw0KGgo="><img src="/rel.png">)"
                        R"(<a href="mailto:a@h.test">a@h.test</a>)"}},
         {}},
        {"the same address in the URL and the HTML requested once",
         {{"text/uri-list", "http://h.test/a?x=1&y=2\r\n"},
          {"text/html", "<img src='http://h.test/a?x=1&amp;y=2'> http://h.test/a?x=1&y=2"}},
         {"http://h.test/a?x=1&y=2", "http://h.test/a?x=1&amp;y=2"}},
        {"the address first, then image tags, then links, each once",
         {{"text/html", R"(<a href="https://h.test/page">p</a> <img src="https://h.test/i.png">)"},
          {"text/x-moz-url", utf16LE("https://h.test/moz.png\nCaption")}},
         {"https://h.test/moz.png", "https://h.test/i.png", "https://h.test/page"}},
        {"links in plain text, punctuation left out, www. is http",
         {{"UTF8_STRING", "See https://h.test/c.png, (and www.h.test/d.jpg). Or ftp://h.test/e.png!"}},
         {"https://h.test/c.png", "http://www.h.test/d.jpg"}},
        {"an image search's result unwrapped",
         {{"text/uri-list",
           "https://www.google.com/imgres?imgurl=https%3A%2F%2Fpics.h.test%2Fcat.jpg&imgrefurl=https%3A%2F%2Fh.test"}},
         {"https://pics.h.test/cat.jpg"}},
        {"imgurl on another host kept",
         {{"text/uri-list", "https://images.h.test/imgres?imgurl=https%3A%2F%2Fpics.h.test%2Fcat.jpg\r\n"}},
         {"https://images.h.test/imgres?imgurl=https%3A%2F%2Fpics.h.test%2Fcat.jpg"}},
        {"a search link without imgurl kept",
         {{"text/uri-list", "https://www.google.co.jp/search?q=cat\r\n"}},
         {"https://www.google.co.jp/search?q=cat"}},
        {"binary targets are not read as text",
         {{"image/png", "http://h.test/in-image.png"}, {"application/octet-stream", "http://h.test/in-data.png"}},
         {}},
        {"file entries of the list are no candidates", {{"text/uri-list", "file:///tmp/a.png\r\n"}}, {}},
    };
    // A provider is built from each offer, and the case name is streamed so a failing row can be
    // identified.
    for (const auto& test : cases) {
        EXPECT_EQ(Candidates::candidates(DropItemProvider(test.offer)), test.expected) << test.name;
    }
    // The overload over plain strings merges all texts into one list: 1.png appears in both texts
    // but is listed once, in the order it was first found.
    EXPECT_EQ(
        Candidates::candidates(Strings{"<img src='http://h.test/1.png'>", "http://h.test/1.png http://h.test/2.png"}),
        (Strings{"http://h.test/1.png", "http://h.test/2.png"}))
        << "one list for all the drag's texts";
}

// The cases fix the order in which encodings are tried: a byte-order mark decides first; then
// UTF-8, which rejects NUL bytes; then UTF-16LE, then UTF-16BE; ISO Latin 1 takes whatever is
// left. An empty input gives no text at all.
TEST(ClipboardDropRemoteImageCandidatesTest, DecodeTextTriesEachEncodingInTurn)
{
    // Bytes and the text they give.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"画像 http://h.test/", "画像 http://h.test/"},
        {utf16LE("hi", true), "hi"},                    // UTF-16, little-endian mark
        {std::string("\xFE\xFF\0h\0i", 6), "hi"},       // UTF-16, big-endian mark
        {utf16LE("http://h.test/"), "http://h.test/"},  // UTF-16LE: NUL is no UTF-8 text
        {std::string("\0\xD8", 2), "\xC3\x98"},         // UTF-16BE: a lone surrogate in LE
        {"caf\xE9", "\xE6\x85\xA3\xEE\xA5\xA6"},        // UTF-16LE comes before ISO Latin 1
        {"caf\xE9!", "caf\xC3\xA9!"},                   // ISO Latin 1 takes the rest
        {"", std::nullopt},
    };
    // PrintToString shows the NUL and high bytes escaped, so a failing row can be told apart.
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(Candidates::decodeText(bytes), expected) << testing::PrintToString(bytes);
    }
}

TEST(ClipboardDropRemoteImageCandidatesTest, OnlyTheFirstMegabytesOfATextAreScanned)
{
    // The text is limit−1 bytes of 'a' followed by a three-byte character that straddles the
    // limit, so only limit−1 bytes survive the scan and the link after it is beyond reach.
    const std::size_t limit = Candidates::maximumScannedTextBytes;
    // A character cut in two at the limit is left out, so the text stays UTF-8.
    const std::string text = std::string(limit - 1, 'a') + "画" + " http://h.test/late.png";
    const auto scanned = Candidates::scannedText(text);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->size(), limit - 1);
    // The late link lies past the limit, so no candidate is found; putting the same link before
    // the long run brings it within the scanned part.
    EXPECT_TRUE(Candidates::candidates(DropItemProvider({{"UTF8_STRING", text}})).empty());
    EXPECT_EQ(Candidates::candidates(DropItemProvider({{"UTF8_STRING", "http://h.test/early.png " + text}})),
              Strings{"http://h.test/early.png"});
}

TEST(ClipboardDropRemoteImageCandidatesTest, TheDragsTextsAreItsHTMLPlainTextAndAddressEachOnce)
{
    // The file entry of the list, the STRING target and the image bytes all contribute nothing,
    // and the address in the list matches the UTF8_STRING text, so it appears only once after the
    // HTML.
    const DropSnapshot snapshot = snapshotOf({
        {"text/uri-list", "file:///tmp/x\r\nhttp://h.test/a.png\r\n"},
        {"text/html", "<img src='http://h.test/a.png'>"},
        {"STRING", "latin"},
        {"UTF8_STRING", "http://h.test/a.png"},
        {"image/png", "not a text"},
    });
    EXPECT_EQ(Resolver::dragPasteboardTexts(snapshot),
              (Strings{"<img src='http://h.test/a.png'>", "http://h.test/a.png"}));
}

// --- what an answer is and how it is named ------------------------------------------

TEST(ClipboardDropRemoteImageDownloaderTest, AnImageByItsTypeOrItsHeaderWithinTheBudget)
{
    // Covered here: a content type compared without regard to case, a PNG recognised by its bytes
    // despite a generic type, a page, a header declaring 20000×20000 (400 million) pixels that
    // exceeds the budget, and a header cut to 12 bytes.
    const std::string png = pngOf(2, 2);
    const struct {
        const char* name;
        std::string contentType;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"labelled an image", "IMAGE/Webp", "anything", true},
        {"a PNG labelled as bytes", "application/octet-stream", png, true},
        {"a page", "text/html", "<html>", false},
        {"too many pixels declared", "application/octet-stream", pngHeaderDeclaring(20000, 20000), false},
        {"a damaged header", "", png.substr(0, 12), false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Downloader::isImageData(test.bytes, HttpResponse{.contentType = test.contentType}), test.expected)
            << test.name;
    }
}

// The name comes from the suggested name, the last path segment or "image"; an extension from the
// content type or the sniffed bytes is added only when the name has none. Query strings,
// percent-escapes and directory parts of a suggested name are stripped, and an unknown image type
// adds no extension.
TEST(ClipboardDropRemoteImageDownloaderTest, FileNamesFromTheAnswerOrTheAddress)
{
    const std::string png = pngOf(1, 1);
    const struct {
        const char* url;
        HttpResponse response;
        const char* expected;
    } cases[] = {
        {"http://h.test/", {.contentType = "image/png"}, "image.png"},
        {"http://h.test", {.contentType = "image/png"}, "image.png"},
        {"http://h.test/pic", {.contentType = "image/jpeg"}, "pic.jpg"},
        {"http://h.test/photo.jpeg?size=large", {.contentType = "image/png"}, "photo.jpeg"},
        {"http://h.test/a%20b%E7%94%BB", {.contentType = "image/gif"}, "a b画.gif"},
        {"http://h.test/x", {.contentType = "image/png", .suggestedFileName = "named.png"}, "named.png"},
        {"http://h.test/x", {.contentType = "image/png", .suggestedFileName = "../../etc/evil"}, "evil.png"},
        {"http://h.test/raw", {.contentType = "application/octet-stream", .body = png}, "raw.png"},
        {"http://h.test/unknown", {.contentType = "image/x-unheard-of"}, "unknown"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Downloader::downloadFileName(test.url, test.response), test.expected) << test.url;
    }
    // The referer keeps only the scheme and host, so the port, path and query are dropped while
    // IPv6 brackets stay.
    EXPECT_EQ(Downloader::referer("http://127.0.0.1:8080/a?x=1"), "http://127.0.0.1/");
    EXPECT_EQ(Downloader::referer("https://[::1]:8443/a"), "https://[::1]/");
}

// --- downloads on a loopback server ------------------------------------------------

class ClipboardDropDownloadTest : public TestSupport::TestHomeFixture {
protected:
    // Time limits move only when a test calls clock.advance, because the fetcher below is created
    // on this same clock.
    TestSupport::FakeClock clock;
    TestSupport::LoopbackHttpServer server{home.root() / "server"};
    std::unique_ptr<Platform::HttpFetcher> fetcher = Platform::HttpFetcher::create(clock);
    // With these limits, 1100000 bytes exceeds the 1048576-byte download cap, and ten downloads of
    // 2s each cannot fit in a 19s drop limit.
    Downloader::Limits limits{
        .maximumDownloads = 10, .maximumDownloadBytes = 1024 * 1024, .downloadTimeLimit = 2s, .dropTimeLimit = 60s};
    // Counts how many times the completion callback ran, so a test can catch a second, late
    // completion; payloads holds the most recent result.
    int completions = 0;
    std::optional<Payloads> payloads;

    // Resolution is asynchronous: the callback runs later from the main loop, so tests must spin
    // it through resolved() or requestsReach().
    void drop(std::vector<DropRepresentation> representations)
    {
        Resolver::resolveDropPayloads(snapshotOf(std::move(representations)),
                                      [this](Payloads resolved) {
                                          ++completions;
                                          payloads = std::move(resolved);
                                      },
                                      {*fetcher, clock, limits});
    }

    bool resolved()
    {
        // Spins the main loop until the first completion, giving up after 20s so a hung resolution
        // fails the assertion instead of blocking the test.
        return TestSupport::spinMainLoopUntil([&] { return completions > 0; }, 20s);
    }

    bool requestsReach(std::size_t count)
    {
        return TestSupport::spinMainLoopUntil([&] { return server.requests().size() >= count; }, 20s);
    }

    // Each path becomes a double-quoted img tag with the server's absolute address, so the tags
    // are found as candidates in document order.
    std::string imgTags(const Strings& paths)
    {
        std::string html;
        for (const auto& path : paths) {
            html += "<img src=\"" + server.url(path) + "\">";
        }
        return html;
    }
};

TEST_F(ClipboardDropDownloadTest, TheFirstAnswerThatIsAnImageBecomesThePayload)
{
    const std::string png = pngOf(3, 2);
    server.setAnswer("/page", {.contentType = "text/html", .body = "<html>not an image</html>"});
    server.setAnswer("/a", {.status = 404, .contentType = "image/png", .body = png});
    server.setAnswer("/later.png", {.contentType = "image/png", .body = pngOf(1, 1)});
    // The candidates are requested in tag order: the first answer has nothing set for it, the page
    // is not an image, and the 404 carries a PNG, which ends the search before /later.png.
    drop({{"text/html", "<p><img src='" + server.url("/set-cookie") + "'><IMG SRC='" + server.url("/page") +
                            "'><IMG SRC='" + server.url("/a?x=1&amp;y=2") + "'><img src='" + server.url("/later.png") +
                            "'></p>"}});
    ASSERT_TRUE(resolved());
    // The file name a.png comes from the path, with the query string dropped and the extension
    // added from the content type.
    EXPECT_EQ(*payloads, (Payloads{ClipboardDroppedPayload::data(png, "a.png")})) << "a 404 that is an image counts";

    const auto requests = server.requests();
    // The request for the third tag went out with &amp; decoded, and the fourth tag was never
    // requested.
    ASSERT_EQ(requests.size(), 3u) << "the candidate after the image is not asked for";
    EXPECT_EQ(requests[0].target, "/set-cookie");
    EXPECT_EQ(requests[1].target, "/page");
    EXPECT_EQ(requests[2].target, "/a?x=1&y=2");
    // Every request, including those sent after the /set-cookie answer, carries the fixed user
    // agent and the origin-only referer, and none carries Cookie or Authorization.
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), std::string(Downloader::userAgent)) << request.target;
        EXPECT_EQ(request.header("Referer"), "http://127.0.0.1/") << request.target;
        EXPECT_EQ(request.header("Cookie"), std::nullopt) << request.target;
        EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.target;
    }
    // The extra spin gives a second completion a chance to happen, which the count then rules out.
    TestSupport::spinMainLoopFor(100ms);
    EXPECT_EQ(completions, 1);
}

TEST_F(ClipboardDropDownloadTest, OversizedStalledAndRedirectedAwayAnswersMoveOnToTheNextCandidate)
{
    const std::string png = pngOf(2, 2);
    server.setAnswer("/fine.png", {.contentType = "image/png", .body = png});
    // In order: a body over the byte cap, a body paused far beyond the 2s download limit,
    // redirects to file: and ftp: that are refused, and a relative redirect that is followed.
    drop({{"text/html", imgTags({"/generated?size=1100000&type=image/png",
                                 "/generated?size=1000&type=image/png&pause=600000", "/redirect?to=file:///etc/passwd",
                                 "/redirect?to=ftp://127.0.0.1/a.png", "/redirect?to=/fine.png"})}});
    // The oversized answer fails at once, so the second request goes out without the clock moving.
    ASSERT_TRUE(requestsReach(2)) << "the oversized one ends at once";
    // Real time passes but the fake clock does not, so the stalled download cannot time out yet.
    TestSupport::spinMainLoopFor(200ms);
    EXPECT_EQ(completions, 0) << "the stalled one waits for its time";
    // Advancing the clock by 2s reaches the download limit; the two refused redirects and the
    // followed one then run without further advances.
    clock.advance(2s);
    ASSERT_TRUE(resolved());
    EXPECT_EQ(*payloads, (Payloads{ClipboardDroppedPayload::data(png, "fine.png")}));
    Strings targets;
    for (const auto& request : server.requests()) {
        targets.push_back(request.target);
    }
    // The followed redirect shows up as its own request for /fine.png, six in all.
    EXPECT_EQ(targets, (Strings{"/generated?size=1100000&type=image/png",
                                "/generated?size=1000&type=image/png&pause=600000", "/redirect?to=file:///etc/passwd",
                                "/redirect?to=ftp://127.0.0.1/a.png", "/redirect?to=/fine.png", "/fine.png"}));
}

TEST_F(ClipboardDropDownloadTest, ADropOfLinksThatNeverAnswerEndsAfterTenRequestsAtItsDeadline)
{
    // A 19s drop limit allows nine full 2s timeouts, which is 18s, plus 1s of a tenth download.
    limits.dropTimeLimit = 19s;
    Strings paths;
    for (int i = 0; i < 100; ++i) {
        paths.push_back("/generated?delay=600000&n=" + std::to_string(i));
    }
    const auto start = clock.now();
    drop({{"text/html", imgTags(paths)}});
    // Nine downloads run their full two seconds; the tenth has one left.
    for (std::size_t request = 1; request <= 10; ++request) {
        // Each advance times out the running download and starts the next one; the tenth
        // download's 1s advance instead reaches the drop deadline.
        ASSERT_TRUE(requestsReach(request)) << request;
        EXPECT_EQ(completions, 0);
        clock.advance(request < 10 ? 2s : 1s);
    }
    ASSERT_TRUE(resolved());
    EXPECT_EQ(clock.now() - start, 19s);
    // A drop that ends with no image resolves to an empty payload list rather than never
    // completing.
    EXPECT_EQ(*payloads, Payloads{});
    TestSupport::spinMainLoopFor(300ms);
    // More time after the deadline must start no eleventh request and bring no second completion.
    clock.advance(10s);
    TestSupport::spinMainLoopFor(200ms);
    EXPECT_EQ(server.requests().size(), 10u);
    EXPECT_EQ(completions, 1);
}

TEST_F(ClipboardDropDownloadTest, LinksInPlainTextAreFollowedButFilesNeedNoDownload)
{
    // Only the plain text holds the link.
    const std::string png = pngOf(4, 4);
    // The body is a PNG labelled JPEG; the name pic.jpg takes its extension from the label.
    server.setAnswer("/pic", {.contentType = "image/jpeg", .body = png});
    drop({{"UTF8_STRING", "look: " + server.url("/pic")}});
    ASSERT_TRUE(resolved());
    EXPECT_EQ(*payloads, (Payloads{ClipboardDroppedPayload::data(png, "pic.jpg")}));

    // Image bytes and files win over links, which are then not requested.
    completions = 0;
    drop({{"text/uri-list", "file:///tmp/dropped.txt\r\n" + server.url("/pic") + "\r\n"},
          {"text/html", imgTags({"/pic"})}});
    ASSERT_TRUE(resolved());
    // Only the file entry becomes the payload; the http entry in the list and the img tag are
    // never fetched, which the unchanged count of one request confirms.
    EXPECT_EQ(*payloads, (Payloads{ClipboardDroppedPayload::fileURLs({"/tmp/dropped.txt"})}));
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
