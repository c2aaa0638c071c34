#pragma once
// Detects a main thread that stopped responding: from its private serial queue
// "com.orrimax.DEDiv.Watchdog" it pings the main run loop every polling
// interval; a ping still unanswered after the stalling threshold is a stall.
// Each stall gives one report (no new ping while one is pending): the main
// thread's call stack (platform/system/MainThreadStack.h) handed to the
// callback on the watchdog's queue, then the user-defaults flag
// "OXStalledMainThread" set until the main thread answers. The report comes
// first: the store's write may wait for its file lock (held by another process,
// or by the stalled main thread itself), and must not hold back the report. A run that ended
// while the flag was set makes appTerminatedWhileStalled() true in the next
// run (read once per process, before any watchdog clears the flag).
//
//   auto watchdog = ox::OXMainThreadWatchdog::create([](const std::vector<std::uint64_t>& stack) { report(stack); });
//   if (ox::OXMainThreadWatchdog::appTerminatedWhileStalled()) { … }
//
// Polling stops with stopPolling() or when the watchdog is destroyed; a stall
// check already scheduled may still report, and keeps the store and the
// callback alive until it has run.
//
// Threading: create and stop from any thread; the main run loop must run for
// pings to be answered.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/storage/UserDefaults.h"

namespace ox {

class OXMainThreadWatchdog : public std::enable_shared_from_this<OXMainThreadWatchdog> {
public:
    using Block = std::function<void(const std::vector<std::uint64_t>& addresses)>;

    static std::shared_ptr<OXMainThreadWatchdog> create(Block block);
    // `defaults`: the store of the flag; null for the standard one. Shared, as a
    // stall check may outlive the watchdog.
    static std::shared_ptr<OXMainThreadWatchdog> create(double pollingInterval, double stallingThreshold, Block block,
                                                        std::shared_ptr<UserDefaults> defaults = nullptr);
    ~OXMainThreadWatchdog();

    void stopPolling();
    double pollingInterval() const { return pollingInterval_; }
    double stallingThreshold() const { return stallingThreshold_; }

    // From the standard store; a watchdog built on another store latches from it
    // instead when it is the first to ask.
    static bool appTerminatedWhileStalled();
    static bool appTerminatedWhileStalled(UserDefaults& defaults);

    struct Passkey {};
    OXMainThreadWatchdog(Passkey, double pollingInterval, double stallingThreshold,
                         std::shared_ptr<UserDefaults> defaults);

private:
    struct Polling;
    void startPolling(Block block);

    double pollingInterval_;
    double stallingThreshold_;
    std::shared_ptr<UserDefaults> defaults_;
    DispatchQueueRef timerQueue_;
    std::shared_ptr<DispatchTimer> pollingSource_;
};

}  // namespace ox
