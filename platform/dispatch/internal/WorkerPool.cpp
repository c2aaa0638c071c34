#include "platform/dispatch/internal/WorkerPool.h"

#include <algorithm>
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

WorkerPool::WorkerPool()
    : target_(std::max<std::size_t>(4, std::thread::hardware_concurrency())), cap_(target_ + 64) {}

void WorkerPool::submit(DispatchBlock job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > wakesPending_) {
        ++wakesPending_;
        wake_.notify_one();
    } else {
        maybeGrowLocked();
    }
}

void WorkerPool::maybeGrowLocked() {
    if (idle_ <= wakesPending_ && !jobs_.empty() && threads_ - blocked_ < target_ && threads_ < cap_) spawnLocked();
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
            lock.unlock();
            job();
            job = nullptr;  // captures die outside the pool lock
            lock.lock();
            continue;
        }
        if (threads_ - blocked_ > target_) break;  // extra worker no longer needed
        ++idle_;
        wake_.wait(lock);
        --idle_;
        if (wakesPending_ > 0) --wakesPending_;
    }
    --threads_;
}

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
