#include "platform/net/internal/WorkerRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ox::detail {
namespace {

// A stand-in for a session worker: it runs until the registry asks it to stop.
class FakeWorker {
public:
    explicit FakeWorker(WorkerRegistry& registry) : registry_(registry) {
        token_ = registry_.enter([this] { wake(); });
    }
    void start() {
        thread_ = std::thread([this] {
            {
                std::unique_lock lock(mutex_);
                woken_.wait(lock, [&] { return wakeRequested_; });
            }
            stopped_ = true;
            registry_.leave(token_);
        });
    }
    // Leaves without having been asked (its work ran out).
    void leaveNow() { registry_.leave(token_); }
    bool stopped() const { return stopped_; }
    ~FakeWorker() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void wake() {
        std::lock_guard lock(mutex_);
        wakeRequested_ = true;
        woken_.notify_all();
    }
    WorkerRegistry& registry_;
    WorkerRegistry::Token token_{};
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakeRequested_ = false;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

// One session's worker leaves while its replacement for the same session has
// just registered: shutdown must still wait for the replacement.
TEST(WorkerRegistry, ShutdownWaitsForTheReplacementOfAWorkerThatLeft) {
    auto registry = std::make_unique<WorkerRegistry>();
    auto outgoing = std::make_unique<FakeWorker>(*registry);
    auto replacement = std::make_unique<FakeWorker>(*registry);
    outgoing->leaveNow();
    replacement->start();
    registry.reset();  // asks the replacement to stop and waits for it
    EXPECT_TRUE(replacement->stopped());
    EXPECT_FALSE(outgoing->stopped());
}

}  // namespace
}  // namespace ox::detail
