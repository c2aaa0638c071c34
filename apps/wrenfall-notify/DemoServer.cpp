/*
 * Builds and runs the demo's loopback HTTP server with cpp-httplib, and writes its sample image as
 * a PNG by hand with zlib. start registers three routes and a logger, binds a free port, and only
 * then starts the thread that serves; the destructor stops that server and joins the thread.
 * Handlers run on the server's threads and append to the usage and log vectors under one mutex,
 * and the accessors return copies under the same lock.
 */
#include "apps/wrenfall-notify/DemoServer.h"

#include <zlib.h>

#include <cstdint>

namespace wrfnotify {

namespace {

// Four bytes, most significant first, as PNG stores every integer.
void putBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// One PNG chunk: data length, four-letter type, data, then a CRC-32 over the type and data but not
// the length.
void putChunk(std::string& out, const char type[4], const std::string& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::string typed(type, 4);
    typed += data;
    out += typed;
    // crc32(0, nullptr, 0) yields zlib's initial CRC value, which the second call then extends.
    const auto crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(typed.data()),
                           static_cast<uInt>(typed.size()));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string makeSamplePNG(int width, int height) {
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, no filter, no interlace

    std::string raw;
    // Each scanline is a filter-type byte, then width RGBA pixels. Red runs 40 to 240 across and
    // green 90 to 210 down; for width 16, x = 15 gives 40 + 200 × 15 / 15 = 240. The max(1, …)
    // keeps a one-pixel side from dividing by zero.
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        for (int x = 0; x < width; ++x) {
            raw.push_back(static_cast<char>(40 + 200 * x / std::max(1, width - 1)));
            raw.push_back(static_cast<char>(90 + 120 * y / std::max(1, height - 1)));
            raw.push_back(static_cast<char>(160));
            raw.push_back(static_cast<char>(255));
        }
    }
    // compressBound is the worst case; the buffer is cut to the size compress2 reports back
    // through size.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    compressed.resize(size);

    // The eight-byte PNG signature, then header, image data and end chunks in the order the format
    // requires.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", {});
    return png;
}

const std::string& DemoServer::localizationDocument() {
    static const std::string document = R"({
  "en": {"title": "A wren was spotted near you",
         "subtitle": "Wrenfall sightings",
         "body": "Someone nearby shared a photo of a wren. Take a look!"},
  "de": {"title": "In deiner N\u00e4he wurde ein Zaunk\u00f6nig gesichtet",
         "subtitle": "Wrenfall-Sichtungen",
         "body": "Jemand aus deiner N\u00e4he hat ein Foto eines Zaunk\u00f6nigs geteilt. Schau es dir an!"}
}
)";
    return document;
}

std::unique_ptr<DemoServer> DemoServer::start(std::string* problem) {
    std::unique_ptr<DemoServer> server(new DemoServer());
    // The lambdas hold this raw pointer; it stays valid because the destructor stops the server
    // and joins its thread before any member goes away.
    DemoServer* self = server.get();
    const std::string png = makeSamplePNG(16, 16);
    server->server_.set_tcp_nodelay(true);  // no delayed-ACK stalls between a response head and its body
    server->server_.set_logger([self](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard guard(self->mutex_);
        self->log_.push_back(request.method + " " + request.path);
    });
    server->server_.Get("/media/wrenfall.png", [png](const httplib::Request&, httplib::Response& response) {
        response.set_content(png, "image/png");
    });
    server->server_.Get("/localization/demo.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(localizationDocument(), "application/json");
    });
    server->server_.Post("/usage", [self](const httplib::Request& request, httplib::Response& response) {
        self->record(request);
        response.set_content(R"({"status":"accepted"})", "application/json");
    });
    // A port of 0 or less means binding failed; problem may be null.
    server->port_ = server->server_.bind_to_any_port("127.0.0.1");
    if (server->port_ <= 0) {
        if (problem) *problem = "cannot listen on a loopback port";
        return nullptr;
    }
    // Listening starts only after a successful bind, so baseURL already names the right port when
    // start returns.
    server->thread_ = std::thread([self] { self->server_.listen_after_bind(); });
    return server;
}

DemoServer::~DemoServer() {
    // Stopping first makes listen_after_bind return; otherwise the join would block.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void DemoServer::record(const httplib::Request& request) {
    std::lock_guard guard(mutex_);
    // Headers the request lacks come back from httplib as empty strings.
    usage_.push_back({request.method, request.path, request.get_header_value("Content-Type"),
                      request.get_header_value("Accept"), request.body});
}

std::string DemoServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<DemoServer::Received> DemoServer::usageRequests() const {
    std::lock_guard guard(mutex_);
    // Returns a copy, so callers can read it while requests keep arriving.
    return usage_;
}

std::vector<std::string> DemoServer::requestLog() const {
    std::lock_guard guard(mutex_);
    return log_;
}

}  // namespace wrfnotify
