// The remote configuration as it arrives from disk and the network. The first
// byte chooses what the rest is:
//   0  the cache file: read at launch, and its "minimum_required_version"
//      applied when the cache is recent enough
//   1  the services file share/quorvelai/services.json
//   2  two versions, one per line, compared both ways
//   3  the server's answer: activated, cached, and read back from the cache
//      by the next launch as the same values

#include <glibmm/init.h>
#include <glibmm/main.h>

#include "Core/RemoteConfig/RemoteConfigClient.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/RemoteConfig/RemoteServicesConfiguration.h"
#include "Core/Support/Text.h"
#include "FuzzSupport.h"
#include "TestFiles.h"

namespace {

const std::string address = "https://config.example.com/x.json";
const std::chrono::system_clock::time_point launchTime{std::chrono::seconds(1'780'000'000)};

// Answers every request on the next main-loop turn with a 200 and `body`.
class AnsweringFetcher : public Platform::HttpFetcher {
public:
    // The body is returned in every answer, whatever request arrives.
    explicit AnsweringFetcher(std::string body) : body_(std::move(body)) {}

    // Counts the request and only queues the completion on the default main context, so onDone
    // never runs inside fetch; it runs when runPendingCallbacks turns the loop.
    void fetch(Platform::HttpRequest request, Completion onDone, std::stop_token) override
    {
        ++requestCount;
        Platform::HttpFetchResult result =
            Platform::HttpResponse{.status = 200, .contentType = "application/json", .body = body_, .url = request.url};
        Glib::signal_idle().connect_once(
            [onDone = std::move(onDone), result = std::move(result)]() mutable { onDone(std::move(result)); });
    }

    // readCache reads it after the loop has run: zero means the client never asked the network,
    // and only then is the cached value checked.
    int requestCount = 0;

private:
    std::string body_;
};

void runPendingCallbacks()
{
    // iteration(false) does not block and reports whether anything was dispatched, so the loop
    // stops once nothing is ready; callbacks that queue further callbacks still run.
    while (Glib::MainContext::get_default()->iteration(false)) {}
}

// The gate as a launch runs it, over a cache holding `bytes`.
void readCache(const std::filesystem::path& file, std::string_view bytes)
{
    // The cache is written before the client and service are made, so they see these bytes.
    TestSupport::writeFile(file, bytes);
    // If the client does fetch, it gets "{}", and requestCount rises above zero, which skips the
    // check below.
    AnsweringFetcher fetcher("{}");
    // A fixed clock, so the cache's age is judged against the same launch time on every input.
    RemoteConfigClient client(address, file, fetcher, [] { return launchTime; });
    RemoteConfigService service("1.0.0");
    service.configure(&client);
    runPendingCallbacks();
    // A fetch would replace what the cache gave, so the comparison only holds when no request was
    // made.
    if (fetcher.requestCount == 0) {
        FuzzSupport::check(service.minimumRequiredVersion() ==
                               Text::trimmedWhitespaceAndNewlines(client.stringValue("minimum_required_version")),
                           "the cached minimum version was not the one applied");
    }
}

void readServicesFile(const std::filesystem::path& file, std::string_view bytes)
{
    TestSupport::writeFile(file, bytes);
    // An empty result means the file was not accepted, and nothing else is checked.
    const auto configuration = RemoteServicesConfiguration::load(file);
    if (!configuration) {
        return;
    }
    // Both addresses are optional: an absent one passes, and a present one must be one that
    // checkAddress accepts.
    for (const auto& url : {configuration->remoteConfigURL, configuration->analyticsURL}) {
        FuzzSupport::check(!url || Platform::HttpFetcher::checkAddress(*url).has_value(),
                           "a services file address that may not be requested was kept");
    }
}

void compareVersions(std::string_view bytes)
{
    const auto newline = bytes.find('\n');
    const std::string_view left = bytes.substr(0, newline);
    // Splits at the first newline only: "1.2\n1.10" gives "1.2" and "1.10", everything after that
    // newline goes to right, and with no newline right is empty.
    const std::string_view right = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
    using Order = RemoteConfigService::VersionOrder;
    const Order forward = RemoteConfigService::compareVersion(left, right);
    const Order backward = RemoteConfigService::compareVersion(right, left);
    // The swap the backward comparison must match: ascending becomes descending, descending
    // becomes ascending, and same stays same.
    const Order mirrored = forward == Order::ascending    ? Order::descending
                           : forward == Order::descending ? Order::ascending
                                                          : Order::same;
    FuzzSupport::check(backward == mirrored, "two versions compare the same way both ways round");
    FuzzSupport::check(RemoteConfigService::compareVersion(left, left) == Order::same, "a version differs from itself");
    // Whatever text left holds, none of the numbers taken from it may be negative.
    for (const std::int64_t component : RemoteConfigService::versionComponents(left)) {
        FuzzSupport::check(component >= 0, "a negative version component");
    }
}

void fetchAndReadBack(const std::filesystem::path& file, std::string_view body)
{
    AnsweringFetcher fetcher{std::string(body)};
    RemoteConfigClient fetched(address, file, fetcher, [] { return launchTime; });
    // One hour between fetches, so the next client, one minute later, falls inside it and should
    // answer from this cache.
    fetched.setMinimumFetchInterval(std::chrono::hours(1));
    // The result is ignored here; only the cache this fetch writes to the file matters.
    fetched.fetchAndActivate([](RemoteConfigClient::FetchStatus, std::optional<RemoteConfigClient::FetchError>) {});
    runPendingCallbacks();

    // Same cache file and the same fetcher, with the clock one minute after the first launch.
    RemoteConfigClient next(address, file, fetcher, [] { return launchTime + std::chrono::minutes(1); });
    next.setMinimumFetchInterval(std::chrono::hours(1));
    std::optional<RemoteConfigClient::FetchStatus> status;
    next.fetchAndActivate([&status](RemoteConfigClient::FetchStatus answer,
                                    std::optional<RemoteConfigClient::FetchError>) { status = answer; });
    runPendingCallbacks();
    // Only an answer served from the cache is compared; any other status ends the input.
    if (status != RemoteConfigClient::FetchStatus::successUsingPreFetchedData) {
        return;
    }
    // Parses without throwing, so a body that is not JSON gives a discarded value, which is not an
    // object and fails the check.
    const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    FuzzSupport::check(json.is_object(), "a cache was written for an answer that is no object");
    // Every top-level key of the answer must read the same from the cached launch as from the one
    // that fetched it.
    for (const auto& item : json.items()) {
        FuzzSupport::check(next.stringValue(item.key()) == fetched.stringValue(item.key()),
                           "a cached value reads back different");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Runs once before any input, so the main context and idle sources used above are ready.
    Glib::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // With no bytes there is no selector byte, so nothing is done.
    if (size == 0) {
        return 0;
    }
    const std::string_view rest = FuzzSupport::textOf(data + 1, size - 1);
    const auto& home = FuzzSupport::emptyHome();
    const auto cacheFile = home.cacheHome() / "quorvelai/remote-config.json";
    // The selector byte is taken modulo 4: a byte of 6 gives 2 and compares versions, and 3 or 7
    // gives 3 and takes the default branch.
    switch (data[0] % 4) {
    case 0: readCache(cacheFile, rest); break;
    case 1: readServicesFile(home.dataHome() / RemoteServicesConfiguration::fileName, rest); break;
    case 2: compareVersions(rest); break;
    default: fetchAndReadBack(cacheFile, rest); break;
    }
    return 0;
}
