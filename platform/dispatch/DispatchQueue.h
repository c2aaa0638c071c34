#pragma once
// Work queues. A DispatchQueue runs submitted blocks on a shared, bounded pool
// of worker threads: a serial queue runs its blocks one at a time in submission
// order; a concurrent queue starts them in submission order and lets them
// overlap, except that a barrier block runs alone (after everything submitted
// before it has finished, and before anything submitted after it starts), which
// makes a concurrent queue a reader/writer guard. The global queue is the
// process-wide concurrent queue of default priority; it is shared by everyone,
// so it has no barriers: barrierAsync and barrierSync on it behave as async and
// sync. The main queue is serial and is drained only by the main run loop
// (RunLoop.h).
//
//   auto queue = ox::DispatchQueue::concurrent("com.orrimax.DEDiv.EventBus");
//   queue->barrierSync([&] { observers.push_back(o); });             // exclusive write
//   auto copy = queue->sync([&] { return observers; });              // shared read
//   ox::DispatchQueue::global()->async([] { work(); });
//   queue->asyncAfter(std::chrono::milliseconds(250), [] { retry(); });
//
// Rules: nothing submitted is lost or run twice; a pending block keeps its queue
// alive, so dropping the last reference to a queue with work pending is safe.
// An exception escaping an asynchronously run block calls std::terminate; one
// escaping a sync block propagates to the caller of sync (except on the main
// queue, whose sync blocks run on the main thread). sync or barrierSync onto a
// serial queue from one of its own blocks, and barrierSync onto a concurrent
// queue from one of its own blocks, would deadlock: they raise the assertion
// exception instead. sync onto a concurrent queue from one of its own blocks
// runs the block at once on the calling thread. sync onto the main queue from
// another thread waits until the main run loop has run the block.
// Workers are shared: a block that blocks for long outside dispatch waits
// holds a worker the whole time. Dispatch waits (sync, group waits) on a
// worker make the pool add workers so that the work they wait for still runs,
// up to a ceiling of max(1024, 16 x hardware threads) threads; nearing and
// reaching it is reported on the standard error stream, and at the ceiling
// queued work waits until some blocked worker returns.
//
// Threading: every member may be called from any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/DispatchBlock.h"
#include "platform/dispatch/DispatchClock.h"

namespace ox {

class DispatchGroup;

namespace detail {
class QueueCore;
}

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { serial, concurrent };

    static std::shared_ptr<DispatchQueue> serial(std::string label);
    static std::shared_ptr<DispatchQueue> concurrent(std::string label);
    // The process-wide concurrent queue of default priority (never destroyed).
    static std::shared_ptr<DispatchQueue> global();
    // The serial queue drained by RunLoop::main() on the main thread.
    static std::shared_ptr<DispatchQueue> main();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const;
    Kind kind() const;
    bool isSerial() const { return kind() == Kind::serial; }
    // True when the calling thread is running a block of this queue (also inside
    // a sync block, and for nested sync calls further down the same thread).
    bool isCurrent() const;

    // Schedules the block and returns at once.
    void async(DispatchBlock block);
    // Schedules the block to run once `delay` has passed on `clock` (the steady
    // clock when absent). A delay of zero or less behaves like async; a
    // deadline beyond the clock's range (duration::max()) never comes.
    void asyncAfter(DispatchClock::duration delay, DispatchBlock block,
                    const std::shared_ptr<DispatchClock>& clock = nullptr);
    // Barrier submission; on a serial queue it is the same as async.
    void barrierAsync(DispatchBlock block);

    // Runs f on the calling thread once the queue lets it (after earlier blocks
    // of a serial queue, after earlier barriers of a concurrent one), waits for
    // it, and returns its result. On a concurrent queue f runs side by side
    // with other non-barrier blocks.
    template <class F>
    std::invoke_result_t<F&> sync(F&& f) {
        return runSync(std::forward<F>(f), false);
    }
    // Like sync, but f runs alone on the queue.
    template <class F>
    std::invoke_result_t<F&> barrierSync(F&& f) {
        return runSync(std::forward<F>(f), true);
    }

    // Internal: the queue's engine, used by groups, timers and the run loop.
    detail::QueueCore& core() const { return *core_; }

private:
    struct Passkey {};

public:
    DispatchQueue(Passkey, std::shared_ptr<detail::QueueCore> core);

private:
    static std::shared_ptr<DispatchQueue> make(std::string label, Kind kind, bool mainLoop, bool root = false);
    // Runs `body` under the queue's sync protocol; `body` is called exactly once
    // on the calling thread (or, for the main queue, on the main thread).
    void syncImpl(bool barrier, void (*body)(void*), void* context);

    template <class F>
    std::invoke_result_t<F&> runSync(F&& f, bool barrier) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncImpl(barrier, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); },
                     static_cast<void*>(std::addressof(f)));
        } else {
            struct Ctx {
                std::remove_reference_t<F>* fn;
                std::optional<R> result;
            } ctx{std::addressof(f), std::nullopt};
            syncImpl(barrier, [](void* c) {
                auto* x = static_cast<Ctx*>(c);
                x->result.emplace((*x->fn)());
            }, &ctx);
            return std::move(*ctx.result);
        }
    }

    std::shared_ptr<detail::QueueCore> core_;
};

using DispatchQueueRef = std::shared_ptr<DispatchQueue>;

}  // namespace ox
