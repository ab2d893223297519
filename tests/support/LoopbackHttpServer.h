#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>

namespace TestSupport {

// A loopback HTTP server (the system's Python) serving the files of its
// folder, plus these generated answers:
//   /set-cookie    a page answered with a Set-Cookie header
//   /echo-cookie   a page showing the Cookie header it received
//   /download      <folder>/payload.bin as an attachment named downloadName
//   /generated?size=N&type=T&disposition=D&delay=MS&abort=1&hangup=1&pause=MS&hold=N&status=S
//                  N bytes ("x" repeated, default 1024) of type T (default
//                  application/octet-stream) and status S (default 200) with the Content-Disposition
//                  header D when given, after MS milliseconds; with abort=1
//                  the server announces N bytes over HTTP/1.1, sends half and
//                  closes the connection; hangup=1 closes it before any
//                  answer; pause sends half, waits, then the rest; hold=N
//                  starts that pause once N requests for the path arrived
//   /endless       an attachment (endless.bin) without a length that never
//                  ends: it streams until the client goes
//   /hits?path=P   how many requests for P the server has answered
//   /report?value=V
//                  a page reports V; the last value is kept (see lastReport)
//   /redirect?to=U&status=S
//                  a redirect (status S, default 302) to the address U
//   POST to any path P: answered "ok" (/redirect: the redirect), counted by
//                  /hits, its body kept (see postedBodies)
//   a path given an answer by setAnswer(): that answer, whatever the query
// Every request is recorded with its headers (see requests()).
// The server runs until the object is destroyed.
class LoopbackHttpServer {
public:
    static constexpr const char* downloadName = "memo export メモ.bin";

    explicit LoopbackHttpServer(std::filesystem::path folder);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Writes a file the server then serves at "/<name>".
    void writeFile(const std::string& name, const std::string& bytes) const;

    // How many GET requests for `path` the server has answered (through /hits).
    int hits(const std::string& path) const;

    // The bodies POSTed to `path` so far, in arrival order.
    std::vector<std::string> postedBodies(const std::string& path) const;

    // What the server answers to GET `path` (without query) from now on.
    struct Answer {
        unsigned status = 200;
        std::string contentType{};
        std::string body{};
        std::string contentDisposition{};
    };
    void setAnswer(const std::string& path, const Answer& answer) const;

    // The requests that arrived so far, in order, as the server saw them.
    struct RecordedRequest {
        std::string method;
        std::string target;  // path and query, e.g. "/a?x=1&y=2"
        std::vector<std::pair<std::string, std::string>> headers;

        // The first header of this name (in any case); nothing without one.
        std::optional<std::string> header(std::string_view name) const;
    };
    std::vector<RecordedRequest> requests() const;

    // The value a page reported last through /report; empty before any.
    std::string lastReport() const;

private:
    void stop();

    std::filesystem::path folder_;
    GPid pid_ = 0;
    int port_ = 0;
};

}  // namespace TestSupport
