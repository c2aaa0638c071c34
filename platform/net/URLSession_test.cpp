/*
 * Exercises URLSession end to end against an in-process loopback HTTP server and checks what
 * reaches the completion handlers. The fetch and download helpers start one task, block the test
 * thread on a promise until its completion runs, and abort the process if that takes longer than
 * kWait, so one hung task cannot stall the suite. download also drains the delegate queue
 * afterwards, so the session's clean-up of the temporary file has run before the test asserts.
 * deflated, brotli and serveEncoded build compressed bodies that the server sends unchanged under
 * a Content-Encoding header. The tests cover delivery, redirect vetting, schemes, transport
 * errors, time-outs, cancellation, invalidation, size limits and concurrency.
 */
#include "platform/net/URLSession.h"

#include <brotli/encode.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchGroup.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// Every helper and every test waits at most this long. A task still incomplete after that is
// treated as a hang, not as a slow response.
constexpr auto kWait = 30s;  // generous: completions, not speed, are under test

// Holds one data task completion. onSessionQueue has to be sampled inside the handler, because
// whether the handler ran on the session's delegate queue cannot be observed afterwards.
struct DataResult {
    std::optional<Bytes> data;
    HTTPURLResponseRef response;
    ErrorRef error;
    bool onSessionQueue = false;

    // Returns the empty string both when there is no data and when the body is empty, so tests
    // that must tell these apart check data directly.
    std::string text() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
};

// Holds one download completion. The temporary file is only relied on during the completion, so
// its existence and contents are captured there. location is kept so tests can check afterwards
// that the file was removed.
struct DownloadResult {
    std::optional<URL> location;
    HTTPURLResponseRef response;
    ErrorRef error;
    bool existedDuringCompletion = false;
    std::string contents{};
};

// Copies the characters unchanged into Bytes, for use as request bodies.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each test starts from a fresh ephemeral configuration and changes only its own copy before it
// creates a session.
URLSessionConfiguration config() { return URLSessionConfiguration::ephemeral(); }

// Runs one data task to completion synchronously. The handler captures promise by reference, which
// is only valid because this function blocks until set_value. On time-out it aborts instead of
// returning, because returning would leave a late handler writing into a destroyed promise.
DataResult fetch(URLSession& session, URLRequest request) {
    std::promise<DataResult> promise;
    // The queue is fetched before the task starts, so the handler can compare the queue it runs on
    // against it.
    auto queue = session.delegateQueue();
    session.dataTask(std::move(request), [&](std::optional<Bytes> data, HTTPURLResponseRef response, ErrorRef error) {
        promise.set_value({std::move(data), std::move(response), std::move(error), queue->isCurrent()});
    })->resume();
    auto future = promise.get_future();
    if (future.wait_for(kWait) != std::future_status::ready) {
        ADD_FAILURE() << "data task never completed";
        std::abort();
    }
    return future.get();
}

// Convenience overload that wraps a URL string in a plain request with the default method.
DataResult fetch(URLSession& session, std::string url) { return fetch(session, URLRequest(URL(std::move(url)))); }

// Like fetch, but for download tasks. readContents is false where the body is large or the task is
// expected to fail, so nothing is read that the test does not need.
DownloadResult download(URLSession& session, std::string url, bool readContents = true) {
    std::promise<DownloadResult> promise;
    session.downloadTask(URL(std::move(url)), [&](std::optional<URL> location, HTTPURLResponseRef response, ErrorRef error) {
        DownloadResult r{location, std::move(response), std::move(error)};
        if (location) {
            // Checked inside the completion because the session may remove the file as soon as the
            // handler returns.
            r.existedDuringCompletion = std::filesystem::exists(location->filePath());
            if (readContents) {
                std::ifstream in(location->filePath(), std::ios::binary);
                std::ostringstream all;
                all << in.rdbuf();
                r.contents = all.str();
            }
        }
        promise.set_value(std::move(r));
    })->resume();
    auto future = promise.get_future();
    if (future.wait_for(kWait) != std::future_status::ready) {
        ADD_FAILURE() << "download task never completed";
        std::abort();
    }
    auto result = future.get();
    // Without this step, the checks for a removed file and an empty directory could run before the
    // removal and race it.
    session.delegateQueue()->sync([] {});  // the clean-up after the completion has run
    return result;
}

// Maps a missing error to zero, so comparing against any NSURLError code fails cleanly instead of
// dereferencing null.
std::int64_t codeOf(const ErrorRef& error) { return error ? error->code() : 0; }

// Used after failed or finished downloads to show that no partial or leftover file remains.
bool isEmptyDirectory(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

// zlib's deflate with a framing: 31 gzip, 15 zlib, -15 raw.
std::string deflated(std::string_view text, int windowBits) {
    // Zero-initialising the stream leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocator.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case output size, so a single deflate call with Z_FINISH can
    // finish the stream; the Z_STREAM_END check confirms that it did.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string brotli(std::string_view text) {
    // Same approach as deflated: reserve the maximum compressed size and trim afterwards, since
    // size is both the capacity on input and the length written on output.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Serves `body` as is, declared as encoded with `coding`.
void serveEncoded(LoopbackServer& server, std::string path, std::string coding, std::string body) {
    // The coding and body are moved into the handler, so it owns them after serveEncoded returns.
    // The body goes out verbatim, so its bytes on the wire are the encoded ones.
    server.handle(std::move(path), [coding = std::move(coding), body = std::move(body)](const httplib::Request&,
                                                                                          httplib::Response& response) {
        response.set_header("Content-Encoding", coding);
        response.set_content(body, "application/octet-stream");
    });
}

// ---- requests and responses ----

TEST(URLSessionTest, DataTaskDeliversBodyAndResponseOnTheSessionQueue) {
    LoopbackServer server;
    // The server declares a charset parameter, which MIMEType is expected to drop, leaving only
    // the type.
    server.serveText("/l10n.json", R"({"en":{"title":"Hi"}})", "application/json; charset=utf-8");
    auto session = URLSession::sessionWithConfiguration(config());

    auto r = fetch(*session, server.url("/l10n.json"));

    ASSERT_EQ(r.error, nullptr) << r.error->description();
    EXPECT_EQ(r.text(), R"({"en":{"title":"Hi"}})");
    ASSERT_NE(r.response, nullptr);
    EXPECT_EQ(r.response->statusCode(), 200);
    EXPECT_EQ(r.response->MIMEType(), "application/json");
    // The response URL must equal the requested URL exactly, with no redirect involved.
    EXPECT_EQ(r.response->url().absoluteString(), server.url("/l10n.json"));
    EXPECT_TRUE(r.onSessionQueue);
}

TEST(URLSessionTest, GivenQueueRunsTheCompletions) {
    LoopbackServer server;
    server.serveText("/a", "x");
    // A caller-supplied serial queue must become the delegate queue, and fetch's onSessionQueue
    // check then confirms that completions actually run on it.
    auto queue = DispatchQueue::serial("test.callbacks");
    auto session = URLSession::sessionWithConfiguration(config(), queue);
    EXPECT_EQ(session->delegateQueue(), queue);
    EXPECT_TRUE(fetch(*session, server.url("/a")).onSessionQueue);
}

TEST(URLSessionTest, PostSendsMethodHeadersAndBody) {
    LoopbackServer server;
    server.serveText("/usage", "{}", "application/json");
    auto configuration = config();
    // Session-wide headers. Accept is also set on the request below, to test which of the two
    // values is sent.
    configuration.httpAdditionalHeaders = {{"User-Agent", "Wrenfall/1"}, {"Accept", "*/*"}};
    auto session = URLSession::sessionWithConfiguration(configuration);
    const std::string json = R"({"event":"push_notification_received","is_successful":true})";
    URLRequest request(URL(server.url("/usage")));
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    request.setValue("application/json", "Accept");
    request.httpBody = bytes(json);

    auto r = fetch(*session, request);

    ASSERT_EQ(r.error, nullptr) << r.error->description();
    auto seen = server.requestsTo("/usage");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, json);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");  // the request's own field wins
    EXPECT_EQ(seen[0].header("User-Agent"), "Wrenfall/1");
    // Sending a body must not add an Expect header, and an ephemeral session sends no Cookie.
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
    EXPECT_EQ(seen[0].header("Cookie"), std::nullopt);
}

TEST(URLSessionTest, ErrorStatusesAreResponsesNotErrors) {
    LoopbackServer server;
    server.serveStatus("/missing", 404, "<html>nope</html>", "text/html");
    server.serveStatus("/broken", 500, "trace", "text/plain");
    auto session = URLSession::sessionWithConfiguration(config());
    // Each tuple pairs a path with the status and body the response must carry; neither status is
    // reported as an error.
    for (auto [path, status, body] : {std::tuple{"/missing", 404, "<html>nope</html>"}, {"/broken", 500, "trace"}}) {
        auto r = fetch(*session, server.url(path));
        EXPECT_EQ(r.error, nullptr) << path;
        ASSERT_NE(r.response, nullptr) << path;
        EXPECT_EQ(r.response->statusCode(), status);
        EXPECT_EQ(r.text(), body);
    }
    // A download of an error status still succeeds as a transfer and writes the error page to the
    // file.
    auto d = download(*session, server.url("/missing"));
    EXPECT_EQ(d.error, nullptr);
    EXPECT_EQ(d.response->statusCode(), 404);
    EXPECT_EQ(d.contents, "<html>nope</html>");
}

// ---- downloads ----

TEST(URLSessionTest, DownloadStreamsToAFileThatLivesOnlyDuringTheCompletion) {
    LoopbackServer server;
    // 3 * 1048576 + 17 = 3145745 bytes, so the download spans several megabytes and does not end
    // on a round size.
    constexpr std::uint64_t size = 3 * 1024 * 1024 + 17;
    // The server declares the type in mixed case. MIMEType is expected in lower case.
    server.serveGenerated("/clip", {.size = size, .contentType = "image/PNG"});
    testing::TempDir dir;
    auto configuration = config();
    configuration.downloadDirectory = dir.path();
    auto session = URLSession::sessionWithConfiguration(configuration);

    auto r = download(*session, server.url("/clip"));

    ASSERT_EQ(r.error, nullptr) << r.error->description();
    ASSERT_TRUE(r.location);
    EXPECT_TRUE(r.location->isFileURL());
    EXPECT_TRUE(r.existedDuringCompletion);
    EXPECT_EQ(r.contents, LoopbackServer::pattern(size));
    EXPECT_EQ(r.response->MIMEType(), "image/png");
    // download has already drained the delegate queue, so by now the session must have deleted the
    // file and left the directory empty.
    EXPECT_FALSE(std::filesystem::exists(r.location->filePath()));
    EXPECT_TRUE(isEmptyDirectory(dir.path()));
}

TEST(URLSessionTest, DownloadedFileMovedByTheCompletionStays) {
    LoopbackServer server;
    server.serveText("/a.jpg", "jpeg bytes", "image/jpeg");
    testing::TempDir dir;
    auto session = URLSession::sessionWithConfiguration(config());
    const auto destination = dir.path() / "kept.jpg";
    std::promise<void> done;
    session->downloadTask(URL(server.url("/a.jpg")), [&](std::optional<URL> location, HTTPURLResponseRef, ErrorRef error) {
        EXPECT_EQ(error, nullptr);
        // Moving the file out during the completion is the caller's way to keep it. The session
        // must not then fail or delete the moved copy.
        std::filesystem::rename(location->filePath(), destination);
        done.set_value();
    })->resume();
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    // Lets the session's post-completion clean-up run first, so reading the destination afterwards
    // shows that the clean-up left it alone.
    session->delegateQueue()->sync([] {});
    std::ifstream in(destination);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents, "jpeg bytes");
}

// ---- redirects ----

TEST(URLSessionTest, RedirectsAreFollowedAndPostTurnsIntoGetAfter303) {
    LoopbackServer server;
    server.serveText("/final", "landed", "text/plain");
    server.serveRedirect("/hop2", "/final", 307);
    // hop1 answers 301 with an absolute location, and hop2 answers 307 with a relative one, so
    // both forms are followed.
    server.serveRedirect("/hop1", server.url("/hop2"), 301);
    server.serveRedirect("/submit", "/final", 303);
    auto session = URLSession::sessionWithConfiguration(config());

    auto r = fetch(*session, server.url("/hop1"));
    ASSERT_EQ(r.error, nullptr) << r.error->description();
    EXPECT_EQ(r.text(), "landed");
    // After two hops, the response reports the final URL rather than the one requested.
    EXPECT_EQ(r.response->url().absoluteString(), server.url("/final"));

    URLRequest post(URL(server.url("/submit")));
    post.httpMethod = "POST";
    post.setValue("Bearer secret", "Authorization");
    post.httpBody = bytes("payload");
    ASSERT_EQ(fetch(*session, post).error, nullptr);
    auto finals = server.requestsTo("/final");
    // One request to /final comes from the hop chain and one from the 303. The second, at index 1,
    // must be a GET without the POST body.
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[1].method, "GET");
    EXPECT_EQ(finals[1].body, "");
    EXPECT_EQ(finals[1].header("Authorization"), "Bearer secret");  // same origin keeps it
}

TEST(URLSessionTest, RedirectLoopStopsAtTheCap) {
    LoopbackServer server;
    server.serveRedirect("/loop", "/loop");
    auto configuration = config();
    // With a cap of 5: one original request plus five followed redirects makes 6 requests to
    // /loop. The redirect in the sixth response exceeds the cap and yields the error.
    configuration.maximumRedirects = 5;
    auto session = URLSession::sessionWithConfiguration(configuration);
    auto r = fetch(*session, server.url("/loop"));
    EXPECT_EQ(codeOf(r.error), NSURLErrorHTTPTooManyRedirects);
    EXPECT_EQ(server.requestsTo("/loop").size(), 6u);
}

TEST(URLSessionTest, EveryRedirectHopIsVettedBeforeItIsFetched) {
    testing::TempDir dir;
    // A real file with known contents, so a followed file redirect would leak text the loop can
    // detect.
    const auto secret = dir.path() / "secret.txt";
    std::ofstream(secret) << "local secret";
    LoopbackServer server;
    struct Case {
        std::string location;
        std::int64_t code;
    };
    // The ftp case points at the server's own port, so a followed ftp redirect would reach a
    // listener. The last case is plain HTTP to a public name, which App Transport Security
    // refuses.
    const Case cases[] = {
        {"file://" + secret.string(), NSURLErrorUnsupportedURL},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", NSURLErrorUnsupportedURL},
        {"gopher://127.0.0.1/x", NSURLErrorUnsupportedURL},
        {"http://example.invalid/x", NSURLErrorAppTransportSecurityRequiresSecureConnection},
    };
    auto session = URLSession::sessionWithConfiguration(config());
    int n = 0;
    for (const auto& c : cases) {
        std::string path = "/r" + std::to_string(n++);
        server.serveRedirect(path, c.location);
        auto r = fetch(*session, server.url(path));
        EXPECT_EQ(codeOf(r.error), c.code) << c.location;
        EXPECT_FALSE(r.data) << c.location;
        EXPECT_NE(r.text().find("local secret"), 0u);
    }
    // One request per case means only the redirecting hop was fetched and no target was ever
    // requested.
    EXPECT_EQ(server.requests().size(), std::size(cases));  // nothing fetched beyond the first hops
}

TEST(URLSessionTest, RedirectsFromOutsideHostsNeverReachTheLocalNetwork) {
    LoopbackServer server;
    const std::string port = std::to_string(server.port());
    server.serveText("/secret", "local secret");
    server.serveText("/page", "public page");
    auto configuration = config();
    // Local networking is allowed; "public.example" and "inside.example" are
    // outside names that happen to live on this machine.
    auto exempt = Dictionary{{"NSExceptionAllowsInsecureHTTPLoads", true}};
    // Both outside names are exempted from the secure-connection rule, so any refusal below comes
    // from the local-network check and not from ATS.
    configuration.appTransportSecurity = AppTransportSecurity::fromDictionary(
        Dictionary{{"NSAllowsLocalNetworking", true},
                   {"NSExceptionDomains", Dictionary{{"public.example", exempt}, {"inside.example", exempt}}}});
    // Both outside names are pinned to the loopback address, so they reach this server without a
    // real name lookup.
    configuration.connectAddresses = {{"public.example", "127.0.0.1"}, {"inside.example", "127.0.0.1"}};
    auto session = URLSession::sessionWithConfiguration(configuration);
    const std::string outside = "http://public.example:" + port;

    // Loopback, IPv4-mapped, unspecified, private, link-local, unqualified and .local targets,
    // each reached only through a redirect from an outside host.
    const std::string refused[] = {
        "http://127.0.0.1:" + port + "/secret",
        "http://localhost:" + port + "/secret",
        "http://[::ffff:127.0.0.1]:" + port + "/secret",
        "https://0.0.0.0:" + port + "/secret",
        "https://[::]:" + port + "/secret",
        "http://10.0.0.1/secret",
        "http://169.254.169.254/latest/meta-data/",
        "https://192.168.1.1/secret",
        "http://intranet:" + port + "/secret",
        "http://printer.local/secret",
        // An outside name whose address is local: caught when connecting.
        "http://inside.example:" + port + "/secret",
    };
    int n = 0;
    for (const auto& location : refused) {
        std::string path = "/r" + std::to_string(n++);
        server.serveRedirect(path, location);
        auto r = fetch(*session, outside + path);
        // Each is reported as a failure to connect, and no body arrives.
        EXPECT_EQ(codeOf(r.error), NSURLErrorCannotConnectToHost) << location;
        EXPECT_FALSE(r.data) << location;
    }
    // No refused redirect ever reached the local server.
    EXPECT_TRUE(server.requestsTo("/secret").empty());

    // What the request names itself, a redirect within the outside host, and
    // redirects among local hosts still load.
    server.serveRedirect("/same-host", outside + "/page");
    server.serveRedirect("/local-to-local", "http://localhost:" + port + "/secret");
    // A local target named directly by the request, an outside name pinned to loopback named
    // directly, a redirect within the outside host, and a redirect from one local host to another.
    const struct {
        std::string url, text;
    } loaded[] = {
        {"http://127.0.0.1:" + port + "/secret", "local secret"},
        {"http://inside.example:" + port + "/secret", "local secret"},
        {outside + "/same-host", "public page"},
        {"http://127.0.0.1:" + port + "/local-to-local", "local secret"},
    };
    for (const auto& c : loaded) {
        auto r = fetch(*session, c.url);
        EXPECT_EQ(r.error, nullptr) << c.url;
        EXPECT_EQ(r.text(), c.text) << c.url;
    }
}

// ---- content codings ----

TEST(URLSessionTest, EncodedBodiesArriveDecoded) {
    // Random bytes do not compress: every encoded form is a little longer on
    // the wire than the limit, which counts decoded bytes only.
    std::string document(20000, '\0');
    // A fixed seed makes the document identical on every run.
    std::mt19937 random(7);
    for (char& c : document) c = static_cast<char>(random());
    LoopbackServer server;
    struct Case {
        std::string coding, body;
    };
    std::vector<Case> cases = {
        {"gzip", deflated(document, 31)},
        {"x-gzip", deflated(document, 31)},
        {"deflate", deflated(document, 15)},
        {"deflate", deflated(document, -15)},  // as some servers send it: no zlib wrapper
        {"identity", document},
    };
    for (const auto& c : cases) {
        // Confirms that every encoded body is larger than the limit, so the exact limit set below
        // passes only if decoded bytes are what is counted.
        if (c.coding != "identity") {
            ASSERT_GT(c.body.size(), document.size()) << c.coding;
        }
    }
    // Brotli is tested only when the linked libcurl reports brotli support.
    if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI) cases.push_back({"br", brotli(document)});
    testing::TempDir dir;
    auto configuration = config();
    configuration.downloadDirectory = dir.path();
    // Both limits equal the decoded size exactly, so a body at the limit must be accepted.
    configuration.maximumDataTaskBodySize = document.size();
    configuration.maximumDownloadSize = document.size();
    auto session = URLSession::sessionWithConfiguration(configuration);
    int n = 0;
    for (const auto& c : cases) {
        std::string path = "/doc" + std::to_string(n++);
        serveEncoded(server, path, c.coding, c.body);
        auto r = fetch(*session, server.url(path));
        ASSERT_EQ(r.error, nullptr) << c.coding << ": " << r.error->description();
        EXPECT_EQ(r.text(), document) << c.coding;
        // Decoding must not strip Content-Encoding from the response headers the caller sees.
        EXPECT_EQ(r.response->valueForHTTPHeaderField("Content-Encoding"), c.coding);
        auto d = download(*session, server.url(path));
        ASSERT_EQ(d.error, nullptr) << c.coding;
        EXPECT_EQ(d.contents, document) << c.coding;
    }
    // Checks that the very first request offered both gzip and deflate.
    auto offered = server.requests().at(0).header("Accept-Encoding");
    ASSERT_TRUE(offered);
    EXPECT_NE(offered->find("gzip"), std::string::npos);
    EXPECT_NE(offered->find("deflate"), std::string::npos);

    // A gzip header over bytes that are not gzip must fail to decode for both task kinds, and the
    // failed download must leave no file.
    serveEncoded(server, "/corrupt", "gzip", "this is not gzip");
    EXPECT_EQ(codeOf(fetch(*session, server.url("/corrupt")).error), NSURLErrorCannotDecodeContentData);
    EXPECT_EQ(codeOf(download(*session, server.url("/corrupt")).error), NSURLErrorCannotDecodeContentData);
    EXPECT_TRUE(isEmptyDirectory(dir.path()));
}

TEST(URLSessionTest, LimitsCountDecodedBytesSoACompressionBombStops) {
    constexpr std::uint64_t limit = 1 << 20;
    // 64 MB of zeros in about 64 KB: well within the limit on the wire.
    const std::string bomb = deflated(std::string(64 << 20, '\0'), 31);
    ASSERT_LT(bomb.size(), limit);
    LoopbackServer server;
    serveEncoded(server, "/bomb", "gzip", bomb);
    serveEncoded(server, "/fits", "gzip", deflated(std::string(limit, 'z'), 31));
    testing::TempDir dir;
    auto configuration = config();
    configuration.maximumDataTaskBodySize = limit;
    configuration.maximumDownloadSize = limit;
    configuration.downloadDirectory = dir.path();
    auto session = URLSession::sessionWithConfiguration(configuration);

    std::promise<std::int64_t> code;
    // The task is kept so that countOfBytesReceived can be read after the completion.
    auto task = session->dataTask(URL(server.url("/bomb")), [&](std::optional<Bytes>, HTTPURLResponseRef, ErrorRef error) {
        code.set_value(codeOf(error));
    });
    task->resume();
    auto future = code.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(future.get(), NSURLErrorDataLengthExceedsMaximum);
    // Stopped at the limit, not after inflating everything.
    EXPECT_LE(task->countOfBytesReceived(), static_cast<std::int64_t>(2 * limit));

    // Contents are not read, because the download is expected to fail.
    auto d = download(*session, server.url("/bomb"), false);
    EXPECT_EQ(codeOf(d.error), NSURLErrorDataLengthExceedsMaximum);
    EXPECT_TRUE(isEmptyDirectory(dir.path()));

    // A gzip body that inflates to exactly the limit still loads for both task kinds.
    EXPECT_EQ(fetch(*session, server.url("/fits")).text(), std::string(limit, 'z'));
    EXPECT_EQ(download(*session, server.url("/fits")).contents, std::string(limit, 'z'));
}

// ---- refused before anything is sent ----

TEST(URLSessionTest, OnlyHttpAndHttpsAreFetched) {
    testing::TempDir dir;
    // A FIFO blocks whoever opens it for reading: a client that touched the
    // file would hang here instead of failing.
    const auto fifo = dir.path() / "pipe";
    // Permission 0600 gives only the test user access. A failing mkfifo would void the test, so it
    // is asserted.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Covers an upper-case scheme, data and dict schemes, a relative path, text without a scheme,
    // the empty string, and malformed authorities, including port 99999, which is above 65535.
    const struct {
        std::string url;
        std::int64_t code;
    } cases[] = {
        {"file://" + fifo.string(), NSURLErrorUnsupportedURL},
        {"FILE://" + fifo.string(), NSURLErrorUnsupportedURL},
        {"ftp://127.0.0.1/x", NSURLErrorUnsupportedURL},
        {"data:text/plain,hello", NSURLErrorUnsupportedURL},
        {"dict://127.0.0.1/x", NSURLErrorUnsupportedURL},
        {"/relative/path", NSURLErrorUnsupportedURL},
        {"not a url", NSURLErrorUnsupportedURL},
        {"", NSURLErrorUnsupportedURL},
        {"http://", NSURLErrorBadURL},
        {"http://exa mple.com/", NSURLErrorBadURL},
        {"http://[::1/", NSURLErrorBadURL},
        {"http://127.0.0.1:99999/", NSURLErrorBadURL},
    };
    auto session = URLSession::sessionWithConfiguration(config());
    for (const auto& c : cases) {
        auto r = fetch(*session, c.url);
        EXPECT_EQ(codeOf(r.error), c.code) << c.url;
        EXPECT_FALSE(r.data) << c.url;
        // Download tasks must refuse the same URLs with the same codes and report no location.
        auto d = download(*session, c.url);
        EXPECT_EQ(codeOf(d.error), c.code) << c.url;
        EXPECT_FALSE(d.location) << c.url;
    }
}

TEST(URLSessionTest, PlainHttpToAPublicHostIsRefusedBeforeAnyLookup) {
    auto session = URLSession::sessionWithConfiguration(config());
    // Were the name looked up, this would fail as "cannot find host" instead.
    auto r = fetch(*session, "http://example.invalid/l10n.json");
    // The error is raised before any host lookup, so it is the secure-connection error and not a
    // lookup failure.
    ASSERT_EQ(codeOf(r.error), NSURLErrorAppTransportSecurityRequiresSecureConnection);
    EXPECT_EQ(r.error->domain(), NSURLErrorDomain);
    // The error's NSURLErrorKey carries the URL that was refused.
    EXPECT_EQ(r.error->infoValue(NSURLErrorKey)->url()->absoluteString(), "http://example.invalid/l10n.json");
    EXPECT_FALSE(r.error->localizedDescription().empty());

    auto exempted = config();
    // Exception domains are read from a dictionary keyed by host; allowsInsecureLoad must then
    // accept plain HTTP to that host.
    exempted.appTransportSecurity = AppTransportSecurity::fromDictionary(
        Dictionary{{"NSExceptionDomains", Dictionary{{"example.invalid", Dictionary{{"NSExceptionAllowsInsecureHTTPLoads", true}}}}}});
    EXPECT_TRUE(exempted.appTransportSecurity.allowsInsecureLoad("example.invalid"));
}

TEST(URLSessionTest, TransportFailuresMapToTheirCodes) {
    int closedPort = 0;
    {
        LoopbackServer gone;
        // The port is taken from a server that is destroyed at the end of this block, so nothing
        // listens there afterwards.
        closedPort = gone.port();
    }
    LoopbackServer plain;
    plain.serveText("/a", "x");
    auto session = URLSession::sessionWithConfiguration(config());

    auto refused = fetch(*session, "http://127.0.0.1:" + std::to_string(closedPort) + "/a");
    EXPECT_EQ(codeOf(refused.error), NSURLErrorCannotConnectToHost);
    // A TLS handshake against a plain HTTP server.
    auto tls = fetch(*session, "https://127.0.0.1:" + std::to_string(plain.port()) + "/a");
    EXPECT_EQ(codeOf(tls.error), NSURLErrorSecureConnectionFailed);
    // The TLS failure carries a failure reason in its info, beyond the code.
    EXPECT_NE(tls.error->infoValue(NSLocalizedFailureReasonErrorKey), nullptr);
}

// ---- time-outs, cancellation, invalidation ----

TEST(URLSessionTest, SilentServerTimesOut) {
    LoopbackServer server;
    server.serveDelayed("/slow", 60s, "late");
    auto session = URLSession::sessionWithConfiguration(config());
    URLRequest request(URL(server.url("/slow")));
    // The server stays silent for 60 s, so the 200 ms request time-out must fire first.
    request.timeoutInterval = 200ms;
    auto r = fetch(*session, request);
    EXPECT_EQ(codeOf(r.error), NSURLErrorTimedOut);
    EXPECT_FALSE(r.data);
}

TEST(URLSessionTest, ResourceTimeoutEndsATrickleThatNeverGoesIdle) {
    LoopbackServer server;
    // 1048576 / 16 = 65536 chunks at 20 ms each would take about 1311 s. The stream is never idle
    // longer than 20 ms, so only the 500 ms resource time-out can end it.
    server.serveGenerated("/trickle", {.size = 1 << 20, .chunkSize = 16, .pause = 20ms});
    testing::TempDir dir;
    auto configuration = config();
    configuration.timeoutIntervalForResource = 500ms;
    configuration.downloadDirectory = dir.path();
    auto session = URLSession::sessionWithConfiguration(configuration);
    auto r = download(*session, server.url("/trickle"));
    EXPECT_EQ(codeOf(r.error), NSURLErrorTimedOut);
    EXPECT_FALSE(r.location);
    EXPECT_TRUE(isEmptyDirectory(dir.path()));
}

// Two cancels, and a resume after cancelling, must still produce exactly one completion, with the
// cancelled code.
TEST(URLSessionTest, CancelCompletesOnceWithCancelled) {
    LoopbackServer server;
    server.serveDelayed("/slow", 60s, "late");
    auto session = URLSession::sessionWithConfiguration(config());
    std::atomic<int> calls{0};
    std::promise<ErrorRef> running, suspended;
    auto task = session->dataTask(URL(server.url("/slow")), [&](std::optional<Bytes> data, HTTPURLResponseRef, ErrorRef error) {
        EXPECT_FALSE(data);
        ++calls;
        running.set_value(error);
    });
    task->resume();
    ASSERT_TRUE(server.waitForRequests(1));
    task->cancel();
    task->cancel();
    task->resume();
    auto future = running.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(codeOf(future.get()), NSURLErrorCancelled);
    EXPECT_EQ(task->state(), URLSessionTask::State::completed);

    // A task cancelled without ever being resumed must still complete, with the cancelled code.
    auto never = session->downloadTask(URL(server.url("/slow")), [&](std::optional<URL> location, HTTPURLResponseRef, ErrorRef error) {
        EXPECT_FALSE(location);
        suspended.set_value(error);
    });
    never->cancel();
    auto f2 = suspended.get_future();
    ASSERT_EQ(f2.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(codeOf(f2.get()), NSURLErrorCancelled);
    // Drains the queue so that any second call from the first task would already have been
    // counted.
    session->delegateQueue()->sync([] {});
    EXPECT_EQ(calls.load(), 1);
    // Only the first task's request reached the server; the never-resumed task sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(URLSessionTest, InvalidateAndCancelEndsEveryTask) {
    LoopbackServer server;
    server.serveDelayed("/slow", 60s, "late");
    auto session = URLSession::sessionWithConfiguration(config());
    auto group = DispatchGroup::create();
    std::atomic<int> cancelled{0};
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    for (int i = 0; i < 4; ++i) {
        group->enter();
        auto& task = tasks.emplace_back();
        task = session->dataTask(URL(server.url("/slow")), [&](std::optional<Bytes>, HTTPURLResponseRef, ErrorRef error) {
            if (codeOf(error) == NSURLErrorCancelled) ++cancelled;
            group->leave();
        });
        // Three tasks are in flight and one was never resumed. Invalidation must end all four as
        // cancelled.
        if (i < 3) task->resume();  // one stays suspended
    }
    ASSERT_TRUE(server.waitForRequests(3));
    session->invalidateAndCancel();
    ASSERT_TRUE(group->wait(kWait));
    EXPECT_EQ(cancelled.load(), 4);
    // Once the session is invalidated, creating a new task throws.
    EXPECT_THROW(session->dataTask(URL(server.url("/slow")), nullptr), Exception);
}

TEST(URLSessionTest, RunningTasksOutliveTheirSession) {
    LoopbackServer server;
    server.serveDelayed("/slow", 100ms, "worth the wait");
    std::promise<DataResult> promise;
    {
        // The session handle is released at the end of this block while its task is still running.
        // finishTasksAndInvalidate lets that task complete with its body.
        auto session = URLSession::sessionWithConfiguration(config());
        session->dataTask(URL(server.url("/slow")), [&](std::optional<Bytes> data, HTTPURLResponseRef response, ErrorRef error) {
            // onSessionQueue is left false, since this test does not check it.
            promise.set_value({std::move(data), std::move(response), std::move(error)});
        })->resume();
        session->finishTasksAndInvalidate();
    }
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    auto r = future.get();
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.text(), "worth the wait");
}

// ---- size limits ----

TEST(URLSessionTest, DataBodyOverTheLimitFails) {
    LoopbackServer server;
    using F = LoopbackServer::Framing;
    // A Content-Length of 5000 and a chunked body of 5000 both exceed the 1000-byte limit. A
    // chunked body of exactly 1000 bytes fits.
    server.serveGenerated("/declared", {.size = 5000});
    server.serveGenerated("/chunked", {.size = 5000, .framing = F::chunked});
    server.serveGenerated("/fits", {.size = 1000, .framing = F::chunked});
    auto configuration = config();
    configuration.maximumDataTaskBodySize = 1000;
    auto session = URLSession::sessionWithConfiguration(configuration);
    for (const char* path : {"/declared", "/chunked"}) {
        auto r = fetch(*session, server.url(path));
        EXPECT_EQ(codeOf(r.error), NSURLErrorDataLengthExceedsMaximum) << path;
        EXPECT_FALSE(r.data) << path;
    }
    EXPECT_EQ(fetch(*session, server.url("/fits")).text(), LoopbackServer::pattern(1000));
}

TEST(URLSessionTest, DownloadLimitCountsTheBytesReceived) {
    LoopbackServer server;
    using F = LoopbackServer::Framing;
    constexpr std::uint64_t limit = 1 << 20;
    // No length with the body ended by close, a claimed length of 100 on a 3 MiB chunked body, and
    // an honest 3 MiB length. Each must be stopped by counting the bytes received.
    server.serveGenerated("/no-length", {.size = 3 * limit, .framing = F::untilClose});
    server.serveGenerated("/lying-length", {.size = 3 * limit, .framing = F::chunked, .claimedLength = 100});
    server.serveGenerated("/declared", {.size = 3 * limit});
    // Exactly the limit with no declared length is accepted.
    server.serveGenerated("/exact", {.size = limit, .framing = F::untilClose});
    testing::TempDir dir;
    auto configuration = config();
    configuration.maximumDownloadSize = limit;
    configuration.downloadDirectory = dir.path();
    auto session = URLSession::sessionWithConfiguration(configuration);
    for (const char* path : {"/no-length", "/lying-length", "/declared"}) {
        auto r = download(*session, server.url(path), false);
        EXPECT_EQ(codeOf(r.error), NSURLErrorDataLengthExceedsMaximum) << path;
        EXPECT_FALSE(r.location) << path;
        EXPECT_TRUE(isEmptyDirectory(dir.path())) << path;
    }
    auto ok = download(*session, server.url("/exact"));
    EXPECT_EQ(ok.error, nullptr);
    EXPECT_EQ(ok.contents.size(), limit);
}

TEST(URLSessionTest, BodyCutShortIsALostConnection) {
    LoopbackServer server;
    // The server claims 1000 bytes and sends 500. Both task kinds must report a lost connection,
    // and the download must leave no partial file.
    server.serveGenerated("/short", {.size = 500, .claimedLength = 1000});
    testing::TempDir dir;
    auto configuration = config();
    configuration.downloadDirectory = dir.path();
    auto session = URLSession::sessionWithConfiguration(configuration);
    EXPECT_EQ(codeOf(fetch(*session, server.url("/short")).error), NSURLErrorNetworkConnectionLost);
    EXPECT_EQ(codeOf(download(*session, server.url("/short")).error), NSURLErrorNetworkConnectionLost);
    EXPECT_TRUE(isEmptyDirectory(dir.path()));
}

// ---- many at once ----

TEST(URLSessionTest, ManyTasksOfOneSessionRunTogether) {
    LoopbackServer server;
    constexpr int kTasks = 40;
    for (int i = 0; i < kTasks; ++i)
        server.serveGenerated("/item" + std::to_string(i), {.size = 1000u * (i + 1), .framing = i % 2 ? LoopbackServer::Framing::chunked : LoopbackServer::Framing::contentLength});
    auto session = URLSession::sessionWithConfiguration(config());
    auto group = DispatchGroup::create();
    std::mutex mutex;
    std::vector<std::string> failures;
    for (int i = 0; i < kTasks; ++i) {
        group->enter();
        std::string expected = LoopbackServer::pattern(1000u * (i + 1));
        // expected is copied into the lambda because the loop variable goes out of scope. The
        // mutex guards failures against completions running at the same time.
        auto check = [&, i, expected](std::string body, ErrorRef error) {
            std::lock_guard lock(mutex);
            if (error) failures.push_back(std::to_string(i) + ": " + error->description());
            else if (body != expected) failures.push_back(std::to_string(i) + ": wrong body");
        };
        URL url(server.url("/item" + std::to_string(i)));
        // i % 3 == 0 selects 14 of the 40 items (0, 3, …, 39) as downloads. The other 26 are data
        // tasks.
        if (i % 3 == 0) {
            session->downloadTask(url, [=](std::optional<URL> location, HTTPURLResponseRef, ErrorRef error) {
                std::string body;
                if (location) {
                    std::ifstream in(location->filePath(), std::ios::binary);
                    body.assign(std::istreambuf_iterator<char>(in), {});
                }
                check(body, error);
                group->leave();
            })->resume();
        } else {
            session->dataTask(url, [=](std::optional<Bytes> data, HTTPURLResponseRef, ErrorRef error) {
                check(data ? std::string(data->begin(), data->end()) : "", error);
                group->leave();
            })->resume();
        }
    }
    ASSERT_TRUE(group->wait(kWait));
    EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace ox
