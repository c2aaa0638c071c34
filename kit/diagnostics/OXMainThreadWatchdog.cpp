#include "kit/diagnostics/OXMainThreadWatchdog.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/system/MainThreadStack.h"

namespace ox {

namespace {

constexpr const char* kStalledKey = "OXStalledMainThread";

std::chrono::nanoseconds nanoseconds(double seconds) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

}  // namespace

struct OXMainThreadWatchdog::Polling {
    std::atomic<bool> pingPending{false};
    std::int64_t pingCounter = 0;  // on the timer queue only
    Block block;
};

std::shared_ptr<OXMainThreadWatchdog> OXMainThreadWatchdog::create(Block block) {
    return create(4.0, 6.0, std::move(block));
}

std::shared_ptr<OXMainThreadWatchdog> OXMainThreadWatchdog::create(double pollingInterval, double stallingThreshold,
                                                                   Block block, std::shared_ptr<UserDefaults> defaults) {
    // The standard store lives for the process.
    if (!defaults) defaults = std::shared_ptr<UserDefaults>(std::shared_ptr<void>(), &UserDefaults::standard());
    auto watchdog =
        std::make_shared<OXMainThreadWatchdog>(Passkey{}, pollingInterval, stallingThreshold, std::move(defaults));
    watchdog->startPolling(std::move(block));
    return watchdog;
}

OXMainThreadWatchdog::OXMainThreadWatchdog(Passkey, double pollingInterval, double stallingThreshold,
                                           std::shared_ptr<UserDefaults> defaults)
    : pollingInterval_(pollingInterval), stallingThreshold_(stallingThreshold), defaults_(std::move(defaults)) {}

OXMainThreadWatchdog::~OXMainThreadWatchdog() { stopPolling(); }

bool OXMainThreadWatchdog::appTerminatedWhileStalled() { return appTerminatedWhileStalled(UserDefaults::standard()); }

bool OXMainThreadWatchdog::appTerminatedWhileStalled(UserDefaults& defaults) {
    static std::once_flag once;
    static bool latched = false;
    std::call_once(once, [&] { latched = defaults.boolForKey(kStalledKey); });
    return latched;
}

void OXMainThreadWatchdog::startPolling(Block block) {
    timerQueue_ = DispatchQueue::serial("com.orrimax.DEDiv.Watchdog");
    pollingSource_ = DispatchTimer::create(timerQueue_);
    pollingSource_->schedule(std::chrono::nanoseconds(0), nanoseconds(pollingInterval_), std::chrono::milliseconds(1));
    // The source keeps itself alive until it is cancelled.
    std::shared_ptr<DispatchTimer> self = pollingSource_;
    pollingSource_->setCancelHandler([self]() mutable { self.reset(); });

    appTerminatedWhileStalled(*defaults_);
    defaults_->setObject(Value(false), kStalledKey);

    auto polling = std::make_shared<Polling>();
    polling->block = std::move(block);
    std::weak_ptr<OXMainThreadWatchdog> weak = weak_from_this();
    // The checks and the clearing step hold the store themselves: one already
    // scheduled may run after the watchdog, and the caller's reference, are gone.
    std::shared_ptr<UserDefaults> defaults = defaults_;
    DispatchQueueRef queue = timerQueue_;
    auto threshold = nanoseconds(stallingThreshold_);
    pollingSource_->setEventHandler([weak, polling, defaults, queue, threshold] {
        if (weak.expired() || polling->pingPending.load(std::memory_order_acquire)) return;
        polling->pingPending.store(true, std::memory_order_release);
        DispatchQueue::main()->async([polling] { polling->pingPending.store(false, std::memory_order_release); });
        std::int64_t n = ++polling->pingCounter;
        queue->asyncAfter(threshold, [polling, defaults, n] {
            if (!polling->pingPending.load(std::memory_order_acquire) || polling->pingCounter != n) return;
            // Capture and report before touching the store: its write takes a
            // file lock that another process (or the stalled thread itself) may hold.
            std::vector<std::uint64_t> stack = captureMainThreadStack(512);
            if (polling->block) polling->block(stack);
            defaults->setObject(Value(true), kStalledKey);
            // After the set, so that it cannot be overtaken by the clearing.
            DispatchQueue::main()->async([defaults] { defaults->setObject(Value(false), kStalledKey); });
        });
    });
    pollingSource_->activate();
}

void OXMainThreadWatchdog::stopPolling() {
    if (pollingSource_) pollingSource_->cancel();
}

}  // namespace ox
