/*
 * Runs a local endpoint that receives pushes. PushEndpoint::start binds a listening socket,
 * optionally behind a freshly made self-signed TLS certificate, and starts an accept thread that
 * gives each connection its own worker thread. A worker speaks HTTP/2 through nghttp2, or HTTP/1.1
 * for plain browser requests. Every request goes through route, which serves the status page, its
 * JSON listing and preview images and hands everything else to push, where checkPush decides.
 * Pushes to /3/device/ paths become records for the page, and accepted ones also queue for
 * nextAccepted. One mutex guards the queue, records, generation and workers, and stop wakes the
 * accept thread, shuts the workers' reading sides and joins every thread.
 */
#include "apps/wrenfall-notify/PushEndpoint.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/core/Value.h"
#include "platform/json/JSONSerialization.h"

namespace wrfnotify {

namespace {

// More connections than this at once are closed on arrival: each has a thread.
constexpr std::size_t kMaximumConnections = 256;
// Request headers beyond this reset the stream; an HTTP/1.1 head beyond it closes the connection.
constexpr std::size_t kMaximumHeaderBytes = 16 * 1024;
// The page's memory: older pushes drop out.
constexpr std::size_t kKeptRecords = 500;
// A client that stops reading cannot hold a connection's thread (and stop()) longer than this.
constexpr int kSendTimeoutSeconds = 5;

// Pops the oldest entry from this thread's OpenSSL error queue, so it must run before further
// OpenSSL calls can add errors of their own. With nothing queued the text stays "unknown error".
std::string openSSLError() {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code) ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Escapes the five characters that matter in HTML, so the result fits inside element text and
// inside double- or single-quoted attributes alike.
std::string escapeHTML(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A socket, with TLS over it or not; blocking I/O.
struct Channel {
    int fd = -1;
    SSL* ssl = nullptr;
    ~Channel() {
        if (ssl) SSL_free(ssl);
    }
    bool timedOut = false;  // the last read ended because the connection was idle
    // Returns a positive byte count, or -1 for end of stream, error or timeout alike; timedOut
    // tells the idle case apart so the HTTP/2 loop can say why it closes.
    long read(char* buffer, std::size_t size) {
        timedOut = false;
        if (ssl) {
            const int n = SSL_read(ssl, buffer, static_cast<int>(size));
            // On a blocking socket with SO_RCVTIMEO set, an expired receive timeout surfaces from
            // SSL_read as WANT_READ, which is taken here as idleness.
            if (n <= 0 && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) timedOut = true;
            return n > 0 ? n : -1;
        }
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, size, 0);
            // An interrupted recv is retried rather than treated as a closed connection.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
            return n > 0 ? static_cast<long>(n) : -1;
        }
    }
    // Loops until every byte is out, because both send and SSL_write may accept only part. It
    // returns false on any failure, including the send timeout that SO_SNDTIMEO sets.
    bool writeAll(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            long n;
            if (ssl) {
                const int w = SSL_write(ssl, data, static_cast<int>(size));
                n = w > 0 ? w : -1;
            } else {
                // MSG_NOSIGNAL makes writing to a peer that has gone return EPIPE instead of
                // raising SIGPIPE and killing the process.
                n = ::send(fd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

}  // namespace

// Splits "host:port", with IPv6 hosts in brackets. For example, "[::1]:8443" gives ("::1", 8443)
// and "localhost:8080" gives ("localhost", 8080).
std::optional<std::pair<std::string, int>> parseListenAddress(const std::string& text) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // An unbracketed text must hold exactly one colon, so a bare IPv6 address such as "::1:80"
        // is refused rather than split in the wrong place.
        if (colon == std::string::npos || text.find(':') != colon) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The five-digit cap keeps stoi well inside int range before the 65535 check. "0" passes and
    // is kept as is.
    if (host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    const int number = std::stoi(port);
    if (number > 65535) return std::nullopt;
    return std::make_pair(host, number);
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Formats UTC with milliseconds. A time 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
std::string isoTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

struct PushEndpoint::Impl {
    struct Record {
        AcceptedPush push;  // the refused ones carry what could be read of them
        std::chrono::system_clock::time_point received;
        int status = 200;
        std::string reason;
        std::optional<PushOutcome> outcome;
    };
    // Owned by the workers list. The thread's fd becomes -1 once serve has closed it, and done is
    // set last, so a worker marked done has nothing left to touch and can be joined.
    struct Worker {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };

    EndpointConfig config;
    int listenFd = -1;
    // stop writes one byte to the write end to wake acceptLoop's poll, which would otherwise wait
    // forever for the next connection.
    int wakePipe[2] = {-1, -1};
    int boundPort = 0;
    SSL_CTX* tls = nullptr;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<AcceptedPush> queue;          // guarded by mutex
    std::vector<Record> records;             // guarded by mutex
    // The page embeds this number and polls /pushes.json for it, reloading when it differs.
    std::uint64_t generation = 0;            // guarded by mutex: bumps with every change the page shows
    std::list<std::unique_ptr<Worker>> workers;  // guarded by mutex

    // start's failure paths rely on this alone to close the socket, pipe and TLS context they had
    // already opened.
    ~Impl() {
        if (listenFd >= 0) ::close(listenFd);
        for (int fd : wakePipe)
            if (fd >= 0) ::close(fd);
        if (tls) SSL_CTX_free(tls);
    }

    // Seconds since the epoch, from config.clock when given, so checkPush and the 410 timestamp
    // can run on a controlled clock.
    std::int64_t now() const {
        return config.clock ? config.clock() : static_cast<std::int64_t>(std::time(nullptr));
    }

    bool setUpTLS(std::string* problem);
    void acceptLoop();
    void serve(Worker* worker);
    void serveHTTP2(Channel& channel, std::string initial);
    void serveHTTP1(Channel& channel, std::string initial);
    Response route(const PushHead& head, std::string_view body, std::size_t size);
    Response push(const PushHead& head, std::string_view body, std::size_t size);
    Response page();
    Response listing();
    Response preview(std::string_view id);
};

// ---- TLS ------------------------------------------------------------------

bool PushEndpoint::Impl::setUpTLS(std::string* problem) {
    auto fail = [&](std::string what) {
        *problem = "cannot set up TLS: " + what;
        return false;
    };
    // A new P-256 key on every start; the certificate below is signed with it and exists only for
    // this run.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return fail(openSSLError());
    X509* certificate = X509_new();
    bool ok = certificate != nullptr;
    if (ok) {
        // The current time serves as the serial number, so certificates made on different starts
        // differ.
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(std::time(nullptr)));
        // The value 2 means X.509 version 3, which the subjectAltName extension below requires.
        X509_set_version(certificate, 2);
        // Valid from one hour ago, to allow for clock skew between peers, until 30 days from now.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("wrenfall-notify local push endpoint"), -1,
                                   -1, 0);
        // Issuer equals subject: the certificate is self-signed.
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
        std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
        if (!isLoopbackHost(config.host)) {
            in_addr v4{};
            in6_addr v6{};
            const bool literal = ::inet_pton(AF_INET, config.host.c_str(), &v4) == 1 ||
                                 ::inet_pton(AF_INET6, config.host.c_str(), &v6) == 1;
            names += (literal ? ",IP:" : ",DNS:") + config.host;
        }
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, names.c_str());
        ok = san && X509_add_ext(certificate, san, -1) == 1;
        X509_EXTENSION_free(san);
        ok = ok && X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (ok) {
        tls = SSL_CTX_new(TLS_server_method());
        ok = tls && SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION) == 1 &&
             SSL_CTX_use_certificate(tls, certificate) == 1 && SSL_CTX_use_PrivateKey(tls, key) == 1;
    }
    // Captured now, while the error queue still holds the reason from the steps above.
    std::string reason = ok ? "" : openSSLError();
    // The PEM file lets clients trust this certificate. A failure to write it stops start even
    // though the TLS context is ready.
    if (ok && config.certificateFile) {
        FILE* out = std::fopen(config.certificateFile->c_str(), "w");
        ok = out && PEM_write_X509(out, certificate) == 1;
        if (out) ok = (std::fclose(out) == 0) && ok;
        if (!ok) {
            X509_free(certificate);
            EVP_PKEY_free(key);
            *problem = "cannot write the certificate to " + config.certificateFile->string();
            return false;
        }
    }
    // The context keeps its own references to the certificate and key, so the local ones are
    // released on every path.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ok) return fail(reason);
    // When the client uses ALPN, the server picks the protocol; serve reads the choice after the
    // handshake.
    SSL_CTX_set_alpn_select_cb(
        tls,
        [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned int inLength,
           void*) {
            // A length-prefixed ALPN list offering h2, then http/1.1.
            static const unsigned char kOffered[] = "\x02h2\x08http/1.1";
            unsigned char* chosen = nullptr;
            // The server list is passed first, so its order wins: h2 is chosen whenever the client
            // offers it. With no common protocol, NOACK continues without ALPN and serve sniffs
            // the first bytes instead.
            if (SSL_select_next_proto(&chosen, outLength, kOffered, sizeof kOffered - 1, in, inLength) !=
                OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_NOACK;
            *out = chosen;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    return true;
}

// ---- connections ------------------------------------------------------------

void PushEndpoint::Impl::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checking stopping as well as the pipe means a connection that raced with stop is not
        // accepted.
        if (stopping || fds[1].revents) return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // SO_RCVTIMEO takes seconds plus microseconds. An idleTimeout of 1500 ms becomes 1500000
        // µs, which is {1, 500000}.
        const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(config.idleTimeout).count();
        const timeval receive{static_cast<time_t>(idle / 1000000), static_cast<suseconds_t>(idle % 1000000)};
        const timeval send{kSendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
        std::lock_guard lock(mutex);
        // Threads of closed connections are joined here, so their number stays bounded.
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        // The cap counts live workers only, after finished ones have been joined and erased. Past
        // it the connection is closed unanswered.
        if (workers.size() >= kMaximumConnections) {
            ::close(fd);
            continue;
        }
        auto worker = std::make_unique<Worker>();
        worker->fd = fd;
        Worker* raw = worker.get();
        // The raw pointer stays valid because the Worker is owned by the list until its thread has
        // been joined.
        worker->thread = std::thread([this, raw] { serve(raw); });
        workers.push_back(std::move(worker));
    }
}

void PushEndpoint::Impl::serve(Worker* worker) {
    {
        Channel channel;
        channel.fd = worker->fd;
        bool http2 = false;
        std::string initial;
        bool usable = true;
        if (tls) {
            channel.ssl = SSL_new(tls);
            // Any failure in SSL setup or the handshake skips serving, but the socket is still
            // closed below.
            usable = channel.ssl && SSL_set_fd(channel.ssl, channel.fd) == 1 && SSL_accept(channel.ssl) == 1;
            if (usable) {
                const unsigned char* protocol = nullptr;
                unsigned int length = 0;
                SSL_get0_alpn_selected(channel.ssl, &protocol, &length);
                http2 = length == 2 && std::memcmp(protocol, "h2", 2) == 0;
            }
        }
        if (usable && !http2) {
            // Cleartext, or TLS without ALPN: the first bytes tell HTTP/2's preface from an HTTP/1.1 request.
            char buffer[4096];
            // At least four bytes are needed to compare against "PRI ", the start of HTTP/2's
            // connection preface. Whatever is read here is handed on, so no request bytes are
            // lost.
            while (usable && initial.size() < 4) {
                const long n = channel.read(buffer, sizeof buffer);
                if (n <= 0) usable = false;
                else initial.append(buffer, static_cast<std::size_t>(n));
            }
            http2 = usable && initial.compare(0, 4, "PRI ") == 0;
        }
        if (usable) {
            if (http2) serveHTTP2(channel, std::move(initial));
            else serveHTTP1(channel, std::move(initial));
        }
        // Sends TLS close_notify before the Channel frees the SSL object at the end of this block.
        if (channel.ssl) SSL_shutdown(channel.ssl);
    }
    {
        // The fd is closed and marked -1 under the mutex because stop shuts down every fd >= 0
        // under the same lock. Without this, stop could act on a closed, or reused, descriptor.
        std::lock_guard lock(mutex);
        ::close(worker->fd);
        worker->fd = -1;
    }
    // Set only after everything else, so the acceptor joins a thread that has finished its work.
    worker->done = true;
}

namespace {

struct H2Stream {
    PushHead head;
    // Name and value bytes of this stream's headers so far, checked against kMaximumHeaderBytes.
    std::size_t headerBytes = 0;
    // size counts every DATA byte received, while body keeps only the first limit + 1. checkPush
    // can then tell an oversized payload without it being stored.
    std::string body;  // at most the largest limit + 1 bytes
    std::size_t size = 0;
    // The response body lives in the stream because nghttp2 pulls it later through
    // readResponseBody; sent is how far it has been handed out.
    std::string responseBody;
    std::size_t sent = 0;
};

struct H2Connection {
    PushEndpoint::Impl* endpoint;
    std::function<Response(const PushHead&, std::string_view, std::size_t)> route;
    std::map<std::int32_t, H2Stream> streams;
};

// The nv entry only points into the strings, so they must stay alive until the submit call has
// used them.
nghttp2_nv header(const std::string& name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

// Hands nghttp2 the next slice of the body and marks end of stream once all of it has gone. A
// 40000-byte body read with length 16384 goes out as 16384, 16384, then 7232 with EOF.
ssize_t readResponseBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                         std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* stream = static_cast<H2Stream*>(source->ptr);
    const std::size_t n = std::min(length, stream->responseBody.size() - stream->sent);
    std::memcpy(buffer, stream->responseBody.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == stream->responseBody.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

int respond(nghttp2_session* session, std::int32_t id, H2Stream& stream, const Response& response) {
    const std::string status = std::to_string(response.status);
    const std::string statusName = ":status", lengthName = "content-length";
    const std::string length = std::to_string(response.body.size());
    std::vector<nghttp2_nv> headers{header(statusName, status)};
    for (const auto& [name, value] : response.headers) headers.push_back(header(name, value));
    // An empty body gets no content-length and no data provider, so the HEADERS frame ends the
    // stream by itself.
    if (!response.body.empty()) headers.push_back(header(lengthName, length));
    stream.responseBody = response.body;
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = readResponseBody;
    return nghttp2_submit_response(session, id, headers.data(), headers.size(),
                                   response.body.empty() ? nullptr : &provider);
}

}  // namespace

void PushEndpoint::Impl::serveHTTP2(Channel& channel, std::string initial) {
    H2Connection connection{this, [this](const PushHead& h, std::string_view b, std::size_t s) { return route(h, b, s); },
                            {}};
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    // Stream state is created only for request HEADERS; the later callbacks ignore frames for
    // streams they do not know.
    nghttp2_session_callbacks_set_on_begin_headers_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* data) {
            auto* c = static_cast<H2Connection*>(data);
            if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
                c->streams[frame->hd.stream_id];
            return 0;
        });
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* data) {
            auto* c = static_cast<H2Connection*>(data);
            auto it = c->streams.find(frame->hd.stream_id);
            if (it == c->streams.end()) return 0;
            H2Stream& stream = it->second;
            stream.headerBytes += nameLength + valueLength;
            // A temporal failure resets only this stream, as kMaximumHeaderBytes promises; the
            // connection stays open.
            if (stream.headerBytes > kMaximumHeaderBytes) return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
            std::string key(reinterpret_cast<const char*>(name), nameLength);
            std::string text(reinterpret_cast<const char*>(value), valueLength);
            // Of the pseudo-headers, only :method and :path are kept. :scheme, :authority and the
            // rest are dropped, and ordinary headers keep their order.
            if (key == ":method") stream.head.method = std::move(text);
            else if (key == ":path") stream.head.path = std::move(text);
            else if (!key.empty() && key[0] != ':') stream.head.headers.emplace_back(std::move(key), std::move(text));
            return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                      void* user) {
            auto* c = static_cast<H2Connection*>(user);
            auto it = c->streams.find(id);
            if (it == c->streams.end()) return 0;
            H2Stream& stream = it->second;
            stream.size += length;
            // room is how much more body may be stored, never negative. If the limit were 100, a
            // first chunk of 150 bytes would keep 101 and count 150, and later chunks would keep
            // nothing.
            const std::size_t room = kVoIPPayloadLimit + 1 - std::min(stream.body.size(), kVoIPPayloadLimit + 1);
            stream.body.append(reinterpret_cast<const char*>(data), std::min(room, length));
            return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, [](nghttp2_session* session, const nghttp2_frame* frame, void* data) {
            auto* c = static_cast<H2Connection*>(data);
            // A request is complete on END_STREAM, whether that comes with HEADERS (no body) or
            // with the last DATA frame; only then is it routed and answered.
            if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
                !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
                return 0;
            auto it = c->streams.find(frame->hd.stream_id);
            if (it == c->streams.end()) return 0;
            H2Stream& stream = it->second;
            const Response response = c->route(stream.head, stream.body, stream.size);
            return respond(session, frame->hd.stream_id, stream, response) == 0
                       ? 0
                       : static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
        });
    // Stream state is dropped once nghttp2 closes the stream, after its response has been sent or
    // the stream has been reset.
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, std::int32_t id, std::uint32_t, void* data) {
            static_cast<H2Connection*>(data)->streams.erase(id);
            return 0;
        });
    nghttp2_session* session = nullptr;
    nghttp2_session_server_new(&session, callbacks, &connection);
    nghttp2_session_callbacks_del(callbacks);
    // Queued before any input is fed, so the server's SETTINGS frame goes out first in the first
    // flush.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
                                               {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaximumHeaderBytes}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));

    // Feeds received bytes to nghttp2, which runs the callbacks above synchronously; false means
    // the session hit a fatal error.
    auto feed = [&](const std::string& bytes) {
        const ssize_t n = nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                   bytes.size());
        // A fatal error leaves nothing queued: say goodbye ourselves before closing.
        if (n < 0) nghttp2_session_terminate_session(session, NGHTTP2_PROTOCOL_ERROR);
        return n >= 0;
    };
    // Drains everything nghttp2 has queued to the socket. It returns false on a library error or a
    // failed write, and true once nothing is left.
    auto flush = [&] {
        for (;;) {
            const std::uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session, &data);
            if (n <= 0) return n == 0;
            if (!channel.writeAll(data, static_cast<std::size_t>(n))) return false;
        }
    };
    // The preface bytes already read by serve are fed first.
    bool open = feed(initial);
    char buffer[16384];
    for (;;) {
        if (!flush() || !open) break;
        // The session ends on its own when nghttp2 has nothing left to read or write, such as
        // after a GOAWAY exchange.
        if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) break;
        const long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) {
            // Quiet too long, or the endpoint stopping (it shuts the reading side): the service
            // says why in the GOAWAY's debug data.
            const char* reason = stopping ? "Shutdown" : channel.timedOut ? "IdleTimeout" : nullptr;
            if (reason) {
                const std::string data = reasonBody(reason);
                // The last processed stream ID tells the client which of its streams were handled,
                // so it can retry the rest elsewhere.
                nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session),
                                      NGHTTP2_NO_ERROR, reinterpret_cast<const std::uint8_t*>(data.data()),
                                      data.size());
                flush();
            }
            break;
        }
        open = feed(std::string(buffer, static_cast<std::size_t>(n)));
    }
    nghttp2_session_del(session);
}

// Only the request line is used, and the connection is closed after one response. This path serves
// the browser page, not pushes.
void PushEndpoint::Impl::serveHTTP1(Channel& channel, std::string initial) {
    std::string head = std::move(initial);
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // An oversized head, or a peer that closes before the blank line, ends the connection
        // without any reply.
        if (head.size() > kMaximumHeaderBytes) return;
        const long n = channel.read(buffer, sizeof buffer);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(head.substr(0, head.find("\r\n")));
    PushHead request;
    std::string version;
    lines >> request.method >> request.path >> version;
    Response response;
    // A GET or HEAD is routed with an empty body. Anything else gets 505 here, because pushes are
    // accepted only over HTTP/2.
    if (request.method == "GET" || request.method == "HEAD") {
        response = route(request, "", 0);
    } else {
        response.status = 505;
        response.headers = {{"content-type", "text/plain; charset=utf-8"}};
        response.body = "the push API is served over HTTP/2 only\n";
    }
    std::ostringstream out;
    // Any status other than 200 is sent with the reason phrase "Error".
    out << "HTTP/1.1 " << response.status << ' ' << (response.status == 200 ? "OK" : "Error") << "\r\n";
    for (const auto& [name, value] : response.headers) out << name << ": " << value << "\r\n";
    out << "content-length: " << response.body.size() << "\r\nconnection: close\r\n\r\n";
    // HEAD keeps the content-length of the full body but leaves the body itself out.
    if (request.method != "HEAD") out << response.body;
    const std::string bytes = out.str();
    channel.writeAll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// ---- what is answered ---------------------------------------------------------

Response PushEndpoint::Impl::route(const PushHead& head, std::string_view body, std::size_t size) {
    // The query string is dropped before matching, so "/pushes.json?x=1" serves the listing.
    const std::string_view path = std::string_view(head.path).substr(0, head.path.find('?'));
    if (head.method == "GET" || head.method == "HEAD") {
        if (path == "/") return page();
        if (path == "/pushes.json") return listing();
        // Nine characters is the length of "/preview/", so "/preview/abc.png" passes "abc.png" on.
        if (path.rfind("/preview/", 0) == 0) return preview(path.substr(9));
    }
    // Everything not matched above, including GETs to other paths, goes to push, where checkPush
    // decides the status.
    return push(head, body, size);
}

Response PushEndpoint::Impl::push(const PushHead& head, std::string_view body, std::size_t size) {
    PushCheck check = checkPush(head, body, size, config.policy, now());
    // During shutdown a push that would have been accepted is refused with 503, so none is queued
    // after stop began.
    if (stopping && check.status == 200) {
        check.status = 503;
        check.reason = "Shutdown";
        check.push.reset();
    }
    Response response;
    response.status = check.status;
    response.headers.emplace_back("apns-id", check.apnsId);
    const bool device = std::string_view(head.path).rfind("/3/device/", 0) == 0;
    if (check.status != 200) {
        response.headers.emplace_back("content-type", "application/json");
        std::optional<std::int64_t> timestamp;
        // For status 410, checkPush's reason goes out with a timestamp in milliseconds taken from
        // now().
        if (check.status == 410) timestamp = now() * 1000;
        response.body = reasonBody(check.reason, timestamp);
    }
    // Only requests to /3/device/ paths are recorded and queued; others are answered without
    // leaving a trace on the page.
    if (!device) return response;
    std::lock_guard lock(mutex);
    Record record;
    record.received = std::chrono::system_clock::now();
    record.status = check.status;
    record.reason = check.reason;
    if (check.push) {
        record.push = *check.push;
        queue.push_back(*check.push);
    } else {
        record.push.apnsId = check.apnsId;
        // For a refused push, the device token is taken straight from the path after "/3/device/"
        // (ten characters), at most 80 of them; the topic is cut at 255.
        record.push.deviceToken = head.path.substr(10, 80);
        for (const auto& [name, value] : head.headers)
            if (name == "apns-topic") record.push.topic = value.substr(0, 255);
    }
    records.push_back(std::move(record));
    // Records are kept in arrival order; past kKeptRecords the oldest is dropped.
    if (records.size() > kKeptRecords) records.erase(records.begin());
    ++generation;
    // Only an accepted push wakes nextAccepted; refused ones change just the page.
    if (check.push) arrived.notify_all();
    return response;
}

namespace {

// Turns a record into one listing entry. Push details appear only for accepted records, and run
// results only after record has attached an outcome.
ox::Value recordValue(const PushEndpoint::Impl::Record& record) {
    ox::Dictionary item{{"apns_id", record.push.apnsId},
                        {"received", isoTime(record.received)},
                        {"status", static_cast<std::int64_t>(record.status)},
                        {"device_token", record.push.deviceToken},
                        {"topic", record.push.topic}};
    if (!record.reason.empty()) item.emplace("reason", record.reason);
    if (record.status == 200) {
        item.emplace("push_type", record.push.pushType);
        item.emplace("priority", static_cast<std::int64_t>(record.push.priority));
        if (record.push.collapseId) item.emplace("collapse_id", *record.push.collapseId);
        item.emplace("payload", record.push.payload);
    }
    if (record.outcome) {
        item.emplace("verdict", record.outcome->verdict);
        item.emplace("printed", record.outcome->printed);
        ox::Array timeline;
        for (const auto& step : record.outcome->timeline) timeline.emplace_back(step);
        item.emplace("timeline", timeline);
        if (record.outcome->preview) item.emplace("preview", "/preview/" + record.push.apnsId + ".png");
    }
    return item;
}

}  // namespace

// Records are copied under the mutex, together with the generation they belong to, and serialised
// after the lock is released. A serialisation failure yields "{}".
Response PushEndpoint::Impl::listing() {
    ox::Array items;
    std::uint64_t current;
    {
        std::lock_guard lock(mutex);
        for (const auto& record : records) items.push_back(recordValue(record));
        current = generation;
    }
    ox::Dictionary body{{"generation", current}, {"pushes", items}};
    return {200, {{"content-type", "application/json"}, {"cache-control", "no-store"}},
            ox::JSONSerialization::dataWithJSONObject(body).value_or("{}")};
}

// Serves the preview image of a recorded run. For example, "abc.png" looks up the record with
// apns-id "abc".
Response PushEndpoint::Impl::preview(std::string_view id) {
    constexpr std::string_view kSuffix = ".png";
    Response missing{404, {{"content-type", "text/plain; charset=utf-8"}}, "no such preview\n"};
    // The id must end in ".png" with at least one character before it; anything else is 404.
    if (id.size() <= kSuffix.size() || id.substr(id.size() - kSuffix.size()) != kSuffix) return missing;
    id.remove_suffix(kSuffix.size());
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard lock(mutex);
        // Only a preview a run recorded is served: the URL never names a file itself.
        for (const auto& record : records)
            if (record.push.apnsId == id && record.outcome && record.outcome->preview) file = record.outcome->preview;
    }
    if (!file) return missing;
    // The file is read after the lock is released, and a file that has since gone is answered with
    // 404.
    std::ifstream in(*file, std::ios::binary);
    if (!in) return missing;
    return {200, {{"content-type", "image/png"}},
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

Response PushEndpoint::Impl::page() {
    std::ostringstream html;
    std::uint64_t current;
    // The lock is held for the whole render so the listed records and the embedded generation
    // agree.
    std::lock_guard lock(mutex);
    current = generation;
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>wrenfall-notify: pushes received</title>\n"
            "<style>body{font-family:sans-serif;margin:1em}article{border:1px solid #ccc;border-radius:6px;"
            "padding:.5em 1em;margin:.5em 0}pre{white-space:pre-wrap;background:#f6f6f6;padding:.4em}"
            ".refused{border-color:#d33}img{max-width:380px;display:block}</style></head>\n<body>\n"
            "<h1>Pushes received</h1>\n<p id=\"count\">"
         << records.size() << " received</p>\n<main id=\"pushes\">\n";
    // Newest first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const Record& record = *it;
        html << "<article class=\"push" << (record.status == 200 ? "" : " refused") << "\" data-apns-id=\""
             << escapeHTML(record.push.apnsId) << "\">\n<h2>" << escapeHTML(record.push.apnsId) << "</h2>\n<p>"
             << isoTime(record.received) << " &middot; " << record.status
             << (record.reason.empty() ? "" : " " + escapeHTML(record.reason)) << " &middot; topic "
             << escapeHTML(record.push.topic) << " &middot; device " << escapeHTML(record.push.deviceToken)
             << "</p>\n";
        if (record.status == 200) {
            html << "<pre class=\"payload\">" << escapeHTML(record.push.payload) << "</pre>\n";
            if (!record.outcome) {
                html << "<p class=\"verdict\">waiting for its run</p>\n";
            } else {
                html << "<p class=\"verdict\">" << escapeHTML(record.outcome->verdict) << "</p>\n";
                if (record.outcome->preview)
                    html << "<img alt=\"preview\" src=\"/preview/" << escapeHTML(record.push.apnsId) << ".png\">\n";
                html << "<ol class=\"timeline\">";
                for (const auto& step : record.outcome->timeline) html << "<li>" << escapeHTML(step) << "</li>";
                html << "</ol>\n<pre class=\"printed\">" << escapeHTML(record.outcome->printed) << "</pre>\n";
            }
        }
        html << "</article>\n";
    }
    // Polls the state's generation and reloads when something changed.
    html << "</main>\n<script>\nconst shown = " << current
         << ";\nsetInterval(() => fetch('/pushes.json', {cache: 'no-store'}).then(r => r.json())"
            ".then(s => { if (s.generation !== shown) location.reload(); }).catch(() => {}), 1000);\n"
            "</script>\n</body></html>\n";
    return {200, {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}}, html.str()};
}

// ---- the public face ------------------------------------------------------------

PushEndpoint::PushEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Order matters. Refuse remote hosts without TLS and permission, set up TLS, bind and listen,
// learn the port, then make the wake pipe. The accept thread starts last, once nothing can fail
// any more.
std::unique_ptr<PushEndpoint> PushEndpoint::start(EndpointConfig config, std::string* problem) {
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    const std::string& host = impl->config.host;
    const std::string where = host + ":" + std::to_string(impl->config.port);
    // A non-loopback host is served only when both tls and allowRemote are set.
    if (!isLoopbackHost(host) && !(impl->config.tls && impl->config.allowRemote)) {
        *problem = host + " is not a loopback address: serving beyond this machine needs --tls and --allow-remote";
        return nullptr;
    }
    if (impl->config.tls && !impl->setUpTLS(problem)) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(impl->config.port);
    if (const int rc = ::getaddrinfo(host == "localhost" ? "127.0.0.1" : host.c_str(), port.c_str(), &hints, &found);
        rc != 0) {
        *problem = "cannot listen on " + where + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    // Only the first address getaddrinfo returns is tried.
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
    // errno is saved here, before freeaddrinfo and close can change it.
    const int error = errno;
    ::freeaddrinfo(found);
    if (!bound) {
        if (fd >= 0) ::close(fd);
        *problem = "cannot listen on " + where + ": " + std::strerror(error);
        return nullptr;
    }
    impl->listenFd = fd;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // With port 0 the kernel picks a free port; getsockname reports the one actually bound, which
    // port() and baseURL() then give out.
    impl->boundPort = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (::pipe2(impl->wakePipe, O_CLOEXEC) != 0) {
        *problem = std::string("cannot listen on ") + where + ": " + std::strerror(errno);
        return nullptr;
    }
    Impl* raw = impl.get();
    // impl is owned by the returned PushEndpoint, which joins this thread in stop before impl can
    // be destroyed.
    impl->acceptor = std::thread([raw] { raw->acceptLoop(); });
    return std::unique_ptr<PushEndpoint>(new PushEndpoint(std::move(impl)));
}

PushEndpoint::~PushEndpoint() { stop(); }

// Safe to call more than once: the exchange lets only the first call do the work, and the
// destructor calls it again.
void PushEndpoint::stop() {
    if (impl_->stopping.exchange(true)) return;
    const char byte = 0;
    (void)!::write(impl_->wakePipe[1], &byte, 1);
    // The acceptor is joined first so no new worker can be added while the workers are being shut
    // down.
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::list<std::unique_ptr<Impl::Worker>> workers;
    {
        std::lock_guard lock(impl_->mutex);
        // Blocked reads return once their socket's reading side is shut down; the writing
        // side stays open for the goodbye.
        for (auto& worker : impl_->workers)
            if (worker->fd >= 0) ::shutdown(worker->fd, SHUT_RD);
        // Workers are joined outside the lock, because a finishing worker takes the same mutex in
        // serve and push.
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) worker->thread.join();
    // Wakes callers waiting in nextAccepted, so they see stopping instead of waiting out their
    // timeout.
    impl_->arrived.notify_all();
}

int PushEndpoint::port() const { return impl_->boundPort; }

std::string PushEndpoint::baseURL() const {
    const std::string& host = impl_->config.host;
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(impl_->config.tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(impl_->boundPort);
}

// Waits up to timeout for a push. Pushes already queued are still handed out after stop; null
// means timeout, or stop with an empty queue.
std::optional<AcceptedPush> PushEndpoint::nextAccepted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    impl_->arrived.wait_for(lock, timeout, [&] { return !impl_->queue.empty() || impl_->stopping; });
    if (impl_->queue.empty()) return std::nullopt;
    AcceptedPush push = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    return push;
}

// Attaches a run's outcome to the newest accepted record with this apns-id and bumps the
// generation so the page reloads. An unknown id, or one that aged out of the records, is ignored.
void PushEndpoint::record(const std::string& apnsId, PushOutcome outcome) {
    std::lock_guard lock(impl_->mutex);
    for (auto it = impl_->records.rbegin(); it != impl_->records.rend(); ++it) {
        if (it->push.apnsId == apnsId && it->status == 200) {
            it->outcome = std::move(outcome);
            ++impl_->generation;
            return;
        }
    }
}

}  // namespace wrfnotify
