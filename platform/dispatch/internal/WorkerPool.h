#pragma once
// The shared pool of worker threads behind every queue except the main queue.
// It keeps max(4, hardware threads) workers busy; when workers block inside a
// dispatch wait (sync, group wait) while work is queued, it adds workers so
// that the blocked ones cannot starve what they wait for, up to a hard cap.
// Surplus workers leave once the queue is empty.
// Threading: any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/dispatch/DispatchBlock.h"

namespace ox::detail {

class WorkerPool {
public:
    static WorkerPool& shared();

    // The job must not throw; it runs on some worker.
    void submit(DispatchBlock job);

    // Marks the calling worker as blocked for its lifetime; no-op on other threads.
    class BlockingScope {
    public:
        BlockingScope();
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

    private:
        bool active_;
    };

    std::size_t targetWorkers() const { return target_; }

private:
    WorkerPool();
    void spawnLocked();
    void maybeGrowLocked();
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DispatchBlock> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t wakesPending_ = 0;  // notified idle workers not yet awake
    std::size_t blocked_ = 0;
    std::size_t target_;
    std::size_t cap_;
};

}  // namespace ox::detail
