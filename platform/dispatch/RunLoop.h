#pragma once
// The main run loop: the only executor of the main queue. A program (or a test)
// runs it explicitly on the main thread, the thread that loaded this library;
// while it runs it executes main-queue blocks one at a time in submission
// order. run() returns after stop(); runUntil() returns once a predicate holds
// or a deadline passes; runUntilDate() returns at a deadline. Runs may nest (a
// main-queue block may run the loop again); stop() ends the innermost run, and a
// stop() that comes while no run is in progress ends the next run as soon as it
// has run the blocks already queued. The
// predicate of runUntil is checked before waiting, after each block and on
// wakeUp(); other threads that make it true without posting to the main queue
// should call wakeUp(). It is also re-checked at least every 10 ms.
//
//   auto& loop = ox::RunLoop::main();
//   bool done = false;
//   ox::DispatchQueue::global()->async([&] {
//       ox::DispatchQueue::main()->async([&] { done = true; });
//   });
//   loop.runUntil([&] { return done; }, std::chrono::seconds(5));
//
// Threading: run, runUntil and runUntilDate only on the main thread (other
// threads raise the assertion exception); stop, wakeUp and the static members
// from any thread.

#include <chrono>
#include <functional>
#include <pthread.h>
#include <thread>

namespace ox {

class RunLoop {
public:
    using Clock = std::chrono::steady_clock;

    static RunLoop& main();

    // True when the caller is the main thread.
    static bool isMainThread();
    static std::thread::id mainThreadId();
    // The kernel handle of the main thread (for stack capture).
    static pthread_t mainThreadHandle();

    // Runs main-queue blocks until stop().
    void run();
    // Runs until pred() holds or the deadline passes; returns pred()'s last value.
    bool runUntil(const std::function<bool()>& pred, Clock::time_point deadline);
    bool runUntil(const std::function<bool()>& pred, Clock::duration timeout) {
        return runUntil(pred, Clock::now() + timeout);
    }
    // Runs until the deadline passes (or stop()).
    void runUntilDate(Clock::time_point deadline);

    // Ends the innermost running run/runUntil/runUntilDate after its current block.
    void stop();
    // Makes a running loop re-check its predicate.
    void wakeUp();
    // True while some run of the loop is in progress.
    bool isRunning() const;

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    RunLoop() = default;
    ~RunLoop() = default;
};

}  // namespace ox
