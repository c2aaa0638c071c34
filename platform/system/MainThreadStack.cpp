/*
 * Samples the main thread's call stack from another thread. The capturer sends a real-time signal
 * to the main thread, whose handler records its program counter and frame pointer, then parks on a
 * futex until the capturer has walked the frame-pointer chain. gSampleState is their handshake:
 * Idle, Requested by the capturer, Stopped by the handler, then Resume or, on timeout, Abandoned.
 * The capture lock serialises captures together with the choice and installation of the signal,
 * which can change only before the handler is installed. Frames are read through process_vm_readv,
 * so a bad pointer fails the read instead of faulting.
 */
#include "platform/system/MainThreadStack.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <ctime>
#include <mutex>

#include "platform/system/ProcessInfo.h"

namespace ox {

namespace {

// Only the capturer sets Requested, Resume and Abandoned; only the handler sets Stopped.
enum : int { kIdle = 0, kRequested = 1, kStopped = 2, kResume = 3, kAbandoned = 4 };

std::atomic<int> gSampleState{kIdle};
// Registers written by the handler; relaxed stores suffice because the acq_rel exchange to Stopped
// publishes them to the capturer.
std::atomic<std::uint64_t> gPC{0}, gFP{0};

// Sleeps while the word still equals expected, for at most the given nanoseconds, which must stay
// below one second; wakeups can be spurious, so callers loop.
void futexWait(std::atomic<int>& word, int expected, long nanoseconds) {
    struct timespec timeout {0, nanoseconds};
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void futexWake(std::atomic<int>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The signal chosen (0: the default) and whether our handler is on it; both
// change only under the capture lock.
std::atomic<int> gChosenSignal{0};
bool gInstalled = false;

std::mutex& captureLock() {
    // Allocated and never freed, so it stays usable during static destruction.
    static auto* lock = new std::mutex;
    return *lock;
}

int captureSignal() {
    int chosen = gChosenSignal.load(std::memory_order_relaxed);
    // Zero means the default, three above SIGRTMIN.
    return chosen ? chosen : SIGRTMIN + 3;
}

void onCapture(int, siginfo_t*, void* context) {
    // The handler interrupts arbitrary main-thread code, so errno is restored before returning.
    int savedErrno = errno;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    gPC.store(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]), std::memory_order_relaxed);
    gFP.store(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP]), std::memory_order_relaxed);
#elif defined(__aarch64__)
    gPC.store(static_cast<std::uint64_t>(uc->uc_mcontext.pc), std::memory_order_relaxed);
    gFP.store(static_cast<std::uint64_t>(uc->uc_mcontext.regs[29]), std::memory_order_relaxed);
#else
    (void)uc;
#endif
    // Only a requested sample is answered; a late signal after the capturer gave up finds
    // Abandoned and returns at once.
    int expected = kRequested;
    if (gSampleState.compare_exchange_strong(expected, kStopped, std::memory_order_acq_rel)) {
        futexWake(gSampleState);
        // Stay stopped until the walk is done (bounded, should the capturer vanish).
        for (int i = 0; i < 40 && gSampleState.load(std::memory_order_acquire) == kStopped; ++i) {
            // 40 waits of 50 ms bound the stop at about two seconds.
            futexWait(gSampleState, kStopped, 50'000'000);
        }
    }
    errno = savedErrno;
}

// Under the capture lock. An application's own disposition of the signal
// (a handler, or ignoring it) is left alone, and said once on stderr.
bool installHandler() {
    if (gInstalled) return true;
    const int signal = captureSignal();
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return false;
    // With SA_SIGINFO the handler is in sa_sigaction, otherwise in sa_handler; SIG_IGN also counts
    // as taken.
    const bool taken = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                       : current.sa_handler != SIG_DFL;
    if (taken) {
        static std::atomic<int> told{0};
        // exchange remembers the last signal reported, so the message repeats only when a
        // different signal is refused.
        if (told.exchange(signal) != signal) {
            char line[200];
            int n = std::snprintf(line, sizeof line,
                                  "Main-thread stacks are not captured: signal %d is the application's (choose "
                                  "another with ox::setMainThreadStackSignal)\n",
                                  signal);
            // snprintf returns the untruncated length, so the write is capped at the text the
            // buffer holds.
            if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
        }
        return false;
    }
    struct sigaction action {};
    action.sa_sigaction = onCapture;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // SA_RESTART lets system calls interrupted on the main thread resume instead of failing with
    // EINTR.
    gInstalled = ::sigaction(signal, &action, nullptr) == 0;
    return gInstalled;
}

bool readOwnMemory(std::uint64_t address, void* out, std::size_t size) {
    struct iovec local {out, size};
    struct iovec remote {reinterpret_cast<void*>(address), size};
    // Reading through the kernel turns an unmapped address into a short read rather than a fault.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace

// Each frame holds the caller's frame pointer, then the return address. out[0] is the pc and each
// later entry a return address, all masked by kStackAddressMask. The walk stops on an unreadable
// frame, a return address inside the first page, or a next pointer that is odd or not above the
// current one, which also rules out cycles. With maxEntries 1 only the pc is returned.
std::size_t walkFrames(std::uint64_t pc, std::uint64_t fp, std::uint64_t* out, std::size_t maxEntries) {
    if (maxEntries == 0) return 0;
    static const std::uint64_t pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::size_t n = 0;
    out[n++] = pc & kStackAddressMask;
    std::uint64_t f = fp & kStackAddressMask;
    if (f == 0 || (fp & 1) != 0) return n;
    while (n < maxEntries) {
        std::uint64_t frame[2];
        if (!readOwnMemory(f, frame, sizeof frame)) break;
        std::uint64_t next = frame[0], ret = frame[1];
        if (ret < pageSize) break;
        out[n++] = ret & kStackAddressMask;
        if (next <= f || (next & 1) != 0) break;
        f = next;
    }
    return n;
}

int mainThreadStackSignal() { return captureSignal(); }

bool setMainThreadStackSignal(int signal) {
    // Accepts 1 to SIGRTMAX, except the two signals that cannot be caught.
    if (signal <= 0 || signal > SIGRTMAX || signal == SIGKILL || signal == SIGSTOP) return false;
    std::lock_guard lock(captureLock());
    // Once installed the signal is fixed; asking again for the same one still succeeds.
    if (gInstalled) return signal == captureSignal();
    gChosenSignal.store(signal, std::memory_order_relaxed);
    return true;
}

std::vector<std::uint64_t> captureMainThreadStack(std::size_t maxEntries) {
    std::optional<pthread_t> main = ProcessInfo::mainThreadHandle();
    // The main thread cannot sample itself, since it would signal and then wait on itself.
    if (!main || ProcessInfo::isMainThread() || maxEntries == 0) return {};
    std::lock_guard lock(captureLock());
    if (!installHandler()) return {};
    std::vector<std::uint64_t> buffer(maxEntries, 0);  // before the thread stops

    // Requested is stored before the signal is sent, so the handler's exchange can succeed.
    gSampleState.store(kRequested, std::memory_order_release);
    if (::pthread_kill(*main, captureSignal()) != 0) {
        gSampleState.store(kIdle, std::memory_order_release);
        return {};
    }
    // Up to 20 waits of 50 ms, about one second in all.
    for (int i = 0; i < 20 && gSampleState.load(std::memory_order_acquire) == kRequested; ++i) {
        futexWait(gSampleState, kRequested, 50'000'000);
    }
    int expected = kRequested;
    // If the handler still has not answered, Abandoned makes a late handler skip; a failed
    // exchange means it has reached Stopped.
    if (gSampleState.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel)) return {};
    std::size_t n = walkFrames(gPC.load(std::memory_order_relaxed), gFP.load(std::memory_order_relaxed),
                               buffer.data(), maxEntries);
    // Resume frees the parked main thread only after the walk, since its stack must not change
    // while being read.
    gSampleState.store(kResume, std::memory_order_release);
    futexWake(gSampleState);
    buffer.resize(n);
    return buffer;
}

}  // namespace ox
