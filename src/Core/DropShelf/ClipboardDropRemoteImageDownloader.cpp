/*
 * Fetches the candidate image addresses of one drop, one at a time, until an answer holds an
 * image. downloadFirstImage packs the candidates and the completion into a shared Chain and posts
 * downloadNext to the main loop. Each fetch callback goes to didDownload, which either finishes
 * the chain with the image and a cleaned file name or calls downloadNext for the following
 * address. The deadline and the download counter belong to the downloader, so every chain it runs
 * shares them. Each posted task and callback holds a shared pointer to the downloader, keeping it
 * alive until the chain ends.
 */
#include "Core/DropShelf/ClipboardDropRemoteImageDownloader.h"

#include <algorithm>

#include <glib.h>

#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Platform/ImageCodec.h"
#include "Platform/MainLoop.h"

namespace Codec = Platform::ImageCodec;

namespace {

constexpr std::string_view imageMimePrefix = "image/";
constexpr std::string_view fallbackFileName = "image";

// The extensions given to a downloaded name that has none.
constexpr std::pair<std::string_view, std::string_view> extensionsByMimeType[] = {
    {"image/png", "png"},     {"image/jpeg", "jpg"},   {"image/jpg", "jpg"},
    {"image/pjpeg", "jpg"},   {"image/gif", "gif"},    {"image/webp", "webp"},
    {"image/tiff", "tiff"},   {"image/bmp", "bmp"},    {"image/x-ms-bmp", "bmp"},
    {"image/heic", "heic"},   {"image/heif", "heif"},  {"image/avif", "avif"},
    {"image/svg+xml", "svg"}, {"image/x-icon", "ico"}, {"image/vnd.microsoft.icon", "ico"},
};

// A format not listed here gives an empty extension, which callers treat as none.
std::string_view extensionOf(Codec::Format format)
{
    switch (format) {
    case Codec::Format::png: return "png";
    case Codec::Format::jpeg: return "jpg";
    case Codec::Format::webp: return "webp";
    case Codec::Format::gif: return "gif";
    case Codec::Format::heif: return "heic";
    case Codec::Format::bmp: return "bmp";
    case Codec::Format::tiff: return "tiff";
    case Codec::Format::avif: return "avif";
    }
    return {};
}

// The header of an image whose declared size is within the decode budget.
std::optional<Codec::ImageHeader> plausibleHeader(std::string_view bytes)
{
    const auto header = Codec::inspect(bytes);
    // The product is taken in 64 bits, so a 50,000 by 50,000 header (2.5 billion pixels) is
    // compared with the budget without overflowing.
    if (!header || header->width <= 0 || header->height <= 0 ||
        std::int64_t(header->width) * header->height > Codec::defaultPixelBudget) {
        return std::nullopt;
    }
    return header;
}

// The extension the answer's type names, else the one of the image its
// bytes are; empty when neither tells.
std::string_view imageExtension(const Platform::HttpResponse& response)
{
    // Only exact matches count: a type carrying parameters misses the table and falls through to
    // the header check.
    const std::string type = Text::lowercasedASCII(response.contentType);
    for (const auto& [mimeType, extension] : extensionsByMimeType) {
        if (type == mimeType) {
            return extension;
        }
    }
    const auto header = plausibleHeader(response.body);
    return header ? extensionOf(header->format) : std::string_view{};
}

// The last component of the address's path, percent-decoded.
std::string lastPathComponent(std::string_view url)
{
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return {};
    }
    const std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(parsed, g_uri_unref);
    const std::string component = FileNames::lastPathComponent(g_uri_get_path(parsed));
    // When unescaping fails, the component is kept in its encoded form.
    const std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(component.c_str(), nullptr), g_free);
    return decoded ? std::string(decoded.get()) : component;
}

}  // namespace

// The candidates of one call and the caller's completion.
struct ClipboardDropRemoteImageDownloader::Chain {
    // next indexes the first candidate not yet tried. The posted task and each fetch callback
    // share this Chain, so it lives past the call that made it.
    std::vector<std::string> candidates;
    std::size_t next = 0;
    Completion completion;
};

ClipboardDropRemoteImageDownloader::Environment ClipboardDropRemoteImageDownloader::Environment::standard()
{
    return {Platform::HttpFetcher::shared(), Platform::Clock::system(), Limits{}};
}

// The deadline is fixed here, so the time between create and downloadFirstImage counts against the
// drop.
ClipboardDropRemoteImageDownloader::ClipboardDropRemoteImageDownloader(Environment environment)
    : environment_(environment), deadline_(environment.clock.now() + environment.limits.dropTimeLimit)
{
}

std::shared_ptr<ClipboardDropRemoteImageDownloader> ClipboardDropRemoteImageDownloader::create(Environment environment)
{
    return std::make_shared<ClipboardDropRemoteImageDownloader>(environment);
}

void ClipboardDropRemoteImageDownloader::downloadFirstImage(std::vector<std::string> candidates, Completion completion)
{
    auto chain = std::make_shared<Chain>(Chain{std::move(candidates), 0, std::move(completion)});
    // Never inside this call, even when there is nothing to fetch.
    Platform::MainLoop::post([self = shared_from_this(), chain]() mutable { self->downloadNext(std::move(chain)); });
}

void ClipboardDropRemoteImageDownloader::downloadNext(std::shared_ptr<Chain> chain)
{
    // The chain ends with nothing in three cases: the candidates are used up, the downloader's
    // download count is reached (counted across all its chains), or the drop's deadline has
    // passed.
    const auto remaining = deadline_ - environment_.clock.now();
    if (chain->next >= chain->candidates.size() || startedDownloads_ >= environment_.limits.maximumDownloads ||
        remaining <= Platform::Clock::Duration::zero()) {
        chain->completion(std::nullopt);
        return;
    }
    // The index and the counter advance before the fetch starts, so a failed fetch still counts
    // towards maximumDownloads.
    const std::string& url = chain->candidates[chain->next++];
    ++startedDownloads_;

    // Each download gets the smaller of its own limit and what the drop has left, rounded up to
    // whole milliseconds so that a positive remainder below 1 ms does not become zero. With 30 s
    // left and a 60 s limit, the download gets 30 s.
    Platform::HttpRequest request{
        .url = url,
        .deadline =
            std::min(environment_.limits.downloadTimeLimit, std::chrono::ceil<std::chrono::milliseconds>(remaining)),
        .maximumBodyBytes = environment_.limits.maximumDownloadBytes,
        .headers = {{"User-Agent", std::string(userAgent)}},
        .allowsPlainHttp = true,
    };
    // An address without a scheme or host gets no Referer header.
    if (std::string origin = referer(url); !origin.empty()) {
        request.headers.emplace_back("Referer", std::move(origin));
    }
    environment_.fetcher.fetch(std::move(request),
                               [self = shared_from_this(), chain, url](Platform::HttpFetchResult result) {
                                   self->didDownload(chain, url, std::move(result));
                               });
}

void ClipboardDropRemoteImageDownloader::didDownload(std::shared_ptr<Chain> chain, const std::string& url,
                                                     Platform::HttpFetchResult result)
{
    // Any status counts: only what the answer holds decides.
    if (!result || result->body.empty() || !isImageData(result->body, *result)) {
        // A failed fetch, an empty body or an answer that is not an image moves on to the next
        // candidate, which may then end the chain on its limits.
        downloadNext(std::move(chain));
        return;
    }
    std::string fileName = downloadFileName(url, *result);
    chain->completion(Image{std::move(result->body), std::move(fileName)});
}

std::string ClipboardDropRemoteImageDownloader::referer(std::string_view url)
{
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return {};
    }
    const std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(parsed, g_uri_unref);
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    // An empty host counts as no host.
    if (scheme == nullptr || host == nullptr || *host == '\0') {
        return {};
    }
    const bool isIPv6 = std::string_view(host).find(':') != std::string_view::npos;
    return std::string(scheme) + "://" + (isIPv6 ? "[" + std::string(host) + "]" : std::string(host)) + "/";
}

bool ClipboardDropRemoteImageDownloader::isImageData(std::string_view bytes, const Platform::HttpResponse& response)
{
    // A declared image type is enough even when the bytes match no known format; without one, the
    // header must be readable and within the pixel budget.
    if (Text::lowercasedASCII(response.contentType).starts_with(imageMimePrefix)) {
        return true;
    }
    return plausibleHeader(bytes).has_value();
}

std::string ClipboardDropRemoteImageDownloader::downloadFileName(std::string_view url,
                                                                 const Platform::HttpResponse& response)
{
    std::string name = response.suggestedFileName;
    if (name.empty()) {
        // The address that answered, after any redirects.
        name = lastPathComponent(response.url.empty() ? url : std::string_view(response.url));
    }
    // Both an empty name and "/" fall back to "image".
    if (name.empty() || name == "/") {
        name = fallbackFileName;
    }
    name = ClipboardDropCacheService::normalizedDownloadFileName(name);
    // A name with no extension after cleaning takes one from the type or the header. For example,
    // "cat%20pic" decodes to "cat pic" and, for an answer typed image/jpeg, becomes "cat pic.jpg"
    // before the second cleaning.
    if (FileNames::splitExtension(name).extension.empty()) {
        if (const std::string_view extension = imageExtension(response); !extension.empty()) {
            // Cleaned again: the longer name may need shortening.
            name = ClipboardDropCacheService::normalizedDownloadFileName(name + "." + std::string(extension));
        }
    }
    return name;
}
