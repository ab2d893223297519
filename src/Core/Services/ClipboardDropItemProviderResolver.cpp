/*
 * Turns what a drop carries into shelf payloads on a worker thread: one list of local file
 * locations first, then one image payload per provider that gave no locations. Each provider is
 * tried first for file URLs, by loading accepted types, checking UTF-8, splitting lines and
 * keeping local file URLs. Failing that, it is tried for image bytes, in a fixed type order. The
 * drag pasteboard is read only when no provider gave anything. The type lists are function-local
 * statics, built once and only read after that.
 */
#include "Core/Services/ClipboardDropItemProviderResolver.h"

#include <algorithm>
#include <memory>
#include <stop_token>

#include <glib.h>

#include "Core/Support/Text.h"
#include "Platform/ImageCodec.h"
#include "Platform/MainLoop.h"
#include "Platform/TypeRegistry.h"

namespace fs = std::filesystem;
namespace Types = Platform::TypeRegistry;

namespace {

// Identifiers with no constant in the type registry; tiff and gif appear in both lists, heic only
// among image types.
constexpr std::string_view tiffIdentifier = "public.tiff";
constexpr std::string_view gifIdentifier = "com.compuserve.gif";
constexpr std::string_view heicIdentifier = "public.heic";
constexpr std::string_view dataIdentifier = "public.data";
constexpr std::string_view itemIdentifier = "public.item";

// The length of the line break at `position`, 0 when there is none: LF, VT,
// FF, CR (CR LF counts as one), NEL, LS and PS.
std::size_t lineBreakLength(std::string_view text, std::size_t position)
{
    // Precondition: position < text.size(); the only caller's loop guarantees it.
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte == '\r') {
        // In "a\r\nb", position 1 gives 2, so CR LF ends one piece rather than leaving an empty
        // piece between them.
        return position + 1 < text.size() && text[position + 1] == '\n' ? 2 : 1;
    }
    if (byte == '\n' || byte == '\v' || byte == '\f') {
        return 1;
    }
    // The multi-byte UTF-8 forms of NEL, LS and PS.
    const std::string_view rest = text.substr(position);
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
    gchar* path = g_filename_from_uri(piece.c_str(), &host, nullptr);
    // Both glib strings are freed on every return, including the early ones.
    const std::unique_ptr<gchar, decltype(&g_free)> ownedPath(path, g_free);
    const std::unique_ptr<gchar, decltype(&g_free)> ownedHost(host, g_free);
    if (path == nullptr) {
        return std::nullopt;
    }
    if (host != nullptr && *host != '\0' && std::string_view(host) != "localhost" &&
        std::string_view(host) != g_get_host_name()) {
        return std::nullopt;
    }
    return fs::path(path);
}

}  // namespace

const std::vector<std::string>& ClipboardDropItemProviderResolver::acceptedTypeIdentifiers()
{
    // The order matters: resolveLocalFileURLs tries the identifiers in this order and stops at the
    // first that yields locations. The static is built once, safely even when first reached on a
    // worker thread.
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

const std::vector<std::string>& ClipboardDropItemProviderResolver::imageTypeIdentifiers()
{
    // PNG comes first, so a provider offering several formats is taken as PNG when it can be.
    static const std::vector<std::string> identifiers{
        std::string(Types::png), std::string(Types::jpeg), std::string(tiffIdentifier),
        std::string(gifIdentifier), std::string(heicIdentifier), std::string(Types::image),
    };
    return identifiers;
}

void ClipboardDropItemProviderResolver::resolveDropPayloads(Platform::DropSnapshot snapshot, Completion completion)
{
    // An empty drop completes at once, inside this call, without going to a worker thread.
    if (snapshot.providers.empty()) {
        completion({});
        return;
    }
    // The stop token is default-made and can never be signalled, so resolution always runs to its
    // end.
    Platform::runInBackground<std::vector<ClipboardDroppedPayload>>(
        [snapshot = std::move(snapshot)](std::stop_token) { return resolvedPayloads(snapshot); }, std::stop_token(),
        [completion = std::move(completion)](std::vector<ClipboardDroppedPayload> payloads) {
            completion(std::move(payloads));
        });
}

std::vector<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::resolvedPayloads(
    const Platform::DropSnapshot& snapshot)
{
    std::vector<fs::path> urls;
    std::vector<ClipboardDroppedPayload> dataPayloads;
    // One provider at a time, each contributing through the first way that
    // yields something: its file locations, else its image bytes. Links to
    // remote images are not downloaded.
    for (const auto& provider : snapshot.providers) {
        std::vector<fs::path> found = resolveLocalFileURLs(provider);
        if (!found.empty()) {
            urls.insert(urls.end(), found.begin(), found.end());
            continue;
        }
        if (auto image = resolveImagePayload(provider)) {
            dataPayloads.push_back(std::move(*image));
        }
    }
    // The drag pasteboard is a last resort, read only when no provider produced anything.
    if (urls.empty() && dataPayloads.empty()) {
        if (auto image = dragPasteboardImagePayload(snapshot)) {
            dataPayloads.push_back(std::move(*image));
        }
    }

    std::vector<ClipboardDroppedPayload> payloads;
    // Example: providers giving /a, /a/ and an image end as [fileURLs(/a), data(image.png)];
    // locations always come before images.
    std::vector<fs::path> unique = uniqueFileURLs(urls);
    if (!unique.empty()) {
        payloads.push_back(ClipboardDroppedPayload::fileURLs(std::move(unique)));
    }
    payloads.insert(payloads.end(), std::make_move_iterator(dataPayloads.begin()),
                    std::make_move_iterator(dataPayloads.end()));
    return payloads;
}

std::vector<fs::path> ClipboardDropItemProviderResolver::resolveLocalFileURLs(const Platform::DropItemProvider& provider)
{
    // Every accepted identifier the provider conforms to, repeated ones twice,
    // until one of them yields file locations.
    for (const auto& identifier : acceptedTypeIdentifiers()) {
        if (!provider.hasItemConformingToTypeIdentifier(identifier)) {
            continue;
        }
        // A type that fails to load is skipped, and the next accepted identifier is tried.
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
    // Bytes loaded under broad types such as public.data may be binary; invalid UTF-8 yields no
    // locations instead of being split.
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
        // Empty pieces, from leading or consecutive line breaks, are skipped.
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
    // The text after the last break; a trailing break leaves end == start, so nothing is added.
    takePiece(text.size());
    return urls;
}

std::vector<fs::path> ClipboardDropItemProviderResolver::uniqueFileURLs(const std::vector<fs::path>& urls)
{
    std::vector<fs::path> unique;
    std::vector<std::string> seen;
    for (const auto& url : urls) {
        // Relative paths are dropped; only absolute locations can be copied from.
        if (!url.is_absolute()) {
            continue;
        }
        std::string key = url.lexically_normal().string();
        // lexically_normal keeps a trailing slash, so it is cut here to make "/a/b/" and "/a/b"
        // one key; "/" alone stays.
        while (key.size() > 1 && key.back() == '/') {
            key.pop_back();
        }
        if (std::ranges::find(seen, key) != seen.end()) {
            continue;
        }
        seen.push_back(std::move(key));
        // The first occurrence is kept as given, not in its normalised form.
        unique.push_back(url);
    }
    return unique;
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::resolveImagePayload(
    const Platform::DropItemProvider& provider)
{
    for (const auto& identifier : imageTypeIdentifiers()) {
        if (!provider.hasItemConformingToTypeIdentifier(identifier)) {
            continue;
        }
        auto bytes = provider.loadItem(identifier);
        // An empty payload cannot be an image, so the next type is tried.
        if (!bytes || bytes->empty()) {
            continue;
        }
        if (auto payload = imagePayload(std::move(*bytes), identifier)) {
            return payload;
        }
    }
    return std::nullopt;
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::dragPasteboardImagePayload(
    const Platform::DropSnapshot& snapshot)
{
    for (const auto& identifier : imageTypeIdentifiers()) {
        auto bytes = snapshot.dragPasteboardData(identifier);
        if (!bytes || bytes->empty()) {
            continue;
        }
        if (auto payload = imagePayload(std::move(*bytes), identifier)) {
            return payload;
        }
    }
    return std::nullopt;
}

std::optional<ClipboardDroppedPayload> ClipboardDropItemProviderResolver::imagePayload(std::string bytes,
                                                                                       std::string_view typeIdentifier)
{
    // The identifier decides the name; the bytes are not looked at for these.
    if (Types::isKnown(typeIdentifier)) {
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
    // A decode failure gives nothing, so the caller moves on to its next image identifier.
    auto png = pngData(bytes);
    if (!png) {
        return std::nullopt;
    }
    return ClipboardDroppedPayload::data(std::move(*png), "image.png");
}

std::optional<std::string> ClipboardDropItemProviderResolver::pngData(std::string_view bytes)
{
    const auto image = Platform::ImageCodec::decode(bytes);
    if (!image) {
        return std::nullopt;
    }
    return Platform::ImageCodec::encodePNG(*image);
}
