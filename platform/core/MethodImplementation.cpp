#include "platform/core/MethodImplementation.h"

#include <charconv>
#include <deque>
#include <mutex>

#include "platform/core/Exception.h"

namespace ox {

namespace {

// Every implementation ever installed, kept so that a reader of a replaced
// one never sees it freed; swizzling is rare, so they add up to little.
struct Implementations {
    // Serializes replacements; held while the caller's hook makes the successor.
    std::recursive_mutex replacing;
    // Guards `kept` only, never held around other code: class records install
    // their first implementations under their one-time guards, which a hook
    // running under `replacing` may be waiting for.
    std::mutex keeping;
    std::deque<Implementation> kept;

    const Implementation* keep(Implementation implementation) {
        std::lock_guard lock(keeping);
        kept.push_back(std::move(implementation));  // a deque keeps its elements in place as it grows
        return &kept.back();
    }
};

Implementations& implementations() {
    static Implementations* all = new Implementations;  // outlives every call that may still run
    return *all;
}

}  // namespace

void ImplementationSlot::install(Implementation implementation) {
    current_.store(implementations().keep(std::move(implementation)), std::memory_order_release);
}

const Implementation& ImplementationSlot::replace(
    const std::function<Implementation(const Implementation& previous)>& make) const {
    auto& all = implementations();
    std::lock_guard lock(all.replacing);
    const Implementation* previous = current_.load(std::memory_order_acquire);
    if (!previous) raiseAssertion("previous", "ImplementationSlot::replace", "MethodImplementation", __LINE__,
                                  "a method without an implementation cannot be replaced");
    Implementation next = make(*previous);
    if (!next) raiseAssertion("next", "ImplementationSlot::replace", "MethodImplementation", __LINE__,
                              "the replacement implementation is empty");
    current_.store(all.keep(std::move(next)), std::memory_order_release);
    return *previous;
}

std::size_t sizeOfTypeEncoding(std::string_view e) {
    if (e.size() == 1) {
        switch (e[0]) {
            case 'v': return 0;
            case 'B': case 'c': case 'C': return 1;
            case 's': case 'S': return 2;
            case 'i': case 'I': case 'f': return 4;
            case 'q': case 'Q': case 'd': case '@': case '*': return 8;
            default: return 0;
        }
    }
    if (e == "^v") return sizeof(void*);
    // "{?=[<n>C]}", the encoding of a plain structure of n bytes
    constexpr std::string_view head = "{?=[", tail = "C]}";
    if (e.size() > head.size() + tail.size() && e.starts_with(head) && e.ends_with(tail)) {
        std::string_view digits = e.substr(head.size(), e.size() - head.size() - tail.size());
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size()) return n;
    }
    return 0;
}

Value MethodSignature::zeroFilledResult() const {
    if (returnType.size() == 1) {
        switch (returnType[0]) {
            case 'B': return Value(false);
            case 'c': case 's': case 'i': case 'q': return Value(0LL);
            case 'C': case 'S': case 'I': case 'Q': return Value(0ULL);
            case 'f': case 'd': return Value(0.0);
            default: return Value();  // nothing, objects, text
        }
    }
    if (returnType.starts_with("{")) return Value(Bytes(methodReturnLength(), 0));
    return Value();
}

}  // namespace ox
