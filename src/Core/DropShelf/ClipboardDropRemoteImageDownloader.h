#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/HttpFetcher.h"

// The downloads of one drop: candidate addresses fetched one after another on
// the main loop until one answers with an image. The drop as a whole has a
// deadline and a number of downloads it may start; each download has its own
// size cap and time limit.
class ClipboardDropRemoteImageDownloader : public std::enable_shared_from_this<ClipboardDropRemoteImageDownloader> {
public:
    struct Limits {
        std::size_t maximumDownloads = 10;
        std::size_t maximumDownloadBytes = 64 * 1024 * 1024;
        // For the whole exchange of one download, not only while it is idle.
        std::chrono::milliseconds downloadTimeLimit{60'000};
        // From the drop to the end of its last download.
        std::chrono::milliseconds dropTimeLimit{120'000};
    };

    struct Environment {
        Platform::HttpFetcher& fetcher;
        Platform::Clock& clock;
        Limits limits{};

        // The process's fetcher on the system clock, with the limits above.
        static Environment standard();
    };

    struct Image {
        std::string bytes;
        std::string fileName;
        bool operator==(const Image&) const = default;
    };
    using Completion = std::function<void(std::optional<Image>)>;

    static constexpr std::string_view userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15";

    // The drop's deadline starts now.
    static std::shared_ptr<ClipboardDropRemoteImageDownloader> create(Environment environment);

    // On the main thread. Fetches the candidates in order, within what the
    // drop has left, and calls `completion` once, later, on the main loop,
    // with the first answer that is an image; nothing when none is.
    void downloadFirstImage(std::vector<std::string> candidates, Completion completion);

    // How many downloads this drop has started.
    std::size_t startedDownloads() const { return startedDownloads_; }

    // "scheme://host/" of the address; empty without a scheme or a host.
    static std::string referer(std::string_view url);
    // An image by its type, or else by its header (read, never decoded): a
    // header declaring more pixels than the decode budget is none.
    static bool isImageData(std::string_view bytes, const Platform::HttpResponse& response);
    // The answer's own file name, else the last path component of the
    // address that answered (`url` when the response names none), else
    // "image"; cleaned as every name from outside, and given the extension
    // of its image type when it has none.
    static std::string downloadFileName(std::string_view url, const Platform::HttpResponse& response);

    explicit ClipboardDropRemoteImageDownloader(Environment environment);

private:
    struct Chain;

    void downloadNext(std::shared_ptr<Chain> chain);
    void didDownload(std::shared_ptr<Chain> chain, const std::string& url, Platform::HttpFetchResult result);

    Environment environment_;
    Platform::Clock::TimePoint deadline_;
    std::size_t startedDownloads_ = 0;
};
