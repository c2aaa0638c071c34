#pragma once
// Facts about this process and the machine: the operating-system version
// (major.minor.patch of the running kernel, from uname), its readable text,
// the physical memory (sysconf), and the main thread: its kernel thread id
// (the process id on Linux) and its pthread handle, recorded when this library
// is loaded, for code that must signal the main thread from elsewhere.
//
//   auto v = ox::ProcessInfo::operatingSystemVersion();   // {6, 1, 0}
//   if (auto main = ox::ProcessInfo::mainThreadHandle()) pthread_kill(*main, SIGUSR2);
//
// Threading: any thread.

#include <pthread.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ox {

struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;
    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

class ProcessInfo {
public:
    static OperatingSystemVersion operatingSystemVersion();
    // "Version 6.1.0 (Debian GNU/Linux 12 (bookworm))": the kernel release's
    // numbers and the os-release PRETTY_NAME when there is one.
    static std::string operatingSystemVersionString();
    // The leading major.minor.patch of a kernel release text ("6.1.0-13-amd64",
    // "5.15", "6"); missing parts are 0.
    static OperatingSystemVersion parseVersion(std::string_view release);

    static std::uint64_t physicalMemory();
    static std::uint64_t processorCount();
    static pid_t processIdentifier();
    static std::string processName();

    // The main thread's kernel thread id (tgkill's target).
    static pid_t mainThreadId();
    // The handle recorded at load; absent when the library was loaded by another
    // thread (dlopen), as only the main thread can learn its own handle.
    static std::optional<pthread_t> mainThreadHandle();
    static bool isMainThread();
};

}  // namespace ox
