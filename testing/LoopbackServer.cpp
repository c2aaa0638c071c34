/*
 * Runs a cpp-httplib server on its own listening thread with a pool of workers. Every method on
 * every path goes through dispatch, which records the request, wakes waiters and then runs the
 * handler registered for the exact path. One mutex and condition variable guard the routes, the
 * recorded requests and the stopping flag, so waitForRequests and pause wake on the same
 * notifications. The ready-made behaviours are handlers registered through handle, and generated
 * bodies are cut from the patternByte sequence.
 */
#include "testing/LoopbackServer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ox::testing {

namespace {

// ASCII case folding byte by byte; the casts to unsigned char keep tolower defined for bytes above
// 127.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Each byte depends only on its absolute offset, so pieces written at any offsets join into the
// same text as pattern(size); offset 27, for example, gives 'b'.
void fillPattern(std::string& out, std::uint64_t offset, std::size_t length) {
    out.resize(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = LoopbackServer::patternByte(offset + i);
}

}  // namespace

// A linear scan in arrival order, so a repeated header yields its first value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::string LoopbackServer::pattern(std::uint64_t size) {
    std::string out;
    fillPattern(out, 0, static_cast<std::size_t>(size));
    return out;
}

LoopbackServer::LoopbackServer() {
    // Enough workers that idle keep-alive connections never starve new ones.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    auto route = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
    // The ".*" pattern accepts every path, which leaves exact-path routing and the 404 to
    // dispatch.
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Patch(".*", route);
    server_.Delete(".*", route);
    server_.Options(".*", route);

    // Without it every small exchange waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    // Zero or a negative port means the bind failed.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a server destroyed
    // right away would never end; the library offers no readiness signal.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the mutex before the notify, so a pause in a behaviour sees it
        // and returns at once instead of sleeping through its full duration.
        stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    // Joining before the members are destroyed matters because the listening thread and the
    // handlers use this object.
    thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::handle(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    // The query is the raw text after the first '?' of the target, and the path comes from the
    // parsed request without it.
    RecordedRequest record{request.method, request.path, {}, {}, request.body};
    if (auto q = request.target.find('?'); q != std::string::npos) record.query = request.target.substr(q + 1);
    for (const auto& [key, value] : request.headers) record.headers.emplace_back(key, value);

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // A request is recorded before its handler runs, also on unrouted paths, so
        // waitForRequests can return while the handler is still answering.
        requests_.push_back(std::move(record));
        // The handler is copied under the lock so that a concurrent handle call replacing the
        // route cannot destroy it mid-call. It then runs outside the lock, because pause takes the
        // same mutex.
        if (auto it = routes_.find(request.path); it != routes_.end()) handler = it->second;
    }
    changed_.notify_all();
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.set_content("not found", "text/plain");
    }
}

void LoopbackServer::serveText(std::string path, std::string body, std::string contentType, int status) {
    handle(std::move(path), [body = std::move(body), contentType = std::move(contentType), status](
                                const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, contentType);
    });
}

void LoopbackServer::serveDelayed(std::string path, std::chrono::milliseconds delay, std::string body,
                                  std::string contentType) {
    handle(std::move(path), [this, delay, body = std::move(body), contentType = std::move(contentType)](
                                const httplib::Request&, httplib::Response& response) {
        // pause's result is ignored, so during teardown the body is still sent, just without the
        // full wait.
        pause(delay);
        response.set_content(body, contentType);
    });
}

void LoopbackServer::serveRedirect(std::string path, std::string location, int status) {
    handle(std::move(path), [location = std::move(location), status](const httplib::Request&,
                                                                     httplib::Response& response) {
        response.status = status;
        response.set_header("Location", location);
        response.set_content("redirecting", "text/plain");
    });
}

void LoopbackServer::serveGenerated(std::string path, GeneratedBody shape) {
    handle(std::move(path), [this, shape](const httplib::Request&, httplib::Response& response) {
        response.status = shape.status;
        // Sends the piece at `offset` (at most `room` bytes); false once the
        // body is complete or the server is stopping.
        auto sendPiece = [this, shape](std::uint64_t offset, std::uint64_t room, httplib::DataSink& sink) {
            if (offset >= shape.size) return false;
            // The first piece goes out at once. A false from pause means the server is stopping,
            // and returning false aborts the body.
            if (offset > 0 && shape.pause.count() > 0 && !pause(shape.pause)) return false;
            // For example, with size 100000, a chunkSize of 65536 and an offset of 65536, the
            // piece is 34464 bytes.
            std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>({shape.chunkSize, room, shape.size - offset}));
            std::string piece;
            fillPattern(piece, offset, length);
            return sink.write(piece.data(), piece.size());
        };
        switch (shape.framing) {
        case Framing::contentLength: {
            // When claimedLength exceeds size, the provider reaches offset size, sendPiece returns
            // false, and the connection is cut short of the declared length.
            std::uint64_t declared = shape.claimedLength.value_or(shape.size);
            response.set_content_provider(
                static_cast<std::size_t>(declared), shape.contentType,
                [shape, sendPiece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Returning false before the declared length cuts the connection.
                    return sendPiece(offset, length, sink);
                });
            break;
        }
        case Framing::chunked:
            // The header is sent alongside the chunked encoding, which makes the two framings
            // disagree.
            if (shape.claimedLength) response.set_header("Content-Length", std::to_string(*shape.claimedLength));
            response.set_chunked_content_provider(
                shape.contentType, [shape, sendPiece](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= shape.size) {
                        // done() ends the chunked body with its terminating chunk, and returning
                        // true tells the library the provider succeeded.
                        sink.done();
                        return true;
                    }
                    return sendPiece(offset, shape.size - offset, sink);
                });
            break;
        case Framing::untilClose:
            response.set_header("Connection", "close");
            // Failing the provider at the end is what makes the library close
            // the connection at once; done() would hold it open until its
            // keep-alive time-out.
            response.set_content_provider(
                shape.contentType, [shape, sendPiece](std::size_t offset, httplib::DataSink& sink) {
                    return sendPiece(offset, shape.size - offset, sink);
                });
            break;
        }
    });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requestsTo(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every notify, whether it comes from a new request or from
    // shutdown, so a wait at teardown lasts until its timeout unless enough requests have arrived.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::pause(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    // Returns false only when stopping_ becomes true before the duration passes.
    return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

}  // namespace ox::testing
