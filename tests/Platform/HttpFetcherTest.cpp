// The fetcher against loopback servers: answers, posts, redirects and their
// checks, the size cap, a cut body, the deadline on a fake clock, cancellation,
// cookies, and a certificate that is not trusted.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/HttpFetcher.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using Platform::HttpFetchError;
using Platform::HttpFetchResult;
using Platform::HttpRequest;

class HttpFetcherTest : public TestSupport::TestHomeFixture {
protected:
    // Starts `request`; the result arrives later on the main loop.
    std::shared_ptr<std::optional<HttpFetchResult>> start(HttpRequest request, std::stop_token stop = {})
    {
        auto result = std::make_shared<std::optional<HttpFetchResult>>();
        fetcher->fetch(
            std::move(request), [result](HttpFetchResult r) { *result = std::move(r); }, stop);
        EXPECT_FALSE(result->has_value()) << "never answered inside fetch()";
        return result;
    }

    HttpFetchResult fetch(HttpRequest request)
    {
        auto result = start(std::move(request));
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return result->has_value(); }, 20s));
        return result->value_or(std::unexpected(HttpFetchError::cancelled));
    }

    HttpFetchResult get(const std::string& url, std::size_t maximumBodyBytes = 1024 * 1024, int maximumRedirects = 5)
    {
        return fetch({.url = url, .maximumBodyBytes = maximumBodyBytes, .maximumRedirects = maximumRedirects});
    }

    TestSupport::FakeClock clock;
    TestSupport::LoopbackHttpServer server{home.root() / "server"};
    std::unique_ptr<Platform::HttpFetcher> fetcher = Platform::HttpFetcher::create(clock);
};

TEST_F(HttpFetcherTest, AnswersWithStatusTypeAndBody)
{
    server.writeFile("config.json", R"({"a": 1})");
    auto answer = get(server.url("/config.json"));
    ASSERT_TRUE(answer.has_value()) << Platform::describe(answer.error());
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->contentType, "application/json");
    EXPECT_EQ(answer->body, R"({"a": 1})");

    // Any status is an answer for the caller to judge.
    auto missing = get(server.url("/missing.json"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404u);
}

TEST_F(HttpFetcherTest, PostsItsBodyWithItsType)
{
    const std::string body("\x08\x00\xff binary", 10);
    auto answer = fetch({.method = HttpRequest::Method::post,
                         .url = server.url("/events"),
                         .body = body,
                         .contentType = "application/x-protobuf"});
    ASSERT_TRUE(answer.has_value()) << Platform::describe(answer.error());
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(server.postedBodies("/events"), std::vector<std::string>{body});
}

TEST_F(HttpFetcherTest, ReachesOnlyHttpsAndPlainHttpToLoopbackAddresses)
{
    const std::vector<std::pair<std::string, std::optional<HttpFetchError>>> cases = {
        {"https://config.example.test/c.json", std::nullopt},
        {"HTTPS://config.example.test/c.json", std::nullopt},
        {"http://127.0.0.1:8080/c.json", std::nullopt},
        {"http://127.3.2.1/c.json", std::nullopt},
        {"http://[::1]:8080/c.json", std::nullopt},
        {"http://localhost:8080/c.json", HttpFetchError::disallowedAddress},
        {"http://config.example.test/c.json", HttpFetchError::disallowedAddress},
        {"http://192.168.1.1/c.json", HttpFetchError::disallowedAddress},
        {"ftp://127.0.0.1/c.json", HttpFetchError::disallowedAddress},
        {"file:///etc/passwd", HttpFetchError::invalidAddress},
        {"https://user:secret@config.example.test/c.json", HttpFetchError::invalidAddress},
        {"https://user@config.example.test/c.json", HttpFetchError::invalidAddress},
        {"config.example.test/c.json", HttpFetchError::invalidAddress},
        {"", HttpFetchError::invalidAddress},
    };
    for (const auto& [url, expected] : cases) {
        auto checked = Platform::HttpFetcher::checkAddress(url);
        if (expected) {
            EXPECT_EQ(checked, std::unexpected(*expected)) << url;
            EXPECT_EQ(get(url), HttpFetchResult(std::unexpected(*expected))) << url;
        } else {
            EXPECT_TRUE(checked.has_value()) << url;
        }
    }
}

TEST_F(HttpFetcherTest, FollowsRedirectsForGetHoldingEveryHopToTheSameRules)
{
    server.writeFile("target.txt", "arrived");
    auto followed = get(server.url("/redirect?to=/redirect?to=/redirect?to=/target.txt"), 1024, 3);
    ASSERT_TRUE(followed.has_value()) << Platform::describe(followed.error());
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->url, server.url("/target.txt"));

    EXPECT_EQ(get(server.url("/redirect?to=/redirect?to=/redirect?to=/target.txt"), 1024, 2),
              HttpFetchResult(std::unexpected(HttpFetchError::tooManyRedirects)));
    EXPECT_EQ(get(server.url("/redirect?to=http://config.example.test/target.txt")),
              HttpFetchResult(std::unexpected(HttpFetchError::disallowedAddress)));
    EXPECT_EQ(get(server.url("/redirect?to=file:///etc/passwd&status=301")),
              HttpFetchResult(std::unexpected(HttpFetchError::invalidAddress)));

    // A POST answers the redirect itself; nothing is posted twice.
    auto posted = fetch({.method = HttpRequest::Method::post, .url = server.url("/redirect?to=/events"), .body = "x"});
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->status, 302u);
    EXPECT_EQ(server.postedBodies("/redirect").size(), 1u);
    EXPECT_TRUE(server.postedBodies("/events").empty());
}

// A caller that allows plain http reaches any http host, and every hop of
// its redirects is held to http and https, never from https down to http.
TEST_F(HttpFetcherTest, PlainHttpForCallersThatAllowItWithEveryRedirectChecked)
{
    using Platform::HttpFetcher;
    const struct {
        const char* url;
        const char* from;
        std::optional<HttpFetchError> expected;
    } cases[] = {
        {"http://images.example.test/a.png", "", std::nullopt},
        {"https://images.example.test/a.png", "", std::nullopt},
        {"http://images.example.test/b.png", "http://images.example.test/a.png", std::nullopt},
        {"https://images.example.test/b.png", "http://images.example.test/a.png", std::nullopt},
        {"http://images.example.test/b.png", "https://images.example.test/a.png", HttpFetchError::disallowedAddress},
        {"http://127.0.0.1/b.png", "https://images.example.test/a.png", HttpFetchError::disallowedAddress},
        {"ftp://images.example.test/a.png", "http://images.example.test/a.png", HttpFetchError::disallowedAddress},
        {"file:///etc/passwd", "http://images.example.test/a.png", HttpFetchError::invalidAddress},
        {"http://user:secret@images.example.test/a.png", "", HttpFetchError::invalidAddress},
    };
    for (const auto& test : cases) {
        const auto checked = HttpFetcher::checkAddress(test.url, true, test.from);
        if (test.expected) {
            EXPECT_EQ(checked, std::unexpected(*test.expected)) << test.url << " from " << test.from;
        } else {
            EXPECT_TRUE(checked.has_value()) << test.url << " from " << test.from;
        }
    }
    EXPECT_EQ(HttpFetcher::checkAddress("http://images.example.test/a.png"),
              std::unexpected(HttpFetchError::disallowedAddress))
        << "other callers keep to https";

    // "localhost" is a name, refused as plain http unless the caller allows it.
    server.writeFile("a.txt", "plain");
    const std::string byName = "http://localhost:" + std::to_string(server.port());
    EXPECT_EQ(get(byName + "/a.txt"), HttpFetchResult(std::unexpected(HttpFetchError::disallowedAddress)));
    auto allowed = fetch({.url = byName + "/a.txt", .allowsPlainHttp = true});
    ASSERT_TRUE(allowed.has_value()) << Platform::describe(allowed.error());
    EXPECT_EQ(allowed->body, "plain");
    for (const char* target : {"ftp://127.0.0.1/a.txt", "file:///etc/passwd"}) {
        auto redirected = fetch({.url = server.url("/redirect?to=") + target, .allowsPlainHttp = true});
        EXPECT_FALSE(redirected.has_value()) << target;
    }
}

TEST_F(HttpFetcherTest, SendsTheRequestsHeadersAndTellsTheAnswersFileName)
{
    server.writeFile("payload.bin", "payload");
    auto answer = fetch(
        {.url = server.url("/download"), .headers = {{"User-Agent", "Agent/1.0"}, {"Referer", "http://127.0.0.1/"}}});
    ASSERT_TRUE(answer.has_value()) << Platform::describe(answer.error());
    EXPECT_EQ(answer->suggestedFileName, TestSupport::LoopbackHttpServer::downloadName);
    auto plain = get(server.url("/generated"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->suggestedFileName, "") << "no Content-Disposition";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/download");
    EXPECT_EQ(requests[0].header("User-Agent"), "Agent/1.0") << "replaces the fetcher's own";
    EXPECT_EQ(requests[0].header("Referer"), "http://127.0.0.1/");
    EXPECT_EQ(requests[1].header("User-Agent"), "quorvelai");
    EXPECT_EQ(requests[1].header("Referer"), std::nullopt);
}

TEST_F(HttpFetcherTest, ABodyOverTheCapOrCutShortIsAFailure)
{
    EXPECT_EQ(get(server.url("/generated?size=5000"), 4999),
              HttpFetchResult(std::unexpected(HttpFetchError::tooLarge)));
    auto exact = get(server.url("/generated?size=5000"), 5000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->body.size(), 5000u);

    EXPECT_EQ(get(server.url("/generated?size=100000&abort=1")),
              HttpFetchResult(std::unexpected(HttpFetchError::connectionFailed)));
    EXPECT_EQ(get(server.url("/generated?hangup=1")),
              HttpFetchResult(std::unexpected(HttpFetchError::connectionFailed)));
}

TEST_F(HttpFetcherTest, TheDeadlineEndsAnUnansweredRequest)
{
    auto result = start({.url = server.url("/generated?delay=60000"), .deadline = 10s});
    TestSupport::spinMainLoopFor(300ms);
    clock.advance(9999ms);
    TestSupport::spinMainLoopFor(300ms);
    EXPECT_FALSE(result->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result->has_value(); }, 10s));
    EXPECT_EQ(**result, HttpFetchResult(std::unexpected(HttpFetchError::timedOut)));
}

TEST_F(HttpFetcherTest, AStopTokenCancels)
{
    std::stop_source stop;
    auto result = start({.url = server.url("/generated?delay=60000")}, stop.get_token());
    TestSupport::spinMainLoopFor(200ms);
    std::thread([&] { stop.request_stop(); }).join();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result->has_value(); }, 10s));
    EXPECT_EQ(**result, HttpFetchResult(std::unexpected(HttpFetchError::cancelled)));
    EXPECT_EQ(clock.pendingCount(), 0u) << "the deadline went with the request";
}

TEST_F(HttpFetcherTest, KeepsNoCookies)
{
    ASSERT_TRUE(get(server.url("/set-cookie")).has_value());
    auto echoed = get(server.url("/echo-cookie"));
    ASSERT_TRUE(echoed.has_value());
    EXPECT_NE(echoed->body.find("<pre id=\"cookie\"></pre>"), std::string::npos) << echoed->body;
}

TEST_F(HttpFetcherTest, DestroyingTheFetcherDropsItsPendingAnswers)
{
    auto result = start({.url = server.url("/generated?delay=60000")});
    TestSupport::spinMainLoopFor(200ms);
    fetcher.reset();
    TestSupport::spinMainLoopFor(300ms);
    EXPECT_FALSE(result->has_value());
}

// An https server whose certificate no one vouches for.
TEST_F(HttpFetcherTest, RefusesACertificateThatIsNotTrusted)
{
    const auto folder = home.root() / "tls";
    std::filesystem::create_directories(folder);
    auto made = TestSupport::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                         (folder / "key.pem").string(), "-out", (folder / "cert.pem").string()});
    ASSERT_TRUE(made.succeeded()) << made.standardError;
    std::ofstream(folder / "server.py") << R"PY(
import http.server, os, ssl, sys
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
server.serve_forever()
)PY";
    std::string script = (folder / "server.py").string();
    std::string root = folder.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), root.data(), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    std::unique_ptr<void, std::function<void(void*)>> stopServer(reinterpret_cast<void*>(1), [pid](void*) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        g_spawn_close_pid(pid);
    });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return std::filesystem::exists(folder / "port"); }, 20s));
    std::string port;
    std::ifstream(folder / "port") >> port;

    EXPECT_EQ(get("https://127.0.0.1:" + port + "/"),
              HttpFetchResult(std::unexpected(HttpFetchError::secureConnectionFailed)));
}

}  // namespace
