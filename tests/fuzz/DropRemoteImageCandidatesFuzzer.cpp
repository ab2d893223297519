// The addresses found in a drop's HTML and texts, which the shelf may then
// download: any text gives only http and https addresses, each once.

#include <set>

#include <glib.h>

#include "Core/DropShelf/ClipboardDropRemoteImageCandidates.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = FuzzSupport::textOf(data, size);
    std::vector<std::string> texts;
    if (auto text = ClipboardDropRemoteImageCandidates::decodeText(bytes)) {
        texts.push_back(std::move(*text));
    }
    const auto urls = ClipboardDropRemoteImageCandidates::candidates(texts);
    std::set<std::string> seen;
    for (const auto& url : urls) {
        // Schemes are case-insensitive: "HTTPS://" is https.
        const std::string scheme = url.substr(0, url.find(':'));
        FuzzSupport::check(g_ascii_strcasecmp(scheme.c_str(), "http") == 0 ||
                               g_ascii_strcasecmp(scheme.c_str(), "https") == 0,
                           "an address that is not http");
        FuzzSupport::check(seen.insert(url).second, "an address requested twice");
    }
    return 0;
}
