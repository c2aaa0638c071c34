// The main thread's pause while the watchdog captures its stack (from the
// signal to its resumption, as seen by the capturing thread), beside one
// pthread_kill round trip to a handler that only answers. The main thread
// spins in a frame-pointer chain of a few calls meanwhile. Prints the median
// and the 99th percentile in microseconds, and their ratio.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/system/MainThreadStack.h"
#include "platform/system/ProcessInfo.h"

namespace {

std::atomic<bool> gDone{false};
std::atomic<int> gAnswered{0};

void onPing(int) { gAnswered.fetch_add(1, std::memory_order_release); }

__attribute__((noinline)) void spin(int depth) {
    if (depth > 0) {
        spin(depth - 1);
        asm volatile("" ::: "memory");
        return;
    }
    while (!gDone.load(std::memory_order_acquire)) asm volatile("" ::: "memory");
}

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main() {
    constexpr int kRounds = 5000;
    signal(SIGUSR2, onPing);
    pthread_t main = *ox::ProcessInfo::mainThreadHandle();
    std::vector<double> capture, roundTrip;
    std::size_t depth = 0;
    std::thread measurer([&] {
        using Clock = std::chrono::steady_clock;
        for (int i = 0; i < kRounds; ++i) {
            auto start = Clock::now();
            auto stack = ox::captureMainThreadStack();
            capture.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            depth = std::max(depth, stack.size());

            int before = gAnswered.load(std::memory_order_acquire);
            start = Clock::now();
            pthread_kill(main, SIGUSR2);
            while (gAnswered.load(std::memory_order_acquire) == before) {
            }
            roundTrip.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        gDone.store(true, std::memory_order_release);
    });
    spin(8);
    measurer.join();
    Figures c = figures(capture), r = figures(roundTrip);
    std::printf("stack capture (main thread paused): median %.1f us, p99 %.1f us, %zu frames\n", c.median, c.p99, depth);
    std::printf("pthread_kill round trip:            median %.1f us, p99 %.1f us\n", r.median, r.p99);
    std::printf("ratio: median %.2fx, p99 %.2fx\n", c.median / r.median, c.p99 / r.p99);
    return 0;
}
