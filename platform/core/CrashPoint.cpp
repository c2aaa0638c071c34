#include "platform/core/CrashPoint.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>

namespace ox {

namespace {

std::atomic<bool> armed{false};

struct Armed {
    std::mutex mutex;
    std::string step;
};

Armed& armedStep() {
    static auto* a = new Armed;
    return *a;
}

}  // namespace

void CrashPoint::reached(std::string_view step) {
    if (!armed.load(std::memory_order_acquire)) return;
    Armed& a = armedStep();
    std::lock_guard lock(a.mutex);
    if (a.step == step) ::raise(SIGKILL);
}

void CrashPoint::armForTesting(std::string_view step) {
    Armed& a = armedStep();
    std::lock_guard lock(a.mutex);
    a.step = step;
    armed.store(true, std::memory_order_release);
}

}  // namespace ox
