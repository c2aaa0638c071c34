// The local push endpoint through a real HTTP/2 client (libcurl, prior
// knowledge or TLS), raw sockets for broken frame streams, and the program
// itself for the whole way from a backend's request to a printed delivery.

#include "apps/wrenfall-notify/PushEndpoint.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/wrenfall-notify/PushRequest.h"
#include "platform/core/Value.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;
using wrfnotify::AcceptedPush;
using wrfnotify::EndpointConfig;
using wrfnotify::PushEndpoint;

// Sixty-four lower-case hex digits, a token the endpoint accepts; the upper-case case below
// expects its token to come back in this form when the push is taken.
const std::string kToken(64, 'a');
// Also 64 hex digits but different from kToken, so it can be listed in policy.unregistered while
// kToken stays deliverable.
const std::string kOtherToken = std::string(63, '0') + "1";
constexpr const char* kAlert = R"({"aps":{"alert":{"title":"Hi","body":"there"}}})";

// status and httpVersion are read from curl after the transfer, apnsId comes from collectHeader
// and body from collectBody; a zero status or version means curl never got that far.
struct Reply {
    long status = 0;
    std::string apnsId;
    std::string body;
    long httpVersion = 0;
};

// The defaults make a push that an endpoint with a default policy accepts: the device path for
// kToken, one topic header and an alert body, so tests change only the part they probe.
struct Request {
    std::string path = "/3/device/" + kToken;
    std::vector<std::string> headers = {"apns-topic: com.example.app"};
    std::string body = kAlert;
    std::string method = "POST";
};

// Curl write callback: handing back the full byte count tells curl the data was taken, and any
// other count would abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Curl calls this once per response header line. The name is matched without regard to case, and
// the value is cut at the line end: for "apns-id: abc\r\n" find_first_of gives 12, and 12 - 9 = 3
// leaves "abc". A header with nothing after the name is not longer than the prefix, so it is
// skipped.
size_t collectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    constexpr std::string_view kName = "apns-id: ";
    if (line.size() > kName.size() && strncasecmp(line.c_str(), kName.data(), kName.size()) == 0)
        static_cast<Reply*>(out)->apnsId = line.substr(kName.size(), line.find_first_of("\r\n") - kName.size());
    return size * count;
}

// One request on a connection of its own: Debian's libcurl 7.88 fails a second
// request on a reused prior-knowledge connection ("Error in the HTTP2 framing
// layer", fixed upstream in 8.0), so tests never reuse one.
Reply send(const std::string& base, const Request& request, const std::string& caFile = "") {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (base + request.path).c_str());
    // Without a CA file the URL is cleartext and HTTP/2 must be spoken from the first byte; with
    // one, curl negotiates h2 during the TLS handshake.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     caFile.empty() ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_2TLS);
    // The endpoint's generated certificate is trusted through this file alone, so TLS verification
    // stays on.
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_slist* headers = nullptr;
    // "content-type:" with no value keeps curl from adding its form type.
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    headers = curl_slist_append(headers, "content-type:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Methods other than POST send no body and only change the verb, which is how the GET case
    // reaches the 405 answer.
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // The status and version are still read after a failed perform, so a broken exchange shows up
    // as a zero status in the case's own expectation as well.
    const CURLcode rc = curl_easy_perform(curl);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &reply.httpVersion);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// Fetches the page or its listing over plain HTTP/1.1, which the cleartext port serves for
// everything except pushes.
std::string get(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    return body;
}

// A key as PEM text: its public half, or the private key as a provider holds it.
std::string pemOf(EVP_PKEY* key, bool privateKey) {
    // A memory BIO gathers the PEM text; BIO_get_mem_data hands back a pointer into the BIO's own
    // buffer plus its length.
    BIO* bio = BIO_new(BIO_s_mem());
    if (privateKey) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The bytes are copied out before BIO_free, since the pointer from BIO_get_mem_data dies with
    // the BIO.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

// An ES256 key pair made for the test, and JWTs signed with it.
struct SigningKey {
    // Each SigningKey makes a fresh P-256 pair, so two instances never share a key; the destructor
    // frees it.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ~SigningKey() { EVP_PKEY_free(key); }
    std::string publicPEM() const { return pemOf(key, false); }
    // Builds an unsigned JWT as base64url(header) "." base64url(claims), with kid in the header
    // and iss and iat in the claims, then signs that text with ES256. Defaults match the key id
    // and team the provider-token test sets in its policy.
    std::string token(std::int64_t issuedAt, const std::string& kid = "KEY1", const std::string& iss = "TEAM1") const {
        const std::string input = wrfnotify::base64URLEncode(R"({"alg":"ES256","kid":")" + kid + "\"}") + "." +
                                  wrfnotify::base64URLEncode(R"({"iss":")" + iss + R"(","iat":)" +
                                                             std::to_string(issuedAt) + "}");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t length = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        // First call with a null buffer only reports the largest signature size; the second call
        // signs and sets length to the actual DER size, which can be smaller.
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::vector<unsigned char> der(length);
        EVP_DigestSign(ctx, der.data(), &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        EVP_MD_CTX_free(ctx);
        const unsigned char* p = der.data();
        // OpenSSL yields a DER-encoded ECDSA signature, but a JWS ES256 signature is r and s as 32
        // big-endian bytes each; BN_bn2binpad left-pads a shorter number so the raw signature is
        // exactly 64 bytes.
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
        unsigned char raw[64];
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + 32, 32);
        ECDSA_SIG_free(sig);
        return input + "." + wrfnotify::base64URLEncode(std::string(reinterpret_cast<char*>(raw), 64));
    }
};

// A fixed time for the endpoint's clock, so token ages and the 410 timestamp are known in advance.
constexpr std::int64_t kNow = 1'800'000'000;

// Every endpoint a test starts sees kNow as the current time; a failed start is reported with the
// problem text start() gave.
std::unique_ptr<PushEndpoint> startEndpoint(EndpointConfig config = {}) {
    config.clock = [] { return kNow; };
    std::string problem;
    auto endpoint = PushEndpoint::start(std::move(config), &problem);
    EXPECT_TRUE(endpoint) << problem;
    return endpoint;
}

TEST(PushEndpoint, AnswersEachRequestWithTheServicesStatusAndReason) {
    EndpointConfig config;
    config.policy.topic = "com.example.app";
    config.policy.unregistered = {kOtherToken};
    auto endpoint = startEndpoint(config);
    const std::string base = endpoint->baseURL();
    // A VoIP body of a little over 5000 bytes: above the 4096-byte alert limit but under the VoIP
    // limit the 5121-byte case runs into.
    const std::string voip = R"({"aps":{},"pad":")" + std::string(5000, 'x') + "\"}";
    // Builds a body of exactly `size` bytes: the 28-byte prefix, size - 28 - 2 pad bytes, and the
    // two closing characters. For 4096 that is 28 + 4066 + 2. Sizes below 30 would underflow the
    // pad count.
    auto sized = [](std::size_t size) {
        std::string body = R"({"aps":{"alert":"x"},"pad":")";
        body += std::string(size - body.size() - 2, 'p') + "\"}";
        return body;
    };
    // Builds a Request whose path, body and method default to the accepted push, so each case
    // names only what differs.
    auto with = [](std::vector<std::string> headers, std::string body = kAlert, std::string path = "/3/device/" + kToken,
                   std::string method = "POST") { return Request{std::move(path), std::move(headers), std::move(body), std::move(method)}; };
    const std::vector<std::string> topic = {"apns-topic: com.example.app"};
    // The topic header plus one more, for cases that must get past the topic check before hitting
    // the header under test.
    auto plus = [&](std::string header) {
        auto headers = topic;
        headers.push_back(std::move(header));
        return headers;
    };
    struct Case {
        const char* name;
        Request request;
        long status;
        const char* reason;  // "" for success
    };
    const std::vector<Case> cases = {
        {"accepted", with(topic), 200, ""},
        {"upper-case token", with(topic, kAlert, "/3/device/" + std::string(64, 'A')), 200, ""},
        {"every header", with({"apns-topic: com.example.app", "apns-push-type: alert", "apns-priority: 5",
                               "apns-expiration: 0", "apns-collapse-id: " + std::string(64, 'c')}),
         200, ""},
        {"payload at the limit", with(topic, sized(4096)), 200, ""},
        {"VoIP payload above the alert limit", with({"apns-topic: com.example.app.voip", "apns-push-type: voip"}, voip), 200, ""},
        {"payload over the limit", with(topic, sized(4097)), 413, "PayloadTooLarge"},
        {"VoIP payload over its limit",
         with({"apns-topic: com.example.app.voip", "apns-push-type: voip"}, sized(5121)), 413, "PayloadTooLarge"},
        {"empty payload", with(topic, ""), 400, "PayloadEmpty"},
        {"payload no JSON object", with(topic, "[1]"), 400, "BadPayload"},
        {"other path", with(topic, kAlert, "/3/devices/" + kToken), 404, "BadPath"},
        {"GET", with(topic, kAlert, "/3/device/" + kToken, "GET"), 405, "MethodNotAllowed"},
        {"no token", with(topic, kAlert, "/3/device/"), 400, "MissingDeviceToken"},
        {"short token", with(topic, kAlert, "/3/device/" + std::string(63, 'a')), 400, "BadDeviceToken"},
        {"token not hex", with(topic, kAlert, "/3/device/" + std::string(63, 'a') + "g"), 400, "BadDeviceToken"},
        {"unregistered token", with(topic, kAlert, "/3/device/" + kOtherToken), 410, "Unregistered"},
        {"no topic", with({}), 400, "MissingTopic"},
        {"topic of another app", with({"apns-topic: com.example.other"}), 400, "DeviceTokenNotForTopic"},
        {"push type unknown", with(plus("apns-push-type: shout")), 400, "InvalidPushType"},
        {"priority 7", with(plus("apns-priority: 7")), 400, "BadPriority"},
        {"expiration no number", with(plus("apns-expiration: soon")), 400, "BadExpirationDate"},
        {"collapse id 65 bytes", with(plus("apns-collapse-id: " + std::string(65, 'c'))), 400, "BadCollapseId"},
        {"apns-id no UUID", with(plus("apns-id: 1234")), 400, "BadMessageId"},
        {"topic twice", with(plus("apns-topic: com.example.app")), 400, "DuplicateHeaders"},
    };
    // Each case opens its own connection, and every answer must come over HTTP/2 with an apns-id,
    // error or not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = send(base, c.request);
        EXPECT_EQ(reply.httpVersion, CURL_HTTP_VERSION_2_0);
        EXPECT_EQ(reply.status, c.status);
        // Every reply carries an apns-id that parses as a UUID, even one the client never sent and
        // one for a rejected push.
        EXPECT_TRUE(ox::UUID::parse(reply.apnsId)) << reply.apnsId;
        if (*c.reason == '\0') {
            EXPECT_EQ(reply.body, "");
        } else if (c.status == 410) {
            EXPECT_EQ(reply.body, R"({"reason":"Unregistered","timestamp":)" + std::to_string(kNow * 1000) + "}");
        } else {
            EXPECT_EQ(reply.body, std::string(R"({"reason":")") + c.reason + "\"}");
        }
    }
    // Only the accepted ones reach the run, in the order they came.
    std::vector<std::string> accepted;
    while (auto push = endpoint->nextAccepted(0ms)) accepted.push_back(push->pushType + " " + push->deviceToken);
    // The five 200 cases, in order. The upper-case token comes back lower-cased, a push without
    // apns-push-type is taken as alert, and the VoIP case keeps its voip type.
    EXPECT_EQ(accepted, (std::vector<std::string>{"alert " + kToken, "alert " + kToken, "alert " + kToken,
                                                  "alert " + kToken, "voip " + kToken}));
}

TEST(PushEndpoint, EchoesTheApnsIdAndHandsOnTheHeaders) {
    auto endpoint = startEndpoint();
    const std::string id = "123e4567-e89b-12d3-a456-426614174000";
    // The client supplies its own apns-id here; the endpoint must send back that same id and not a
    // fresh one.
    const Reply reply = send(endpoint->baseURL(), Request{"/3/device/" + kToken,
                                                          {"apns-topic: t", "apns-id: " + id, "apns-priority: 1",
                                                           "apns-expiration: 1800000000", "apns-collapse-id: c1"},
                                                          kAlert, "POST"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.apnsId, id);
    // The extra headers must reach the queued push parsed: priority and expiration as numbers,
    // collapse id and payload as sent.
    auto push = endpoint->nextAccepted(5s);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->apnsId, id);
    EXPECT_EQ(push->topic, "t");
    EXPECT_EQ(push->priority, 1);
    EXPECT_EQ(push->expiration, 1800000000);
    EXPECT_EQ(push->collapseId, "c1");
    EXPECT_EQ(push->payload, kAlert);
}

TEST(PushEndpoint, TakesOnlyProviderTokensSignedWithItsKeyAndYoungerThanAnHour) {
    SigningKey key, otherKey;
    std::string problem;
    EndpointConfig config;
    config.policy.providerKey = wrfnotify::ProviderKey::fromPEM(key.publicPEM(), &problem);
    ASSERT_TRUE(config.policy.providerKey) << problem;
    config.policy.keyId = "KEY1";
    config.policy.teamId = "TEAM1";
    auto endpoint = startEndpoint(config);
    struct Case {
        const char* name;
        std::string authorization;
        long status;
        const char* reason;
    };
    // The policy accepts 59 minutes (3540 s) but not 3601 s of age. A token issued 600 s ahead, or
    // with another key id, team or signing key, is Invalid rather than Expired, a token without
    // the "bearer " scheme is Invalid as well, and a missing header is Missing.
    const std::vector<Case> cases = {
        {"signed with the key", "bearer " + key.token(kNow - 10), 200, ""},
        {"59 minutes old", "bearer " + key.token(kNow - 3540), 200, ""},
        {"signed with another key", "bearer " + otherKey.token(kNow - 10), 403, "InvalidProviderToken"},
        {"older than an hour", "bearer " + key.token(kNow - 3601), 403, "ExpiredProviderToken"},
        {"issued in the future", "bearer " + key.token(kNow + 600), 403, "InvalidProviderToken"},
        {"another key id", "bearer " + key.token(kNow, "KEY2"), 403, "InvalidProviderToken"},
        {"another team", "bearer " + key.token(kNow, "KEY1", "TEAM2"), 403, "InvalidProviderToken"},
        {"no bearer", key.token(kNow), 403, "InvalidProviderToken"},
        {"garbage", "bearer a.b.c", 403, "InvalidProviderToken"},
        {"none", "", 403, "MissingProviderToken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        // An empty authorization means the header is left out entirely, which is what makes the
        // last case Missing rather than Invalid.
        if (!c.authorization.empty()) request.headers.push_back("authorization: " + c.authorization);
        const Reply reply = send(endpoint->baseURL(), request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, *c.reason ? std::string(R"({"reason":")") + c.reason + "\"}" : "");
    }
}

TEST(PushEndpoint, LoadsAProvidersPrivateKeyButNoOtherCurve) {
    std::string problem;
    // A private key on another curve must be turned down with the stated text, and text that is no
    // PEM at all must fail too.
    EVP_PKEY* key = EVP_EC_gen("P-384");
    const std::string pem = pemOf(key, true);
    EVP_PKEY_free(key);
    EXPECT_FALSE(wrfnotify::ProviderKey::fromPEM(pem, &problem));
    EXPECT_EQ(problem, "the key is not an EC P-256 key (ES256 needs one)");
    EXPECT_FALSE(wrfnotify::ProviderKey::fromPEM("nonsense", &problem));

    SigningKey p256;
    // fromPEM also takes the private key a provider holds; a token signed by that same key then
    // passes checkProviderToken, which returns an empty string on success.
    auto loaded = wrfnotify::ProviderKey::fromPEM(pemOf(p256.key, true), &problem);
    ASSERT_TRUE(loaded) << problem;
    wrfnotify::PushPolicy policy;
    policy.providerKey = loaded;
    EXPECT_EQ(wrfnotify::checkProviderToken("bearer " + p256.token(kNow), policy, kNow), "");
}

TEST(PushEndpoint, ConcurrentClientsLoseNothingAndGetNothingTwice) {
    auto endpoint = startEndpoint();
    // 32 clients, each sending 2 pushes on fresh connections, give 64 pushes that must each be
    // queued once, every one with its own payload.
    constexpr int kClients = 32, kEach = 2;
    std::vector<std::vector<std::string>> ids(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; i < kEach; ++i) {
                Request request;
                request.body = R"({"aps":{"alert":"x"},"n":")" + std::to_string(client) + "-" + std::to_string(i) + "\"}";
                const Reply reply = send(endpoint->baseURL(), request);
                if (reply.status == 200) ids[static_cast<std::size_t>(client)].push_back(reply.apnsId);
            }
        });
    }
    std::map<std::string, std::string> taken;  // apns-id -> payload
    std::size_t repeats = 0;
    // Repeats count toward the total too, so a duplicated push cannot keep the loop waiting; a
    // 20-second wait with nothing queued ends it early.
    while (taken.size() + repeats < kClients * kEach) {
        auto push = endpoint->nextAccepted(20s);
        if (!push) break;
        if (!taken.emplace(push->apnsId, push->payload).second) ++repeats;
    }
    for (auto& thread : clients) thread.join();
    // Once every client is done, nothing may be left in the queue beyond what was taken.
    EXPECT_FALSE(endpoint->nextAccepted(0ms));
    EXPECT_EQ(repeats, 0u);
    std::set<std::string> payloads;
    for (int client = 0; client < kClients; ++client) {
        ASSERT_EQ(ids[static_cast<std::size_t>(client)].size(), static_cast<std::size_t>(kEach));
        for (const auto& id : ids[static_cast<std::size_t>(client)]) {
            ASSERT_TRUE(taken.count(id)) << id;
            payloads.insert(taken[id]);
        }
    }
    // Each payload names its client and request number, so 64 distinct payloads show that no push
    // was swapped or merged with another.
    EXPECT_EQ(payloads.size(), static_cast<std::size_t>(kClients * kEach));
}

// The fixed connection preface an HTTP/2 client sends first, as the standard defines it.
const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// A bare nine-byte frame header with no payload; after the preface it stands as the client's
// settings.
const std::string kEmptySettings("\0\0\0\x04\0\0\0\0\0", 9);

// A raw connection that has sent `bytes`.
int rawConnect(int port, const std::string& bytes) {
    // IPv4 loopback, the host a default EndpointConfig listens on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL keeps a send to a socket the server already closed from raising SIGPIPE in the
    // test process.
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    return fd;
}

// Everything the server sends until it closes the connection (or `limit` bytes came).
std::string readUntilClosed(int fd, std::size_t limit = SIZE_MAX) {
    std::string received;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The server closes; the poll limit only keeps a broken server from hanging the test.
    while (received.size() < limit && ::poll(&p, 1, 20000) > 0) {
        // Each read asks for no more than `limit` still allows, so a caller can stop after known
        // frames while later bytes stay unread on the socket.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, limit - received.size()), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// Sends the bytes, collects whatever the server writes until it closes, and closes the socket.
std::string rawExchange(int port, const std::string& bytes) {
    const int fd = rawConnect(port, bytes);
    std::string received = readUntilClosed(fd);
    ::close(fd);
    return received;
}

// Frame types seen in a server's byte stream, in order.
std::vector<int> frameTypes(const std::string& bytes) {
    std::vector<int> types;
    // Walks nine-byte frame headers: three bytes of payload length, then the type. A header with
    // length 12 moves `at` on by 21. A trailing piece shorter than a header is ignored.
    for (std::size_t at = 0; at + 9 <= bytes.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t length = (std::size_t{b[0]} << 16) | (std::size_t{b[1]} << 8) | b[2];
        types.push_back(b[3]);
        at += 9 + length;
    }
    return types;
}

TEST(PushEndpoint, ABrokenFrameStreamGetsAGoAwayAndOthersAreStillServed) {
    auto endpoint = startEndpoint();
    const std::string& preface = kPreface;
    const std::string& emptySettings = kEmptySettings;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        // SETTINGS whose length is no multiple of 6.
        {"settings of length 5", preface + std::string("\0\0\x05\x04\0\0\0\0\0" "abcde", 14)},
        // DATA on stream 0.
        {"data on stream 0", preface + emptySettings + std::string("\0\0\x02\0\x01\0\0\0\0" "hi", 11)},
        // A HEADERS block that is no HPACK.
        {"headers of garbage", preface + emptySettings + std::string("\0\0\x04\x01\x05\0\0\0\x01\xff\xff\xff\xff", 13)},
        {"a preface gone wrong", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n" + std::string(40, '\x7f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the fault, the stream must end with a GOAWAY (type 7), not a silent close.
        const auto types = frameTypes(rawExchange(endpoint->port(), c.bytes));
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back(), 7) << "the last frame is a GOAWAY";
        // After every broken connection a normal push must still succeed, so one bad client does
        // not take down the listener.
        EXPECT_EQ(send(endpoint->baseURL(), Request{}).status, 200);
    }
}

// The payload of the last frame when it is a GOAWAY: last stream id, error code, then the debug data.
std::string goAwayDebugData(const std::string& bytes) {
    std::size_t at = 0, last = std::string::npos;
    while (at + 9 <= bytes.size()) {
        last = at;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        at += 9 + ((std::size_t{b[0]} << 16) | (std::size_t{b[1]} << 8) | b[2]);
    }
    // It reports absence unless the frames cover the bytes exactly and the last one is a GOAWAY,
    // so a truncated stream or a stray trailing frame fails the comparison.
    if (last == std::string::npos || bytes[last + 3] != 7 || at != bytes.size()) return "(no GOAWAY last)";
    // Skips the nine-byte header and the 8 bytes of last stream id and error code, four each,
    // leaving the debug data.
    return bytes.substr(last + 9 + 8);
}

TEST(PushEndpoint, SaysGoodbyeWithTheReasonWhenIdleOrStopping) {
    EndpointConfig config;
    // A 50 ms idle limit means a connection that sends nothing after its settings is said goodbye
    // to almost at once.
    config.idleTimeout = 50ms;
    auto idle = startEndpoint(config);
    EXPECT_EQ(goAwayDebugData(rawExchange(idle->port(), kPreface + kEmptySettings)), R"({"reason":"IdleTimeout"})");

    auto endpoint = startEndpoint();
    const int fd = rawConnect(endpoint->port(), kPreface + kEmptySettings);
    // The server's SETTINGS and its acknowledgement of ours: the connection is being served.
    EXPECT_EQ(frameTypes(readUntilClosed(fd, 21 + 9)), (std::vector<int>{4, 4}));
    // The default idle limit is an hour, so only stop() can end this connection within the test.
    endpoint->stop();
    EXPECT_EQ(goAwayDebugData(readUntilClosed(fd)), R"({"reason":"Shutdown"})");
    ::close(fd);
}

TEST(PushEndpoint, ThePageListsThePushesWithWhatTheRunMadeOfThem) {
    auto endpoint = startEndpoint();
    Request request;
    request.body = R"({"aps":{"alert":"<b>bold</b> & more"}})";
    const Reply reply = send(endpoint->baseURL(), request);
    ASSERT_EQ(reply.status, 200);
    // An accepted push appears on the page at once, before nextAccepted has taken it or any
    // outcome is recorded.
    EXPECT_NE(get(endpoint->baseURL() + "/").find("waiting for its run"), std::string::npos);
    auto push = endpoint->nextAccepted(5s);
    ASSERT_TRUE(push);
    wrfnotify::PushOutcome outcome;
    outcome.verdict = "shown as the extension delivered it";
    outcome.timeline = {"12:00:00.000 handed to the extension", "12:00:00.010 delivered by the extension (+10 ms)"};
    outcome.printed = "== push\n  body: <b>bold</b>\n";
    endpoint->record(push->apnsId, outcome);
    const std::string page = get(endpoint->baseURL() + "/");
    // Each push on the page is marked with its apns-id, which is how an outcome recorded later
    // finds its row.
    EXPECT_NE(page.find("data-apns-id=\"" + reply.apnsId + "\""), std::string::npos);
    EXPECT_NE(page.find("shown as the extension delivered it"), std::string::npos);
    EXPECT_NE(page.find("<li>12:00:00.010 delivered by the extension (+10 ms)</li>"), std::string::npos);
    // The alert text reaches the page HTML-escaped, and the raw markup must appear nowhere on it.
    EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(page.find("<b>bold</b>"), std::string::npos) << "payload text is escaped";
    const std::string listing = get(endpoint->baseURL() + "/pushes.json");
    // After one push was accepted and one outcome recorded, the JSON listing shows generation 2.
    EXPECT_NE(listing.find("\"generation\":2"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"verdict\":\"shown as the extension delivered it\""), std::string::npos);
    // No preview was drawn for this push, so its preview URL gets the plain-text refusal.
    EXPECT_EQ(get(endpoint->baseURL() + "/preview/" + reply.apnsId + ".png"), "no such preview\n");
}

TEST(PushEndpoint, ServesHTTP2OverTLSWithTheCertificateItGenerated) {
    // Stderr is captured around start so the endpoint's TLS start-up output stays out of the test
    // log.
    testing::internal::CaptureStderr();
    ox::testing::TempDir dir;
    EndpointConfig config;
    config.tls = true;
    config.certificateFile = dir.path() / "endpoint.pem";
    auto endpoint = startEndpoint(config);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->baseURL().rfind("https://127.0.0.1:", 0), 0u);
    // The certificate file written at start is the only trust anchor curl gets, and ALPN must
    // settle on HTTP/2.
    const Reply reply = send(endpoint->baseURL(), Request{}, config.certificateFile->string());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.httpVersion, CURL_HTTP_VERSION_2_0);
    EXPECT_TRUE(endpoint->nextAccepted(5s));
}

TEST(PushEndpoint, RefusesToListenBeyondLoopbackWithoutTLSAndAnExplicitFlag) {
    std::string problem;
    EndpointConfig config;
    config.host = "0.0.0.0";
    // A non-loopback host is refused without TLS, and with TLS it is still refused while
    // allowRemote is off.
    EXPECT_FALSE(PushEndpoint::start(config, &problem));
    EXPECT_EQ(problem, "0.0.0.0 is not a loopback address: serving beyond this machine needs --tls and --allow-remote");
    config.tls = true;
    EXPECT_FALSE(PushEndpoint::start(config, &problem));
    for (const char* host : {"127.0.0.1", "127.3.2.1", "::1", "localhost"}) EXPECT_TRUE(wrfnotify::isLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "10.0.0.1", "::", "example.com"}) EXPECT_FALSE(wrfnotify::isLoopbackHost(host)) << host;
    // An IPv6 host needs brackets; bare "::1:80", a missing or non-numeric port and a port above
    // 65535 are all rejected.
    EXPECT_EQ(wrfnotify::parseListenAddress("[::1]:8443"), std::make_pair(std::string("::1"), 8443));
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", ":80", "127.0.0.1:70000", "::1:80", "h:8x"})
        EXPECT_FALSE(wrfnotify::parseListenAddress(bad)) << bad;
}

// The program itself: started, sent a push by a backend's client, stopped with SIGTERM.
struct Program {
    pid_t pid = -1;
    FILE* out = nullptr;
    // Forks and runs args[0] with stdout and stderr going to one pipe, so banner, printed lines
    // and complaints are read in the order they were written.
    explicit Program(std::vector<std::string> args) {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        pid = ::fork();
        // In the child, a failed execv exits with 127 so the test does not run on in a second
        // process.
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::dup2(pipeFds[1], 2);
            ::close(pipeFds[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // The parent closes its write end first, so the pipe reaches EOF when the child exits and
        // line() then returns an empty string.
        out = ::fdopen(pipeFds[0], "r");
    }
    std::string line() {
        char buffer[65536];
        return std::fgets(buffer, sizeof buffer, out) ? std::string(buffer) : std::string();
    }
    // SIGTERM asks the program to shut down, and the raw waitpid status is returned for the test
    // to check how it ended.
    int stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::fclose(out);
        return status;
    }
};

TEST(ServeCommand, RunsEachAcceptedPushThroughTheExtensionAndPrintsIt) {
    // Port 0 lets the system pick a free port, so the base URL is read from the banner; --json
    // makes each push print as one JSON line.
    Program program({WRENFALL_NOTIFY_PATH, "serve", "--listen", "127.0.0.1:0", "--json"});
    const std::string banner = program.line();
    const std::string prefix = "wrenfall-notify: serving the push API on ";
    ASSERT_EQ(banner.rfind(prefix, 0), 0u) << banner;
    // The base URL is the banner text between the prefix and the next space.
    const std::string base = banner.substr(prefix.size(), banner.find(' ', prefix.size()) - prefix.size());
    Request request;
    // The phone's rules decide: the extension runs only for a mutable alert,
    // other alerts are shown as sent, a background push shows nothing.
    struct Case {
        const char* body;
        const char* title;
        const char* deliveredBy;
    };
    // A mutable alert runs the extension (normal), a plain alert is shown as sent, and a
    // background push shows nothing, so it has no title to check.
    const Case cases[] = {
        {R"({"aps":{"alert":{"title":"Hello","body":"from the backend"},"mutable-content":1},"notification_id":"n1"})",
         "Hello", "normal"},
        {R"({"aps":{"alert":{"title":"Plain","body":"as sent"}},"notification_id":"n3"})", "Plain", "as_sent"},
        {R"({"aps":{"content-available":1},"notification_id":"n4"})", nullptr, "none"},
    };
    for (const Case& c : cases) {
        Request request;
        request.body = c.body;
        // The background case also needs the push-type header, since a push without one is taken
        // as an alert.
        if (!c.title) request.headers.push_back("apns-push-type: background");
        const Reply reply = send(base, request);
        EXPECT_EQ(reply.status, 200) << c.body;
        std::string printed = program.line();
        // The extension's complaints (it cannot reach the usage gateway here) come on the same pipe.
        while (!printed.empty() && printed[0] != '{') printed = program.line();
        // Each JSON line names the push by its apns-id, which ties the printed line to the reply.
        EXPECT_NE(printed.find("\"input\":\"push " + reply.apnsId + "\""), std::string::npos) << printed;
        if (c.title) {
            EXPECT_NE(printed.find(std::string("\"title\":\"") + c.title + "\""), std::string::npos) << printed;
        }
        EXPECT_NE(printed.find(std::string("\"delivered_by\":\"") + c.deliveredBy + "\""), std::string::npos)
            << printed;
        EXPECT_NE(printed.find("\"phone\":{"), std::string::npos) << printed;
    }
    // A serve run applies the policy too: a push without a topic is rejected and never printed.
    EXPECT_EQ(send(base, Request{"/3/device/" + kToken, {}, kAlert, "POST"}).body, R"({"reason":"MissingTopic"})");
    const int status = program.stop();
    // A SIGTERM must end the program cleanly with exit status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ServeCommand, DrawsPreviewsIntoTheFolderAndShowsThemOnThePage) {
    ox::testing::TempDir dir;
    Program program({WRENFALL_NOTIFY_PATH, "serve", "--listen", "127.0.0.1:0", "--json", "--preview-dir",
                     (dir.path() / "previews").string()});
    const std::string banner = program.line();
    // A build without preview drawing says so in its first line; the test then stops the program
    // and is skipped.
    if (banner.find("no preview support") != std::string::npos) {
        program.stop();
        GTEST_SKIP() << "this build has no preview support";
    }
    const std::string prefix = "wrenfall-notify: serving the push API on ";
    ASSERT_EQ(banner.rfind(prefix, 0), 0u) << banner;
    const std::string base = banner.substr(prefix.size(), banner.find(' ', prefix.size()) - prefix.size());
    Request request;
    request.body = R"({"aps":{"alert":{"title":"Look","body":"at me"}},"notification_id":"n2"})";
    const Reply reply = send(base, request);
    ASSERT_EQ(reply.status, 200);
    std::string printed = program.line();
    while (!printed.empty() && printed[0] != '{') printed = program.line();
    EXPECT_NE(printed.find("\"title\":\"Look\""), std::string::npos) << printed;
    // Previews are written to the given folder under the push's apns-id, and the page links to
    // that same file.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "previews" / (reply.apnsId + ".png")));
    EXPECT_NE(get(base + "/").find("<img alt=\"preview\" src=\"/preview/" + reply.apnsId + ".png\">"),
              std::string::npos);
    // The served preview must begin with the PNG signature bytes.
    EXPECT_EQ(get(base + "/preview/" + reply.apnsId + ".png").substr(0, 4), "\x89PNG");
    program.stop();
}

TEST(ServeCommand, UsageMistakesAreSaid) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--listen", "localhost"}, "--listen needs HOST:PORT, not \"localhost\""},
        {{"--allow-remote"}, "--allow-remote needs --tls"},
        {{"--key-id", "K"}, "--key-id and --team-id need --auth-key"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"file.json"}, "serve takes no request files"},
        {{"--auth-key", "/nonexistent/key.p8"}, "--auth-key cannot read /nonexistent/key.p8"},
        {{"--certificate", "c.pem"}, "--certificate needs --tls"},
        {{"--idle-timeout", "0"}, "--idle-timeout needs a number of seconds above 0 and at most 86400, not \"0\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{WRENFALL_NOTIFY_PATH, "serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Program program(args);
        // Each usage mistake prints one line with the program's prefix, and the program exits with
        // status 2 on its own without a signal.
        EXPECT_EQ(program.line(), "wrenfall-notify: " + c.message + "\n");
        int status = 0;
        ::waitpid(program.pid, &status, 0);
        std::fclose(program.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.message;
    }
    // A valid flag with a non-loopback host is no usage mistake but a failed start: the same text
    // start() gives, and exit status 1.
    Program remote({WRENFALL_NOTIFY_PATH, "serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(remote.line(),
              "wrenfall-notify: 0.0.0.0 is not a loopback address: serving beyond this machine needs --tls and "
              "--allow-remote\n");
    int status = 0;
    ::waitpid(remote.pid, &status, 0);
    std::fclose(remote.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST(PushEndpoint, AHeadlessBrowserShowsThePushesOnThePage) {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (it is left out of scripts/packages.txt as too heavy for CI)";
    // One push is accepted and its outcome recorded before the browser loads the page, so the
    // listing has one finished entry.
    auto endpoint = startEndpoint();
    const Reply reply = send(endpoint->baseURL(), Request{});
    ASSERT_EQ(reply.status, 200);
    auto push = endpoint->nextAccepted(5s);
    ASSERT_TRUE(push);
    wrfnotify::PushOutcome outcome;
    outcome.verdict = "shown as the extension delivered it";
    endpoint->record(push->apnsId, outcome);
    ox::testing::TempDir profile;
    // A throwaway profile directory keeps each run from reusing browser state; --dump-dom prints
    // the page as the browser ended up rendering it.
    const std::string command = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                profile.path().string() + " --dump-dom " + endpoint->baseURL() + "/ 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string dom;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) dom.append(buffer, n);
    ::pclose(pipe);
    // The push's row and its verdict must be in the DOM the browser produced, not just in the HTML
    // the endpoint sent.
    EXPECT_NE(dom.find("data-apns-id=\"" + reply.apnsId + "\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("shown as the extension delivered it"), std::string::npos);
}

}  // namespace
