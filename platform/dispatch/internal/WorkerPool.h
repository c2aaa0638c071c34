#pragma once
// The shared pool of worker threads behind every queue except the main queue.
// It keeps max(4, hardware threads) workers busy; when workers block inside a
// dispatch wait (sync, group wait) while work is queued, it adds workers so
// that the blocked ones cannot starve what they wait for. Only a hard ceiling
// of threads stops that growth; a warning goes to the standard error stream
// once the pool nears it, and once more if it reaches it with work waiting.
// Surplus workers leave once the queue is empty.
// Threading: any thread.

#include <atomic>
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

    // Whether jobs wait for a worker (a snapshot): long runs of work on one
    // worker give it back when they do.
    bool hasQueuedJobs() const { return queued_.load(std::memory_order_relaxed) != 0; }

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
    std::size_t threadCeiling() const { return ceiling_; }

private:
    WorkerPool();
    void spawnLocked();
    void maybeGrowLocked();
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DispatchBlock> jobs_;
    std::atomic<std::size_t> queued_{0};  // jobs_.size(), readable without the lock
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t wakesPending_ = 0;  // notified idle workers not yet awake
    std::size_t blocked_ = 0;
    std::size_t target_;
    std::size_t ceiling_;
    bool warnedNear_ = false;
    bool warnedAtCeiling_ = false;
};

}  // namespace ox::detail
