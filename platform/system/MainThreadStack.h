#pragma once
// The main thread's call stack, taken from another thread: the main thread is
// stopped by a signal delivered to it (pthread_kill; SIGRTMIN + 3 unless the
// application chose another with setMainThreadStackSignal), its program counter and
// frame pointer are read from the signal's ucontext_t (x86-64, AArch64), and
// the frame chain is walked by this thread with process_vm_readv on the own
// process, which reports a bad address instead of faulting. The main thread
// waits inside the handler until the walk is done. Nothing is allocated while
// it is stopped.
//
//   std::vector<std::uint64_t> stack = ox::captureMainThreadStack();  // innermost first
//
// Rules of the walk: entry 0 is the program counter; from the frame pointer f
// read the saved frame pointer and return address (16 bytes); stop on a failed
// read, on a return address below the page size, when the next frame pointer
// is not above f or is odd, or at `maxEntries`. Every address is masked to the
// width of a user-space address, which drops pointer-authentication and tag
// bits: 47 bits on x86-64 and 48 on AArch64 (a 39-bit mask, right for a phone's
// address space, would cut Linux addresses such as 0x7f…). The result is empty when called on the main thread, when the
// main thread's handle is unknown, or when it does not stop within a second.
//
// The signal's handler is installed by the first capture, and only where the
// signal still has its default disposition: a handler of the application (or
// its choice to ignore the signal) is never replaced; captures then give empty
// stacks, and one line on stderr says why. Like any signal, a capture makes a
// blocking call the main thread is in (sleep, nanosleep, poll, a read without
// SA_RESTART semantics) return early with EINTR; nothing signals the main
// thread but a capture, and the watchdog captures only a stall it reports.
// Frame pointers: the walk ends at the first function built without them (the
// kit's and the platform's libraries keep them in every build type).
//
// Threading: any thread but the main one; captures are serialised.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ox {

#if defined(__aarch64__)
inline constexpr std::uint64_t kStackAddressMask = 0xffffffffffff;
#else
inline constexpr std::uint64_t kStackAddressMask = 0x7fffffffffff;
#endif

std::vector<std::uint64_t> captureMainThreadStack(std::size_t maxEntries = 512);

// The signal captures use.
int mainThreadStackSignal();
// Chooses the signal before the first capture; false for a signal that cannot
// be caught, or once the handler is installed on another.
bool setMainThreadStackSignal(int signal);

// The walk alone, from a program counter and frame pointer (tests use it on
// made-up frame chains).
std::size_t walkFrames(std::uint64_t pc, std::uint64_t fp, std::uint64_t* out, std::size_t maxEntries);

}  // namespace ox
