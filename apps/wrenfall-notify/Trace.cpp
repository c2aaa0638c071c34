/*
 * Collects timed spans per request under one mutex and turns them into trace-event JSON. Spans
 * arrive either directly through begin and end, or from the extension through the observer.
 * `document` works on copies: it marks the step the delivery waited for and stretches an open
 * request span to its last step. It then emits name and sort metadata per request and one complete
 * "X" event per span. `write` serializes that document to a file.
 */
#include "apps/wrenfall-notify/Trace.h"

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <cstring>

#include "platform/json/JSONSerialization.h"

namespace wrfnotify {

namespace {

using Span = Trace::Span;

// One track (thread) per kind of step; the host's spans nest on the first.
int trackOf(Span span) {
    // Host spans (request, expiry notice, delivery) share track 1. Each extension step kind gets a
    // track of its own.
    switch (span) {
    case Span::request:
    case Span::expiryNotice:
    case Span::delivery: return 1;
    case Span::receivedReport: return 2;
    case Span::download: return 3;
    case Span::localization: return 4;
    case Span::editedReport: return 5;
    }
    return 1;
}

// Emitted as thread_name metadata for every request, so all five tracks are named even when a
// request has no span on some of them.
constexpr std::pair<int, std::string_view> kTracks[] = {
    {1, "host"}, {2, "received report"}, {3, "download"}, {4, "localization"}, {5, "edited report"}};

// Any span off the host track counts as an extension step, both for the decisive-step search and
// for the event's "cat".
bool isStep(Span span) { return trackOf(span) != 1; }

// Maps the extension's step kinds one to one onto the matching spans.
Span spanOf(wrf::WRFRequestStep::Kind kind) {
    switch (kind) {
    case wrf::WRFRequestStep::Kind::receivedReport: return Span::receivedReport;
    case wrf::WRFRequestStep::Kind::download: return Span::download;
    case wrf::WRFRequestStep::Kind::localization: return Span::localization;
    case wrf::WRFRequestStep::Kind::editedReport: return Span::editedReport;
    }
    return Span::receivedReport;
}

}  // namespace

Trace::Trace(Clock::time_point origin) : origin_(origin) {}

std::string_view Trace::spanName(Span span) {
    switch (span) {
    case Span::request: return "request";
    case Span::expiryNotice: return "expiry notice";
    case Span::delivery: return "delivery";
    case Span::receivedReport: return "received report";
    case Span::download: return "download";
    case Span::localization: return "localization";
    case Span::editedReport: return "edited report";
    }
    return "?";
}

// Linear search by identifier that appends an empty request when none matches. Callers hold lock_.
// The returned reference is only good until the next request is appended, so it is used at once.
Trace::Request& Trace::requestNamed(const std::string& identifier) {
    for (auto& request : requests_)
        if (request.identifier == identifier) return request;
    requests_.push_back(Request{identifier, {}, {}});
    return requests_.back();
}

void Trace::begin(const std::string& request, Span span, ox::Dictionary details, Clock::time_point at) {
    std::lock_guard guard(lock_);
    // A new span starts open. Beginning the same kind twice gives two spans.
    requestNamed(request).spans.push_back(Interval{span, at, std::nullopt, std::move(details)});
}

void Trace::end(const std::string& request, Span span, ox::Dictionary details, Clock::time_point at) {
    std::lock_guard guard(lock_);
    auto& spans = requestNamed(request).spans;
    // Searches from the back, so the latest open span of that kind is closed. With two downloads
    // begun, the first end closes the second download.
    auto open = std::find_if(spans.rbegin(), spans.rend(), [&](const Interval& i) { return i.span == span && !i.end; });
    if (open == spans.rend()) return;  // an end without its start tells nothing about when it ran
    open->end = at;
    // Details given at the end overwrite start arguments that have the same key.
    for (auto& [key, value] : details) open->args.insert_or_assign(key, std::move(value));
}

// A later call replaces an earlier one.
void Trace::delivered(const std::string& request, std::string by) {
    std::lock_guard guard(lock_);
    requestNamed(request).deliveredBy = std::move(by);
}

wrf::WRFStepObserver Trace::observer() {
    // shared_from_this requires the Trace to already be owned by a shared_ptr. The observer then
    // keeps the trace alive for as long as the service holds it.
    return [trace = shared_from_this()](const wrf::WRFRequestStep& step) {
        if (step.ended) trace->end(step.request, spanOf(step.kind), step.details);
        else trace->begin(step.request, spanOf(step.kind), step.details);
    };
}

// Requests are numbered from 1 in the order they became known, and that number serves as each
// one's pid. Only copies are changed, so calling document twice gives the same marks.
ox::Value Trace::document(Clock::time_point now) const {
    std::lock_guard guard(lock_);
    auto micros = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::micro>(t - origin_).count();
    };
    ox::Array events;
    int number = 0;
    for (const Request& request : requests_) {
        ++number;
        std::vector<Interval> spans = request.spans;
        std::string input;
        // The process label takes the "input" string of the request span, using the last one if
        // there are several.
        for (auto& s : spans)
            if (s.span == Span::request)
                if (const ox::Value* v = s.args.count("input") ? &s.args.at("input") : nullptr; v && v->string())
                    input = *v->string();
        // An open step counts as running for ever when deciding which step the delivery waited
        // for.
        auto endOf = [&](const Interval& s) { return s.end.value_or(Clock::time_point::max()); };

        // The step the delivery waited for.
        auto delivery = std::find_if(spans.begin(), spans.end(), [](const Interval& s) { return s.span == Span::delivery; });
        Interval* decisive = nullptr;
        if (delivery != spans.end()) {
            const auto delivered = delivery->begin;
            for (auto& s : spans) {
                // Only extension steps begun at or before the delivery's start can qualify.
                if (!isStep(s.span) || s.begin > delivered) continue;
                const bool running = endOf(s) > delivered;
                // On expiry, a step still running qualifies. On normal delivery, a finished step
                // other than the edited report qualifies. The latest-ending candidate wins. For an
                // expiry at 3 s with a download from 1 s still open and a localization from 1 s to
                // 2.5 s, the download wins. On a normal path where the download runs 1 to 2 s and
                // the localization 1 to 2.5 s, the localization wins. Any other deliveredBy value
                // marks nothing.
                const bool candidate = request.deliveredBy == "expiry" ? running
                                       : request.deliveredBy == "normal"
                                           ? !running && s.span != Span::editedReport
                                           : false;
                if (candidate && (!decisive || endOf(s) > endOf(*decisive))) decisive = &s;
            }
            // On expiry with no step running, the last expiry notice span is marked instead.
            if (!decisive && request.deliveredBy == "expiry")
                for (auto& s : spans)
                    if (s.span == Span::expiryNotice) decisive = &s;
        }
        if (decisive) decisive->args.insert_or_assign("decided_delivery", true);

        // The request spans its whole work: from its start to the end of its last step.
        Clock::time_point last = Clock::time_point::min();
        // Open spans count as ending now, so an unfinished request reaches up to the present.
        for (const auto& s : spans) last = std::max(last, s.end.value_or(now));
        for (auto& s : spans)
            if (s.span == Span::request && !s.end) s.end = std::max(last, s.begin);
        for (auto& s : spans) {
            if (s.span != Span::request) continue;
            if (!request.deliveredBy.empty()) s.args.insert_or_assign("delivered_by", request.deliveredBy);
            if (decisive) s.args.insert_or_assign("waited_for", std::string(spanName(decisive->span)));
        }

        events.push_back(ox::Dictionary{{"name", "process_name"}, {"ph", "M"}, {"pid", number},
                                        {"args", ox::Dictionary{{"name", "request " + std::to_string(number) +
                                                                             (input.empty() ? "" : ": " + input)}}}});
        events.push_back(ox::Dictionary{{"name", "process_sort_index"}, {"ph", "M"}, {"pid", number},
                                        {"args", ox::Dictionary{{"sort_index", number}}}});
        for (const auto& [track, name] : kTracks)
            events.push_back(ox::Dictionary{{"name", "thread_name"}, {"ph", "M"}, {"pid", number}, {"tid", track},
                                            {"args", ox::Dictionary{{"name", std::string(name)}}}});
        // Stable sort by start time, so spans that begin at the same moment keep the order they
        // were recorded in.
        std::stable_sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
        for (const auto& s : spans) {
            ox::Dictionary args = s.args;
            if (!s.end) args.insert_or_assign("unfinished", true);
            // Open spans end now. The clamp keeps "dur" non-negative even for a span that begins
            // after now.
            const auto end = std::max(s.end.value_or(now), s.begin);
            events.push_back(ox::Dictionary{{"name", std::string(spanName(s.span))},
                                            {"cat", isStep(s.span) ? "extension" : "host"},
                                            {"ph", "X"},
                                            {"ts", micros(s.begin)},
                                            {"dur", micros(end) - micros(s.begin)},
                                            {"pid", number},
                                            {"tid", trackOf(s.span)},
                                            {"args", std::move(args)}});
        }
    }
    return ox::Dictionary{{"traceEvents", std::move(events)}, {"displayTimeUnit", "ms"}};
}

bool Trace::write(const std::filesystem::path& path, std::string* problem) const {
    // A document that fails to serialize is written as "{}".
    const std::string text = ox::JSONSerialization::dataWithJSONObject(document()).value_or("{}") + "\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream is checked after opening, writing and closing, so a failure at any of those steps
    // gives false. problem may be null, and then only false is returned.
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
        if (problem) *problem = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace wrfnotify
