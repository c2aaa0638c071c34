#pragma once
// The timeline of every request a run handles, written as trace-event JSON
// (the format Perfetto and chrome://tracing open) for --trace: the request,
// the "received" report, the download, the localization fetch, the "edited"
// report, the expiry notice and the delivery, each with its start and end.
// Each request is one process in the viewer ("request N: INPUT") with one
// track per kind of step, so steps that run in parallel never overlap on a
// track. The step the delivery waited for is marked ("decided_delivery": true),
// so "why did this arrive without its picture" is answered at a glance: on the
// expiry path it is the step still running when the notice delivered (a
// download still under way), on the normal path the last fetch or report to
// end before the content was rewritten.
//
//   auto trace = std::make_shared<wrfnotify::Trace>();
//   service->setStepObserver(trace->observer());
//   trace->begin(id, wrfnotify::Trace::Span::request, {{"input", "push.json"}});
//   …
//   trace->write("run.trace.json", &problem);
//
// Failure texts: write() fills *problem with "cannot write PATH: REASON".
// Threading: every member may be called from any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/WRFNotificationService.h"
#include "platform/core/Value.h"

namespace wrfnotify {

class Trace : public std::enable_shared_from_this<Trace> {
public:
    using Clock = std::chrono::steady_clock;
    enum class Span { request, expiryNotice, delivery, receivedReport, download, localization, editedReport };

    // Times are written relative to `origin`.
    explicit Trace(Clock::time_point origin = Clock::now());

    // Opens a span of the request (made known by its first span). A span of
    // the same kind opened again is a new span.
    void begin(const std::string& request, Span span, ox::Dictionary details = {}, Clock::time_point at = Clock::now());
    // Closes the request's latest open span of that kind, adding `details` to its arguments.
    void end(const std::string& request, Span span, ox::Dictionary details = {}, Clock::time_point at = Clock::now());
    // How the request's content reached the phone: "normal", "expiry", "as_sent" or "none".
    void delivered(const std::string& request, std::string by);

    // Passes the extension's steps into this trace, which the observer keeps alive (make it shared).
    wrf::WRFStepObserver observer();

    // {"traceEvents": [...], "displayTimeUnit": "ms"}; spans still open end now, marked "unfinished".
    ox::Value document(Clock::time_point now = Clock::now()) const;
    bool write(const std::filesystem::path& path, std::string* problem) const;

    static std::string_view spanName(Span span);

private:
    struct Interval {
        Span span;
        Clock::time_point begin;
        std::optional<Clock::time_point> end;
        ox::Dictionary args;
    };
    struct Request {
        std::string identifier;
        std::string deliveredBy;
        std::vector<Interval> spans;
    };
    Request& requestNamed(const std::string& identifier);

    Clock::time_point origin_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;  // in the order they became known
};

}  // namespace wrfnotify
