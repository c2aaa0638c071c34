#include "platform/dispatch/DispatchQueue.h"

#include <utility>

#include "platform/core/Exception.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/internal/QueueCore.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace ox {
namespace detail {

namespace {

struct ContextEntry {
    const QueueCore* queue;
    bool exclusive;
};
thread_local std::vector<ContextEntry> tContext;

}  // namespace

QueueContext::QueueContext(const QueueCore* queue, bool exclusive) { tContext.push_back({queue, exclusive}); }

QueueContext::~QueueContext() { tContext.pop_back(); }

bool QueueContext::contains(const QueueCore* queue, bool* exclusive) {
    bool found = false, excl = false;
    for (const auto& e : tContext) {
        if (e.queue == queue) {
            found = true;
            excl = excl || e.exclusive;
        }
    }
    if (exclusive) *exclusive = excl;
    return found;
}

QueueCore::QueueCore(std::string label, DispatchQueue::Kind kind, Target target)
    : label_(std::move(label)), kind_(kind), target_(target) {}

bool QueueCore::isCurrent() const { return QueueContext::contains(this); }

std::size_t QueueCore::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size() + running_;
}

void QueueCore::submit(DispatchBlock block, bool barrier) {
    OX_PARAMETER_ASSERT(static_cast<bool>(block), "A dispatch block must not be empty (queue %s)", label_);
    if (target_ == Target::mainLoop) {
        // The run loop is the only executor and runs one block at a time in
        // order, which is all a serial queue promises.
        mainLoopEnqueue([self = shared_from_this(), block = std::move(block)]() mutable noexcept {
            QueueContext context(self.get(), true);
            block();
        });
        return;
    }
    enqueue(Item{std::move(block), barrier || kind_ == DispatchQueue::Kind::serial, nullptr});
}

void QueueCore::enqueue(Item item) {
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        pumpLocked(starts);
    }
    launch(starts);
}

void QueueCore::pumpLocked(std::vector<Start>& starts) {
    while (!items_.empty() && !exclusiveRunning_) {
        Item& head = items_.front();
        if (head.exclusive) {
            if (running_ > 0) break;
            exclusiveRunning_ = true;
        }
        ++running_;
        const bool exclusive = head.exclusive;
        if (head.waiter) {
            // Notified under the lock: the waiter's stack frame lives until it
            // has seen `go`, which it reads under this lock.
            head.waiter->go = true;
            head.waiter->cv.notify_one();
        } else {
            starts.push_back({std::move(head.block), exclusive});
        }
        items_.pop_front();
        if (exclusive) break;
    }
}

void QueueCore::launch(std::vector<Start>& starts) {
    for (auto& s : starts) {
        WorkerPool::shared().submit(
            [self = shared_from_this(), block = std::move(s.block), exclusive = s.exclusive]() mutable noexcept {
                self->drain(std::move(block), exclusive);
            });
    }
}

void QueueCore::drain(DispatchBlock block, bool exclusive) noexcept {
    // Runs on a worker. The next startable block runs on this same worker, up
    // to a budget, which saves a hand-off per block; then the worker is given back.
    for (int budget = kDrainBudget;;) {
        {
            QueueContext context(this, exclusive);
            block();
        }
        block = nullptr;  // captures die before the queue moves on
        std::vector<Start> starts;
        {
            std::lock_guard lock(mutex_);
            --running_;
            if (exclusive) exclusiveRunning_ = false;
            pumpLocked(starts);
        }
        if (starts.empty()) return;
        if (--budget == 0) {
            launch(starts);
            return;
        }
        block = std::move(starts.front().block);
        exclusive = starts.front().exclusive;
        starts.erase(starts.begin());
        launch(starts);
    }
}

void QueueCore::finished(bool exclusive) {
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (exclusive) exclusiveRunning_ = false;
        pumpLocked(starts);
    }
    launch(starts);
}

void QueueCore::sync(bool barrier, void (*body)(void*), void* context) {
    const bool exclusive = barrier || kind_ == DispatchQueue::Kind::serial;
    if (target_ == Target::mainLoop) {
        OX_ASSERT(!RunLoop::isMainThread(), "sync onto the main queue from the main thread would deadlock");
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        submit([&] {
            body(context);
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        }, barrier);
        WorkerPool::BlockingScope blocking;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        return;
    }

    bool holdsExclusive = false;
    if (QueueContext::contains(this, &holdsExclusive)) {
        OX_ASSERT(!exclusive, "sync onto queue \"%s\" from one of its own blocks would deadlock", label_);
        // Already inside this concurrent queue: the block may run alongside.
        (void)holdsExclusive;
        QueueContext inner(this, false);
        body(context);
        return;
    }

    SyncWaiter waiter;
    {
        std::vector<Start> starts;
        std::unique_lock lock(mutex_);
        if (items_.empty() && !exclusiveRunning_ && (!exclusive || running_ == 0)) {
            // Nothing ahead of us: take the queue without queueing.
            ++running_;
            exclusiveRunning_ = exclusive;
            waiter.go = true;
        } else {
            items_.push_back(Item{nullptr, exclusive, &waiter});
        }
        pumpLocked(starts);
        const bool startedAtOnce = waiter.go;
        lock.unlock();
        launch(starts);
        if (!startedAtOnce) {
            WorkerPool::BlockingScope blocking;
            lock.lock();
            waiter.cv.wait(lock, [&] { return waiter.go; });
        }
    }
    struct Finish {
        QueueCore* core;
        bool exclusive;
        ~Finish() { core->finished(exclusive); }
    } finish{this, exclusive};
    QueueContext inner(this, exclusive);
    body(context);
}

}  // namespace detail

std::shared_ptr<DispatchQueue> DispatchQueue::make(std::string label, Kind kind, bool mainLoop) {
    const auto target = mainLoop ? detail::QueueCore::Target::mainLoop : detail::QueueCore::Target::pool;
    return std::make_shared<DispatchQueue>(Passkey{},
                                           std::make_shared<detail::QueueCore>(std::move(label), kind, target));
}

DispatchQueue::DispatchQueue(Passkey, std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
    return make(std::move(label), Kind::serial, false);
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label) {
    return make(std::move(label), Kind::concurrent, false);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    // Never destroyed: blocks may be submitted during static destruction.
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        make("ox.global.default", Kind::concurrent, false));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        make("ox.main", Kind::serial, true));
    return *queue;
}

const std::string& DispatchQueue::label() const { return core_->label(); }

DispatchQueue::Kind DispatchQueue::kind() const { return core_->kind(); }

bool DispatchQueue::isCurrent() const { return core_->isCurrent(); }

void DispatchQueue::async(DispatchBlock block) { core_->submit(std::move(block), false); }

void DispatchQueue::barrierAsync(DispatchBlock block) { core_->submit(std::move(block), true); }

void DispatchQueue::asyncAfter(DispatchClock::duration delay, DispatchBlock block,
                               const std::shared_ptr<DispatchClock>& clock) {
    OX_PARAMETER_ASSERT(static_cast<bool>(block), "A dispatch block must not be empty (queue %s)", label());
    if (delay <= DispatchClock::duration::zero()) {
        async(std::move(block));
        return;
    }
    const auto& c = clock ? clock : DispatchClock::steady();
    c->scheduleWakeup(c->now() + delay, [core = core_, block = std::move(block)]() mutable {
        core->submit(std::move(block), false);
    });
}

void DispatchQueue::syncImpl(bool barrier, void (*body)(void*), void* context) {
    core_->sync(barrier, body, context);
}

}  // namespace ox
