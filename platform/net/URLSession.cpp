/*
 * Runs a session's HTTP(S) transfers on one worker thread over a libcurl multi handle. Tasks post
 * start and cancel commands into the engine's inbox, and a worker thread, started when a command
 * arrives and leaving when idle, drives each started task as a Transfer. It works hop by hop,
 * vetting and following redirects itself and enforcing idle and resource timeouts. Header and body
 * callbacks fill the Transfer, publish the response and byte count to the task under its mutex,
 * and apply size limits. Every outcome goes through deliver, which completes a task once and runs
 * its completion on the session's queue.
 */
#include "platform/net/URLSession.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/core/CrashPoint.h"
#include "platform/core/Exception.h"
#include "platform/net/internal/AsciiLowercase.h"
#include "platform/net/internal/ResponseHead.h"
#include "platform/net/internal/WorkerRegistry.h"

namespace ox {

using net_detail::asciiLowercase;

namespace net_detail {

// Checks and normalises one hop's URL through libcurl's parser: the scheme must be http or https,
// a host must be present, and plain http must be allowed by the policy for that host. The first
// failing check sets error and leaves url empty.
VettedURL vet(std::string_view text, const AppTransportSecurity& policy) {
    VettedURL out;
    URL parsed{std::string(text)};
    // This first check on the platform URL makes other schemes fail as unsupported before libcurl
    // could call them malformed.
    if (parsed.scheme() != "http" && parsed.scheme() != "https") {
        out.error = NSURLErrorUnsupportedURL;
        return out;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        out.error = NSURLErrorBadURL;
        return out;
    }
    auto get = [&](CURLUPart part) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string s(value);
        curl_free(value);
        return s;
    };
    out.scheme = asciiLowercase(get(CURLUPART_SCHEME).value_or(""));
    out.host = asciiLowercase(get(CURLUPART_HOST).value_or(""));
    // An IPv6 literal comes back in brackets; "[::1]" becomes "::1", so host checks and
    // comparisons see the bare address.
    if (out.host.size() >= 2 && out.host.front() == '[') out.host = out.host.substr(1, out.host.size() - 2);
    // The port is set only when the URL names one.
    if (auto port = get(CURLUPART_PORT)) out.port = std::strtol(port->c_str(), nullptr, 10);
    auto url = get(CURLUPART_URL);
    // The scheme is checked again in libcurl's normalised form; the order of these branches
    // decides which error wins.
    if (out.scheme != "http" && out.scheme != "https") {
        out.error = NSURLErrorUnsupportedURL;
    } else if (out.host.empty() || !url) {
        out.error = NSURLErrorBadURL;
    } else if (out.scheme == "http" && !policy.allowsInsecureLoad(out.host)) {
        out.error = NSURLErrorAppTransportSecurityRequiresSecureConnection;
    } else {
        // libcurl's normalised URL is what the hop connects to and what later redirects resolve
        // against.
        out.url = *url;
    }
    return out;
}

// Sorts one raw header line into a kind and adds it to fields. Trailing CR and LF are cut first,
// so "\r\n" and "\n" both read as the blank End line.
HeadLine readHeadLine(std::string_view line, HTTPURLResponse::HeaderFields& fields) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new head, so fields from an earlier interim response are dropped.
        fields.clear();
        return HeadLine::StatusLine;
    }
    if (line.empty()) return HeadLine::End;
    auto trim = [](std::string_view value) {
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return value;
    };
    // A line that starts with space or tab continues the previous field: "X: one" then "   two  "
    // gives "one two". With no field before it, the line falls to the colon check and adds nothing
    // when it has no colon.
    if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
        // A continuation of nothing but white space adds nothing.
        if (std::string_view more = trim(line); !more.empty()) fields.back().second += " " + std::string(more);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // The name is kept as sent and the value trimmed; lines without ':' add nothing but still
        // count as Field.
        fields.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return HeadLine::Field;
}

// The last Location field wins; an absent or empty one means no redirect, and the caller then
// treats the response as final.
std::optional<std::string> redirectTarget(const std::string& from, const HTTPURLResponse::HeaderFields& fields) {
    const std::string* location = nullptr;
    for (const auto& [name, value] : fields)
        if (detail::equalsIgnoringCase(name, "Location")) location = &value;
    if (!location || location->empty()) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* resolved = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved) return std::nullopt;
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

}  // namespace net_detail

namespace detail {

using net_detail::VettedURL;
using net_detail::vet;

using Clock = std::chrono::steady_clock;

namespace {

// Bytes of a redirect's body read (and dropped) before the connection is cut.
constexpr std::uint64_t kRedirectBodyAllowance = 64 * 1024;
// The reason text for refusing a redirect into the local network, used both when the target name
// is local and when the socket callback refused a local address.
constexpr std::string_view kRedirectIntoLocalNetwork = "redirect from an outside host into the local network refused";

// libcurl's global setup runs once per process, before the first multi handle is created.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Maps libcurl's result to the nearest URL error code; anything else, including the write error a
// callback causes by stopping, becomes NSURLErrorUnknown, which is why hopDone checks abortCode
// first.
std::int64_t urlErrorForCurl(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return NSURLErrorSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
    case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return NSURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return NSURLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorCannotDecodeContentData;
    default: return NSURLErrorUnknown;
    }
}

// What requests offer in Accept-Encoding: the codings the transport decodes.
const std::string& acceptedEncodings() {
    // "gzip, deflate", plus ", br" when the linked libcurl decodes brotli; computed once.
    static const std::string value = [] {
        std::string list = "gzip, deflate";
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info && (info->features & CURL_VERSION_BROTLI)) list += ", br";
        return list;
    }();
    return value;
}

// Whether the transport sends a request for `host` through a proxy from the
// environment (the variables it reads), given its no-proxy list.
bool goesThroughProxy(const std::string& scheme, const std::string& host, std::string_view noProxyList) {
    auto set = [](const char* name) {
        const char* env = std::getenv(name);
        return env && *env;
    };
    // For https either spelling of https_proxy counts, for http only the lower-case name;
    // all_proxy in either case covers both schemes.
    const bool proxied = scheme == "https" ? set("https_proxy") || set("HTTPS_PROXY") : set("http_proxy");
    if (!proxied && !set("all_proxy") && !set("ALL_PROXY")) return false;
    while (!noProxyList.empty()) {
        std::size_t comma = noProxyList.find(',');
        std::string_view entry = noProxyList.substr(0, comma);
        noProxyList = comma == std::string_view::npos ? std::string_view() : noProxyList.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        // A leading dot is dropped so that ".example.com" and "example.com" behave alike; "*"
        // exempts every host.
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry == "*") return false;
        if (entry.empty()) continue;
        const std::string e = asciiLowercase(entry);
        // Matches exactly or as a suffix on a label boundary: "example.com" covers "a.example.com"
        // but not "badexample.com".
        if (host == e || (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.'))
            return false;
    }
    return true;
}

// Whether a socket address is on this machine or its local network.
bool isLocalNetworkAddress(const sockaddr* address) {
    // Formats the address as text so that the same isLocalNetworkHost test used for names applies.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    else
        return true;  // a local socket, or nothing we know
    return isLocalNetworkHost(text);
}

bool isRedirectStatus(long status) {
    // Only these statuses are redirects; 300 and 304 are delivered as final responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}


// A new download file "ox-download-XXXXXX" inside the directory `dir`,
// created there (never through a link); its name in `name`. -1 with errno.
int createDownloadFileAt(int dir, std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "ox-download-";
        // Six places over 62 letters. Only EEXIST leads to another name, up to 100 attempts, and
        // any other error returns at once.
        for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
        // With O_EXCL and O_NOFOLLOW an existing entry or link at that name is never opened; mode
        // 0600 keeps the file to its owner.
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes a download file: relative to its checked directory when there is one.
void removeDownload(const std::shared_ptr<const FileDescriptor>& directory, const std::string& path) {
    // Only the file name is taken from the path and unlinked relative to the directory descriptor,
    // so the directory's path is not resolved again.
    if (directory)
        ::unlinkat(directory->get(), std::filesystem::path(path).filename().c_str(), 0);
    else
        ::unlink(path.c_str());
}

}  // namespace

// One task's transfer, owned and touched only by the session's worker thread.
struct Transfer {
    std::shared_ptr<URLSessionTask> task;
    bool isDownload = false;
    // Byte limit for the decoded body: maximumDownloadSize for downloads, maximumDataTaskBodySize
    // for data tasks.
    std::uint64_t limit = 0;
    // The easy handle and both lists are owned here and freed by the destructor.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // Built from connectAddresses on the first hop and reused by every later hop.
    curl_slist* connectTo = nullptr;
    // libcurl writes its failure text here; startHop clears it so that an old message never
    // describes a new hop.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // What the current hop asks for.
    VettedURL target;
    std::string method;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Followed redirects so far, checked against maximumRedirects.
    int redirects = 0;
    // The hop follows a redirect from a host outside the local network to
    // another host, so it may not connect into the local network.
    bool keepOffLocalNetwork = false;
    // Through a proxy the socket leads to the proxy, whose address says
    // nothing about the target: then only the target's name is checked.
    bool checkAddress = false;
    // Set when onOpenSocket refused an address, so that a later connect failure is reported as a
    // refused redirect.
    bool refusedLocalAddress = false;

    // What the current hop received.
    HTTPURLResponse::HeaderFields hopHeaders;
    bool hopFinal = false;      // the head of the final response arrived
    bool hopRedirect = false;   // the head announced a redirect we follow
    bool cutRedirect = false;   // the redirect's body was cut short
    long hopStatus = 0;
    std::string redirectURL;
    // Bytes of a redirect body dropped so far, checked against kRedirectBodyAllowance.
    std::uint64_t dropped = 0;

    HTTPURLResponseRef response;
    // Decoded body bytes of the final response, copied into the task for countOfBytesReceived.
    std::uint64_t received = 0;
    Bytes data;
    // While the download file is open the destructor deletes it, so a transfer that ends any way
    // other than succeed leaves no file behind.
    int fd = -1;
    std::string filePath;
    // When non-zero, hopDone reports this code and reason instead of libcurl's result.
    std::int64_t abortCode = 0;  // set when a callback stopped the transfer
    std::string abortReason;

    // expire ends the transfer once lastActivity is idleTimeout old or resourceDeadline has
    // passed.
    std::chrono::nanoseconds idleTimeout{};
    Clock::time_point lastActivity, resourceDeadline;
    // The last progress counters, so that only a change counts as activity.
    curl_off_t lastDown = 0, lastUp = 0;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
        if (connectTo) curl_slist_free_all(connectTo);
        if (fd >= 0) {
            ::close(fd);
            // configuration points at the engine's own configuration, which outlives every
            // Transfer the engine keeps in active_.
            removeDownload(configuration->downloadDirectoryDescriptor, filePath);  // an unfinished download
        }
    }

    void touch() { lastActivity = Clock::now(); }

    size_t stop(std::int64_t code, std::string reason = {}) {
        abortCode = code;
        abortReason = std::move(reason);
        return 0;  // any count other than the one offered ends the transfer
    }

    // Static trampolines: libcurl hands back the Transfer pointer given as HEADERDATA, WRITEDATA,
    // OPENSOCKETDATA or XFERINFODATA.
    static size_t onHeader(char* buffer, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->header(std::string_view(buffer, size * count));
    }
    static size_t onWrite(char* buffer, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->write(buffer, size * count);
    }
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
        auto* t = static_cast<Transfer*>(self);
        // Only sockets for the connection itself are checked; refusing one lets libcurl try the
        // next address or fail with a connect error.
        if (t->checkAddress && purpose == CURLSOCKTYPE_IPCXN && isLocalNetworkAddress(&address->addr)) {
            t->refusedLocalAddress = true;  // the transport may still try another address
            return CURL_SOCKET_BAD;
        }
        // Sockets opened here are close-on-exec, so they do not pass into child processes.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
    static int onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* t = static_cast<Transfer*>(self);
        // Progress callbacks also run while a transfer is stalled, so only changed counts reset
        // the idle timer.
        if (down != t->lastDown || up != t->lastUp) {
            t->lastDown = down;
            t->lastUp = up;
            t->touch();
        }
        return 0;
    }

    size_t header(std::string_view line) {
        const size_t consumed = line.size();
        touch();
        if (hopFinal) return consumed;  // trailers after the body
        // Lines before the blank line only pile up in hopHeaders.
        if (net_detail::readHeadLine(line, hopHeaders) != net_detail::HeadLine::End) return consumed;
        // The blank line ends one response head.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // A head with a status below 200 is interim; it is dropped and the next head is read
        // afresh.
        if (status < 200) {
            hopHeaders.clear();  // interim response
            return consumed;
        }
        if (isRedirectStatus(status)) {
            // A redirect status without a usable Location falls through and is delivered as the
            // final response.
            if (auto next = net_detail::redirectTarget(target.url, hopHeaders)) {
                hopRedirect = true;
                hopStatus = status;
                redirectURL = std::move(*next);
                return consumed;
            }
        }
        hopFinal = true;
        // The response takes this hop's URL, so after redirects it names the URL that answered.
        response = std::make_shared<const HTTPURLResponse>(URL(target.url), static_cast<int>(status), hopHeaders);
        {
            std::lock_guard lock(task->mutex_);
            task->response_ = response;
        }
        // An encoded body's declared length is not what the limit counts.
        auto coding = response->valueForHTTPHeaderField("Content-Encoding");
        const bool encoded = coding && !coding->empty() && !detail::equalsIgnoringCase(*coding, "identity");
        // With limit 1000, an unencoded body that declares 2000 bytes stops before any byte
        // arrives; a gzip body that declares 2000 goes on, and write counts its decoded bytes.
        if (!encoded && response->expectedContentLength() > static_cast<std::int64_t>(limit))
            return stop(NSURLErrorDataLengthExceedsMaximum, "declared length exceeds the limit");
        // Returning 0 aborts the transfer; openFile has already recorded why.
        if (isDownload) return openFile() ? consumed : 0;
        return consumed;
    }

    bool openFile() {
        CrashPoint::reached("download.creating");
        // With a directory descriptor the file is created relative to it; otherwise it is created
        // by path in downloadDirectory, else in the temp directory, else in "/tmp".
        if (const auto& directory = configuration->downloadDirectoryDescriptor) {
            std::string name;
            fd = createDownloadFileAt(directory->get(), name);
            if (fd < 0) {
                stop(NSURLErrorCannotCreateFile, std::strerror(errno));
                return false;
            }
            filePath = (configuration->downloadDirectory / name).string();
            return true;
        }
        std::filesystem::path dir = configuration->downloadDirectory;
        if (dir.empty()) {
            std::error_code ec;
            dir = std::filesystem::temp_directory_path(ec);
            if (ec) dir = "/tmp";
        }
        std::string pattern = (dir / "ox-download-XXXXXX").string();
        // mkostemp fills in the six X's and creates the file exclusively, with close-on-exec.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            stop(NSURLErrorCannotCreateFile, std::strerror(errno));
            return false;
        }
        filePath = pattern;
        return true;
    }

    size_t write(const char* bytes, size_t length) {
        touch();
        // A followed redirect's body is counted and dropped. Once it passes the allowance,
        // returning 0 cuts the connection, and cutRedirect tells hopDone that the cut was made
        // here.
        if (hopRedirect) {
            dropped += length;
            if (dropped > kRedirectBodyAllowance) {
                cutRedirect = true;
                return 0;
            }
            return length;
        }
        // Bytes that come before the final head are discarded.
        if (!hopFinal) return length;
        received += length;
        {
            std::lock_guard lock(task->mutex_);
            task->received_ = static_cast<std::int64_t>(received);
        }
        // The check comes after counting: with limit 100 and chunks of 60 and 60, the second chunk
        // makes 120 and stops the transfer without being kept.
        if (received > limit) return stop(NSURLErrorDataLengthExceedsMaximum, "received more than the limit");
        if (!isDownload) {
            data.insert(data.end(), reinterpret_cast<const std::uint8_t*>(bytes),
                        reinterpret_cast<const std::uint8_t*>(bytes) + length);
            return length;
        }
        // Loops over short writes and retries on EINTR; any other failure stops with
        // NSURLErrorCannotWriteToFile.
        for (size_t done = 0; done < length;) {
            ssize_t n = ::write(fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return stop(NSURLErrorCannotWriteToFile, std::strerror(errno));
            done += static_cast<size_t>(n);
        }
        return length;
    }

    // Set by begin before the handle is added, so it is set before any callback runs.
    const URLSessionConfiguration* configuration = nullptr;
};

// The state behind one session. Tasks hold it through engine_ and a running worker holds it
// through self, so it outlives its URLSession while work remains.
class SessionEngine : public std::enable_shared_from_this<SessionEngine> {
public:
    SessionEngine(URLSessionConfiguration configuration, DispatchQueueRef queue)
        : configuration_(std::move(configuration)), queue_(std::move(queue)) {
        initCurlOnce();
        multi_ = curl_multi_init();
        if (!multi_) fatalError("libcurl could not create a multi handle");
        // At least one connection per host, whatever the configuration says.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(std::max(1, configuration_.httpMaximumConnectionsPerHost)));
        // Without a given queue each session gets its own serial queue, numbered by a process-wide
        // counter.
        if (!queue_) queue_ = DispatchQueue::serial("com.orrimax.URLSession." + std::to_string(++sessionCount));
    }

    ~SessionEngine() {
        active_.clear();  // easy handles go before their multi handle
        curl_multi_cleanup(multi_);
    }

    const URLSessionConfiguration& configuration() const { return configuration_; }
    const DispatchQueueRef& queue() const { return queue_; }

    template <class Task, class Completion>
    std::shared_ptr<Task> makeTask(URLRequest request, Completion completion) {
        std::lock_guard lock(mutex_);
        // Creating a task after invalidation is a programming error and asserts.
        OX_ASSERT(!invalidated_, "Task created in a session that has been invalidated");
        // Identifiers start at 1 and rise with each task of this session.
        auto task = std::make_shared<Task>(shared_from_this(), ++nextIdentifier_, std::move(request),
                                           std::move(completion));
        // tasks_ holds weak references for invalidateAndCancel; expired ones are pruned on each
        // new task, so finished tasks do not pile up.
        std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
        tasks_.push_back(task);
        return task;
    }

    void invalidate(bool cancel) {
        std::vector<std::shared_ptr<URLSessionTask>> live;
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
            // Tasks are collected under the lock and cancelled after it is released, because
            // cancel calls post, which takes the same mutex.
            if (cancel)
                for (const auto& weak : tasks_)
                    if (auto task = weak.lock()) live.push_back(std::move(task));
        }
        for (const auto& task : live) task->cancel();
    }

    void post(bool start, std::shared_ptr<URLSessionTask> task) {
        bool spawn = false;
        {
            std::lock_guard lock(mutex_);
            inbox_.push_back({start, std::move(task)});
            // Only a command that finds no worker starts one. run clears workerRunning_ under this
            // mutex after finding the inbox empty, so each command is either picked up by a
            // running worker or starts a new one.
            spawn = !workerRunning_;
            workerRunning_ = true;
        }
        if (spawn) {
            // The registry entry lets shutdown wake this worker's poll; the thread keeps the
            // engine alive until it leaves.
            const auto token = WorkerRegistry::shared().enter([multi = multi_] { curl_multi_wakeup(multi); });
            std::thread([self = shared_from_this(), token] { self->run(token); }).detach();
        } else {
            // Wakes curl_multi_poll so that the worker picks up the new command at once.
            curl_multi_wakeup(multi_);
        }
    }

    // Records the outcome and hands it to the callback queue, once per task.
    void deliver(const std::shared_ptr<URLSessionTask>& task, std::optional<Bytes> data, std::string filePath,
                 HTTPURLResponseRef response, ErrorRef error) {
        {
            std::lock_guard lock(task->mutex_);
            // A second outcome for the same task, such as a cancel after success, is ignored here.
            if (task->state_ == URLSessionTask::State::completed) return;
            task->state_ = URLSessionTask::State::completed;
            task->error_ = error;
            // A failure that brings no response keeps any response the header callback published
            // earlier.
            if (response) task->response_ = response;
        }
        if (auto* dataTask = dynamic_cast<URLSessionDataTask*>(task.get())) {
            // The completion is moved out of the task, so it runs at most once and the task stops
            // holding what it captured.
            queue_->async([completion = std::move(dataTask->completion_), data = std::move(data),
                           response = std::move(response), error = std::move(error)]() mutable {
                if (completion) completion(std::move(data), std::move(response), std::move(error));
            });
        } else if (auto* downloadTask = dynamic_cast<URLSessionDownloadTask*>(task.get())) {
            queue_->async([completion = std::move(downloadTask->completion_), filePath = std::move(filePath),
                           directory = configuration_.downloadDirectoryDescriptor, response = std::move(response),
                           error = std::move(error)]() mutable {
                std::optional<URL> location;
                // An empty path means there is no file, as on every error, so the completion gets
                // no location.
                if (!filePath.empty()) location = URL::fileURL(filePath);
                if (completion) completion(std::move(location), std::move(response), std::move(error));
                // The file is the completion's to move; whatever is left goes.
                if (!filePath.empty()) removeDownload(directory, filePath);
            });
        }
    }

private:
    struct Command {
        bool start;
        std::shared_ptr<URLSessionTask> task;
    };

    void run(WorkerRegistry::Token token) {
        for (;;) {
            std::deque<Command> commands;
            {
                std::lock_guard lock(mutex_);
                // Swapping takes every pending command at once and leaves the inbox empty for new
                // posts.
                commands.swap(inbox_);
                // At process shutdown live transfers are destroyed without delivery, and their
                // destructors delete any partial download files.
                if (WorkerRegistry::shared().stopping()) {
                    active_.clear();
                    workerRunning_ = false;
                    break;
                }
                // The worker leaves only when nothing is queued and nothing is active, judged
                // under the lock that post takes.
                if (commands.empty() && active_.empty()) {
                    workerRunning_ = false;
                    break;
                }
            }
            // Commands run in the order they were posted.
            for (auto& command : commands) {
                if (command.start) begin(std::move(command.task));
                else cancel(command.task);
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            // Each finished easy handle carries its Transfer in CURLINFO_PRIVATE; hopDone either
            // ends the transfer or starts its next hop.
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
                CURLcode result = message->data.result;
                hopDone(*t, result);
            }
            // Timeouts are checked on every turn, after libcurl has reported the latest activity.
            expire();
            // With nothing active the loop goes round to exit or to take new commands instead of
            // polling.
            if (active_.empty()) continue;
            // Sleeps until socket activity, a wakeup from post, or the nearest timeout.
            curl_multi_poll(multi_, nullptr, 0, pollTimeout(), nullptr);
        }
        WorkerRegistry::shared().leave(token);
    }

    void begin(std::shared_ptr<URLSessionTask> task) {
        {
            std::lock_guard lock(task->mutex_);
            // A task cancelled before the worker reached it is no longer running; its own cancel
            // command delivers the error.
            if (task->state_ != URLSessionTask::State::running) return;
        }
        auto t = std::make_unique<Transfer>();
        t->task = task;
        t->configuration = &configuration_;
        t->isDownload = dynamic_cast<URLSessionDownloadTask*>(task.get()) != nullptr;
        t->limit = t->isDownload ? configuration_.maximumDownloadSize : configuration_.maximumDataTaskBodySize;
        const URLRequest& request = task->originalRequest();
        // An empty method means GET.
        t->method = request.httpMethod.empty() ? "GET" : request.httpMethod;
        t->body = request.httpBody;
        // Session-wide headers are added only where the request sets no field of that name, so the
        // request's own value wins.
        for (const auto& [name, value] : configuration_.httpAdditionalHeaders)
            if (!request.valueForHTTPHeaderField(name)) t->headers.emplace_back(name, value);
        for (const auto& header : request.allHTTPHeaderFields()) t->headers.push_back(header);
        auto idle = request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest);
        // Never below 1 ms, so the idle check and the connect timeout never see zero.
        t->idleTimeout = std::max<std::chrono::nanoseconds>(idle, std::chrono::milliseconds(1));
        // The resource deadline counts from here and covers every redirect hop.
        t->resourceDeadline = Clock::now() + configuration_.timeoutIntervalForResource;
        t->touch();

        const std::string& text = request.url.absoluteString();
        t->target = vet(text, configuration_.appTransportSecurity);
        // A rejected URL delivers its error at once, before any libcurl state exists.
        if (t->target.error) {
            deliver(task, std::nullopt, {}, nullptr, makeURLError(t->target.error, text));
            return;
        }
        t->easy = curl_easy_init();
        if (!t->easy) {
            deliver(task, std::nullopt, {}, nullptr, makeURLError(NSURLErrorUnknown, text, "out of memory"));
            return;
        }
        Transfer* raw = t.get();
        // From here active_ owns the Transfer through a unique_ptr, so the raw pointer stays valid
        // until the transfer ends.
        active_.emplace(task.get(), std::move(t));
        startHop(*raw);
    }

    void startHop(Transfer& t) {
        CURL* easy = t.easy;
        // Clears every option of the previous hop but keeps the handle itself, so each hop sets
        // all its options again below.
        curl_easy_reset(easy);
        t.hopHeaders.clear();
        // Per-hop flags start false; redirects, keepOffLocalNetwork, headers and the connect-to
        // list carry over.
        t.hopFinal = t.hopRedirect = t.cutRedirect = t.refusedLocalAddress = false;
        t.dropped = 0;
        t.errorBuffer[0] = 0;

        curl_easy_setopt(easy, CURLOPT_URL, t.target.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is vetted here
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // TLS 1.2 is the lowest version accepted, and the peer and host name are always verified.
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        // Proxy CONNECT response heads are kept from the header callback, so they are never parsed
        // as the server's head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy().c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t.idleTimeout).count()) + 1);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
        // PRIVATE lets the run loop find this Transfer from a finished easy handle.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
        // Progress callbacks are off by default in libcurl; here they feed the idle timer.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        // Bodies arrive decoded, so every limit counts decoded bytes.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, acceptedEncodings().c_str());
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
        // A pooled connection was opened without this hop's address check.
        if (t.keepOffLocalNetwork) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        if (!configuration_.connectAddresses.empty() && !t.connectTo) {
            for (const auto& [name, address] : configuration_.connectAddresses) {
                const bool v6 = address.find(':') != std::string::npos;
                std::string entry = asciiLowercase(name) + "::" + (v6 ? "[" + address + "]" : address) + ":";
                // A failed append keeps the list built so far.
                if (curl_slist* next = curl_slist_append(t.connectTo, entry.c_str())) t.connectTo = next;
            }
        }
        std::string direct = noProxy();
        if (t.connectTo) {
            curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t.connectTo);
            // A pinned address is connected to directly.
            for (const auto& entry : configuration_.connectAddresses) direct += "," + asciiLowercase(entry.first);
            curl_easy_setopt(easy, CURLOPT_NOPROXY, direct.c_str());
        }
        // The address check only means something when the socket reaches the target itself rather
        // than a proxy.
        t.checkAddress = t.keepOffLocalNetwork && !goesThroughProxy(t.target.scheme, t.target.host, direct);

        // GET and HEAD send no body, whatever httpBody holds.
        if (t.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (t.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            // POST always sends a body, even an empty one, with an explicit size so bytes after a
            // NUL are sent too; other methods send a body only when there is one, and their name
            // replaces POST.
            if (t.method == "POST" || !t.body.empty()) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
                // An empty body passes "" with size 0 rather than the data pointer of an empty
                // buffer.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.empty() ? "" : reinterpret_cast<const char*>(t.body.data()));
            }
            if (t.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
        }

        // The previous hop's list is freed only now, after the reset has detached it from the
        // handle.
        if (t.headerList) curl_slist_free_all(t.headerList);
        t.headerList = nullptr;
        auto append = [&](const std::string& line) {
            if (curl_slist* next = curl_slist_append(t.headerList, line.c_str())) t.headerList = next;
        };
        for (const auto& [name, value] : t.headers) append(name + ": " + value);
        // No "Expect: 100-continue" round trip before a body.
        bool hasExpect = std::any_of(t.headers.begin(), t.headers.end(),
                                     [](const auto& h) { return detail::equalsIgnoringCase(h.first, "Expect"); });
        // An empty "Expect:" header stops libcurl adding its own; an Expect set by the caller is
        // left alone.
        if (!hasExpect) append("Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

        // Once added, the handle starts on the next curl_multi_perform.
        curl_multi_add_handle(multi_, easy);
    }

    void hopDone(Transfer& t, CURLcode result) {
        // The handle leaves the multi first, so that follow can add it again for the next hop.
        curl_multi_remove_handle(multi_, t.easy);
        // A stop from a callback comes back from libcurl as a generic failure; the recorded code
        // and reason are the real outcome.
        if (t.abortCode) return end(t.task.get(), t.abortCode, t.abortReason);
        // A redirect's body is dropped unread, so it need not decode either.
        if (t.hopRedirect && (result == CURLE_OK || t.cutRedirect || result == CURLE_BAD_CONTENT_ENCODING))
            return follow(t);
        // A refused local address ends libcurl's attempts with a connect error; this reason says
        // why.
        if (t.refusedLocalAddress && result == CURLE_COULDNT_CONNECT)
            return end(t.task.get(), NSURLErrorCannotConnectToHost, kRedirectIntoLocalNetwork);
        // libcurl's error buffer is preferred because it holds details; otherwise its generic text
        // for the code is used.
        if (result != CURLE_OK) return end(t.task.get(), urlErrorForCurl(result), t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(result));
        // A successful exchange with no final head, for example only interim heads, is a bad
        // response.
        if (!t.hopFinal) return end(t.task.get(), NSURLErrorBadServerResponse, "no response head");
        succeed(t);
    }

    void follow(Transfer& t) {
        // With maximumRedirects 5 the sixth redirect fails; with 0 no redirect is followed.
        if (++t.redirects > configuration_.maximumRedirects)
            return end(t.task.get(), NSURLErrorHTTPTooManyRedirects, {});
        // Each redirect target passes the same checks as the first URL, ATS included.
        VettedURL next = vet(t.redirectURL, configuration_.appTransportSecurity);
        // The failing URL reported is the refused target, not the hop that sent it there.
        if (next.error) return end(t.task.get(), next.error, {}, t.redirectURL);
        // Allowing local networking covers what the request names, not where an
        // outside host sends it: the target is checked by name here and by
        // address when connecting.
        t.keepOffLocalNetwork = !isLocalNetworkHost(t.target.host) && next.host != t.target.host;
        if (t.keepOffLocalNetwork && isLocalNetworkHost(next.host))
            return end(t.task.get(), NSURLErrorCannotConnectToHost, kRedirectIntoLocalNetwork, t.redirectURL);
        // A 303 turns anything but HEAD into GET, a 301 or 302 turns only POST into GET, and 307
        // or 308 keep the method and body; the body's headers go along with the body.
        if (t.hopStatus == 303 ? t.method != "HEAD" : (t.hopStatus <= 302 && t.method == "POST")) {
            t.method = "GET";
            t.body.clear();
            std::erase_if(t.headers, [](const auto& h) {
                return detail::equalsIgnoringCase(h.first, "Content-Type") ||
                       detail::equalsIgnoringCase(h.first, "Content-Length");
            });
        }
        // Credentials meant for one origin are not handed to another.
        if (next.scheme != t.target.scheme || next.host != t.target.host || next.port != t.target.port) {
            std::erase_if(t.headers, [](const auto& h) {
                return detail::equalsIgnoringCase(h.first, "Authorization") ||
                       detail::equalsIgnoringCase(h.first, "Cookie") ||
                       detail::equalsIgnoringCase(h.first, "Proxy-Authorization");
            });
        }
        // The new target replaces the old one, so the next redirect resolves against it.
        t.target = std::move(next);
        startHop(t);
    }

    void succeed(Transfer& t) {
        // Extracting takes the Transfer out of active_, so it is destroyed when this returns,
        // after delivery.
        auto node = active_.extract(t.task.get());
        std::unique_ptr<Transfer> done = std::move(node.mapped());
        std::string path;
        if (done->isDownload) {
            ::close(done->fd);
            // Clearing the descriptor first keeps the destructor from deleting the finished file
            // the completion is meant to get.
            done->fd = -1;
            path = std::move(done->filePath);
        }
        std::optional<Bytes> data;
        if (!done->isDownload) data = std::move(done->data);
        deliver(done->task, std::move(data), std::move(path), done->response, nullptr);
    }

    // Ends an active transfer (or nothing, when the task has none) with an error.
    void end(URLSessionTask* task, std::int64_t code, std::string_view reason, std::string_view failingURL = {}) {
        auto it = active_.find(task);
        // A task with no active transfer is ignored, so a second end for the same task does
        // nothing.
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        // This matters when a timeout or a cancel ends a hop that is still in the multi handle.
        curl_multi_remove_handle(multi_, t->easy);
        if (t->fd >= 0) {
            ::close(t->fd);
            t->fd = -1;
            // A download that fails leaves no file behind.
            removeDownload(configuration_.downloadDirectoryDescriptor, t->filePath);
        }
        // The reported URL is the given one, else the current hop's, else the original request's.
        std::string url = failingURL.empty() ? (t->target.url.empty() ? task->originalRequest().url.absoluteString()
                                                                       : t->target.url)
                                             : std::string(failingURL);
        deliver(t->task, std::nullopt, {}, t->response, makeURLError(code, url, reason));
    }

    void cancel(const std::shared_ptr<URLSessionTask>& task) {
        // An active transfer ends with Cancelled, which also releases its handle and any file.
        if (active_.contains(task.get())) return end(task.get(), NSURLErrorCancelled, {});
        // Not started yet, or already done (then this does nothing).
        deliver(task, std::nullopt, {}, nullptr, makeURLError(NSURLErrorCancelled, task->originalRequest().url.absoluteString()));
    }

    void expire() {
        auto now = Clock::now();
        std::vector<URLSessionTask*> late;
        for (const auto& [task, t] : active_)
            if (now >= t->resourceDeadline || now - t->lastActivity >= t->idleTimeout) late.push_back(task);
        // Ended after the scan, because end erases from the map being scanned.
        for (auto* task : late) end(task, NSURLErrorTimedOut, "no answer in time");
    }

    int pollTimeout() const {
        auto now = Clock::now();
        // The wait is capped at one second even when no deadline is near.
        auto next = now + std::chrono::seconds(1);
        for (const auto& [task, t] : active_) next = std::min({next, t->resourceDeadline, t->lastActivity + t->idleTimeout});
        // The extra millisecond makes the poll end just after the nearest deadline: 250.4 ms left
        // gives 251. A deadline already past clamps to 0.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    }

    // Loopback traffic never goes through a proxy from the environment.
    static const std::string& noProxy() {
        static const std::string value = [] {
            std::string list = "localhost,127.0.0.1,::1";
            for (const char* name : {"no_proxy", "NO_PROXY"})
                if (const char* env = std::getenv(name); env && *env) return list + "," + env;
            return list;
        }();
        return value;
    }

    // Numbers the default queue names; atomic because sessions may be created on any thread.
    static inline std::atomic<std::uint64_t> sessionCount{0};

    const URLSessionConfiguration configuration_;
    DispatchQueueRef queue_;
    CURLM* multi_ = nullptr;

    std::mutex mutex_;
    bool invalidated_ = false;
    bool workerRunning_ = false;
    std::uint64_t nextIdentifier_ = 0;
    std::vector<std::weak_ptr<URLSessionTask>> tasks_;
    std::deque<Command> inbox_;

    std::map<URLSessionTask*, std::unique_ptr<Transfer>> active_;  // worker only
};

}  // namespace detail

// ---- URLSessionTask ----

URLSessionTask::URLSessionTask(std::shared_ptr<detail::SessionEngine> engine, std::uint64_t identifier,
                               URLRequest request)
    : engine_(std::move(engine)), identifier_(identifier), request_(std::move(request)) {}

URLSessionTask::~URLSessionTask() = default;

URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Published by the header callback, so it can be read while the body is still arriving.
HTTPURLResponseRef URLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

ErrorRef URLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Decoded body bytes so far, updated by the worker on each write.
std::int64_t URLSessionTask::countOfBytesReceived() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void URLSessionTask::resume() {
    {
        std::lock_guard lock(mutex_);
        // Only a suspended task starts; a second resume, or one after cancel, does nothing.
        if (state_ != State::suspended) return;
        state_ = State::running;
    }
    engine_->post(true, shared_from_this());
}

void URLSessionTask::cancel() {
    State was;
    {
        std::lock_guard lock(mutex_);
        was = state_;
        // The canceling state keeps a later begin from starting the transfer.
        if (was == State::running) state_ = State::canceling;
    }
    // A task that was never resumed has no transfer, so it completes with Cancelled right here,
    // without the worker.
    if (was == State::suspended) {
        engine_->deliver(shared_from_this(), std::nullopt, {}, nullptr,
                         makeURLError(NSURLErrorCancelled, request_.url.absoluteString()));
    } else if (was == State::running) {
        // A running task is cancelled by the worker, which owns its transfer; a completed or
        // canceling task is left as it is.
        engine_->post(false, shared_from_this());
    }
}

// ---- URLSession ----

URLSessionConfiguration URLSessionConfiguration::ephemeral() {
    URLSessionConfiguration configuration;
    // The only change from a default configuration is the process's ATS policy.
    configuration.appTransportSecurity = AppTransportSecurity::processDefault();
    return configuration;
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(URLSessionConfiguration configuration,
                                                                 DispatchQueueRef delegateQueue) {
    return std::make_shared<URLSession>(Passkey{}, std::move(configuration), std::move(delegateQueue));
}

URLSession::URLSession(Passkey, URLSessionConfiguration configuration, DispatchQueueRef delegateQueue)
    : engine_(std::make_shared<detail::SessionEngine>(std::move(configuration), std::move(delegateQueue))) {}

// Invalidates without cancelling, so running tasks finish, and each task's hold on the engine
// keeps their completions coming.
URLSession::~URLSession() { engine_->invalidate(false); }

const URLSessionConfiguration& URLSession::configuration() const { return engine_->configuration(); }
const DispatchQueueRef& URLSession::delegateQueue() const { return engine_->queue(); }

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, DataTaskCompletion completion) {
    return engine_->makeTask<URLSessionDataTask>(std::move(request), std::move(completion));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URL url, DataTaskCompletion completion) {
    return dataTask(URLRequest(std::move(url)), std::move(completion));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URLRequest request,
                                                                 DownloadTaskCompletion completion) {
    return engine_->makeTask<URLSessionDownloadTask>(std::move(request), std::move(completion));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URL url, DownloadTaskCompletion completion) {
    return downloadTask(URLRequest(std::move(url)), std::move(completion));
}

void URLSession::finishTasksAndInvalidate() { engine_->invalidate(false); }
// Unlike finishTasksAndInvalidate, this also cancels every task that is still alive.
void URLSession::invalidateAndCancel() { engine_->invalidate(true); }

}  // namespace ox
