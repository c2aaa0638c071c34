/*
 * Runs jobs from one FIFO on detached threads that share one mutex. submit wakes an idle worker
 * that no earlier wake has claimed, or else may spawn one. Workers pop jobs, run them unlocked,
 * and sleep when the FIFO is empty. BlockingScope takes a worker stuck in a dispatch wait out of
 * the count of usable workers, so that maybeGrowLocked can add a replacement up to the ceiling.
 */
#include "platform/dispatch/internal/WorkerPool.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace ox::detail {

namespace {
thread_local bool tIsWorker = false;
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached workers may still touch it during exit.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

// Example: 8 hardware threads give a target of 8 and a ceiling of 1024, since 16 × 8 = 128; 128
// hardware threads give 128 and 2048. A hardware count of 0 still yields 4.
WorkerPool::WorkerPool()
    : target_(std::max<std::size_t>(4, std::thread::hardware_concurrency())),
      ceiling_(std::max<std::size_t>(1024, 16 * target_)) {}

void WorkerPool::submit(DispatchBlock job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // Notified workers are counted, so two quick submits wake two different idle workers rather
    // than notifying the same one twice.
    if (idle_ > wakesPending_) {
        ++wakesPending_;
        wake_.notify_one();
    } else {
        maybeGrowLocked();
    }
}

void WorkerPool::maybeGrowLocked() {
    // threads_ - blocked_ counts the workers that can take jobs. With a target of 4 and 5 threads
    // of which 2 are blocked, that is 3, so one more is spawned.
    if (idle_ > wakesPending_ || jobs_.empty() || threads_ - blocked_ >= target_) return;
    if (threads_ < ceiling_) {
        spawnLocked();
        // With a ceiling of 1024 the warning fires at 768 threads.
        if (!warnedNear_ && threads_ >= ceiling_ / 4 * 3) {
            warnedNear_ = true;
            std::fprintf(stderr,
                         "dispatch: %zu of at most %zu worker threads, %zu of them blocked in dispatch waits; "
                         "blocks that wait for queued work hold a thread each\n",
                         threads_, ceiling_, blocked_);
        }
    } else if (!warnedAtCeiling_) {
        warnedAtCeiling_ = true;
        std::fprintf(stderr,
                     "dispatch: stalled at the ceiling of %zu worker threads: %zu are blocked in dispatch waits "
                     "while %zu jobs wait for a worker\n",
                     ceiling_, blocked_, jobs_.size());
    }
}

void WorkerPool::spawnLocked() {
    ++threads_;
    std::thread([this] { workerLoop(); }).detach();
}

void WorkerPool::workerLoop() {
    tIsWorker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            DispatchBlock job = std::move(jobs_.front());
            jobs_.pop_front();
            queued_.store(jobs_.size(), std::memory_order_relaxed);
            lock.unlock();
            job();
            job = nullptr;  // captures die outside the pool lock
            lock.lock();
            continue;
        }
        // Workers spawned to cover blocked ones exit here once the FIFO is empty and the unblocked
        // ones exceed the target.
        if (threads_ - blocked_ > target_) break;  // extra worker no longer needed
        ++idle_;
        wake_.wait(lock);
        --idle_;
        // The guard keeps the counter from wrapping when a wakeup happens with no pending notify
        // counted.
        if (wakesPending_ > 0) --wakesPending_;
    }
    --threads_;
}

// tIsWorker is set only in workerLoop, so on other threads both constructor and destructor do
// nothing and blocked_ stays balanced.
WorkerPool::BlockingScope::BlockingScope() : active_(tIsWorker) {
    if (!active_) return;
    auto& pool = shared();
    std::lock_guard lock(pool.mutex_);
    ++pool.blocked_;
    pool.maybeGrowLocked();
}

WorkerPool::BlockingScope::~BlockingScope() {
    if (!active_) return;
    auto& pool = shared();
    std::lock_guard lock(pool.mutex_);
    --pool.blocked_;
}

}  // namespace ox::detail
