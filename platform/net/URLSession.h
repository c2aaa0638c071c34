#pragma once
// The HTTP client. A URLSession runs data tasks (the body comes back in
// memory, up to a size limit) and download tasks (the body streams to a
// temporary file, never whole in memory, and the completion gets the file's
// URL; the file exists while the completion runs and is removed after it
// returns, so move it to keep it). Sessions are ephemeral: no disk cache, no
// cookies, no stored credentials; only their open connections are reused.
//
// Only http and https are fetched. Any other scheme, a redirect to one, a URL
// that does not parse, and plain http that the session's transport-security
// policy refuses all end the task with an NSURLErrorDomain record before any
// name lookup. Redirects are followed by the session itself, at most
// `maximumRedirects` (default 16) hops, each one checked like the first URL;
// 301/302 after POST and 303 continue as GET. A redirect from a host outside
// the local network to another host must not lead into it: a target named by a
// local address or name is refused, and so is a connection that would reach a
// local address (NSURLErrorCannotConnectToHost; through a proxy from the
// environment only the name can be checked). TLS peers and host names are
// always verified, TLS 1.2 at least. Any HTTP status, 404 and 500 included,
// is a response, not an error.
//
// Requests offer gzip and deflate (and br where the transport has it) and the
// body is decoded before it is handed over or written, so the size limits
// count decoded bytes; a body that does not decode fails with
// NSURLErrorCannotDecodeContentData. Response headers stay as sent.
//
//   auto session = ox::URLSession::sessionWithConfiguration(ox::URLSessionConfiguration::ephemeral());
//   session->downloadTask(url, [](std::optional<ox::URL> file, ox::HTTPURLResponseRef response, ox::ErrorRef error) {
//       if (!error) move(file->filePath(), destination);
//   })->resume();
//
// How tasks run: each session owns one libcurl multi handle driven by one
// worker thread, which runs every transfer of the session side by side (at
// most `httpMaximumConnectionsPerHost` connections per host, the rest queue).
// The worker starts when a task is resumed and ends when the session has
// nothing in flight. Completions run on the session's callback queue (its own
// serial queue unless one was given), one at a time for a serial queue.
// A session lives while its owner or any of its tasks holds it: dropping the
// last reference lets running tasks finish and deliver their completions. A
// resumed task is kept until it completes; a suspended one that nobody holds
// any more is dropped without a completion.
//
// Threading: every member of URLSession and URLSessionTask may be called from
// any thread; completions run on delegateQueue().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/Value.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/AppTransportSecurity.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace ox {

using HTTPURLResponseRef = std::shared_ptr<const HTTPURLResponse>;

// Settings of a session. The defaults fit a notification extension, which has
// about 30 seconds for everything it does.
struct URLSessionConfiguration {
    // Nothing stored: the only kind of session there is. The policy starts as
    // AppTransportSecurity::processDefault().
    static URLSessionConfiguration ephemeral();

    // Longest wait for the next piece of a response (or for the connection);
    // a request's own timeoutInterval replaces it.
    std::chrono::milliseconds timeoutIntervalForRequest{15'000};
    // Longest a whole task may take, redirects included.
    std::chrono::milliseconds timeoutIntervalForResource{25'000};
    // Largest body a data task keeps in memory (NSURLErrorDataLengthExceedsMaximum beyond).
    std::uint64_t maximumDataTaskBodySize = 8ull << 20;
    // Largest body a download task writes (the largest attachment, a 50 MB
    // video, plus room); counted on the bytes received, not the declared length.
    std::uint64_t maximumDownloadSize = 56ull << 20;
    int maximumRedirects = 16;
    int httpMaximumConnectionsPerHost = 6;
    // Sent with every request unless the request sets the same field.
    std::vector<std::pair<std::string, std::string>> httpAdditionalHeaders;
    AppTransportSecurity appTransportSecurity;
    // Where downloads are written; empty means the system's temporary directory.
    std::filesystem::path downloadDirectory;
    // The same directory, opened and checked by the caller: downloads are then
    // created, and removed when left over, relative to it (never through a
    // link put in its place later); downloadDirectory only names it in paths.
    std::shared_ptr<const FileDescriptor> downloadDirectoryDescriptor;
    // Host names connected to at a fixed IP address instead of being looked up
    // (lower-case name → IP literal), as a hosts file would; the request keeps
    // the name (Host header, TLS name check).
    std::map<std::string, std::string> connectAddresses;
};

class URLSession;
namespace detail {
class SessionEngine;
struct Transfer;
}  // namespace detail

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class State { running = 0, suspended = 1, canceling = 2, completed = 3 };

    virtual ~URLSessionTask();
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    std::uint64_t taskIdentifier() const { return identifier_; }
    const URLRequest& originalRequest() const { return request_; }
    State state() const;
    // The final response once its head arrived.
    HTTPURLResponseRef response() const;
    // The transport error once the task failed.
    ErrorRef error() const;
    // Body bytes received for the final response so far.
    std::int64_t countOfBytesReceived() const;

    // Starts a suspended task; does nothing otherwise.
    void resume();
    // Ends the task with NSURLErrorCancelled unless it already completed; a
    // task cancelled before it was resumed completes too.
    void cancel();

protected:
    URLSessionTask(std::shared_ptr<detail::SessionEngine> engine, std::uint64_t identifier, URLRequest request);

private:
    friend class detail::SessionEngine;
    friend struct detail::Transfer;

    std::shared_ptr<detail::SessionEngine> engine_;
    const std::uint64_t identifier_;
    const URLRequest request_;

    mutable std::mutex mutex_;
    State state_ = State::suspended;
    HTTPURLResponseRef response_;
    ErrorRef error_;
    std::int64_t received_ = 0;
};

using DataTaskCompletion = std::function<void(std::optional<Bytes> data, HTTPURLResponseRef response, ErrorRef error)>;
using DownloadTaskCompletion =
    std::function<void(std::optional<URL> location, HTTPURLResponseRef response, ErrorRef error)>;

class URLSessionDataTask final : public URLSessionTask {
public:
    URLSessionDataTask(std::shared_ptr<detail::SessionEngine> engine, std::uint64_t identifier, URLRequest request,
                       DataTaskCompletion completion)
        : URLSessionTask(std::move(engine), identifier, std::move(request)), completion_(std::move(completion)) {}

private:
    friend class detail::SessionEngine;
    DataTaskCompletion completion_;
};

class URLSessionDownloadTask final : public URLSessionTask {
public:
    URLSessionDownloadTask(std::shared_ptr<detail::SessionEngine> engine, std::uint64_t identifier,
                           URLRequest request, DownloadTaskCompletion completion)
        : URLSessionTask(std::move(engine), identifier, std::move(request)), completion_(std::move(completion)) {}

private:
    friend class detail::SessionEngine;
    DownloadTaskCompletion completion_;
};

class URLSession {
    struct Passkey {};

public:
    // A session with its own serial callback queue, or with `delegateQueue`.
    static std::shared_ptr<URLSession> sessionWithConfiguration(URLSessionConfiguration configuration,
                                                                DispatchQueueRef delegateQueue = nullptr);
    URLSession(Passkey, URLSessionConfiguration configuration, DispatchQueueRef delegateQueue);
    // Same as finishTasksAndInvalidate: running tasks still complete.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const;
    const DispatchQueueRef& delegateQueue() const;

    // New tasks are suspended: call resume(). Creating a task on an invalidated
    // session is a programming error and raises.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, DataTaskCompletion completion);
    std::shared_ptr<URLSessionDataTask> dataTask(URL url, DataTaskCompletion completion);
    std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request, DownloadTaskCompletion completion);
    std::shared_ptr<URLSessionDownloadTask> downloadTask(URL url, DownloadTaskCompletion completion);

    // No new tasks; the existing ones run to completion.
    void finishTasksAndInvalidate();
    // No new tasks; every task not yet completed is cancelled.
    void invalidateAndCancel();

private:
    std::shared_ptr<detail::SessionEngine> engine_;
};

using URLSessionRef = std::shared_ptr<URLSession>;

}  // namespace ox
