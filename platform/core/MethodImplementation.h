#pragma once
// The moving parts of a method table: a method's implementation, which can be
// replaced while the program runs (swizzling), and its signature (the type
// encodings of its result and arguments), from which a call that nothing can
// take is answered.
//
//   const ox::MethodInfo* m = Dog::staticClass().method("bark");
//   m->invoke.replace([](const ox::Implementation& previous) -> ox::Implementation {
//       return [&previous](const ox::Receiver& self, std::span<const ox::Value> args) {
//           return ox::Value(*previous(self, args).string() + "!");
//       };
//   });
//
// Threading: calls read the current implementation without a lock; every
// replacement is made under one process-wide lock. An implementation, once
// installed, lives for the rest of the process, so a call that has just read
// one, or a hook that keeps the one it replaced, can always run it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace ox {

class Class;
class Object;

// Who a call is made on: an instance for an instance method, the class itself
// for a class-level method.
struct Receiver {
    Object* object = nullptr;  // null for a class-level call
    const Class* cls = nullptr;  // the class a class-level method was called on; null for an instance call
};

// A method's implementation: it receives the receiver and the method's arguments.
using Implementation = std::function<Value(const Receiver&, std::span<const Value>)>;

// The current implementation of one method.
class ImplementationSlot {
    struct Installed;
    // Called through a plain function pointer on the installed record: one
    // indirect call, with the record's captures beside the pointer.
    using Entry = Value (*)(const Installed& self, Receiver receiver, std::span<const Value> arguments);
    struct Installed {
        Entry entry = nullptr;
        Implementation implementation;  // the same implementation, for hooks that keep it
    };
    // A registered implementation, called without the std::function.
    template <class F>
    struct Typed : Installed {
        explicit Typed(F f) : function(std::move(f)) {}
        F function;
    };

public:
    ImplementationSlot() = default;
    ImplementationSlot(const ImplementationSlot& other) noexcept : current_(other.current_.load(std::memory_order_acquire)) {}
    ImplementationSlot& operator=(const ImplementationSlot& other) noexcept {
        current_.store(other.current_.load(std::memory_order_acquire), std::memory_order_release);
        return *this;
    }

    explicit operator bool() const { return current_.load(std::memory_order_acquire) != nullptr; }
    // The implementation installed now (it stays callable after a replacement).
    const Implementation& current() const { return current_.load(std::memory_order_acquire)->implementation; }

    // The implementation installed now, held apart from its slot by a cache
    // that drops it when told of a replacement (onReplacement).
    class Binding {
    public:
        Value operator()(const Receiver& receiver, std::span<const Value> arguments) const {
            return entry_(*record_, receiver, arguments);
        }

    private:
        friend class ImplementationSlot;
        explicit Binding(const Installed* record) : entry_(record->entry), record_(record) {}
        Entry entry_;
        const Installed* record_;
    };
    Binding binding() const { return Binding(current_.load(std::memory_order_acquire)); }
    // `listener` is called after every replacement in any slot, under the
    // process-wide lock, for caches of bindings to drop theirs. Listeners stay
    // for the life of the process.
    static void onReplacement(void (*listener)());

    Value call(const Receiver& receiver, std::span<const Value> arguments) const { return binding()(receiver, arguments); }
    Value operator()(Object& self, std::span<const Value> arguments) const {
        return call(Receiver{&self, nullptr}, arguments);
    }
    Value operator()(Object& self, std::initializer_list<Value> arguments) const {
        return (*this)(self, std::span<const Value>(arguments.begin(), arguments.size()));
    }

    // Under the process-wide method-table lock: `make` receives the current
    // implementation and returns its successor, which is installed. Returns the
    // one replaced. If `make` throws, nothing changes. The lock is re-entrant,
    // so `make` may itself replace implementations.
    const Implementation& replace(const std::function<Implementation(const Implementation& previous)>& make) const;
    // Installs the first implementation (building a class record, before it is
    // published); `function` is called as function(receiver, arguments).
    template <class F>
    void install(F function) {
        auto* record = new Typed<F>(std::move(function));
        record->entry = [](const Installed& self, Receiver r, std::span<const Value> a) -> Value {
            return static_cast<const Typed<F>&>(self).function(r, a);
        };
        // Calls the record's own function: a hook calling it makes one call, not two.
        record->implementation = [record](const Receiver& r, std::span<const Value> a) { return record->function(r, a); };
        current_.store(keep(record), std::memory_order_release);
    }

private:
    // Hands the record to the process-wide store, where it lives for the rest
    // of the process: it is never deleted, so its full type need not be known.
    static const Installed* keep(const Installed* record);

    mutable std::atomic<const Installed*> current_{nullptr};
};

// The size in bytes of a value of the encoded type ("v" 0, "B"/"c" 1, "i" 4,
// "q"/"d"/"@" 8, "{?=[48C]}" 48…); 0 for an encoding it does not know.
std::size_t sizeOfTypeEncoding(std::string_view encoding);

struct MethodSignature {
    std::string returnType;                  // "v" for nothing
    std::vector<std::string> argumentTypes;  // in order, without the receiver

    bool returnsNothing() const { return returnType == "v"; }
    std::size_t methodReturnLength() const { return sizeOfTypeEncoding(returnType); }
    // What a call answers when no one can take it: nothing (a null value) for a
    // method without result and for objects, a zero of the result's kind for
    // numbers, and that many zero bytes for a structure.
    Value zeroFilledResult() const;
};

}  // namespace ox
