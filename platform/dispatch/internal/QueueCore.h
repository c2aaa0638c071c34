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
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchBlock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox::detail {

// A FIFO in a chain of fixed chunks. One emptied chunk is kept for reuse, so a
// queue whose backlog holds steady allocates nothing, and a burst's memory goes
// back as the burst drains.
template <class T>
class ChunkQueue {
public:
    ChunkQueue() = default;
    ChunkQueue(const ChunkQueue&) = delete;
    ChunkQueue& operator=(const ChunkQueue&) = delete;
    ~ChunkQueue() {
        while (head_) delete std::exchange(head_, head_->next);
        delete spare_;
    }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    T& front() { return head_->items[headIndex_]; }
    void swap(ChunkQueue& other) noexcept {
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
        std::swap(spare_, other.spare_);
        std::swap(headIndex_, other.headIndex_);
        std::swap(tailIndex_, other.tailIndex_);
        std::swap(size_, other.size_);
    }
    void push_back(T&& value) {
        if (!tail_ || tailIndex_ == kChunk) {
            Chunk* chunk = spare_ ? std::exchange(spare_, nullptr) : new Chunk;
            chunk->next = nullptr;
            (tail_ ? tail_->next : head_) = chunk;
            tail_ = chunk;
            tailIndex_ = 0;
        }
        tail_->items[tailIndex_++] = std::move(value);
        ++size_;
    }
    // The caller has moved the front item's contents out (or is done with them).
    void pop_front() {
        head_->items[headIndex_++] = T{};
        --size_;
        if (size_ == 0 && head_ == tail_) {
            headIndex_ = tailIndex_ = 0;  // reuse the last chunk from its start
        } else if (headIndex_ == kChunk) {
            Chunk* done = std::exchange(head_, head_->next);
            headIndex_ = 0;
            if (spare_) delete done;
            else spare_ = done;
        }
    }

private:
    static constexpr std::size_t kChunk = 64;
    struct Chunk {
        T items[kChunk];
        Chunk* next = nullptr;
    };
    Chunk* head_ = nullptr;
    Chunk* tail_ = nullptr;
    Chunk* spare_ = nullptr;
    std::size_t headIndex_ = 0;
    std::size_t tailIndex_ = 0;
    std::size_t size_ = 0;
};

class QueueCore : public std::enable_shared_from_this<QueueCore> {
public:
    enum class Target { pool, mainLoop };

    QueueCore(std::string label, DispatchQueue::Kind kind, Target target, bool root = false);

    const std::string& label() const { return label_; }
    DispatchQueue::Kind kind() const { return kind_; }
    bool isMain() const { return target_ == Target::mainLoop; }

    // `group`, when given, has been entered for this block (which keeps it
    // alive) and is left once the block has run and been destroyed.
    void submit(DispatchBlock block, bool barrier, DispatchGroup* group = nullptr);
    void sync(bool barrier, void (*body)(void*), void* context);
    bool isCurrent() const;

    // Blocks queued or running (a snapshot, for diagnostics; a batch a worker
    // has taken off a serial queue counts as one running block).
    std::size_t pending() const;

private:
    struct SyncWaiter {
        std::condition_variable cv;
        bool go = false;
    };
    struct Start {
        DispatchBlock block;
        DispatchGroup* group = nullptr;
        bool exclusive = false;
    };
    struct Item {
        Start start;
        SyncWaiter* waiter = nullptr;  // sync item when set
    };

    void enqueue(Item item);
    void popFrontLocked();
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
    ChunkQueue<Item> items_;
    std::size_t waiters_ = 0;  // sync items in items_
    // Blocks a serial queue's drain took off items_ in one go; touched only by
    // that drain, which holds the queue exclusively until it is empty.
    ChunkQueue<Item> batch_;
    std::size_t running_ = 0;
    bool exclusiveRunning_ = false;
};

// The queues whose blocks the calling thread is inside of: each context lives
// on the stack of the thread it describes, linked to the one it nests in.
class QueueContext {
public:
    QueueContext(const QueueCore* queue, bool exclusive);
    ~QueueContext();
    QueueContext(const QueueContext&) = delete;
    QueueContext& operator=(const QueueContext&) = delete;

    // Whether the calling thread is inside a block of `queue`; `exclusive` tells
    // whether any of those holds the queue exclusively.
    static bool contains(const QueueCore* queue, bool* exclusive = nullptr);

    void setExclusive(bool exclusive) { exclusive_ = exclusive; }

private:
    const QueueCore* queue_;
    bool exclusive_;
    QueueContext* outer_;
};

// The main run loop's intake (RunLoop.cpp).
void mainLoopEnqueue(DispatchBlock job);

}  // namespace ox::detail
