/*
 * Turns a drop snapshot into the payloads the shelf takes in: file locations, image bytes, or
 * images downloaded from the addresses a drop's links and texts lead to. localResolution runs on a
 * worker thread and walks the providers; each one contributes its file URLs, else its image bytes,
 * else the link addresses handed on for downloading. RemoteResolution then runs on the main loop:
 * it downloads for each provider with addresses, one after another, then tries the drag's texts
 * only when nothing at all was found, and passes the payloads to the completion. resolvedPayloads
 * gives the same answer on the calling thread, without any downloads.
 */
#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"

#include <algorithm>
#include <memory>
#include <stop_token>

#include <glib.h>

#include "Core/DropShelf/ClipboardDropRemoteImageCandidates.h"
#include "Core/Support/Text.h"
#include "Platform/ImageCodec.h"
#include "Platform/MainLoop.h"
#include "Platform/TypeRegistry.h"

namespace fs = std::filesystem;
namespace Types = Platform::TypeRegistry;

namespace {

// Identifiers that the type registry has no named constant for. HEIC appears only in the image
// list, so a HEIC item is never read for file locations.
constexpr std::string_view tiffIdentifier = "public.tiff";
constexpr std::string_view gifIdentifier = "com.compuserve.gif";
constexpr std::string_view heicIdentifier = "public.heic";
constexpr std::string_view dataIdentifier = "public.data";
constexpr std::string_view itemIdentifier = "public.item";

// The length of the line break at `position`, 0 when there is none: LF, VT,
// FF, CR (CR LF counts as one), NEL, LS and PS.
std::size_t lineBreakLength(std::string_view text, std::size_t position)
{
    // Precondition: position < text.size(). The cast lets the byte be compared with the multi-byte
    // prefixes below without sign trouble.
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte == '\r') {
        // For "a\r\nb" at position 1 this gives 2, so CR LF ends one piece and leaves no empty
        // piece between the two bytes.
        return position + 1 < text.size() && text[position + 1] == '\n' ? 2 : 1;
    }
    if (byte == '\n' || byte == '\v' || byte == '\f') {
        return 1;
    }
    const std::string_view rest = text.substr(position);
    // These are the UTF-8 encodings of the characters the comment above names;
    // fileURLsFromStringData has already checked the text is valid UTF-8.
    if (rest.starts_with("\xC2\x85")) {
        return 2;
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        return 3;
    }
    return 0;
}

// A local path for a file URL ("file:///a%20b" → "/a b"); nothing for other
// schemes, malformed addresses and files on other hosts.
std::optional<fs::path> localPath(const std::string& piece)
{
    gchar* host = nullptr;
    // Both strings are owned by the unique_ptrs, so they are freed on every return path. The path
    // is null for schemes other than file and for malformed URIs.
    gchar* path = g_filename_from_uri(piece.c_str(), &host, nullptr);
    const std::unique_ptr<gchar, decltype(&g_free)> ownedPath(path, g_free);
    const std::unique_ptr<gchar, decltype(&g_free)> ownedHost(host, g_free);
    if (path == nullptr) {
        return std::nullopt;
    }
    // An empty host, "localhost" or this machine's own host name counts as local. Any other host
    // gives nothing, because its path would name a file on another machine.
    if (host != nullptr && *host != '\0' && std::string_view(host) != "localhost" &&
        std::string_view(host) != g_get_host_name()) {
        return std::nullopt;
    }
    return fs::path(path);
}

}  // namespace

// The order is the priority resolveLocalFileURLs tries them in: file URLs first, then URLs and
// plain text, then image and generic data types.
const std::vector<std::string>& ClipboardDropItemProviderResolver::acceptedTypeIdentifiers()
{
    static const std::vector<std::string> identifiers{
        std::string(Types::fileURL),
        std::string(Types::url),
        std::string(Types::utf8PlainText),
        std::string(Types::plainText),
        "NSFilenamesPboardType",
        "public.file-url",
        "public.url",
        "com.apple.pasteboard.promised-file-url",
        "com.apple.NSFilePromiseItemMetaData",
        std::string(Types::image),
        std::string(Types::png),
        std::string(Types::jpeg),
        std::string(tiffIdentifier),
        std::string(gifIdentifier),
        std::string(dataIdentifier),
        std::string(itemIdentifier),
    };
    return identifiers;
}

// The order is the priority for firstImagePayload. The generic image type comes last, so a
// specific format is tried first.
const std::vector<std::string>& ClipboardDropItemProviderResolver::imageTypeIdentifiers()
{
    static const std::vector<std::string> identifiers{
        std::string(Types::png),    std::string(Types::jpeg),    std::string(tiffIdentifier),
        std::string(gifIdentifier), std::string(heicIdentifier), std::string(Types::image),
    };
    return identifiers;
}

// What the worker finds in one drop before anything is downloaded, and what
// the downloads then add.
struct ClipboardDropItemProviderResolver::LocalResolution {
    // Unique, in the order found.
    std::vector<fs::path> fileURLs;
    // Per provider: its image, found in its bytes or downloaded.
    std::vector<std::optional<ClipboardDroppedPayload>> images;
    // Per provider that yielded nothing: the addresses its links lead to.
    std::vector<std::vector<std::string>> candidates;
    // When no provider yields anything: the drag's image, else the addresses
    // its texts lead to.
    std::optional<ClipboardDroppedPayload> dragImage;
    std::vector<std::string> dragTextCandidates;
    std::optional<ClipboardDroppedPayload> fallback;

    // Only file locations and provider images count here. The drag image and the fallback do not,
    // so this answers whether the fallback is needed.
    bool providersYieldedAnything() const
    {
        return !fileURLs.empty() || std::ranges::any_of(images, [](const auto& image) { return image.has_value(); });
    }

    std::vector<ClipboardDroppedPayload> payloads() const
    {
        // Payload order: every file location as a single payload, then the images in provider
        // order, then the fallback.
        std::vector<ClipboardDroppedPayload> result;
        if (!fileURLs.empty()) {
            result.push_back(ClipboardDroppedPayload::fileURLs(fileURLs));
        }
        for (const auto& image : images) {
            if (image) {
                result.push_back(*image);
            }
        }
        if (fallback) {
            result.push_back(*fallback);
        }
        return result;
    }
};

// The downloads of one drop on the main loop: each provider that yielded
// nothing in turn, then the drag's texts when nothing was found at all.
class ClipboardDropItemProviderResolver::RemoteResolution
    : public std::enable_shared_from_this<ClipboardDropItemProviderResolver::RemoteResolution> {
public:
    RemoteResolution(LocalResolution local, std::shared_ptr<ClipboardDropRemoteImageDownloader> downloader,
                     Completion completion)
        : local_(std::move(local)), downloader_(std::move(downloader)), completion_(std::move(completion))
    {
    }

    void start() { resolveProvider(0); }

private:
    using Image = ClipboardDropRemoteImageDownloader::Image;

    static ClipboardDroppedPayload payload(Image image)
    {
        return ClipboardDroppedPayload::data(std::move(image.bytes), std::move(image.fileName));
    }

    // Providers with no addresses (those that yielded files or image bytes) are skipped. Each
    // download's callback moves on to the next index, so downloads never overlap. shared_from_this
    // needs the object to be owned by a shared_ptr before start(), as resolveDropPayloads
    // arranges, and the callback's copy keeps it alive while a download is pending.
    void resolveProvider(std::size_t index)
    {
        while (index < local_.candidates.size() && local_.candidates[index].empty()) {
            ++index;
        }
        if (index >= local_.candidates.size()) {
            resolveFallback();
            return;
        }
        downloader_->downloadFirstImage(local_.candidates[index],
                                        [self = shared_from_this(), index](std::optional<Image> image) {
                                            if (image) {
                                                // images and candidates have one slot per provider,
                                                // in the same order, so the same index reaches the
                                                // same provider in both.
                                                self->local_.images[index] = payload(std::move(*image));
                                            }
                                            self->resolveProvider(index + 1);
                                        });
    }

    void resolveFallback()
    {
        // A download is made only when providers yielded nothing, there is no drag image and there
        // are drag texts with addresses. Otherwise the drag image, if any, becomes the fallback,
        // but only when providers yielded nothing.
        if (local_.providersYieldedAnything() || local_.dragImage || local_.dragTextCandidates.empty()) {
            if (!local_.providersYieldedAnything()) {
                local_.fallback = local_.dragImage;
            }
            finish();
            return;
        }
        downloader_->downloadFirstImage(local_.dragTextCandidates,
                                        [self = shared_from_this()](std::optional<Image> image) {
                                            if (image) {
                                                self->local_.fallback = payload(std::move(*image));
                                            }
                                            self->finish();
                                        });
    }

    // The completion may receive an empty list when nothing was found or every download failed.
    void finish() { completion_(local_.payloads()); }

    LocalResolution local_;
    std::shared_ptr<ClipboardDropRemoteImageDownloader> downloader_;
    Completion completion_;
};

void ClipboardDropItemProviderResolver::resolveDropPayloads(Platform::DropSnapshot snapshot, Completion completion,
                                                            RemoteImageEnvironment environment)
{
    // With no providers, the completion runs at once on the calling thread, and no worker or
    // downloader is created.
    if (snapshot.providers.empty()) {
        completion({});
        return;
    }
    // The drop's deadline for its downloads starts with the drop.
    auto downloader = ClipboardDropRemoteImageDownloader::create(environment);
    // A default stop_token never requests a stop, so the worker always runs to its end.
    Platform::runInBackground<LocalResolution>(
        [snapshot = std::move(snapshot)](std::stop_token) { return localResolution(snapshot); }, std::stop_token(),
        [downloader, completion = std::move(completion)](LocalResolution local) {
            // Nothing else holds the resolution; the download callbacks keep it alive until
            // finish().
            std::make_shared<RemoteResolution>(std::move(local), downloader, completion)->start();
        });
}

std::vector<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::resolvedPayloads(
    const Platform::DropSnapshot& snapshot)
{
    // Without the main loop there are no downloads: link addresses are ignored, and only a drag
    // image can serve as the fallback.
    LocalResolution local = localResolution(snapshot);
    if (!local.providersYieldedAnything()) {
        local.fallback = local.dragImage;
    }
    return local.payloads();
}

ClipboardDropItemProviderResolver::LocalResolution ClipboardDropItemProviderResolver::localResolution(
    const Platform::DropSnapshot& snapshot)
{
    LocalResolution local;
    std::vector<fs::path> urls;
    // One provider at a time, each contributing through the first way that
    // yields something: its file locations, else its image bytes, else (on
    // the main loop, later) the image its links lead to.
    for (const auto& provider : snapshot.providers) {
        // Every provider pushes exactly one image slot and one candidates slot, even when it
        // yields files, which keeps the indices aligned for RemoteResolution.
        std::vector<fs::path> found = resolveLocalFileURLs(provider);
        if (!found.empty()) {
            urls.insert(urls.end(), found.begin(), found.end());
            local.images.emplace_back();
            local.candidates.emplace_back();
            continue;
        }
        local.images.push_back(resolveImagePayload(provider));
        local.candidates.push_back(local.images.back() ? std::vector<std::string>{}
                                                       : ClipboardDropRemoteImageCandidates::candidates(provider));
    }
    // Duplicates are removed across all providers together, keeping the first one seen.
    local.fileURLs = uniqueFileURLs(urls);
    if (!local.providersYieldedAnything()) {
        // The drag pasteboard is read only when no provider yielded anything, and its texts only
        // when it holds no image.
        local.dragImage = dragPasteboardImagePayload(snapshot);
        if (!local.dragImage) {
            local.dragTextCandidates = ClipboardDropRemoteImageCandidates::candidates(dragPasteboardTexts(snapshot));
        }
    }
    return local;
}

std::vector<std::string> ClipboardDropItemProviderResolver::dragPasteboardTexts(const Platform::DropSnapshot& snapshot)
{
    const Platform::DropItemProvider pasteboard(snapshot.dragPasteboard);
    std::vector<std::optional<std::string>> found;
    // Texts are gathered in this order: the scanned HTML, the first plain-text target present,
    // then the URL object. Empty and repeated texts are dropped below.
    if (const auto html = pasteboard.loadItem(Types::html)) {
        found.push_back(ClipboardDropRemoteImageCandidates::scannedText(*html));
    }
    for (const std::string_view target : Types::plainTextTargets()) {
        if (const auto text = snapshot.dragPasteboardData(target)) {
            found.push_back(ClipboardDropRemoteImageCandidates::scannedText(*text));
            // Only the first plain-text target that has data is used.
            break;
        }
    }
    found.push_back(pasteboard.urlObject());

    std::vector<std::string> texts;
    for (auto& text : found) {
        if (text && !text->empty() && std::ranges::find(texts, *text) == texts.end()) {
            texts.push_back(std::move(*text));
        }
    }
    return texts;
}

std::vector<fs::path> ClipboardDropItemProviderResolver::resolveLocalFileURLs(
    const Platform::DropItemProvider& provider)
{
    // Every accepted identifier the provider conforms to, repeated ones twice,
    // until one of them yields file locations.
    for (const auto& identifier : acceptedTypeIdentifiers()) {
        if (!provider.hasItemConformingToTypeIdentifier(identifier)) {
            continue;
        }
        const auto item = provider.loadItem(identifier);
        if (!item) {
            continue;
        }
        std::vector<fs::path> urls = fileURLsFromStringData(*item);
        if (!urls.empty()) {
            return urls;
        }
    }
    return {};
}

std::vector<fs::path> ClipboardDropItemProviderResolver::fileURLsFromStringData(std::string_view bytes)
{
    // Bytes that are not valid UTF-8 give no locations, so binary item data is never split into
    // lines.
    if (!Text::isValidUTF8(bytes)) {
        return {};
    }
    return fileURLs(bytes);
}

std::vector<fs::path> ClipboardDropItemProviderResolver::fileURLs(std::string_view text)
{
    std::vector<fs::path> urls;
    std::size_t start = 0;
    std::size_t position = 0;
    const auto takePiece = [&](std::size_t end) {
        if (end > start) {
            // Taken as it is, without trimming: only whole file URLs count.
            if (auto path = localPath(std::string(text.substr(start, end - start)))) {
                urls.push_back(std::move(*path));
            }
        }
    };
    while (position < text.size()) {
        const std::size_t length = lineBreakLength(text, position);
        if (length == 0) {
            ++position;
            continue;
        }
        takePiece(position);
        position += length;
        start = position;
    }
    // The last piece has no line break after it, so it is taken here. A trailing break leaves an
    // empty piece, which is ignored.
    takePiece(text.size());
    return urls;
}

std::vector<fs::path> ClipboardDropItemProviderResolver::uniqueFileURLs(const std::vector<fs::path>& urls)
{
    std::vector<fs::path> unique;
    std::vector<std::string> seen;
    for (const auto& url : urls) {
        // Relative paths are dropped and never reach the cache.
        if (!url.is_absolute()) {
            continue;
        }
        // "/a/./b/" and "/a/b" both give the key "/a/b". The size > 1 test keeps "/" as it is. The
        // path stored is the first one seen, not the normalised key.
        std::string key = url.lexically_normal().string();
        while (key.size() > 1 && key.back() == '/') {
            key.pop_back();
        }
        if (std::ranges::find(seen, key) != seen.end()) {
            continue;
        }
        seen.push_back(std::move(key));
        unique.push_back(url);
    }
    return unique;
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::firstImagePayload(const ImageLoader& load)
{
    for (const auto& identifier : imageTypeIdentifiers()) {
        auto bytes = load(identifier);
        // Missing or empty data moves on to the next identifier, and so does data that
        // imagePayload rejects.
        if (!bytes || bytes->empty()) {
            continue;
        }
        if (auto payload = imagePayload(std::move(*bytes), identifier)) {
            return payload;
        }
    }
    return std::nullopt;
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::resolveImagePayload(
    const Platform::DropItemProvider& provider)
{
    return firstImagePayload([&provider](const std::string& identifier) -> std::optional<std::string> {
        // Checking conformance first means a provider is never asked to load a type it does not
        // offer.
        if (!provider.hasItemConformingToTypeIdentifier(identifier)) {
            return std::nullopt;
        }
        return provider.loadItem(identifier);
    });
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::dragPasteboardImagePayload(
    const Platform::DropSnapshot& snapshot)
{
    // The drag pasteboard is looked up directly by identifier, with no conformance check.
    return firstImagePayload(
        [&snapshot](const std::string& identifier) { return snapshot.dragPasteboardData(identifier); });
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::imagePayload(std::string bytes,
                                                                                       std::string_view typeIdentifier)
{
    // The identifier decides the name; the bytes are not looked at for these.
    if (Types::isKnown(typeIdentifier)) {
        // PNG, JPEG and GIF keep their bytes unchanged under a fixed name. TIFF, HEIC, the generic
        // image type and unknown identifiers are decoded and re-encoded as PNG.
        if (Types::conformsTo(typeIdentifier, Types::png)) {
            return ClipboardDroppedPayload::data(std::move(bytes), "image.png");
        }
        if (Types::conformsTo(typeIdentifier, Types::jpeg)) {
            return ClipboardDroppedPayload::data(std::move(bytes), "image.jpg");
        }
        if (Types::conformsTo(typeIdentifier, gifIdentifier)) {
            return ClipboardDroppedPayload::data(std::move(bytes), "image.gif");
        }
    }
    auto png = pngData(bytes);
    if (!png) {
        return std::nullopt;
    }
    return ClipboardDroppedPayload::data(std::move(*png), "image.png");
}

std::optional<std::string> ClipboardDropItemProviderResolver::pngData(std::string_view bytes)
{
    // A decode failure gives nothing, so firstImagePayload goes on to the next identifier.
    const auto image = Platform::ImageCodec::decode(bytes);
    if (!image) {
        return std::nullopt;
    }
    return Platform::ImageCodec::encodePNG(*image);
}
