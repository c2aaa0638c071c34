#pragma once
// DispatchBlock is the unit of work handed to queues, groups, timers and the run
// loop: a move-only, type-erased `void()` callable, so blocks may capture
// move-only state (unique_ptr, promises) that std::function would refuse. An
// empty std::function or null function pointer converts to an empty block;
// submitting an empty block is a parameter-assertion failure.
//
//   ox::DispatchBlock block = [buffer = std::make_unique<Buffer>()] { use(*buffer); };
//   queue->async(std::move(block));
//
// Threading: a block is owned by one thread at a time; moving it hands it over.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace ox {

class DispatchBlock {
public:
    DispatchBlock() noexcept = default;
    DispatchBlock(std::nullptr_t) noexcept {}  // NOLINT: implicit by design

    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, DispatchBlock> && std::invocable<std::decay_t<F>&>)
    DispatchBlock(F&& f) {  // NOLINT: implicit by design
        using Fn = std::decay_t<F>;
        if constexpr (std::is_constructible_v<bool, const Fn&>) {
            if (!static_cast<bool>(f)) return;  // empty std::function, null pointer
        }
        impl_ = std::make_unique<Impl<Fn>>(std::forward<F>(f));
    }

    DispatchBlock(DispatchBlock&&) noexcept = default;
    DispatchBlock& operator=(DispatchBlock&&) noexcept = default;
    DispatchBlock(const DispatchBlock&) = delete;
    DispatchBlock& operator=(const DispatchBlock&) = delete;

    explicit operator bool() const noexcept { return impl_ != nullptr; }

    // Runs the callable; it may be run again (timer handlers are).
    void operator()() { impl_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class Fn>
    struct Impl final : Base {
        template <class G>
        explicit Impl(G&& g) : fn(std::forward<G>(g)) {}
        void call() override { fn(); }
        Fn fn;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace ox
