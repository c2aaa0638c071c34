#pragma once
// Once-only initialisation for process-wide values: the first caller runs the
// function, every other caller (concurrent or later) waits until it has
// finished and then returns without running anything. If the function throws,
// the exception reaches its caller and the next caller tries again.
//
//   static ox::DispatchOnce once;
//   static Table* table;
//   once([] { table = new Table(load()); });
//
// Threading: any thread.

#include <mutex>
#include <utility>

namespace ox {

class DispatchOnce {
public:
    constexpr DispatchOnce() noexcept = default;
    DispatchOnce(const DispatchOnce&) = delete;
    DispatchOnce& operator=(const DispatchOnce&) = delete;

    template <class F>
    void operator()(F&& f) {
        std::call_once(flag_, std::forward<F>(f));
    }

private:
    std::once_flag flag_;
};

}  // namespace ox
