#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

namespace Platform {

class Clock;

struct HttpRequest {
    enum class Method { get, post };

    Method method = Method::get;
    std::string url{};
    // The body and its type, for a POST.
    std::string body{};
    std::string contentType{};
    // The whole exchange (connecting, redirects, reading the body) must end
    // within this time.
    std::chrono::milliseconds deadline{30'000};
    // A longer body (after content decoding) fails the request.
    std::size_t maximumBodyBytes = 1024 * 1024;
    // Redirects are followed for GET only; a POST answers the redirect itself.
    int maximumRedirects = 5;
    // Sent with the request (and again after each redirect); a "User-Agent"
    // here replaces the fetcher's own.
    std::vector<std::pair<std::string, std::string>> headers{};
    // Plain http to any host, not only to loopback addresses; a redirect may
    // still lead to http or https only, and never from https to http.
    bool allowsPlainHttp = false;
};

struct HttpResponse {
    unsigned status = 0;
    std::string contentType{};  // without parameters, e.g. "application/json"
    std::string body{};
    std::string url{};  // the address that answered, after redirects
    // The file name the answer's Content-Disposition header gives; empty
    // without one.
    std::string suggestedFileName{};

    bool operator==(const HttpResponse&) const = default;
};

enum class HttpFetchError {
    invalidAddress,          // not an absolute http(s) address, or one carrying a user name or password
    disallowedAddress,       // not https, and not plain http to a loopback address (or, with allowsPlainHttp,
                             // not http or https, or a redirect from https to http)
    connectionFailed,        // could not connect, or the connection broke before the body was complete
    secureConnectionFailed,  // TLS handshake failed, the certificate included
    timedOut,                // the deadline passed
    tooLarge,                // the body exceeds maximumBodyBytes
    tooManyRedirects,
    cancelled,  // the caller's stop token was triggered
};

std::string_view describe(HttpFetchError error);

using HttpFetchResult = std::expected<HttpResponse, HttpFetchError>;

// HTTP outside the web views: a session that keeps no cookies, sends no
// credentials and checks TLS certificates against the system's trust store.
// Only https addresses are reached, plus plain http to literal loopback
// addresses (127.0.0.0/8, ::1), which local test servers use; every redirect
// target is held to the same rule. A request that allows plain http reaches
// http addresses of any host, but is never redirected from https to http.
//
// Everything runs on the main loop: fetch() must be called on the main
// thread, and `onDone` runs there later (never inside fetch()), exactly once,
// unless the slot's trackable object is gone by then or the fetcher was
// destroyed first (pending transfers are then cancelled silently). Any HTTP
// status is an answer, not an error: the caller judges it.
class HttpFetcher {
public:
    using Completion = sigc::slot<void(HttpFetchResult)>;

    virtual ~HttpFetcher() = default;

    virtual void fetch(HttpRequest request, Completion onDone, std::stop_token stopToken = {}) = 0;

    // The process's fetcher, on the system clock.
    static HttpFetcher& shared();
    // A fetcher of its own; `clock` times the deadlines and must outlive it.
    static std::unique_ptr<HttpFetcher> create(Clock& clock);

    // Whether `url` may be requested at all (see above).
    static std::expected<void, HttpFetchError> checkAddress(std::string_view url);
    // The same for a request that allows plain http, as its first address
    // (`redirectedFrom` empty) or as a redirect from `redirectedFrom`.
    static std::expected<void, HttpFetchError> checkAddress(std::string_view url, bool allowsPlainHttp,
                                                            std::string_view redirectedFrom = {});
};

}  // namespace Platform
