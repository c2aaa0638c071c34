#pragma once
// The local push endpoint behind `wrenfall-notify serve`: stands in for the
// push service so a backend can send with its real HTTP/2 client code. It
// answers `POST /3/device/<token>` with the service's status codes, apns-id
// header and {"reason": …} bodies (PushRequest.h decides), queues each
// accepted push for the program's main thread, and serves a page at `/` that
// lists what arrived with what the run made of it, refreshing as pushes come.
// Cleartext HTTP/2 (prior knowledge) by default, on loopback only; TLS with a
// generated certificate when asked (ALPN h2, http/1.1 for browsers). Plain
// HTTP/1.1 on the cleartext port serves the page only. The page keeps the
// latest 500 pushes.
//
//   wrfnotify::EndpointConfig config;  // 127.0.0.1, a free port
//   auto endpoint = wrfnotify::PushEndpoint::start(config, &problem);
//   while (auto push = endpoint->nextAccepted(std::chrono::seconds(1)))
//       endpoint->record(push->apnsId, runner(*push));
//
// Failure texts from start(): "cannot listen on HOST:PORT: <system error>",
// "HOST is not a loopback address: serving beyond this machine needs --tls
// and --allow-remote", "cannot set up TLS: <OpenSSL error>", "cannot write
// the certificate to FILE".
//
// Threading: start(), nextAccepted() and record() may be called from any
// thread; each connection is served on its own thread, and the runner that
// turns a push into an outcome is the caller's business (the program calls it
// on its main thread, one push after another). The destructor stops the
// endpoint and joins every thread it started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/wrenfall-notify/PushRequest.h"

namespace wrfnotify {

struct EndpointConfig {
    std::string host = "127.0.0.1";  // an IPv4 or IPv6 literal, or "localhost"
    int port = 0;                      // 0 picks a free one
    bool tls = false;
    bool allowRemote = false;  // with tls: a non-loopback address may be used
    // Where the generated certificate goes (PEM), for clients to trust; with tls only.
    std::optional<std::filesystem::path> certificateFile;
    PushPolicy policy;
    // A connection quiet this long gets a GOAWAY with {"reason":"IdleTimeout"} and is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::hours(1);
    // Seconds since 1970, for provider-token ages; the system clock by default.
    std::function<std::int64_t()> clock;
};

// What a run made of one accepted push: the hook the program's runner fills.
struct PushOutcome {
    std::string printed;                // what the run printed for it (text, or one JSON line)
    std::string verdict;                // the phone's decision, one line
    std::vector<std::string> timeline;  // steps with their times, oldest first
    std::optional<std::filesystem::path> preview;  // a PNG drawn for it
    bool failed = false;
};
using PushRunner = std::function<PushOutcome(const AcceptedPush&)>;

// "HOST:PORT" or "[V6]:PORT" split; absent when malformed or the port is out of range.
std::optional<std::pair<std::string, int>> parseListenAddress(const std::string& text);
bool isLoopbackHost(const std::string& host);
// UTC with milliseconds, e.g. 2026-12-17T05:31:07.412Z, as the page shows times.
std::string isoTime(std::chrono::system_clock::time_point when);

class PushEndpoint {
public:
    static std::unique_ptr<PushEndpoint> start(EndpointConfig config, std::string* problem);
    ~PushEndpoint();
    PushEndpoint(const PushEndpoint&) = delete;
    PushEndpoint& operator=(const PushEndpoint&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" or "https://…".
    std::string baseURL() const;

    // The oldest accepted push not yet taken, waiting up to `timeout`; absent
    // when none came or the endpoint is stopping.
    std::optional<AcceptedPush> nextAccepted(std::chrono::milliseconds timeout);
    // What the run made of the push with this apns-id, for the page.
    void record(const std::string& apnsId, PushOutcome outcome);
    // From now on pushes are answered 503 Shutdown; each HTTP/2 connection gets a GOAWAY
    // with {"reason":"Shutdown"}, connections close and threads end.
    void stop();

    struct Impl;

private:
    explicit PushEndpoint(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace wrfnotify
