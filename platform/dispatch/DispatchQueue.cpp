#include "platform/dispatch/DispatchQueue.h"

#include <utility>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/internal/QueueCore.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace ox {
namespace detail {

namespace {

thread_local QueueContext* tInnermost = nullptr;

}  // namespace

QueueContext::QueueContext(const QueueCore* queue, bool exclusive)
    : queue_(queue), exclusive_(exclusive), outer_(tInnermost) {
    tInnermost = this;
}

QueueContext::~QueueContext() { tInnermost = outer_; }

bool QueueContext::contains(const QueueCore* queue, bool* exclusive) {
    bool found = false, excl = false;
    for (const QueueContext* c = tInnermost; c; c = c->outer_) {
        if (c->queue_ == queue) {
            found = true;
            excl = excl || c->exclusive_;
        }
    }
    if (exclusive) *exclusive = excl;
    return found;
}

QueueCore::QueueCore(std::string label, DispatchQueue::Kind kind, Target target, bool root)
    : label_(std::move(label)), kind_(kind), target_(target), root_(root) {}

bool QueueCore::isCurrent() const { return QueueContext::contains(this); }

std::size_t QueueCore::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size() + running_;
}

namespace {

// Ends a block while its queue is still current, so that its captures'
// destructors see the queue they ran on (and self-sync from them raises),
// then leaves its group.
void finishBlock(DispatchBlock& block, DispatchGroup*& group) noexcept {
    block = nullptr;
    if (group) std::exchange(group, nullptr)->leave();
}

}  // namespace

void QueueCore::submit(DispatchBlock block, bool barrier, DispatchGroup* group) {
    OX_PARAMETER_ASSERT(static_cast<bool>(block), "A dispatch block must not be empty (queue %s)", label_);
    if (target_ == Target::mainLoop) {
        // The run loop is the only executor and runs one block at a time in
        // order, which is all a serial queue promises.
        mainLoopEnqueue([self = shared_from_this(), block = std::move(block), group]() mutable noexcept {
            QueueContext context(self.get(), true);
            block();
            finishBlock(block, group);
        });
        return;
    }
    const bool exclusive = (barrier && !root_) || kind_ == DispatchQueue::Kind::serial;
    enqueue(Item{Start{std::move(block), group, exclusive}, nullptr});
}

void QueueCore::enqueue(Item item) {
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        if (item.waiter) ++waiters_;
        items_.push_back(std::move(item));
        if (exclusiveRunning_) return;  // the running exclusive block's drain goes on with it
        pumpLocked(starts);
    }
    launch(starts);
}

void QueueCore::popFrontLocked() {
    if (items_.front().waiter) --waiters_;
    items_.pop_front();
}

void QueueCore::pumpLocked(std::vector<Start>& starts) {
    while (!items_.empty() && !exclusiveRunning_) {
        Item& head = items_.front();
        const bool exclusive = head.start.exclusive;
        if (exclusive) {
            if (running_ > 0) break;
            exclusiveRunning_ = true;
        }
        ++running_;
        if (head.waiter) {
            // Notified under the lock: the waiter's stack frame lives until it
            // has seen `go`, which it reads under this lock.
            head.waiter->go = true;
            head.waiter->cv.notify_one();
        } else {
            starts.push_back(std::move(head.start));
        }
        popFrontLocked();
        if (exclusive) break;
    }
}

void QueueCore::launch(std::vector<Start>& starts) {
    for (auto& s : starts) {
        WorkerPool::shared().submit([self = shared_from_this(), start = std::move(s)]() mutable noexcept {
            self->drain(std::move(start));
        });
    }
    starts.clear();
}

void QueueCore::drain(Start start) noexcept {
    // Runs on a worker. The next startable block runs on this same worker,
    // which saves a hand-off per block; every so many blocks the worker is
    // given back if other work waits for one. A serial queue's drain takes
    // everything queued behind it in one lock round when no sync caller waits
    // in between, and runs it in order while it keeps the queue.
    std::vector<Start> starts;
    // One context for the whole run: blocks after the first only retag it.
    QueueContext context(this, start.exclusive);
    // A run of batched blocks of one group leaves it once, after the last of
    // them (until then the group cannot empty anyway) and before the queue
    // moves on.
    struct Leaving {
        DispatchGroup* group = nullptr;
        std::int64_t times = 0;
        void flush() {
            if (group) std::exchange(group, nullptr)->leave(std::exchange(times, 0));
        }
        ~Leaving() { flush(); }
    } leaving;
    for (int budget = kDrainBudget;;) {
        if (leaving.group != start.group) leaving.flush();
        context.setExclusive(start.exclusive);
        start.block();
        start.block = nullptr;  // captures die before the group is left
        if (start.group) {
            leaving.group = std::exchange(start.group, nullptr);
            ++leaving.times;
        }
        const bool yield = --budget <= 0 && WorkerPool::shared().hasQueuedJobs();
        if (budget <= 0) budget = kDrainBudget;
        // batch_ belongs to this drain only while it holds the queue, so
        // whether it goes on is settled before it may let go.
        bool inBatch = !batch_.empty();
        if (!inBatch) {
            leaving.flush();  // whatever the queue runs next comes after the leave
            std::lock_guard lock(mutex_);
            if (!yield && kind_ == DispatchQueue::Kind::serial && waiters_ == 0 && !items_.empty()) {
                items_.swap(batch_);
                inBatch = true;
            } else {
                --running_;
                if (start.exclusive) exclusiveRunning_ = false;
                pumpLocked(starts);
            }
        }
        if (inBatch) {
            // The queue is still held: the batch goes on, here or, when
            // yielding, in a job at the back of the pool.
            if (!yield) {
                start = std::move(batch_.front().start);
                batch_.pop_front();
                continue;
            }
            starts.push_back(std::move(batch_.front().start));
            batch_.pop_front();
        }
        if (starts.empty()) return;
        if (yield) {
            launch(starts);
            return;
        }
        start = std::move(starts.front());
        if (starts.size() == 1) {
            starts.clear();
        } else {
            starts.erase(starts.begin());
            launch(starts);
        }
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
    // The body may drop the last reference to the queue; its bookkeeping after
    // the body still needs the queue.
    const auto keepAlive = shared_from_this();
    const bool exclusive = (barrier && !root_) || kind_ == DispatchQueue::Kind::serial;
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
            items_.push_back(Item{Start{nullptr, nullptr, exclusive}, &waiter});
            ++waiters_;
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

std::shared_ptr<DispatchQueue> DispatchQueue::make(std::string label, Kind kind, bool mainLoop, bool root) {
    const auto target = mainLoop ? detail::QueueCore::Target::mainLoop : detail::QueueCore::Target::pool;
    return std::make_shared<DispatchQueue>(
        Passkey{}, std::make_shared<detail::QueueCore>(std::move(label), kind, target, root));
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
        make("ox.global.default", Kind::concurrent, false, true));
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
    c->scheduleWakeup(DispatchClock::saturatingAdd(c->now(), delay), [core = core_, block = std::move(block)]() mutable {
        core->submit(std::move(block), false);
    });
}

void DispatchQueue::syncImpl(bool barrier, void (*body)(void*), void* context) {
    core_->sync(barrier, body, context);
}

}  // namespace ox
