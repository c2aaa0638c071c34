#pragma once
// DispatchBlock is the unit of work handed to queues, groups, timers and the run
// loop: a move-only, type-erased `void()` callable, so blocks may capture
// move-only state (unique_ptr, promises) that std::function would refuse. An
// empty std::function or null function pointer converts to an empty block;
// submitting an empty block is a parameter-assertion failure. Small callables
// (a few pointers of captures) are stored inline, without an allocation.
//
//   ox::DispatchBlock block = [buffer = std::make_unique<Buffer>()] { use(*buffer); };
//   queue->async(std::move(block));
//
// Threading: a block is owned by one thread at a time; moving it hands it over.

#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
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
        if constexpr (fitsInline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &inlineOps<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &heapOps<Fn>;
        }
    }

    DispatchBlock(DispatchBlock&& other) noexcept { takeFrom(other); }
    DispatchBlock& operator=(DispatchBlock&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    DispatchBlock(const DispatchBlock&) = delete;
    DispatchBlock& operator=(const DispatchBlock&) = delete;
    ~DispatchBlock() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    // Runs the callable; it may be run again (timer handlers are).
    void operator()() { ops_->call(storage_); }

private:
    struct Ops {
        void (*call)(void* storage);
        // Moves the callable from `from` into `to` and ends it in `from`.
        void (*relocate)(void* to, void* from) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    static constexpr std::size_t kInlineSize = 3 * sizeof(void*);

    template <class Fn>
    static constexpr bool fitsInline = sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(std::max_align_t) &&
                                       std::is_nothrow_move_constructible_v<Fn>;

    // Trivial callables (captures of pointers and numbers) move as bytes and
    // need no destruction: their relocate and destroy stay null.
    template <class Fn>
    static constexpr bool trivial = std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>;

    template <class Fn>
    static constexpr Ops inlineOps{
        [](void* s) { (*std::launder(static_cast<Fn*>(s)))(); },
        trivial<Fn> ? nullptr
                    : +[](void* to, void* from) noexcept {
                          Fn* f = std::launder(static_cast<Fn*>(from));
                          ::new (to) Fn(std::move(*f));
                          f->~Fn();
                      },
        trivial<Fn> ? nullptr : +[](void* s) noexcept { std::launder(static_cast<Fn*>(s))->~Fn(); },
    };
    template <class Fn>
    static constexpr Ops heapOps{
        [](void* s) { (**std::launder(static_cast<Fn**>(s)))(); },
        [](void* to, void* from) noexcept { ::new (to) Fn*(*std::launder(static_cast<Fn**>(from))); },
        [](void* s) noexcept { delete *std::launder(static_cast<Fn**>(s)); },
    };

    void takeFrom(DispatchBlock& other) noexcept {
        if (!other.ops_) return;
        if (other.ops_->relocate) other.ops_->relocate(storage_, other.storage_);
        else std::memcpy(storage_, other.storage_, kInlineSize);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    void reset() noexcept {
        // Cleared first: a destructor that looks at this block sees it empty.
        if (const Ops* ops = std::exchange(ops_, nullptr); ops && ops->destroy) ops->destroy(storage_);
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const Ops* ops_ = nullptr;
};

}  // namespace ox
