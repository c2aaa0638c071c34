#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests of anything that talks HTTP.
// It listens on an ephemeral port from construction until destruction, records
// every request it receives (method, path, query, headers, body), and serves
// routes registered by exact path, either with a custom cpp-httplib handler or
// with a ready-made behaviour: fixed text, a status with a body, a delay, a
// redirect (to any URL, including another scheme), and generated bodies of any
// size that are produced piece by piece (never held whole), optionally slowly,
// with or without a Content-Length, or with a Content-Length that lies.
// Unregistered paths answer 404. Waits inside behaviours end early when the
// server is being destroyed, so a test that gives up never hangs its teardown.
//
//   ox::testing::LoopbackServer server;
//   server.serveText("/l10n.json", R"({"en":{"title":"Hi"}})", "application/json");
//   server.serveGenerated("/big.bin", {.size = 50 << 20});
//   server.serveRedirect("/old", server.url("/l10n.json"));
//   fetch(server.url("/l10n.json"));
//   auto seen = server.requests();          // what the client actually sent
//   EXPECT_EQ(seen.at(0).header("Accept"), "application/json");
//
// Threading: every member may be called from any thread, also while requests
// are being served; handlers run on the server's own worker threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace ox::testing {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw text after '?', empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // The first header of that name (case-insensitive), absent when none.
    std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // How a generated body is framed on the wire.
    enum class Framing {
        contentLength,  // Content-Length: size (or claimedLength when set)
        chunked,        // Transfer-Encoding: chunked
        untilClose,     // no length at all; the connection closes after the body
    };

    struct GeneratedBody {
        std::uint64_t size = 0;
        std::string contentType = "application/octet-stream";
        Framing framing = Framing::contentLength;
        // A Content-Length header sent in place of the true size: with
        // contentLength framing the server sends `size` bytes and closes; with
        // chunked framing the header is sent beside the chunked encoding.
        std::optional<std::uint64_t> claimedLength{};
        std::size_t chunkSize = 64 * 1024;
        // Pause before each chunk after the first (trickling).
        std::chrono::milliseconds pause{0};
        int status = 200;
    };

    // Starts listening on 127.0.0.1 with a port chosen by the system.
    LoopbackServer();
    // Stops listening, ends pending waits and joins the server threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;

    // Registers (or replaces) the handler for requests of any method to `path`.
    void handle(std::string path, Handler handler);

    // Ready-made behaviours.
    void serveText(std::string path, std::string body, std::string contentType = "text/plain", int status = 200);
    void serveStatus(std::string path, int status, std::string body, std::string contentType = "text/plain") {
        serveText(std::move(path), std::move(body), std::move(contentType), status);
    }
    // Waits `delay` (or until the server goes away) before answering.
    void serveDelayed(std::string path, std::chrono::milliseconds delay, std::string body,
                      std::string contentType = "text/plain");
    // Answers with `status` and a Location header; `location` may be any text.
    void serveRedirect(std::string path, std::string location, int status = 302);
    void serveGenerated(std::string path, GeneratedBody body);

    // The byte at `offset` of every generated body.
    static char patternByte(std::uint64_t offset) { return static_cast<char>('a' + offset % 26); }
    static std::string pattern(std::uint64_t size);

    // Requests received so far, in arrival order (all paths, also unrouted ones).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view path) const;
    // Blocks until at least `count` requests arrived or the timeout passed.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Waits for `duration` unless the server is stopping first; false when it is.
    // Custom handlers use it for delays so teardown never waits on them.
    bool pause(std::chrono::milliseconds duration) const;

private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Handler, std::less<>> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace ox::testing
