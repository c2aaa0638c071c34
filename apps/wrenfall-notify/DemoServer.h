#pragma once
// The embedded server of `wrenfall-notify --demo`: a real HTTP server on
// 127.0.0.1 (port chosen by the system) that serves a sample PNG at
// /media/wrenfall.png, a localization document with "en" and "de" entries at
// /localization/demo.json, and a usage-gateway sink at /usage that keeps every
// request it receives so the demo can show exactly what the extension reported.
//
//   std::string problem;
//   auto server = wrfnotify::DemoServer::start(&problem);
//   runPayloadAgainst(server->baseURL());       // "http://127.0.0.1:40123"
//   for (const auto& r : server->usageRequests()) print(r.body);
//
// Threading: any thread; requests are served on the server's own threads.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace wrfnotify {

class DemoServer {
public:
    struct Received {
        std::string method, path, contentType, accept, body;
    };

    // Null, with *problem saying why, when no loopback port could be had.
    static std::unique_ptr<DemoServer> start(std::string* problem);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    std::string baseURL() const;
    // What reached the usage sink, in arrival order.
    std::vector<Received> usageRequests() const;
    // Method and path of every request, in arrival order.
    std::vector<std::string> requestLog() const;

    static const std::string& localizationDocument();

private:
    DemoServer() = default;
    void record(const httplib::Request& request);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Received> usage_;
    std::vector<std::string> log_;
};

// A valid RGBA PNG of the given size (a small gradient).
std::string makeSamplePNG(int width, int height);

}  // namespace wrfnotify
