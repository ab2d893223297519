#include "LoopbackHttpServer.h"

#include <gio/gio.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "MainLoopSpin.h"
#include "TestFiles.h"

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

// The served folder is argv[1], and a threading server handles each request on its own thread
// under one lock. Answers the test wrote under answers/ win over the built-in GET routes:
// /set-cookie, /echo-cookie, /download, /generated (size, delay, type, disposition, status, and
// hangup, pause, hold or abort), /endless, /hits, /report, /last-report and /redirect. Any other
// path is a file from the folder. Every request is appended to requests.log. The port,
// last-report, posted bodies and endless-chunks are written under a temporary name and renamed, so
// they appear whole. Binding port 0 lets the system pick a free port.
constexpr const char* serverScript = R"PY(
import html, http.server, os, sys, threading, time, urllib.parse
root = sys.argv[1]
hits = {}
posts = {}
hits_lock = threading.Lock()

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def answer(self, body, headers, status=200):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer_first_half(self, body, headers):
        # The whole body announced, only its first half sent so far.
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()

    def record(self):
        # One line per request: method, target and headers, split by \x1f.
        fields = [self.command, self.path] + ['%s: %s' % (name, value) for name, value in self.headers.items()]
        with hits_lock:
            with open(os.path.join(root, 'requests.log'), 'a', encoding='utf-8') as f:
                f.write('\x1f'.join(fields).replace('\n', ' ') + '\n')

    def given_answer(self, path):
        # An answer the test wrote for this path: answers/<quoted path>.meta
        # (status, type, disposition, one a line) and .body.
        stem = os.path.join(root, 'answers', urllib.parse.quote(path, safe=''))
        if not os.path.exists(stem + '.meta'):
            return False
        with open(stem + '.meta', encoding='utf-8') as f:
            status, content_type, disposition = (f.read().split('\n') + ['', '', ''])[:3]
        with open(stem + '.body', 'rb') as f:
            body = f.read()
        headers = [('Content-Type', content_type)] if content_type else []
        if disposition:
            headers.append(('Content-Disposition', disposition))
        self.answer(body, headers, int(status))
        return True

    def do_GET(self):
        self.record()
        parsed = urllib.parse.urlparse(self.path)
        path = parsed.path
        query = dict(urllib.parse.parse_qsl(parsed.query))
        with hits_lock:
            hits[path] = hits.get(path, 0) + 1
        page = [('Content-Type', 'text/html; charset=utf-8')]
        if self.given_answer(path):
            return
        if path == '/set-cookie':
            self.answer(b'<html><head><title>set</title></head><body>set</body></html>',
                        page + [('Set-Cookie', 'memo_session=abc123; Max-Age=86400; Path=/; HttpOnly')])
        elif path == '/echo-cookie':
            cookie = html.escape(self.headers.get('Cookie', ''))
            self.answer(('<html><body><pre id="cookie">%s</pre></body></html>' % cookie).encode(), page)
        elif path == '/download':
            with open(os.path.join(root, 'payload.bin'), 'rb') as f:
                body = f.read()
            self.answer(body, [('Content-Type', 'application/octet-stream'),
                               ('Content-Disposition',
                                "attachment; filename*=UTF-8''memo%20export%20%E3%83%A1%E3%83%A2.bin")])
        elif path == '/generated':
            size = int(query.get('size', '1024'))
            time.sleep(int(query.get('delay', '0')) / 1000.0)
            headers = [('Content-Type', query.get('type', 'application/octet-stream'))]
            if 'disposition' in query:
                headers.append(('Content-Disposition', query['disposition']))
            body = b'x' * size
            # hangup=1: the connection is closed before any answer.
            if query.get('hangup') == '1':
                self.close_connection = True
                self.connection.shutdown(2)
                return
            # pause=MS: half the body, a pause of MS milliseconds, the rest.
            # hold=N: the pause begins once N requests for this path have
            # arrived (at most 60 s later), so N downloads run side by side.
            if 'pause' in query or 'hold' in query:
                self.answer_first_half(body, headers)
                if 'hold' in query:
                    deadline = time.time() + 60
                    while time.time() < deadline:
                        with hits_lock:
                            if hits.get(path, 0) >= int(query['hold']):
                                break
                        time.sleep(0.05)
                time.sleep(int(query.get('pause', '0')) / 1000.0)
                self.wfile.write(body[size // 2:])
                return
            if query.get('abort') == '1':
                # As HTTP/1.1: an HTTP/1.0 body may end at any close, so a
                # client would take the cut body for a complete one.
                self.protocol_version = 'HTTP/1.1'
                self.answer_first_half(body, headers)
                time.sleep(0.3)
                self.close_connection = True
                self.connection.shutdown(2)
                return
            self.answer(body, headers, int(query.get('status', '200')))
        elif path == '/endless':
            # An attachment without a length that never ends: 64 KiB after
            # 64 KiB until the client goes. Each write is counted in
            # <root>/endless-chunks.
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Disposition', 'attachment; filename=endless.bin')
            self.end_headers()
            chunk = b'x' * 65536
            sent = 0
            try:
                while True:
                    self.wfile.write(chunk)
                    sent += 1
                    if sent % 16 == 0:
                        with open(os.path.join(root, 'endless-chunks.tmp'), 'w') as f:
                            f.write(str(sent))
                        os.rename(os.path.join(root, 'endless-chunks.tmp'), os.path.join(root, 'endless-chunks'))
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif path == '/hits':
            with hits_lock:
                count = hits.get(query.get('path', ''), 0)
            self.answer(str(count).encode(), [('Content-Type', 'text/plain')])
        elif path == '/report':
            # A page reports a value; the last one is kept in <root>/last-report
            # (written atomically) and answered by /last-report.
            with hits_lock:
                with open(os.path.join(root, 'last-report.tmp'), 'w', encoding='utf-8') as f:
                    f.write(query.get('value', ''))
                os.rename(os.path.join(root, 'last-report.tmp'), os.path.join(root, 'last-report'))
            self.answer(b'ok', [('Content-Type', 'text/plain'), ('Cache-Control', 'no-store')])
        elif path == '/last-report':
            with hits_lock:
                try:
                    with open(os.path.join(root, 'last-report'), 'rb') as f:
                        body = f.read()
                except FileNotFoundError:
                    body = b''
            self.answer(body, [('Content-Type', 'text/plain; charset=utf-8'), ('Cache-Control', 'no-store')])
        elif path == '/redirect':
            # Redirects to the address `to` with the status `status` (302).
            self.answer(b'', [('Location', query.get('to', '/'))], int(query.get('status', '302')))
        else:
            super().do_GET()

    def do_POST(self):
        # Any path: counted like a GET, its body kept as
        # <root>/posted/<path without slashes>-<n>.bin (n counts the POSTs
        # to the path from 1);
        # /redirect then answers as for a GET.
        self.record()
        path = urllib.parse.urlparse(self.path).path
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with hits_lock:
            hits[path] = hits.get(path, 0) + 1
            posts[path] = posts.get(path, 0) + 1
            name = '%s-%d.bin' % (path.strip('/').replace('/', '_'), posts[path])
            os.makedirs(os.path.join(root, 'posted'), exist_ok=True)
            with open(os.path.join(root, 'posted', name + '.tmp'), 'wb') as f:
                f.write(body)
            os.rename(os.path.join(root, 'posted', name + '.tmp'), os.path.join(root, 'posted', name))
        if path == '/redirect':
            query = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(self.path).query))
            self.answer(b'', [('Location', query.get('to', '/'))], int(query.get('status', '302')))
        else:
            self.answer(b'ok', [('Content-Type', 'text/plain')])

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
with open(os.path.join(root, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(root, 'port.tmp'), os.path.join(root, 'port'))
server.serve_forever()
)PY";

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::filesystem::create_directories(folder_);
    writeFile("server.py", serverScript);
    std::string script = (folder_ / "server.py").string();
    std::string root = folder_.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), root.data(), nullptr};
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for stop to reap with waitpid, so pid_ stays
    // valid until then.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error)) {
        std::string message = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("cannot start the loopback server: " + message);
    }
    // The script renames port.tmp to port, so once port exists it holds the whole number. On a
    // time-out the process is stopped here, because a throwing constructor runs no destructor.
    if (!spinMainLoopUntil([&] { return std::filesystem::exists(folder_ / "port"); }, 20s)) {
        stop();
        throw std::runtime_error("the loopback server did not start");
    }
    port_ = std::stoi(readFile(folder_ / "port"));
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::writeFile(const std::string& name, const std::string& bytes) const
{
    // Relative to the server's folder, which is also the root it serves files from, so
    // writeFile("page.html", ...) is fetched at url("/page.html").
    TestSupport::writeFile(folder_ / name, bytes);
}

std::vector<std::string> LoopbackHttpServer::postedBodies(const std::string& path) const
{
    // Builds the same file stem the script builds: slashes are stripped at both ends and inner
    // ones become '_', so "/api/upload/" becomes api_upload.
    std::string name = path;
    while (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    std::ranges::replace(name, '/', '_');
    std::vector<std::string> bodies;
    // Bodies are numbered from 1 per path. Reading stops at the first missing number, so a body
    // still being written under its .tmp name is not yet seen.
    for (int n = 1;; ++n) {
        const auto file = folder_ / "posted" / (name + "-" + std::to_string(n) + ".bin");
        if (!std::filesystem::exists(file)) {
            return bodies;
        }
        bodies.push_back(readFile(file));
    }
}

void LoopbackHttpServer::setAnswer(const std::string& path, const Answer& answer) const
{
    // Escapes every reserved character including '/', as the script's quote(path, safe='') does,
    // so both sides agree on the file name. The query plays no part, since the script looks
    // answers up by the parsed path alone.
    const std::unique_ptr<gchar, decltype(&g_free)> quoted(g_uri_escape_string(path.c_str(), nullptr, FALSE), g_free);
    const std::string stem = std::string("answers/") + quoted.get();
    // The body first: the meta file makes the answer visible.
    writeFile(stem + ".body", answer.body);
    // Three lines: status, content type and disposition; an empty type or disposition leaves that
    // header out of the answer.
    writeFile(stem + ".meta",
              std::to_string(answer.status) + "\n" + answer.contentType + "\n" + answer.contentDisposition);
}

std::vector<LoopbackHttpServer::RecordedRequest> LoopbackHttpServer::requests() const
{
    std::vector<RecordedRequest> requests;
    // With no log file yet, the server has recorded no request.
    if (!std::filesystem::exists(folder_ / "requests.log")) {
        return requests;
    }
    const std::string log = readFile(folder_ / "requests.log");
    std::size_t start = 0;
    // Only lines ending in '\n' are read, so a line the script is still appending is skipped until
    // it is complete.
    for (std::size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
        std::vector<std::string> fields;
        const std::string line = log.substr(start, end - start);
        for (std::size_t from = 0;;) {
            const std::size_t separator = line.find('\x1f', from);
            // With separator at npos, npos - from makes substr take the rest, so the last field is
            // kept.
            fields.push_back(line.substr(from, separator - from));
            if (separator == std::string::npos) {
                break;
            }
            from = separator + 1;
        }
        // A line without both a method and a target is ignored.
        if (fields.size() < 2) {
            continue;
        }
        RecordedRequest request{fields[0], fields[1], {}};
        for (std::size_t i = 2; i < fields.size(); ++i) {
            // Splits at the first ": ", so a value may itself contain ": "; a field without one is
            // dropped.
            const std::size_t colon = fields[i].find(": ");
            if (colon != std::string::npos) {
                request.headers.emplace_back(fields[i].substr(0, colon), fields[i].substr(colon + 2));
            }
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

std::optional<std::string> LoopbackHttpServer::RecordedRequest::header(std::string_view name) const
{
    for (const auto& [field, value] : headers) {
        // Header names compare without regard to ASCII case, and the first match is returned.
        if (g_ascii_strcasecmp(field.c_str(), std::string(name).c_str()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::string LoopbackHttpServer::lastReport() const
{
    return readFile(folder_ / "last-report");
}

int LoopbackHttpServer::hits(const std::string& path) const
{
    // The counts exist only in the server's memory, so they are asked for over a plain socket.
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* connection =
        g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port_), nullptr, nullptr);
    g_object_unref(client);
    if (connection == nullptr) {
        return -1;
    }
    gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    // HTTP/1.0 makes the server close the connection after its answer, which ends the read loop
    // below.
    const std::string request = std::string("GET /hits?path=") + escaped + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    g_free(escaped);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string answer;
    char buffer[1024];
    gssize count = 0;
    // Reads until end of stream (0) or an error (-1).
    while ((count = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    g_object_unref(connection);
    const auto body = answer.find("\r\n\r\n");
    // -1 stands for no connection, or for an answer with no blank line ending the headers;
    // otherwise the body is the count as text, read by atoi.
    return body == std::string::npos ? -1 : std::atoi(answer.c_str() + body + 4);
}

void LoopbackHttpServer::stop()
{
    // SIGTERM, then waitpid, since the child was spawned unreaped. pid_ goes to 0, so a second
    // call, such as the destructor's after an explicit stop, does nothing.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }
}

}  // namespace TestSupport
