// The notification extension end to end against a loopback server:
//  - time to delivery when the received report, the download and the
//    localization fetch each take D and the gateway answers "edited" after G,
//    as a ratio to D + G (the tasks overlap when it stays near 1, at most 1.2);
//  - process CPU time per request with no delays, beside the same four HTTP
//    exchanges made directly on a URL session (the baseline);
//  - the same as a process: wrenfall-notify spawned on one payload file until
//    it exits, as a ratio to the floor max(D, G) + G (the overlapping
//    exchanges, then the "edited" report); start-up is the rest;
//  - peak resident memory growth of wrenfall-notify attaching a 40 MB video,
//    beside the same program delivering a payload without URLs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "extension/WRFAnalyticsService.h"
#include "extension/WRFNotificationService.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/json/JSONSerialization.h"
#include "platform/locale/Locale.h"
#include "platform/net/URLSession.h"
#include "platform/notifications/UNNotificationRequest.h"
#include <httplib.h>
#include "testing/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPNG(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42`\x82",
    67);
constexpr std::uint64_t kVideoSize = 40'000'000;

// An MP4 of the given size: an "ftyp" box, then filler, produced piece by piece.
void serveVideo(httplib::Server& server, std::uint64_t size) {
    server.Get("/media/clip.mp4", [size](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(size, "video/mp4", [size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static const std::string head("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);
            std::string piece(std::min<std::uint64_t>(std::min<std::size_t>(length, 64 * 1024), size - offset), '\0');
            for (std::size_t i = 0; i < piece.size() && offset + i < head.size(); ++i) piece[i] = head[offset + i];
            return sink.write(piece.data(), piece.size());
        });
    });
}

const std::string kDocument = R"({"en": {"title": "T", "subtitle": "S", "body": "B"}})";

// A loopback server of its own rather than the test fixture's, so that its
// sockets can be set to TCP_NODELAY: with Nagle's algorithm on, a response
// written in two pieces waits for the client's delayed ACK and every exchange
// gains some 40 ms that belong to no one's code.
struct Fixture {
    ox::testing::TempDir dir;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> exchangeMs{0}, gatewayMs{0};

    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    Fixture() {
        ox::Bundle::setMainBundlePath(fs::path(WRENFALL_EXAMPLES_DIR) / "WrenfallNotify.bundle");
        ox::ApplicationContainer::setContainerPath(dir.path() / "container");
        ox::Locale::setPreferredLanguages(std::vector<std::string>{"en"});
        server.set_tcp_nodelay(true);
        server.Get("/media/wren.png", [this](const httplib::Request&, httplib::Response& r) {
            pause(exchangeMs);  // a simulated slow peer
            r.set_content(kPNG, "image/png");
        });
        server.Get("/l10n.json", [this](const httplib::Request&, httplib::Response& r) {
            pause(exchangeMs);
            r.set_content(kDocument, "application/json");
        });
        // The "received" report counts as one of the three overlapping exchanges; "edited" is the gateway's own.
        server.Post("/usage", [this](const httplib::Request& q, httplib::Response& r) {
            const bool edited = q.body.find("push_notification_edited") != std::string::npos;
            pause(edited ? gatewayMs.load() : exchangeMs.load());
            r.set_content("{}", "application/json");
        });
        serveVideo(server, kVideoSize);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        wrf::WRFAnalyticsService::setUsageGatewayURLOverride(base());
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string url(std::string_view path) const { return base() + std::string(path); }

    ox::Dictionary payload(int n) const {
        return ox::Dictionary{
            {"aps", ox::Dictionary{{"alert", ox::Dictionary{{"title", "Title"}, {"body", "Body"}}}}},
            {"notification_id", "bench-" + std::to_string(n)},
            {"asset_url", url("/media/wren.png")},
            {"localization_url", url("/l10n.json")},
        };
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives to the end; the server outlasts every session
    return *f;
}

// One request through the extension; returns when its content handler ran.
void deliverOne(const std::shared_ptr<wrf::WRFNotificationService>& service, int n) {
    auto content = std::make_shared<ox::UNMutableNotificationContent>();
    content->setUserInfo(fixture().payload(n));
    std::promise<std::shared_ptr<const ox::UNNotificationContent>> delivered;
    auto future = delivered.get_future();
    service->didReceiveNotificationRequest(
        ox::UNNotificationRequest::requestWithIdentifier(std::to_string(n), content->copy()),
        [&delivered](std::shared_ptr<const ox::UNNotificationContent> c) { delivered.set_value(std::move(c)); });
    auto result = future.get();
    if (result->attachments().size() != 1) std::fprintf(stderr, "notify_bench: request %d was not rewritten\n", n);
}

std::map<int, double> latencyRatios;  // by D in ms

void Extension_TimeToDelivery(benchmark::State& state) {
    auto& f = fixture();
    const auto d = std::chrono::milliseconds(state.range(0));
    f.exchangeMs = static_cast<int>(d.count());
    f.gatewayMs = static_cast<int>(d.count());
    auto service = wrf::WRFNotificationService::make();
    int n = 0;
    double worst = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        deliverOne(service, ++n);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
    }
    const double bound = std::chrono::duration<double>(d + std::chrono::milliseconds(f.gatewayMs.load())).count();
    state.counters["worst_over_D_plus_G"] = worst / bound;
    latencyRatios[static_cast<int>(state.range(0))] = worst / bound;
    f.exchangeMs = 0;
    f.gatewayMs = 0;
}
BENCHMARK(Extension_TimeToDelivery)->Arg(200)->Arg(50)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Spawns wrenfall-notify with the arguments, output to `output`; its exit
// status, -1 when it could not run. `usage` gets its resource use.
int runProgram(const std::vector<std::string>& arguments, const fs::path& output, rusage* usage = nullptr) {
    std::vector<std::string> args{WRENFALL_NOTIFY_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        rusage ignored{};
        wait4(pid, &raw, 0, usage ? usage : &ignored);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

std::map<int, std::vector<double>> processRatios;  // by D in ms, one per iteration

// Spawn to exit of the program delivering one payload: the process's start-up
// (dynamic loading, static initialisers) and teardown on top of the exchanges.
void Process_TimeToDelivery(benchmark::State& state) {
    auto& f = fixture();
    const int d = static_cast<int>(state.range(0)), g = d;
    f.exchangeMs = d;
    f.gatewayMs = g;
    const fs::path payload = f.dir.path() / "process.json", output = f.dir.path() / "process-run.json";
    std::ofstream(payload) << ox::JSONSerialization::dataWithJSONObject(f.payload(0)).value();
    const std::vector<std::string> args{
        "--json", "--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle", "--container",
        (f.dir.path() / "process-container").string(), "--gateway", f.base(), "--language", "en", payload.string()};
    const double floor = (std::max(d, g) + g) / 1000.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int status = runProgram(args, output);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (status != 0) {
            state.SkipWithError("wrenfall-notify failed");
            break;
        }
        state.SetIterationTime(seconds);
        processRatios[d].push_back(seconds / floor);
    }
    f.exchangeMs = 0;
    f.gatewayMs = 0;
}
BENCHMARK(Process_TimeToDelivery)->Arg(200)->Arg(50)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void Extension_Request(benchmark::State& state) {
    auto service = wrf::WRFNotificationService::make();
    int n = 0;
    for (auto _ : state) deliverOne(service, ++n);
}
BENCHMARK(Extension_Request)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same exchanges by hand: "received" POST, download moved into place and
// document fetched side by side, then the "edited" POST.
void RawURLSession_Request(benchmark::State& state) {
    auto& f = fixture();
    const ox::URL usage(f.url("/usage"));
    const fs::path attachments = f.dir.path() / "raw";
    fs::create_directories(attachments);
    auto post = [&](const std::shared_ptr<ox::URLSession>& session, std::string body, std::promise<void>& done) {
        ox::URLRequest request(usage);
        request.httpMethod = "POST";
        request.setValue("application/json", "Content-Type");
        request.httpBody = ox::Bytes(body.begin(), body.end());
        session->dataTask(std::move(request), [&done](auto, auto, auto) { done.set_value(); })->resume();
    };
    int n = 0;
    for (auto _ : state) {
        auto session = ox::URLSession::sessionWithConfiguration(ox::URLSessionConfiguration::ephemeral());
        std::promise<void> received, downloaded, fetched, edited;
        post(session, R"({"event":"push_notification_received"})", received);
        const fs::path target = attachments / (std::to_string(++n) + ".png");
        session
            ->downloadTask(ox::URL(f.url("/media/wren.png")),
                           [&](std::optional<ox::URL> location, auto, auto) {
                               std::error_code ec;
                               if (location) fs::rename(location->filePath(), target, ec);
                               downloaded.set_value();
                           })
            ->resume();
        session
            ->dataTask(ox::URLRequest(ox::URL(f.url("/l10n.json"))),
                       [&](std::optional<ox::Bytes> body, auto, auto) {
                           if (body) benchmark::DoNotOptimize(ox::JSONSerialization::JSONObjectWithData(
                               std::string_view(reinterpret_cast<const char*>(body->data()), body->size())));
                           fetched.set_value();
                       })
            ->resume();
        received.get_future().wait();
        downloaded.get_future().wait();
        fetched.get_future().wait();
        post(session, R"({"event":"push_notification_edited","is_successful":true})", edited);
        edited.get_future().wait();
    }
}
BENCHMARK(RawURLSession_Request)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// Peak resident set of one wrenfall-notify run, in KiB; -1 when it could not
// run. Its standard output goes to `output`.
long peakResidentKiB(const std::vector<std::string>& arguments, const fs::path& output) {
    rusage usage{};
    return runProgram(arguments, output, &usage) == 0 ? usage.ru_maxrss : -1;
}

void reportMemoryGrowth() {
    auto& f = fixture();
    const std::uint64_t videoSize = kVideoSize;
    const fs::path plain = f.dir.path() / "plain.json", video = f.dir.path() / "video.json";
    std::ofstream(plain) << R"({"aps": {"alert": "no media"}, "notification_id": "plain"})";
    std::ofstream(video) << R"({"aps": {"alert": "a video"}, "notification_id": "video", "asset_url": ")"
                         << f.url("/media/clip.mp4") << "\"}";
    const std::vector<std::string> common{
        "--json", "--container", (f.dir.path() / "memory-container").string(), "--gateway",
        f.base(), "--language", "en"};
    auto with = [&](const fs::path& p) {
        auto args = common;
        args.push_back(p.string());
        return args;
    };
    const fs::path output = f.dir.path() / "memory-run.json";
    auto attached = [&] {
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find("\"size\":" + std::to_string(videoSize)) != std::string::npos &&
               text.find("public.mpeg-4") != std::string::npos;
    };
    long base = -1, peak = -1;
    for (int i = 0; i < 3; ++i) {  // the smallest of three runs of each, against noise
        const long b = peakResidentKiB(with(plain), output);
        long v = peakResidentKiB(with(video), output);
        if (v > 0 && !attached()) {
            std::printf("peak RSS: the video was not attached; see %s\n", output.c_str());
            v = -1;
        }
        if (b > 0) base = base < 0 ? b : std::min(base, b);
        if (v > 0) peak = peak < 0 ? v : std::min(peak, v);
    }
    if (base < 0 || peak < 0) {
        std::printf("peak RSS: wrenfall-notify did not complete (plain %ld KiB, video %ld KiB)\n", base, peak);
        return;
    }
    std::printf("wrenfall-notify peak RSS: %.1f MiB without media, %.1f MiB attaching a %.0f MB video: growth %.1f MiB "
                "(limit 16 MiB)\n\n",
                base / 1024.0, peak / 1024.0, videoSize / 1e6, (peak - base) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    reportMemoryGrowth();
    const int status = ox::bench::runWithRatios(argc, argv, {{"Extension_Request", "RawURLSession_Request"}});
    for (const auto& [d, ratio] : latencyRatios)
        std::printf("time to delivery, D = G = %d ms: slowest of the runs is %.2fx (D + G) (bound 1.2x)\n", d, ratio);
    for (auto& [d, ratios] : processRatios) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("spawn to delivery as a process, D = G = %d ms: median %.2fx the floor max(D, G) + G over %zu runs "
                    "(goal %.2fx)\n",
                    d, ratios[ratios.size() / 2], ratios.size(), d <= 50 ? 1.10 : 1.05);
    }
    return status;
}
