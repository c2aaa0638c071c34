#pragma once
// Running a callback while holding a lock: the lock is released when the
// callback returns or throws.
//
//   std::mutex m;
//   int n = ox::lockWhileInvokingBlock(m, [&] { return ++counter; });
//
// Works with any lock that has lock() and unlock() (std::mutex,
// std::recursive_mutex, ox's own locks). Threading: any thread.

#include <mutex>
#include <type_traits>
#include <utility>

namespace ox {

template <class Lock, class F>
decltype(auto) lockWhileInvokingBlock(Lock& lock, F&& block) {
    std::lock_guard<Lock> guard(lock);
    return std::forward<F>(block)();
}

}  // namespace ox
