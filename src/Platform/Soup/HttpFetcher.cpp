/*
 * Fetches HTTP and HTTPS requests asynchronously on the main loop with libsoup, following
 * redirects itself so that every hop passes the same address rules: https always, plain http only
 * when the request allows it or to a literal loopback address. fetch() checks the address, then
 * allocates a Transfer that carries the request, the completion, one cancellable, a deadline timer
 * and a stop callback through send, didSend, followRedirect or readMore and didRead, and then
 * succeed or fail. finish() is the single exit: it removes the transfer from the fetcher's pending
 * set, deletes it and calls the completion.
 */
#include "Platform/HttpFetcher.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "Platform/Clock.h"
#include "Platform/MainLoop.h"

namespace Platform {

// Text for logs; the last return covers a value outside the listed cases.
std::string_view describe(HttpFetchError error)
{
    switch (error) {
    case HttpFetchError::invalidAddress: return "invalid address";
    case HttpFetchError::disallowedAddress: return "address not allowed (https only, plain http to loopback only)";
    case HttpFetchError::connectionFailed: return "connection failed";
    case HttpFetchError::secureConnectionFailed: return "secure connection failed";
    case HttpFetchError::timedOut: return "timed out";
    case HttpFetchError::tooLarge: return "response too large";
    case HttpFetchError::tooManyRedirects: return "too many redirects";
    case HttpFetchError::cancelled: return "cancelled";
    }
    return "unknown error";
}

namespace {

// Only these statuses are followed, and only for GET (see didSend); 300, 304 and the rest come
// back as ordinary responses.
bool isRedirectStatus(unsigned status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only a literal loopback address counts: a name such as "localhost" is
// answered by whatever resolves it.
bool isLoopbackHost(const char* host)
{
    // A null host cannot be loopback.
    if (host == nullptr) {
        return false;
    }
    GInetAddress* address = g_inet_address_new_from_string(host);
    if (address == nullptr) {
        return false;
    }
    const bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

bool isSecure(GUri* uri)
{
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
}

// `from` is the address redirected from, null for the first request.
std::expected<void, HttpFetchError> checkParsedAddress(GUri* uri, bool allowsPlainHttp = false, GUri* from = nullptr)
{
    const char* host = g_uri_get_host(uri);
    // An address without a host, or with user information such as "user:pass@host", is invalid
    // whatever its scheme.
    if (host == nullptr || *host == '\0' || g_uri_get_userinfo(uri) != nullptr) {
        return std::unexpected(HttpFetchError::invalidAddress);
    }
    // https passes on any hop, also after a redirect from plain http.
    if (isSecure(uri)) {
        return {};
    }
    // Any scheme but http and https, e.g. "ftp" or "file", is refused.
    if (g_ascii_strcasecmp(g_uri_get_scheme(uri), "http") != 0) {
        return std::unexpected(HttpFetchError::disallowedAddress);
    }
    // With plain http allowed, any host may use it, but a redirect from https down to http is
    // still refused.
    if (allowsPlainHttp) {
        if (from != nullptr && isSecure(from)) {
            return std::unexpected(HttpFetchError::disallowedAddress);
        }
        return {};
    }
    if (isLoopbackHost(host)) {
        return {};
    }
    return std::unexpected(HttpFetchError::disallowedAddress);
}

// The "filename" parameter of Content-Disposition, e.g. "report.pdf" from "attachment;
// filename=report.pdf"; empty when the header or the parameter is absent. The parameter table is
// destroyed once the name is copied.
std::string suggestedFileName(SoupMessageHeaders* headers)
{
    GHashTable* parameters = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, nullptr, &parameters)) {
        return {};
    }
    const auto* name = static_cast<const char*>(g_hash_table_lookup(parameters, "filename"));
    std::string result = name != nullptr ? name : "";
    g_hash_table_destroy(parameters);
    return result;
}

class SoupHttpFetcher;

// One request from start to answer, redirects included. It lives on the heap
// from fetch() until its last asynchronous step has run.
struct Transfer {
    // Null once the fetcher is destroyed; finish() then leaves the pending set alone.
    SoupHttpFetcher* owner = nullptr;
    // The transfer's own reference, so the session outlives the fetcher until cancelled transfers
    // have run their last step.
    SoupSession* session = nullptr;
    HttpRequest request;
    HttpFetcher::Completion onDone;
    std::stop_token stopToken;
    // One cancellable for all hops; the deadline, the stop token and the fetcher's destructor all
    // cancel through it.
    GCancellable* cancellable = g_cancellable_new();
    // Replaced by send() on each hop.
    SoupMessage* message = nullptr;
    // Body stream of the current hop; closed before a redirect is followed.
    GInputStream* stream = nullptr;
    // Address of the current hop, owned here; a redirect's Location is resolved against it.
    GUri* uri = nullptr;
    std::string body;
    int redirects = 0;
    // Set by the deadline before it cancels, so fail() can tell a timeout from a stop.
    bool timedOut = false;
    ClockTimer deadline;
    // Reset in finish() before the transfer is deleted, so a later stop cannot reach it.
    std::optional<std::stop_callback<std::function<void()>>> stopCallback;

    ~Transfer()
    {
        if (stream != nullptr) {
            g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
            g_object_unref(stream);
        }
        g_clear_object(&message);
        g_clear_object(&cancellable);
        g_clear_object(&session);
        if (uri != nullptr) {
            g_uri_unref(uri);
        }
    }
};

class SoupHttpFetcher final : public HttpFetcher {
public:
    explicit SoupHttpFetcher(Clock& clock) : clock_(clock)
    {
        // A plain session keeps no cookies (no cookie jar is added); without
        // the authentication manager no credentials are ever offered. TLS
        // certificates are checked against the system's database and a
        // failure is never overridden.
        // The "User-Agent" is set on each message, where a request may give its own.
        session_ = soup_session_new();
        soup_session_remove_feature_by_type(session_, SOUP_TYPE_AUTH_MANAGER);
    }

    // Pending transfers cannot be deleted here because their asynchronous steps still hold them.
    // Their completions are dropped and they are cancelled instead, so each one ends through
    // fail() and finish(), is deleted there and reports to no one.
    ~SoupHttpFetcher() override
    {
        for (Transfer* transfer : pending_) {
            transfer->owner = nullptr;
            transfer->onDone = {};
            g_cancellable_cancel(transfer->cancellable);
        }
        g_object_unref(session_);
    }

    // A refused address is answered through the main loop, not from inside fetch(), so the
    // completion always runs after fetch() returns.
    void fetch(HttpRequest request, Completion onDone, std::stop_token stopToken) override
    {
        GUri* uri = g_uri_parse(request.url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
        std::expected<void, HttpFetchError> allowed = uri != nullptr ? checkParsedAddress(uri, request.allowsPlainHttp)
                                                                     : std::unexpected(HttpFetchError::invalidAddress);
        if (!allowed) {
            if (uri != nullptr) {
                g_uri_unref(uri);
            }
            MainLoop::post(
                [onDone = std::move(onDone), error = allowed.error()]() mutable { onDone(std::unexpected(error)); });
            return;
        }

        // Deleted only in finish().
        auto* transfer = new Transfer;
        transfer->owner = this;
        transfer->session = SOUP_SESSION(g_object_ref(session_));
        transfer->request = std::move(request);
        transfer->onDone = std::move(onDone);
        transfer->stopToken = stopToken;
        transfer->uri = uri;
        pending_.insert(transfer);

        // Runs on the fetcher's clock; finish() cancels it.
        transfer->deadline = clock_.schedule(transfer->request.deadline, [transfer] {
            transfer->timedOut = true;
            g_cancellable_cancel(transfer->cancellable);
        });
        // A stop may come from any thread; the session is touched on the main
        // loop only, so the cancellation is handed there.
        GCancellable* cancellable = transfer->cancellable;
        // The cancellable is referenced before posting, so it stays valid if the transfer ends
        // before the posted call runs. A token stopped already runs this at once, as
        // std::stop_callback does, and the send below then ends as cancelled.
        transfer->stopCallback.emplace(stopToken, std::function<void()>([cancellable] {
                                           g_object_ref(cancellable);
                                           MainLoop::post([cancellable] {
                                               g_cancellable_cancel(cancellable);
                                               g_object_unref(cancellable);
                                           });
                                       }));

        send(transfer);
    }

private:
    // Builds a fresh message for the current address on each hop; the previous hop's message is
    // released first.
    static void send(Transfer* transfer)
    {
        const bool isPost = transfer->request.method == HttpRequest::Method::post;
        g_clear_object(&transfer->message);
        transfer->message = soup_message_new_from_uri(isPost ? "POST" : "GET", transfer->uri);
        // Redirects are followed here, so every hop is checked.
        soup_message_add_flags(transfer->message, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(transfer->message);
        // The default goes in first, so a request header of the same name replaces it.
        soup_message_headers_replace(headers, "User-Agent", "quorvelai");
        for (const auto& [name, value] : transfer->request.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        // The body is set only for POST; it is sent as "application/octet-stream" when the request
        // names no content type.
        if (isPost) {
            GBytes* bytes = g_bytes_new(transfer->request.body.data(), transfer->request.body.size());
            soup_message_set_request_body_from_bytes(transfer->message,
                                                     transfer->request.contentType.empty()
                                                         ? "application/octet-stream"
                                                         : transfer->request.contentType.c_str(),
                                                     bytes);
            g_bytes_unref(bytes);
        }
        // The transfer rides along as the callback data; didSend picks it up.
        soup_session_send_async(transfer->session, transfer->message, G_PRIORITY_DEFAULT, transfer->cancellable,
                                &SoupHttpFetcher::didSend, transfer);
    }

    static void didSend(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* transfer = static_cast<Transfer*>(data);
        GError* error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        // No stream means the request failed; fail() decides why from the error.
        if (stream == nullptr) {
            fail(transfer, error);
            return;
        }
        transfer->stream = stream;

        const unsigned status = soup_message_get_status(transfer->message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(transfer->message);
        // Only GET redirects are followed. A POST redirect, or one without Location, is answered
        // as the response itself.
        if (transfer->request.method == HttpRequest::Method::get && isRedirectStatus(status)) {
            const char* location = soup_message_headers_get_one(headers, "Location");
            if (location != nullptr) {
                followRedirect(transfer, location);
                return;
            }
        }
        // A declared length over the limit is refused before reading; bodies of unknown or chunked
        // length are checked while reading in didRead.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            soup_message_headers_get_content_length(headers) >
                static_cast<goffset>(transfer->request.maximumBodyBytes)) {
            finish(transfer, std::unexpected(HttpFetchError::tooLarge));
            return;
        }
        readMore(transfer);
    }

    static void followRedirect(Transfer* transfer, const char* location)
    {
        GUri* next = g_uri_parse_relative(transfer->uri, location, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
        if (next == nullptr) {
            finish(transfer, std::unexpected(HttpFetchError::invalidAddress));
            return;
        }
        if (auto allowed = checkParsedAddress(next, transfer->request.allowsPlainHttp, transfer->uri); !allowed) {
            g_uri_unref(next);
            finish(transfer, std::unexpected(allowed.error()));
            return;
        }
        // Counted before the compare: with maximumRedirects 2, two hops are followed and the third
        // is refused.
        if (++transfer->redirects > transfer->request.maximumRedirects) {
            g_uri_unref(next);
            finish(transfer, std::unexpected(HttpFetchError::tooManyRedirects));
            return;
        }
        // The old hop's stream is closed and its address replaced; the cancellable and the
        // deadline carry on across hops.
        g_input_stream_close_async(transfer->stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
        g_clear_object(&transfer->stream);
        g_uri_unref(transfer->uri);
        transfer->uri = next;
        send(transfer);
    }

    static void readMore(Transfer* transfer)
    {
        // Reads in chunks of at most 64 KiB.
        g_input_stream_read_bytes_async(transfer->stream, 64 * 1024, G_PRIORITY_DEFAULT, transfer->cancellable,
                                        &SoupHttpFetcher::didRead, transfer);
    }

    static void didRead(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* transfer = static_cast<Transfer*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (bytes == nullptr) {
            fail(transfer, error);
            return;
        }
        gsize size = 0;
        const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // A chunk of zero bytes is the end of the body.
        if (size == 0) {
            g_bytes_unref(bytes);
            succeed(transfer);
            return;
        }
        transfer->body.append(chunk, size);
        g_bytes_unref(bytes);
        // Checked after appending, so a body exactly at the limit passes and one byte over is
        // refused; the partial body is discarded.
        if (transfer->body.size() > transfer->request.maximumBodyBytes) {
            finish(transfer, std::unexpected(HttpFetchError::tooLarge));
            return;
        }
        readMore(transfer);
    }

    static void succeed(Transfer* transfer)
    {
        HttpResponse response;
        // Status, headers and address are those of the last hop, after any redirects.
        response.status = soup_message_get_status(transfer->message);
        const char* contentType =
            soup_message_headers_get_content_type(soup_message_get_response_headers(transfer->message), nullptr);
        response.contentType = contentType != nullptr ? contentType : "";
        response.suggestedFileName = suggestedFileName(soup_message_get_response_headers(transfer->message));
        response.body = std::move(transfer->body);
        char* url = g_uri_to_string(transfer->uri);
        response.url = url;
        g_free(url);
        finish(transfer, std::move(response));
    }

    static void fail(Transfer* transfer, GError* error)
    {
        HttpFetchError reason = HttpFetchError::connectionFailed;
        // Checked first: the deadline's cancellation also shows up as a cancelled error. A TLS
        // error or certificate problem comes next, and anything else counts as a failed
        // connection.
        if (transfer->timedOut) {
            reason = HttpFetchError::timedOut;
        } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            reason = HttpFetchError::cancelled;
        } else if ((error != nullptr && error->domain == G_TLS_ERROR) ||
                   (transfer->message != nullptr &&
                    soup_message_get_tls_peer_certificate_errors(transfer->message) != 0)) {
            reason = HttpFetchError::secureConnectionFailed;
        }
        // The error is owned and freed here.
        g_clear_error(&error);
        finish(transfer, std::unexpected(reason));
    }

    static void finish(Transfer* transfer, HttpFetchResult result)
    {
        // The timer and the stop callback are undone before the delete, so neither can reach a
        // freed transfer.
        transfer->deadline.cancel();
        transfer->stopCallback.reset();
        if (transfer->owner != nullptr) {
            transfer->owner->pending_.erase(transfer);
        }
        // Moved out before the delete and called last, so the completion may start a new fetch; it
        // is empty once the fetcher is gone.
        auto onDone = std::move(transfer->onDone);
        delete transfer;
        if (onDone) {
            onDone(std::move(result));
        }
    }

    Clock& clock_;
    SoupSession* session_ = nullptr;
    std::set<Transfer*> pending_;
};

}  // namespace

HttpFetcher& HttpFetcher::shared()
{
    // Created on first use with the system clock and kept until the process exits.
    static std::unique_ptr<HttpFetcher> fetcher = create(Clock::system());
    return *fetcher;
}

std::unique_ptr<HttpFetcher> HttpFetcher::create(Clock& clock)
{
    return std::make_unique<SoupHttpFetcher>(clock);
}

std::expected<void, HttpFetchError> HttpFetcher::checkAddress(std::string_view url)
{
    // Checked as a first request, with plain http only to loopback.
    return checkAddress(url, false);
}

std::expected<void, HttpFetchError> HttpFetcher::checkAddress(std::string_view url, bool allowsPlainHttp,
                                                              std::string_view redirectedFrom)
{
    const auto parse = [](std::string_view text) {
        return std::unique_ptr<GUri, decltype(&g_uri_unref)>(
            g_uri_parse(std::string(text).c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr), g_uri_unref);
    };
    const auto uri = parse(url);
    const auto from = redirectedFrom.empty() ? parse("") : parse(redirectedFrom);
    // A redirect source that is given but does not parse makes the address invalid, like a url
    // that does not parse.
    if (!uri || (!redirectedFrom.empty() && !from)) {
        return std::unexpected(HttpFetchError::invalidAddress);
    }
    return checkParsedAddress(uri.get(), allowsPlainHttp, from.get());
}

}  // namespace Platform
