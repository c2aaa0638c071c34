/*
 * Tests the Trace timeline. Steps are begun and ended by hand with explicit times, or reported
 * through the observer the extension calls, and document() turns them into trace-event JSON. The
 * tests check each complete event's times, its process and thread track, its nesting, and where
 * the decided_delivery, unfinished, delivered_by and waited_for arguments land. Each request shows
 * up as its own pid, named in process_name metadata. write() is checked for producing parseable
 * JSON, and for the message it gives when the target directory does not exist.
 */
#include "apps/wrenfall-notify/Trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/json/JSONSerialization.h"
#include "testing/TempDir.h"

namespace {

using wrfnotify::Trace;
using Span = Trace::Span;
using namespace std::chrono_literals;

// The trace's epoch in the first two tests, so every time given is an offset from zero and the
// expected ts and dur values are plain microseconds: t0 + 1ms appears as ts 1000.
const Trace::Clock::time_point t0{};

// The complete ("X") events of a document, by name.
std::multimap<std::string, ox::Dictionary> spansOf(const ox::Value& document) {
    // A multimap, because one document may hold several spans of one name. The second test has a
    // "request" and a "delivery" span for each of its two requests.
    std::multimap<std::string, ox::Dictionary> spans;
    // Only events whose ph is "X" are kept, so the process_name metadata events that the second
    // test reads separately are skipped.
    for (const ox::Value& event : *document.find("traceEvents")->array())
        if (*event.find("ph") == ox::Value("X")) spans.emplace(*event.find("name")->string(), *event.dictionary());
    return spans;
}

double num(const ox::Dictionary& event, const char* key) { return *event.at(key).doubleValue(); }
// Yields null when the span's args lack the key, which is how the tests assert that a marker was
// not set.
const ox::Value* arg(const ox::Dictionary& event, const char* key) { return event.at("args").find(key); }

// Download is begun but never ended, and the expiry notice's delivery closes the request. Download
// is the step still running, so it alone gets decided_delivery and unfinished, and the request
// names it in waited_for.
TEST(Trace, OnTheExpiryPathTheStepStillRunningDecidedTheDelivery) {
    auto trace = std::make_shared<Trace>(t0);
    const std::string r = "R1";
    trace->begin(r, Span::request, {{"input", "late.json"}}, t0);
    trace->begin(r, Span::receivedReport, {}, t0 + 1ms);
    trace->begin(r, Span::download, {}, t0 + 1ms);
    trace->begin(r, Span::localization, {}, t0 + 1ms);
    // Received report and localization both end well before the expiry notice at 10 ms, so neither
    // may be the step the delivery waited for.
    trace->end(r, Span::receivedReport, {{"sent", true}}, t0 + 3ms);
    trace->end(r, Span::localization, {{"status", 200}, {"bytes", 42}}, t0 + 5ms);
    trace->begin(r, Span::expiryNotice, {}, t0 + 10ms);
    trace->begin(r, Span::delivery, {}, t0 + 11ms);
    trace->end(r, Span::delivery, {}, t0 + 12ms);
    trace->end(r, Span::expiryNotice, {}, t0 + 13ms);
    trace->delivered(r, "expiry");
    trace->end(r, Span::editedReport, {}, t0 + 14ms);  // never begun: left out

    // Six spans are expected: request, received report, download, localization, expiry notice and
    // delivery. The edited report that was only ended adds none.
    const auto spans = spansOf(trace->document(t0 + 20ms));
    ASSERT_EQ(spans.size(), 6u);
    const auto& download = spans.find("download")->second;
    EXPECT_EQ(*arg(download, "decided_delivery"), ox::Value(true));
    EXPECT_EQ(*arg(download, "unfinished"), ox::Value(true));
    // Download began at 1 ms and never ended, so its duration runs to the document's 20 ms: 20000
    // − 1000 = 19000 µs.
    EXPECT_EQ(num(download, "ts"), 1000);
    EXPECT_EQ(num(download, "dur"), 19000);  // open spans end when the document is made
    for (const char* other : {"received report", "localization", "expiry notice", "delivery"})
        EXPECT_EQ(arg(spans.find(other)->second, "decided_delivery"), nullptr) << other;
    EXPECT_EQ(*arg(spans.find("localization")->second, "bytes"), ox::Value(42));

    const auto& request = spans.find("request")->second;
    EXPECT_EQ(*arg(request, "delivered_by"), ox::Value("expiry"));
    EXPECT_EQ(*arg(request, "waited_for"), ox::Value("download"));
    // The request span was never ended either, so it runs from 0 to the document time: dur 20000.
    EXPECT_EQ(num(request, "ts"), 0);
    EXPECT_EQ(num(request, "dur"), 20000);
    // With one request, every span sits in pid 1 and lies inside the request span's interval.
    for (const auto& [name, event] : spans) {
        EXPECT_EQ(*event.at("pid").intValue(), 1) << name;
        EXPECT_GE(num(event, "ts"), num(request, "ts")) << name;
        EXPECT_LE(num(event, "ts") + num(event, "dur"), num(request, "ts") + num(request, "dur")) << name;
    }
    // The host's spans share one track and nest there: request > expiry notice > delivery.
    const auto& notice = spans.find("expiry notice")->second;
    const auto& delivery = spans.find("delivery")->second;
    EXPECT_EQ(request.at("tid"), notice.at("tid"));
    EXPECT_EQ(notice.at("tid"), delivery.at("tid"));
    // The extension's fetch runs on a track of its own, separate from the host's spans.
    EXPECT_NE(download.at("tid"), request.at("tid"));
    EXPECT_LE(num(notice, "ts"), num(delivery, "ts"));
    EXPECT_LE(num(delivery, "ts") + num(delivery, "dur"), num(notice, "ts") + num(notice, "dur"));
}

// Request A's download ends after its localization and is the last fetch to end before the
// delivery, so it is marked. The edited report ends later but is not a fetch, and gets no marker.
// Request B is shown as sent without running any step.
TEST(Trace, OnTheNormalPathTheLastFetchToEndDecidedTheDelivery) {
    auto trace = std::make_shared<Trace>(t0);
    trace->begin("A", Span::request, {{"input", "a.json"}}, t0);
    trace->begin("B", Span::request, {{"input", "b.json"}}, t0 + 1ms);
    // The extension's steps arrive through its observer.
    auto observe = trace->observer();
    using Kind = wrf::WRFRequestStep::Kind;
    // Each observed step is given as request id, kind, whether it finished, and its arguments. A
    // false entry begins the span and a true entry ends it.
    observe({"A", Kind::download, false, {}});
    observe({"A", Kind::localization, false, {}});
    observe({"A", Kind::localization, true, {{"status", 200}}});
    observe({"A", Kind::download, true, {{"status", 200}, {"bytes", 67}}});
    observe({"A", Kind::editedReport, false, {}});
    observe({"A", Kind::editedReport, true, {{"sent", true}}});
    trace->begin("A", Span::delivery);
    trace->end("A", Span::delivery);
    trace->delivered("A", "normal");
    trace->begin("B", Span::delivery, {}, t0 + 2ms);
    trace->end("B", Span::delivery, {}, t0 + 2ms);
    trace->delivered("B", "as_sent");

    const ox::Value document = trace->document();
    // Each request gets a process_name metadata event whose name is "request N: input", with N
    // counting requests in the order they began.
    std::map<std::int64_t, std::string> processes;
    for (const ox::Value& event : *document.find("traceEvents")->array())
        if (*event.find("name") == ox::Value("process_name"))
            processes[*event.find("pid")->intValue()] = *event.find("args")->find("name")->string();
    EXPECT_EQ(processes, (std::map<std::int64_t, std::string>{{1, "request 1: a.json"}, {2, "request 2: b.json"}}));

    std::map<std::string, ox::Dictionary> a, b;
    // Spans are split by pid: pid 1 belongs to request A and every other pid to B.
    for (const auto& [name, event] : spansOf(document)) (*event.at("pid").intValue() == 1 ? a : b)[name] = event;
    EXPECT_EQ(*arg(a.at("download"), "decided_delivery"), ox::Value(true));
    EXPECT_EQ(arg(a.at("localization"), "decided_delivery"), nullptr);
    EXPECT_EQ(arg(a.at("edited report"), "decided_delivery"), nullptr);
    EXPECT_EQ(*arg(a.at("request"), "waited_for"), ox::Value("download"));
    EXPECT_EQ(*arg(a.at("download"), "bytes"), ox::Value(67));
    EXPECT_EQ(arg(a.at("download"), "unfinished"), nullptr);
    // In observer order the download ended before the edited report began, and the timeline keeps
    // that order.
    EXPECT_LE(num(a.at("download"), "ts") + num(a.at("download"), "dur"), num(a.at("edited report"), "ts"));
    // Shown as sent: no step, nothing waited for.
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(*arg(b.at("request"), "delivered_by"), ox::Value("as_sent"));
    EXPECT_EQ(arg(b.at("request"), "waited_for"), nullptr);
}

// The trace is built without an epoch and its spans are begun and ended without times. Only the
// file output is checked here.
TEST(Trace, WritesTraceEventJSONOrSaysWhyNot) {
    ox::testing::TempDir dir;
    auto trace = std::make_shared<Trace>();
    trace->begin("R", Span::request, {{"input", "x.json"}});
    trace->end("R", Span::request);
    std::string problem;
    ASSERT_TRUE(trace->write(dir.path() / "t.json", &problem)) << problem;
    std::ifstream in(dir.path() / "t.json");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto parsed = ox::JSONSerialization::JSONObjectWithData(text);
    ASSERT_TRUE(parsed && parsed->find("traceEvents") && parsed->find("traceEvents")->array()) << text;

    // Writing into a directory that does not exist fails, and the problem names the full path
    // followed by the system's reason.
    EXPECT_FALSE(trace->write(dir.path() / "missing" / "t.json", &problem));
    EXPECT_EQ(problem, "cannot write " + (dir.path() / "missing" / "t.json").string() + ": No such file or directory");
}

}  // namespace
