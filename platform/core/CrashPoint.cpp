/*
 * Lets tests stop the process or run a hook at named steps. A global flag makes the unarmed check
 * one atomic load. The armed step and the handler live in one mutex-guarded record that reached
 * reads and the two test setters write.
 */
#include "platform/core/CrashPoint.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>

namespace ox {

namespace {

// The release stores in the setters pair with the acquire load in reached, so an armed step is
// seen together with its record.
std::atomic<bool> armed{false};

struct Armed {
    std::mutex mutex;
    std::string step;
    std::function<void(std::string_view)> handler;
};

Armed& armedStep() {
    // Never deleted, so the record stays usable while other statics are being destroyed.
    static auto* a = new Armed;
    return *a;
}

}  // namespace

void CrashPoint::reached(std::string_view step) {
    if (!armed.load(std::memory_order_acquire)) return;
    Armed& a = armedStep();
    std::function<void(std::string_view)> handler;
    {
        std::lock_guard lock(a.mutex);
        if (a.step == step) ::raise(SIGKILL);
        // Copied under the lock and called after it is released, so a handler may call
        // setHandlerForTesting without deadlocking on the non-recursive mutex.
        handler = a.handler;
    }
    if (handler) handler(step);
}

void CrashPoint::armForTesting(std::string_view step) {
    Armed& a = armedStep();
    std::lock_guard lock(a.mutex);
    a.step = step;
    armed.store(true, std::memory_order_release);
}

void CrashPoint::setHandlerForTesting(std::function<void(std::string_view)> handler) {
    Armed& a = armedStep();
    std::lock_guard lock(a.mutex);
    a.handler = std::move(handler);
    // The flag stays set while either a handler or an armed step remains.
    armed.store(a.handler || !a.step.empty(), std::memory_order_release);
}

}  // namespace ox
