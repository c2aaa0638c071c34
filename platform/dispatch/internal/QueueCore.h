#pragma once
// The engine of one queue. Blocks wait in one FIFO; the head is started when
// the queue's rules allow: an exclusive item (any item of a serial queue, a
// barrier of a concurrent one) starts only when nothing of the queue runs and
// holds back everything behind it; a plain item of a concurrent queue starts
// whenever no exclusive item runs. Started blocks run on the worker pool; a
// sync caller's item is "started" by waking the caller, which then runs its
// block on its own thread. Main-queue blocks go straight to the main run loop,
// which runs them one at a time in order. A root queue (the global queue) has
// no barriers: its barrier submissions are plain ones.
// Threading: any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchBlock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox::detail {

class QueueCore : public std::enable_shared_from_this<QueueCore> {
public:
    enum class Target { pool, mainLoop };

    QueueCore(std::string label, DispatchQueue::Kind kind, Target target, bool root = false);

    const std::string& label() const { return label_; }
    DispatchQueue::Kind kind() const { return kind_; }
    bool isMain() const { return target_ == Target::mainLoop; }

    // `group`, when given, has been entered for this block and is left once
    // the block has run and been destroyed.
    void submit(DispatchBlock block, bool barrier, std::shared_ptr<DispatchGroup> group = nullptr);
    void sync(bool barrier, void (*body)(void*), void* context);
    bool isCurrent() const;

    // Blocks queued or running (a snapshot, for diagnostics).
    std::size_t pending() const;

private:
    struct SyncWaiter {
        std::condition_variable cv;
        bool go = false;
    };
    struct Start {
        DispatchBlock block;
        std::shared_ptr<DispatchGroup> group;
        bool exclusive;
    };
    struct Item {
        Start start;
        SyncWaiter* waiter;  // sync item when set
    };

    void enqueue(Item item);
    void pumpLocked(std::vector<Start>& starts);
    void launch(std::vector<Start>& starts);
    void drain(Start start) noexcept;
    void finished(bool exclusive);

    static constexpr int kDrainBudget = 64;

    const std::string label_;
    const DispatchQueue::Kind kind_;
    const Target target_;
    const bool root_;

    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::size_t running_ = 0;
    bool exclusiveRunning_ = false;
};

// The queues whose blocks the calling thread is inside of, innermost last.
class QueueContext {
public:
    QueueContext(const QueueCore* queue, bool exclusive);
    ~QueueContext();
    QueueContext(const QueueContext&) = delete;
    QueueContext& operator=(const QueueContext&) = delete;

    // Whether the calling thread is inside a block of `queue`; `exclusive` tells
    // whether any of those holds the queue exclusively.
    static bool contains(const QueueCore* queue, bool* exclusive = nullptr);
};

// The main run loop's intake (RunLoop.cpp).
void mainLoopEnqueue(DispatchBlock job);

}  // namespace ox::detail
