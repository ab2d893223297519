#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/DropSnapshot.h"

// The addresses of pictures a drop points to, for a drop that carried
// neither files nor image bytes: the drag's address, image tags in its HTML
// and links in its texts, in that order. Addresses are plain strings; only
// http and https ones are kept, each once.
class ClipboardDropRemoteImageCandidates {
public:
    // Only this much of each text is looked at.
    static constexpr std::size_t maximumScannedTextBytes = 4 * 1024 * 1024;
    // The word in the host of the image search whose result links carry the
    // picture's own address in their "imgurl" query item.
    static constexpr std::string_view imageSearchHostWord = "google.";

    // An ordered list of candidates, each admitted once: normalised, then
    // kept when it is downloadable and not admitted before.
    class List {
    public:
        void admit(const std::optional<std::string>& url);
        const std::vector<std::string>& urls() const { return urls_; }

    private:
        std::vector<std::string> urls_;
        std::set<std::string> admitted_;
    };

    // The provider's address, then the links in each of its text
    // representations, in the provider's order.
    static std::vector<std::string> candidates(const Platform::DropItemProvider& provider);
    // The links in the texts, in order, in one list.
    static std::vector<std::string> candidates(const std::vector<std::string>& texts);

    // Whether a representation of this type is read as text: texts, HTML and
    // the link lists.
    static bool isTextType(std::string_view type);
    // The first maximumScannedTextBytes of the bytes as a text (decodeText).
    static std::optional<std::string> scannedText(std::string_view bytes);
    // The first of UTF-8, UTF-16 (with a byte-order mark), UTF-16 little- and
    // big-endian and ISO Latin 1 that decodes the bytes into a non-empty text
    // (the UTF ones into one without NUL characters).
    static std::optional<std::string> decodeText(std::string_view bytes);

    // The sources of image tags, then the web links found in the text; any
    // scheme, duplicates kept.
    static std::vector<std::string> httpURLs(std::string_view text);
    // The address in an image tag's attribute: trimmed, its entities for "&"
    // and '"' replaced, percent-encoded when it is no valid address as it is.
    static std::optional<std::string> url(std::string_view candidate);
    // An image search's result link is replaced by the picture's address.
    static std::string normalizedImageURL(const std::string& url);
    // http and https addresses only.
    static bool isDownloadableURL(std::string_view url);
};
